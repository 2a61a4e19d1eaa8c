// The Windows implementation object behind Serial::Port: a Win32
// communications handle, configured through a DCB and COMMTIMEOUTS; every
// read and write is one synchronous call that the device driver bounds by
// the timeouts.
#pragma once

#include "serial/Serial.h"

#include <windows.h>

#include <cstddef>
#include <string>

namespace Serial {

// The serial layer's own last-error codes.
constexpr unsigned long portNotFoundErrorCode = 300;     // the device does not exist
constexpr unsigned long portNotSpecifiedErrorCode = 333; // open without a name
constexpr unsigned long portErrorCode = 335;             // transfer on a port that is not open

class Port::PortImpl
{
public:
    PortImpl(const std::string& port, unsigned long baudrate, ByteSize_t bytesize, Parity_t parity,
             StopBits_t stopbits, FlowControl_t flowcontrol);
    virtual ~PortImpl();

    PortImpl(const PortImpl&) = delete;
    PortImpl& operator=(const PortImpl&) = delete;

    // A failed opening still counts as open, without a handle: callers
    // judge an opening by the last-error record, and close() clears it.
    void open();
    bool isOpen() const;
    void close();
    void reconfigurePort();

    void setPort(const std::string& port);
    std::string getPort() const;
    void setTimeout(Timeout& timeout);
    void setBaudrate(unsigned long baudrate);

    size_t read(unsigned char* buffer, size_t size);
    size_t write(const unsigned char* data, size_t length);
    // Drops what has arrived and not been read yet.
    void flushInput();

    unsigned long getLastErrorCode() const;
    std::string getLastErrorDescription() const;
    void resetLastError();

    HANDLE nativeHandle() const { return handle; }

private:
    // False, with the failure recorded, when the port is not open.
    bool readyForTransfer();
    void recordError(unsigned long code, const std::string& description);
    // The code after the prefix, in decimal as a signed 32-bit number.
    void recordSystemError(const char* prefix, DWORD code);
    std::wstring devicePath() const;

    std::wstring port;
    HANDLE handle;
    bool opened;
    unsigned long lastErrorCode;
    std::string lastErrorDescription;
    Timeout timeout;
    unsigned long baudrate;
    Parity_t parity;
    ByteSize_t byteSize;
    StopBits_t stopBits;
    FlowControl_t flowControl;
};

} // namespace Serial
