// The facade: forwards to the platform implementation object and adds the
// reads into containers and the reads by lines.
#include "serial/Serial.h"

#if defined(_WIN32)
#include "platform/windows/PortImpl.h"
#else
#include "serial/posix/PortImpl.h"
#endif

#include <vector>

namespace Serial {

namespace {

// True for an empty tail, so an empty eol ends a line after every byte.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

Port::Port(const std::string& port, unsigned int baudrate, Timeout timeout, ByteSize_t bytesize,
           Parity_t parity, StopBits_t stopbits, FlowControl_t flowcontrol)
    : pimpl(new PortImpl(port, baudrate, bytesize, parity, stopbits, flowcontrol))
{
    // The implementation may have opened the port already, so the timeouts are applied to the
    // device here; before this call every timeout field is zero.
    pimpl->setTimeout(timeout);
}

Port::~Port()
{
    // The facade owns the implementation, and deleting it closes the port first.
    delete pimpl;
}

void Port::open()
{
    pimpl->open();
}

void Port::close()
{
    pimpl->close();
}

bool Port::isOpen() const
{
    return pimpl->isOpen();
}

void Port::setPort(const std::string& port)
{
    // An open port is closed and reopened on the new name, so the stored settings are applied to
    // the new device; a closed port only takes the name.
    if (pimpl->isOpen()) {
        pimpl->close();
        pimpl->setPort(port);
        pimpl->open();
    } else {
        pimpl->setPort(port);
    }
}

void Port::setTimeout(Timeout& timeout)
{
    pimpl->setTimeout(timeout);
}

void Port::setBaudrate(unsigned int baudrate)
{
    pimpl->setBaudrate(baudrate);
}

unsigned long Port::getLastErrorCode()
{
    return pimpl->getLastErrorCode();
}

std::string Port::getLastErrorDescription()
{
    return pimpl->getLastErrorDescription();
}

void Port::resetLastError()
{
    pimpl->resetLastError();
}

void Port::flushInput()
{
    pimpl->flushInput();
}

size_t Port::readInternal(unsigned char* buffer, size_t size)
{
    return pimpl->read(buffer, size);
}

size_t Port::writeInternal(const unsigned char* data, size_t length)
{
    return pimpl->write(data, length);
}

// One byte at a time, so that whatever follows the end of the line stays
// unread on the device. The line grows only by what arrives, so a large
// size costs nothing up front.
size_t Port::readLine(std::string& buffer, size_t size, std::string eol)
{
    // For example with eol "\r\n", size 10 and incoming bytes "AB\r\nC", it reads A, B, \r and \n,
    // stops, leaves C unread and returns 4.
    std::string line;
    while (line.size() < size) {
        unsigned char byte;
        // A read that brings nothing, through a timeout or a port that is not open, ends the line
        // early with what has already come.
        if (readInternal(&byte, 1) == 0)
            break;
        line.push_back(static_cast<char>(byte));
        if (endsWith(line, eol))
            break;
    }
    // Appends rather than replaces, so the caller's earlier content stays in front, and the count
    // returned covers only the new bytes.
    buffer += line;
    return line.size();
}

size_t Port::write(const std::string& data)
{
    // Returns what one write call moved, which can be fewer bytes than the string holds.
    return writeInternal(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

#if defined(_WIN32)
void* Port::nativeHandle() const
{
    return pimpl->nativeHandle();
}
#endif

#if !defined(_WIN32)

std::string Port::getPort() const
{
    return pimpl->getPort();
}

size_t Port::read(unsigned char* buffer, size_t size)
{
    return pimpl->read(buffer, size);
}

std::string Port::readLine(size_t size, std::string eol)
{
    std::string line;
    readLine(line, size, eol);
    return line;
}

size_t Port::write(const unsigned char* data, size_t length)
{
    return writeInternal(data, length);
}

size_t Port::write(const std::vector<unsigned char>& data)
{
    return writeInternal(data.data(), data.size());
}

Timeout Port::getTimeout() const
{
    return pimpl->getTimeout();
}

// Narrows the implementation's rate to unsigned int for the facade's interface.
unsigned int Port::getBaudrate() const
{
    return static_cast<unsigned int>(pimpl->getBaudrate());
}

void Port::setByteSize(ByteSize_t bytesize)
{
    pimpl->setByteSize(bytesize);
}

ByteSize_t Port::getByteSize() const
{
    return pimpl->getByteSize();
}

void Port::setParity(Parity_t parity)
{
    pimpl->setParity(parity);
}

Parity_t Port::getParity() const
{
    return pimpl->getParity();
}

void Port::setStopBits(StopBits_t stopbits)
{
    pimpl->setStopBits(stopbits);
}

StopBits_t Port::getStopBits() const
{
    return pimpl->getStopBits();
}

void Port::setFlowControl(FlowControl_t flowcontrol)
{
    pimpl->setFlowControl(flowcontrol);
}

FlowControl_t Port::getFlowControl() const
{
    return pimpl->getFlowControl();
}

bool Port::waitReadable()
{
    // Waits for the constant part of the read timeout only; the per-byte multiplier plays no part
    // here.
    return pimpl->waitReadable(pimpl->getTimeout().readTimeoutConstant);
}

void Port::waitByteTimes(size_t count)
{
    pimpl->waitByteTimes(count);
}

size_t Port::available()
{
    return pimpl->available();
}

size_t Port::read(std::vector<unsigned char>& buffer, size_t size)
{
    const size_t before = buffer.size();
    // Checked as a subtraction so that before plus size cannot wrap around past max_size.
    if (size > buffer.max_size() - before)
        return 0; // cannot be appended: read nothing, keep the content
    // The container is grown to the full size so the implementation can write straight into it,
    // then cut back to what arrived: with 3 bytes already present, size 10 and 4 bytes read, 7
    // remain.
    buffer.resize(before + size);
    const size_t count = pimpl->read(buffer.data() + before, size);
    buffer.resize(before + count);
    return count;
}

size_t Port::read(std::string& buffer, size_t size)
{
    const size_t before = buffer.size();
    if (size > buffer.max_size() - before)
        return 0; // cannot be appended: read nothing, keep the content
    buffer.resize(before + size);
    const size_t count = pimpl->read(reinterpret_cast<unsigned char*>(&buffer[0]) + before, size);
    buffer.resize(before + count);
    return count;
}

std::string Port::read(size_t size)
{
    std::string buffer;
    read(buffer, size);
    return buffer;
}

// A line ends when its own bytes end with eol; the bytes of the previous
// line never count towards it.
std::vector<std::string> Port::readLines(size_t size, std::string eol)
{
    std::vector<std::string> lines;
    std::string line;
    // size bounds the bytes read in all, not the lines; for example size 5, eol "\n" and input
    // "a\nbc\nd" give "a\n" and "bc\n" and leave d unread.
    for (size_t count = 0; count < size; ++count) {
        unsigned char byte;
        if (readInternal(&byte, 1) == 0)
            break;
        line.push_back(static_cast<char>(byte));
        if (endsWith(line, eol)) {
            lines.push_back(line);
            line.clear();
        }
    }
    // A final part without eol is still returned, as the last element.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void Port::flush()
{
    pimpl->flush();
}

void Port::flushOutput()
{
    pimpl->flushOutput();
}

void Port::sendBreak(int duration)
{
    pimpl->sendBreak(duration);
}

void Port::setBreak(bool level)
{
    pimpl->setBreak(level);
}

void Port::setRTS(bool level)
{
    pimpl->setRTS(level);
}

void Port::setDTR(bool level)
{
    pimpl->setDTR(level);
}

bool Port::waitForChange()
{
    return pimpl->waitForChange();
}

bool Port::getCTS()
{
    return pimpl->getCTS();
}

bool Port::getDSR()
{
    return pimpl->getDSR();
}

bool Port::getRI()
{
    return pimpl->getRI();
}

bool Port::getCD()
{
    return pimpl->getCD();
}

#endif // !_WIN32

} // namespace Serial
