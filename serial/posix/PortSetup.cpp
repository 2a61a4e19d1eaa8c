// Opening, raw-mode configuration, closing and the last-error record.
#include "serial/posix/PortImpl.h"
#include "serial/posix/Timing.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Serial {

namespace {

// Termios constant of a standard rate; false for any other rate.
bool standardSpeed(unsigned long rate, speed_t& speed)
{
    static const struct
    {
        unsigned long rate;
        speed_t speed;
    } table[] = {
        {0, B0},
        {50, B50},
        {75, B75},
        {110, B110},
        {134, B134},
        {150, B150},
        {200, B200},
        {300, B300},
        {600, B600},
        {1200, B1200},
        {1800, B1800},
        {2400, B2400},
        {4800, B4800},
        {9600, B9600},
        {19200, B19200},
        {38400, B38400},
        {57600, B57600},
        {115200, B115200},
        {230400, B230400},
        {460800, B460800},
        {576000, B576000},
        {921600, B921600},
        {1000000, B1000000},
        {1152000, B1152000},
        {1500000, B1500000},
        {2000000, B2000000},
        {2500000, B2500000},
        {3000000, B3000000},
        {3500000, B3500000},
        {4000000, B4000000},
    };
    for (const auto& entry : table) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Asks the driver to derive the rate from its base clock. A device that
// cannot say its base (a pty, for one) or a rate with no usable divisor is
// left as it was rather than given a made-up record.
void setCustomSpeed(int fd, unsigned long rate)
{
    serial_struct serial;
    std::memset(&serial, 0, sizeof serial);
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    const int divisor = customDivisor(serial.baud_base, rate);
    if (divisor <= 0)
        return;
    serial.custom_divisor = divisor;
    serial.flags &= ~ASYNC_SPD_MASK;
    serial.flags |= ASYNC_SPD_CUST;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

void applySoftwareFlow(termios& options, bool on)
{
    if (on) {
        options.c_iflag |= IXON | IXOFF;
    } else {
        options.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    }
}

void applyHardwareFlow(termios& options, bool on)
{
    if (on)
        options.c_cflag |= CRTSCTS;
    else
        options.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
}

} // namespace

Port::PortImpl::PortImpl(const std::string& port, unsigned long baudrate, ByteSize_t bytesize,
                         Parity_t parity, StopBits_t stopbits, FlowControl_t flowcontrol)
    : port(port),
      fd(-1),
      opened(false),
      xonxoff(false),
      rtscts(false),
      timeout{0, 0, 0, 0, 0},
      baudrate(baudrate),
      byteTimeNs(0),
      parity(parity),
      byteSize(bytesize),
      stopBits(stopbits),
      flowControl(flowcontrol),
      lastErrorCode(0)
{
    resetLastError();
    pthread_mutex_init(&readMutex, nullptr);
    pthread_mutex_init(&writeMutex, nullptr);
    if (!this->port.empty())
        open();
}

Port::PortImpl::~PortImpl()
{
    close();
    pthread_mutex_destroy(&readMutex);
    pthread_mutex_destroy(&writeMutex);
}

void Port::PortImpl::open()
{
    if (port.empty()) {
        recordError(portErrorCode, "Port name empty!");
        return;
    }
    if (opened)
        return;

    for (;;) {
        fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd != -1)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == ENFILE || error == EMFILE)
            recordError(static_cast<unsigned long>(error), "Too many file handles open");
        else
            recordErrno("Unknown error opening the serial port : ", error);
        return;
    }

    reconfigurePort();
    opened = true;
}

bool Port::PortImpl::isOpen() const
{
    return opened;
}

void Port::PortImpl::close()
{
    if (!opened)
        return;
    if (fd != -1) {
        if (::close(fd) != 0)
            recordErrno("Error while closing serial port: ", errno);
        // Linux releases the descriptor even when close reports an error;
        // keeping the number would let a later call reach whatever file
        // reuses it.
        fd = -1;
    }
    opened = false;
}

void Port::PortImpl::reconfigurePort()
{
    if (fd == -1)
        return;

    termios options;
    std::memset(&options, 0, sizeof options);
    const bool stateRead = ::tcgetattr(fd, &options) == 0;
    if (!stateRead) {
        recordErrno("Error getting the serial port state: ", errno);
        // Whatever tcgetattr may have left behind is not the device's state.
        std::memset(&options, 0, sizeof options);
    }

    // Raw mode: no line editing, echo, signals or byte translation.
    options.c_cflag |= CLOCAL | CREAD;
    options.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    options.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    options.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | PARMRK | INLCR | IGNCR | ICRNL | IUCLC);

    speed_t speed = B0;
    const bool standard = standardSpeed(baudrate, speed);
    if (standard) {
        ::cfsetispeed(&options, speed);
        ::cfsetospeed(&options, speed);
    } else {
        setCustomSpeed(fd, baudrate);
    }

    options.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (byteSize) {
    case fiveBits:
        options.c_cflag |= CS5;
        break;
    case sixBits:
        options.c_cflag |= CS6;
        break;
    case sevenBits:
        options.c_cflag |= CS7;
        break;
    default:
        options.c_cflag |= CS8;
        break;
    }

    if (stopBits == stopBitsTwo || stopBits == stopBitsOnePointFive)
        options.c_cflag |= CSTOPB;
    else
        options.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);

    // CMSPAR is cleared unless mark or space is asked for: left over from an
    // earlier setting it would turn odd or even parity into mark or space.
    options.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (parity) {
    case parityOdd:
        options.c_cflag |= PARENB | PARODD;
        break;
    case parityEven:
        options.c_cflag |= PARENB;
        break;
    case parityMark:
        options.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case paritySpace:
        options.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    options.c_iflag &= ~static_cast<tcflag_t>(INPCK | ISTRIP);

    switch (flowControl) {
    case flowNone:
        xonxoff = false;
        rtscts = false;
        break;
    case flowSoftware:
        xonxoff = true;
        rtscts = false;
        break;
    case flowHardware:
        xonxoff = false;
        rtscts = true;
        break;
    default:
        // An unknown value keeps the flow control applied last.
        break;
    }
    applySoftwareFlow(options, xonxoff);
    applyHardwareFlow(options, rtscts);

    // Reads return at once with what is there; the waiting is done in poll.
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 0;

    // A device that does not take the settings leaves the line as it was:
    // the opening must not pass for one at the configured speed. tcsetattr
    // succeeds when any part was applied, so a standard speed is read back
    // (a custom rate leaves the termios speed as it was); only the speed, as
    // a pseudo-terminal forces its own character size and parity. Where the
    // state could not be read, that failure stays the one recorded.
    if (::tcsetattr(fd, TCSANOW, &options) != 0) {
        if (stateRead)
            recordErrno("Error setting serial port settings: ", errno);
    } else if (stateRead && standard) {
        termios applied;
        std::memset(&applied, 0, sizeof applied);
        if (::tcgetattr(fd, &applied) == 0 && ::cfgetospeed(&applied) != speed)
            recordErrno("Error setting serial port settings: ", EINVAL);
    }

    byteTimeNs = Serial::byteTimeNs(baudrate, byteSize, parity, stopBits);
}

void Port::PortImpl::setPort(const std::string& port)
{
    this->port = port;
}

std::string Port::PortImpl::getPort() const
{
    return port;
}

void Port::PortImpl::setTimeout(Timeout& timeout)
{
    this->timeout = timeout;
}

Timeout Port::PortImpl::getTimeout() const
{
    return timeout;
}

void Port::PortImpl::setBaudrate(unsigned long baudrate)
{
    this->baudrate = baudrate;
    if (opened)
        reconfigurePort();
}

unsigned long Port::PortImpl::getBaudrate() const
{
    return baudrate;
}

void Port::PortImpl::setByteSize(ByteSize_t bytesize)
{
    byteSize = bytesize;
    if (opened)
        reconfigurePort();
}

ByteSize_t Port::PortImpl::getByteSize() const
{
    return byteSize;
}

void Port::PortImpl::setParity(Parity_t parity)
{
    this->parity = parity;
    if (opened)
        reconfigurePort();
}

Parity_t Port::PortImpl::getParity() const
{
    return parity;
}

void Port::PortImpl::setStopBits(StopBits_t stopbits)
{
    stopBits = stopbits;
    if (opened)
        reconfigurePort();
}

StopBits_t Port::PortImpl::getStopBits() const
{
    return stopBits;
}

void Port::PortImpl::setFlowControl(FlowControl_t flowcontrol)
{
    flowControl = flowcontrol;
    if (opened)
        reconfigurePort();
}

FlowControl_t Port::PortImpl::getFlowControl() const
{
    return flowControl;
}

unsigned long Port::PortImpl::getLastErrorCode() const
{
    return lastErrorCode;
}

void Port::PortImpl::setLastErrorCode(unsigned long code)
{
    lastErrorCode = code;
}

std::string Port::PortImpl::getLastErrorDescription() const
{
    return lastErrorDescription;
}

void Port::PortImpl::setLastErrorDescription(const std::string& description)
{
    lastErrorDescription = description;
}

void Port::PortImpl::resetLastError()
{
    lastErrorCode = 0;
    lastErrorDescription.clear();
    errno = 0;
}

void Port::PortImpl::recordError(unsigned long code, const std::string& description)
{
    setLastErrorCode(code);
    setLastErrorDescription(description);
}

void Port::PortImpl::recordErrno(const char* prefix, int error)
{
    recordError(static_cast<unsigned long>(error), prefix + std::to_string(error));
}

void Port::PortImpl::recordErrnoText(const char* prefix, int error)
{
    recordError(static_cast<unsigned long>(error),
                prefix + std::to_string(error) + " " + std::strerror(error));
}

void Port::PortImpl::readLock()
{
    pthread_mutex_lock(&readMutex);
}

void Port::PortImpl::readUnlock()
{
    pthread_mutex_unlock(&readMutex);
}

void Port::PortImpl::writeLock()
{
    pthread_mutex_lock(&writeMutex);
}

void Port::PortImpl::writeUnlock()
{
    pthread_mutex_unlock(&writeMutex);
}

} // namespace Serial
