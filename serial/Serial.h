// Serial port access: value types, the port facade and the port list.
// The serial layer raises no exceptions and writes no log: a failing
// operation records a code and a text in the port's last-error record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Serial {

// Millisecond timeouts of one port.
struct Timeout
{
    uint32_t interByteTimeout;       // 0xFFFFFFFF: no inter-byte limit
    uint32_t readTimeoutConstant;
    uint32_t readTimeoutMultiplier;
    uint32_t writeTimeoutConstant;
    uint32_t writeTimeoutMultiplier;
};

// A fixed int type: a value outside the named ones is still a valid value
// and takes the documented fallback instead of being undefined.
enum ByteSize_t : int { fiveBits = 5, sixBits = 6, sevenBits = 7, eightBits = 8 };
enum Parity_t : int { parityNone = 0, parityOdd = 1, parityEven = 2, parityMark = 3, paritySpace = 4 };
enum StopBits_t : int { stopBitsOne = 1, stopBitsTwo = 2, stopBitsOnePointFive = 3 };
enum FlowControl_t : int { flowNone = 0, flowSoftware = 1, flowHardware = 2 };

class Port
{
public:
    class PortImpl;

    Port(const std::string& port, unsigned int baudrate, Timeout timeout, ByteSize_t bytesize,
         Parity_t parity, StopBits_t stopbits, FlowControl_t flowcontrol);
    virtual ~Port();

    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void open();
    void close();
    bool isOpen() const;

    void setPort(const std::string& port);

    void setTimeout(Timeout& timeout);
    void setBaudrate(unsigned int baudrate);

    unsigned long getLastErrorCode();
    std::string getLastErrorDescription();
    void resetLastError();
    // Drops what has arrived and not been read yet.
    void flushInput();

    size_t readLine(std::string& buffer, size_t size, std::string eol);
    size_t write(const std::string& data);

#if defined(_WIN32)
    // The device's handle (a HANDLE), INVALID_HANDLE_VALUE when there is
    // none: tests read back through it what the device holds.
    void* nativeHandle() const;
#else
    // The operations below exist only on the POSIX port: the Windows build
    // keeps just what the display device uses.
    std::string getPort() const;
    size_t read(unsigned char* buffer, size_t size);
    std::string readLine(size_t size, std::string eol);
    size_t write(const unsigned char* data, size_t length);
    size_t write(const std::vector<unsigned char>& data);
    Timeout getTimeout() const;
    unsigned int getBaudrate() const;
    void setByteSize(ByteSize_t bytesize);
    ByteSize_t getByteSize() const;
    void setParity(Parity_t parity);
    Parity_t getParity() const;
    void setStopBits(StopBits_t stopbits);
    StopBits_t getStopBits() const;
    void setFlowControl(FlowControl_t flowcontrol);
    FlowControl_t getFlowControl() const;

    bool waitReadable();
    void waitByteTimes(size_t count);
    size_t available();

    size_t read(std::vector<unsigned char>& buffer, size_t size);
    size_t read(std::string& buffer, size_t size);
    std::string read(size_t size);
    std::vector<std::string> readLines(size_t size, std::string eol);

    void flush();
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
#endif

private:
    size_t readInternal(unsigned char* buffer, size_t size);
    size_t writeInternal(const unsigned char* data, size_t length);

    PortImpl* pimpl;
};

// One serial port found on the machine.
struct PortInfo
{
    std::string port;
    std::string description;
    std::string hardwareId;
};

std::vector<PortInfo> GetPortsList();

} // namespace Serial
