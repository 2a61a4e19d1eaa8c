// The Linux implementation object behind Serial::Port: a non-blocking
// descriptor in raw mode, with all waiting done in the kernel (poll).
#pragma once

#include "serial/Serial.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Serial {

// The serial layer's own last-error code: no port name, or a closed port.
constexpr unsigned long portErrorCode = 335;

class Port::PortImpl
{
public:
    PortImpl(const std::string& port, unsigned long baudrate, ByteSize_t bytesize, Parity_t parity,
             StopBits_t stopbits, FlowControl_t flowcontrol);
    virtual ~PortImpl();

    PortImpl(const PortImpl&) = delete;
    PortImpl& operator=(const PortImpl&) = delete;

    void open();
    bool isOpen() const;
    void close();
    void reconfigurePort();

    void setPort(const std::string& port);
    std::string getPort() const;
    void setTimeout(Timeout& timeout);
    Timeout getTimeout() const;
    void setBaudrate(unsigned long baudrate);
    unsigned long getBaudrate() const;
    void setByteSize(ByteSize_t bytesize);
    ByteSize_t getByteSize() const;
    void setParity(Parity_t parity);
    Parity_t getParity() const;
    void setStopBits(StopBits_t stopbits);
    StopBits_t getStopBits() const;
    void setFlowControl(FlowControl_t flowcontrol);
    FlowControl_t getFlowControl() const;

    unsigned long getLastErrorCode() const;
    void setLastErrorCode(unsigned long code);
    std::string getLastErrorDescription() const;
    void setLastErrorDescription(const std::string& description);
    void resetLastError();

    // Timed transfers.
    size_t read(unsigned char* buf, size_t size);
    size_t write(const unsigned char* data, size_t length);
    bool waitReadable(unsigned int timeout);
    void waitByteTimes(size_t count);
    size_t available();

    // Line control.
    void flush();
    void flushInput();
    void flushOutput();
    void sendBreak(int duration);
    void setBreak(bool level);
    void setRTS(bool level);
    void setDTR(bool level);
    bool waitForChange();
    bool getCTS();
    bool getDSR();
    bool getRI();
    bool getCD();

    // Kept for callers that share one port between threads; the port itself
    // takes neither.
    void readLock();
    void readUnlock();
    void writeLock();
    void writeUnlock();

private:
    void recordError(unsigned long code, const std::string& description);
    // errno, in decimal, after the prefix.
    void recordErrno(const char* prefix, int error);
    // errno in decimal, a space and strerror, after the prefix.
    void recordErrnoText(const char* prefix, int error);
    bool getModemLine(int bit, const char* prefix);
    void setModemLine(int bit, bool level, const char* prefixSet, const char* prefixClear);

    std::string port;
    int fd;
    bool opened;
    bool xonxoff;
    bool rtscts;
    Timeout timeout;
    unsigned long baudrate;
    // 64 bits: a few bits per second would overflow 32.
    uint64_t byteTimeNs;
    Parity_t parity;
    ByteSize_t byteSize;
    StopBits_t stopBits;
    FlowControl_t flowControl;
    unsigned long lastErrorCode;
    std::string lastErrorDescription;
    pthread_mutex_t readMutex;
    pthread_mutex_t writeMutex;
};

} // namespace Serial
