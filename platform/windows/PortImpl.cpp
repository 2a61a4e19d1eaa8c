/*
 * Implements the Windows serial port on a Win32 file handle. The constructor stores every setting
 * and opens at once when a name is given; open creates the handle and applies all settings through
 * reconfigurePort, and the setters store a value and reapply the whole configuration only while
 * the port is open. Failures never throw: each one overwrites the last-error code and description
 * pair, which only resetLastError clears. Reads and writes are single synchronous calls of at most
 * MAXDWORD bytes, returning the count actually moved, or 0 when the port is not open.
 */
#include "platform/windows/PortImpl.h"

#include <cstdint>

namespace Serial {

namespace {

// The Win32 device namespace prefix; devicePath puts it in front of a bare name, so "COM3" is
// opened as \\.\COM3, and names such as COM10 open the same way.
const wchar_t kDevicePrefix[] = L"\\\\.\\";

// Names pass unit by unit, no code page involved: each byte widened as a
// signed 8-bit value, and its low 8 bits kept on the way back, so a name
// reads back exactly as it was stored.
std::wstring widen(const std::string& name)
{
    std::wstring wide;
    wide.reserve(name.size());
    for (char c : name)
        wide += static_cast<wchar_t>(static_cast<signed char>(c));
    return wide;
}

std::string narrow(const std::wstring& name)
{
    std::string text;
    text.reserve(name.size());
    for (wchar_t unit : name)
        text += static_cast<char>(unit & 0xFF);
    return text;
}

// A single ReadFile or WriteFile counts at most MAXDWORD bytes.
DWORD oneCallSize(size_t size)
{
    // For example a request of 5 GB on a 64-bit build becomes a single call of MAXDWORD bytes, and
    // the caller sees the smaller count that comes back.
    return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

} // namespace

Port::PortImpl::PortImpl(const std::string& portName, unsigned long speed, ByteSize_t bytesize, Parity_t parityValue,
                         StopBits_t stopbits, FlowControl_t flowcontrol)
    : port(widen(portName)), handle(INVALID_HANDLE_VALUE), opened(false), lastErrorCode(0),
      timeout{0, 0, 0, 0, 0}, baudrate(speed), parity(parityValue), byteSize(bytesize), stopBits(stopbits),
      flowControl(flowcontrol)
{
    // Starts the thread's system error from success, so a later GetLastError reports only calls
    // made from here on.
    SetLastError(ERROR_SUCCESS);
    // An empty name leaves the port closed with no error recorded; only an explicit open() then
    // records portNotSpecifiedErrorCode.
    if (!port.empty())
        open();
}

Port::PortImpl::~PortImpl()
{
    close();
}

std::wstring Port::PortImpl::devicePath() const
{
    // A name that already carries the prefix is used as it is, so the prefix is never doubled.
    if (port.compare(0, 4, kDevicePrefix) == 0)
        return port;
    return kDevicePrefix + port;
}

void Port::PortImpl::open()
{
    if (port.empty()) {
        recordError(portNotSpecifiedErrorCode, "Port not specified!");
        return;
    }
    // A second open keeps the existing handle and does not reapply the settings.
    if (opened)
        return;
    // Share mode 0 asks for exclusive use, so a port already held elsewhere fails here with a code
    // other than not found.
    handle = CreateFileW(devicePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only a missing device gets the layer's own code; any other failure keeps the Windows
        // code, so access denied records 5.
        if (code == ERROR_FILE_NOT_FOUND)
            recordError(portNotFoundErrorCode, "Specified port \"" + getPort() + "\" does not exist.");
        else
            recordSystemError("Unknown error opening the serial port: ", code);
    }
    // reconfigurePort returns at once on an invalid handle, so a failed opening applies no
    // settings.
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
    if (handle != INVALID_HANDLE_VALUE) {
        // When CloseHandle fails the handle value is kept, but opened is still cleared below.
        if (CloseHandle(handle))
            handle = INVALID_HANDLE_VALUE;
        else
            recordSystemError("Error while closing serial port: ", GetLastError());
    }
    opened = false;
}

void Port::PortImpl::reconfigurePort()
{
    if (handle == INVALID_HANDLE_VALUE)
        return;

    DCB dcb;
    ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    // GetCommState fills in the fields that are not set below, so the device keeps every setting
    // this code does not choose.
    if (!GetCommState(handle, &dcb))
        recordSystemError("Error getting the serial port state: ", GetLastError());

    // The device driver decides which speeds it takes.
    dcb.BaudRate = baudrate;
    // Any value other than five, six or seven bits gives 8.
    switch (byteSize) {
    case fiveBits: dcb.ByteSize = 5; break;
    case sixBits: dcb.ByteSize = 6; break;
    case sevenBits: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
    }
    // Any value not listed gives no parity.
    switch (parity) {
    case parityOdd: dcb.Parity = ODDPARITY; break;
    case parityEven: dcb.Parity = EVENPARITY; break;
    case parityMark: dcb.Parity = MARKPARITY; break;
    case paritySpace: dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
    }
    switch (stopBits) {
    case stopBitsTwo: dcb.StopBits = TWOSTOPBITS; break;
    case stopBitsOnePointFive: dcb.StopBits = ONE5STOPBITS; break;
    default: dcb.StopBits = ONESTOPBIT; break;
    }
    switch (flowControl) {
    case flowNone:
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        break;
    case flowSoftware:
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        break;
    // Hardware flow makes output wait on CTS and lets the driver raise and drop RTS as its receive
    // buffer fills.
    case flowHardware:
        dcb.fOutxCtsFlow = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    default:
        break; // as the device reported them
    }
    // Windows supports only binary transfers, so this is set whatever the device reported.
    dcb.fBinary = TRUE;
    if (!SetCommState(handle, &dcb))
        recordSystemError("Error setting serial port settings: ", GetLastError());

    // 0xFFFFFFFF passes as it is: MAXDWORD has its own meaning in these fields.
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof(timeouts));
    // When all five fields are zero no timeouts apply: a read then returns only once every
    // requested byte has arrived.
    timeouts.ReadIntervalTimeout = timeout.interByteTimeout;
    timeouts.ReadTotalTimeoutConstant = timeout.readTimeoutConstant;
    timeouts.ReadTotalTimeoutMultiplier = timeout.readTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = timeout.writeTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = timeout.writeTimeoutMultiplier;
    if (!SetCommTimeouts(handle, &timeouts))
        recordSystemError("Error setting timeouts: ", GetLastError());
}

void Port::PortImpl::setPort(const std::string& portName)
{
    // Only stores the name; the facade closes and reopens an open port around this call.
    port = widen(portName);
}

std::string Port::PortImpl::getPort() const
{
    return narrow(port);
}

void Port::PortImpl::setTimeout(Timeout& value)
{
    // Reapplies the whole configuration, not only the timeouts, while the port is open.
    timeout = value;
    if (opened)
        reconfigurePort();
}

void Port::PortImpl::setBaudrate(unsigned long speed)
{
    baudrate = speed;
    if (opened)
        reconfigurePort();
}

bool Port::PortImpl::readyForTransfer()
{
    if (opened)
        return true;
    recordError(portErrorCode, "Port is not open!");
    return false;
}

size_t Port::PortImpl::read(unsigned char* buffer, size_t size)
{
    if (!readyForTransfer())
        return 0;
    DWORD count = 0;
    // On a timeout ReadFile still succeeds with fewer bytes, so a short count alone records no
    // error.
    if (!ReadFile(handle, buffer, oneCallSize(size), &count, nullptr))
        recordSystemError("Error while reading from the serial port: ", GetLastError());
    return count;
}

size_t Port::PortImpl::write(const unsigned char* data, size_t length)
{
    if (!readyForTransfer())
        return 0;
    DWORD count = 0;
    if (!WriteFile(handle, data, oneCallSize(length), &count, nullptr))
        recordSystemError("Error while writing to the serial port: ", GetLastError());
    return count;
}

void Port::PortImpl::flushInput()
{
    // A port that counts as open without a handle is skipped, with no error recorded.
    if (opened && handle != INVALID_HANDLE_VALUE)
        PurgeComm(handle, PURGE_RXCLEAR);
}

unsigned long Port::PortImpl::getLastErrorCode() const
{
    return lastErrorCode;
}

std::string Port::PortImpl::getLastErrorDescription() const
{
    return lastErrorDescription;
}

void Port::PortImpl::resetLastError()
{
    lastErrorCode = 0;
    lastErrorDescription.clear();
    // Also clears the thread's system error, as the constructor does.
    SetLastError(ERROR_SUCCESS);
}

void Port::PortImpl::recordError(unsigned long code, const std::string& description)
{
    lastErrorCode = code;
    lastErrorDescription = description;
}

void Port::PortImpl::recordSystemError(const char* prefix, DWORD code)
{
    // For example code 5 with the prefix "Error setting timeouts: " records the text "Error
    // setting timeouts: 5" under code 5.
    recordError(code, prefix + std::to_string(static_cast<int32_t>(code)));
}

} // namespace Serial
