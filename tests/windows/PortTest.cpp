// The Win32 serial port under Wine: its failure table, and a port on a
// pseudo-terminal linked into the prefix as COM42, whose far end (a Linux
// peer, serial_peer.py) answers lines and reports the speed the port set.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "WineTestSupport.h"
#include "device/DisplayDevice.h"
#include "platform/windows/PortImpl.h"
#include "serial/Serial.h"

using Serial::Port;

namespace {

// The display's timeouts: no inter-byte limit, 5 ms per read and write.
Serial::Timeout displayTimeouts()
{
    return Serial::Timeout{0xFFFFFFFF, 5, 0, 5, 0};
}

std::unique_ptr<Port> closedPort(unsigned int speed = 9600)
{
    return std::unique_ptr<Port>(new Port("", speed, displayTimeouts(), Serial::eightBits, Serial::parityNone,
                                          Serial::stopBitsOne, Serial::flowNone));
}

} // namespace

// ---- What fails, and what it leaves ----

TEST(Win32Port, MissingComPortGives300AndCountsAsOpenWithoutAHandleUntilClosed)
{
    auto port = closedPort();
    port->setPort("COM99");
    port->open();
    EXPECT_EQ(port->getLastErrorCode(), 300u);
    EXPECT_EQ(port->getLastErrorDescription(), "Specified port \"COM99\" does not exist.");
    EXPECT_TRUE(port->isOpen());

    // A write goes to no device: the system's invalid-handle code.
    EXPECT_EQ(port->write(std::string("x")), 0u);
    EXPECT_EQ(port->getLastErrorCode(), static_cast<unsigned long>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(port->getLastErrorDescription(), "Error while writing to the serial port: 6");

    port->close();
    EXPECT_FALSE(port->isOpen());
    std::string line;
    EXPECT_EQ(port->readLine(line, 10, "\r"), 0u);
    EXPECT_EQ(port->getLastErrorCode(), 335u);
    EXPECT_EQ(port->getLastErrorDescription(), "Port is not open!");

    port->resetLastError();
    EXPECT_EQ(port->getLastErrorCode(), 0u);
    EXPECT_EQ(port->getLastErrorDescription(), "");
}

TEST(Win32Port, NamesAreOpenedUnderTheDevicePrefixOnce)
{
    struct Case
    {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"COM98", "Specified port \"COM98\" does not exist."},
        {"\\\\.\\COM98", "Specified port \"\\\\.\\COM98\" does not exist."},
    };
    for (const Case& c : cases) {
        // A name given to the constructor is opened at once.
        Port port(c.name, 9600, displayTimeouts(), Serial::eightBits, Serial::parityNone, Serial::stopBitsOne,
                  Serial::flowNone);
        EXPECT_TRUE(port.isOpen()) << c.name;
        EXPECT_EQ(port.getLastErrorCode(), 300u) << c.name;
        EXPECT_EQ(port.getLastErrorDescription(), c.text);
    }
}

TEST(Win32Port, EmptyNameGives333AndOpensNothing)
{
    auto port = closedPort();
    port->open();
    EXPECT_EQ(port->getLastErrorCode(), 333u);
    EXPECT_EQ(port->getLastErrorDescription(), "Port not specified!");
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->write(std::string("x")), 0u);
    EXPECT_EQ(port->getLastErrorCode(), 335u);
}

TEST(Win32Port, NameBytesAbove7FReadBackUnchanged)
{
    const std::string name = "COM\xC0\xFF";
    Port::PortImpl impl("", 9600, Serial::eightBits, Serial::parityNone, Serial::stopBitsOne, Serial::flowNone);
    impl.setPort(name);
    EXPECT_EQ(impl.getPort(), name);
    EXPECT_FALSE(impl.isOpen()) << "setPort only stores";
}

// ---- A port on a pseudo-terminal ----

class Win32PortLine : public ::testing::Test
{
protected:
    static constexpr const char* kCom = "COM42";

    void SetUp() override
    {
        prefix = WineTest::prefixUnixPath();
        ASSERT_FALSE(prefix.empty()) << "WINEPREFIX is not set";
        const std::string peer = std::string(VARDENO_SOURCE_DIR) + "/tests/windows/serial_peer.py";
        ASSERT_TRUE(WineTest::startUnixProgram("/usr/bin/python3 " + peer + " " + prefix + " com42 50"))
            << "cannot start the peer: error " << GetLastError();
        peerStarted = true;
        ASSERT_TRUE(waitForPort(5000)) << "the peer made no COM42";
    }

    // Until the port can be opened (the peer's link is there).
    static bool waitForPort(DWORD limitMs)
    {
        const DWORD start = GetTickCount();
        do {
            HANDLE handle = CreateFileW(L"\\\\.\\COM42", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                        nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
                return true;
            }
            Sleep(10);
        } while (GetTickCount() - start < limitMs);
        return false;
    }

    void TearDown() override
    {
        if (!peerStarted)
            return;
        auto port = closedPort();
        port->setPort(kCom);
        port->open();
        port->write(std::string("BYE\r"));
        port->close();
        // A Linux process gives no handle to wait on: wait for its link to go.
        for (int i = 0; i < 300 && waitForPort(0); ++i)
            Sleep(10);
    }

    // Opens the port the way the display device does.
    std::unique_ptr<Port> openPort(unsigned int speed)
    {
        auto port = closedPort(speed);
        port->setPort(kCom);
        Serial::Timeout timeouts = displayTimeouts();
        port->setTimeout(timeouts);
        port->resetLastError();
        port->open();
        return port;
    }

    // One line there and its answer back.
    static std::string ask(Port& port, const std::string& line)
    {
        EXPECT_EQ(port.write(line + "\r"), line.size() + 1);
        std::string answer;
        for (int attempt = 0; attempt < 200 && answer.find('\r') == std::string::npos; ++attempt)
            port.readLine(answer, 64, "\r");
        return answer;
    }

    std::string prefix;
    bool peerStarted = false;
};

TEST_F(Win32PortLine, WritesAndReadsAndTheSpeedReachesTheFarEnd)
{
    auto port = openPort(9600);
    ASSERT_EQ(port->getLastErrorCode(), 0u) << port->getLastErrorDescription();
    ASSERT_TRUE(port->isOpen());
    EXPECT_EQ(ask(*port, "hello"), "hello\r");
    EXPECT_EQ(ask(*port, "SPEED?"), "9600\r");
    // A speed set on the open port applies at once.
    port->setBaudrate(19200);
    EXPECT_EQ(ask(*port, "SPEED?"), "19200\r");
    EXPECT_EQ(port->getLastErrorCode(), 0u) << port->getLastErrorDescription();
}

// Wine's serial reads honour the total timeout: with nothing arriving a
// read under the display's timeouts returns empty after a few milliseconds
// and records nothing.
TEST_F(Win32PortLine, ReadWithNothingArrivingEndsAtItsTimeoutWithoutError)
{
    auto port = openPort(9600);
    ASSERT_EQ(port->getLastErrorCode(), 0u) << port->getLastErrorDescription();
    const DWORD start = GetTickCount();
    std::string line;
    EXPECT_EQ(port->readLine(line, 64, "\r"), 0u);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_EQ(port->getLastErrorCode(), 0u) << port->getLastErrorDescription();
}

TEST_F(Win32PortLine, FlushInputDropsAnAnswerNotYetRead)
{
    auto port = openPort(115200);
    ASSERT_EQ(port->getLastErrorCode(), 0u) << port->getLastErrorDescription();
    ASSERT_EQ(port->write(std::string("stale\r")), 6u);
    Sleep(300); // the answer arrives meanwhile
    port->flushInput();
    EXPECT_EQ(ask(*port, "fresh"), "fresh\r");
}

// The display device's sequence: reset the record, open, and on a failure
// close again. A port whose link vanished fails its opening with 300; once
// the link is back, the next opening works at once.
TEST_F(Win32PortLine, PortThatVanishesFailsItsOpeningAndWorksOnceItIsBack)
{
    {
        auto port = openPort(9600);
        ASSERT_EQ(ask(*port, "HIDE 1500"), "HIDE 1500\r"); // the link is gone now
    }
    auto port = openPort(9600);
    EXPECT_EQ(port->getLastErrorCode(), 300u);
    EXPECT_EQ(port->getLastErrorDescription(), "Specified port \"COM42\" does not exist.");
    port->close();
    EXPECT_FALSE(port->isOpen());

    Sleep(2000); // the link is back
    port->resetLastError();
    port->open();
    EXPECT_EQ(port->getLastErrorCode(), 0u) << port->getLastErrorDescription();
    EXPECT_EQ(ask(*port, "back"), "back\r");
}

// A serial chip's driver completes a write only as the chip's FIFO takes
// the bytes, at the line's speed. After the display device's opening at
// each speed of its table, the timeouts the device holds let a 24-byte
// command last its 24 character times (10 bits each) and a quarter more,
// with today's 5 ms as the least; and a one-byte read waits for two
// characters. Read back from the device, not from the port's copy.
TEST_F(Win32PortLine, DisplayOpeningsGiveWritesTheTimeOfTheirBytesOnTheLine)
{
    DisplayDevice device;
    device.setPort(kCom);
    device.setModel(0);
    for (long index = 0; index < 10; ++index) {
        device.setBaudRate(index);
        const long speed = device.getBaudRate();
        SCOPED_TRACE(speed);
        ASSERT_TRUE(device.openPort());
        COMMTIMEOUTS held;
        ZeroMemory(&held, sizeof(held));
        const BOOL read = GetCommTimeouts(static_cast<HANDLE>(device.serialPort().nativeHandle()), &held);
        device.closePort();
        ASSERT_TRUE(read) << "error " << GetLastError();

        const double characterMs = 10 * 1000.0 / speed;
        const double write24 = held.WriteTotalTimeoutConstant + 24.0 * held.WriteTotalTimeoutMultiplier;
        EXPECT_GE(write24, 1.25 * 24 * characterMs);
        EXPECT_LE(write24, 5 + 24 * (3 * characterMs + 1)) << "a failing write need not take so long";
        EXPECT_GE(held.WriteTotalTimeoutConstant, 5u);
        EXPECT_EQ(held.ReadIntervalTimeout, MAXDWORD);
        EXPECT_GE(held.ReadTotalTimeoutConstant + held.ReadTotalTimeoutMultiplier, 2 * characterMs);
    }
}

// ---- COM links to what is no serial device ----

namespace {

// Links the prefix's COM device `name` (com43, …) to a Linux path, with a
// Linux program; waits until Wine finds it.
bool linkComDevice(const std::string& name, const std::string& target)
{
    if (!WineTest::startUnixProgram("/bin/ln -sfn " + target + " " + WineTest::prefixUnixPath() + "/dosdevices/" +
                                    name))
        return false;
    const std::wstring device = L"\\\\.\\" + std::wstring(name.begin(), name.end());
    for (int i = 0; i < 500; ++i) {
        HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const DWORD error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (handle != INVALID_HANDLE_VALUE || error != ERROR_FILE_NOT_FOUND)
            return true;
        Sleep(10);
    }
    return false;
}

} // namespace

// A device that cannot be opened for another reason than its absence (here
// a directory): the system's code with the generic text.
TEST(Win32PortDevice, OpeningFailureOtherThanAbsenceGivesTheSystemsCode)
{
    ASSERT_TRUE(linkComDevice("com43", "/tmp"));
    auto port = closedPort();
    port->setPort("COM43");
    port->open();
    EXPECT_EQ(port->getLastErrorCode(), static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(port->getLastErrorDescription(), "Unknown error opening the serial port: 5");
    EXPECT_TRUE(port->isOpen());
}

// A device that opens but is no serial line (/dev/null): the configuration
// goes on through every step, and the last failing one stays recorded.
TEST(Win32PortDevice, DeviceThatIsNoSerialLineFailsItsConfiguration)
{
    ASSERT_TRUE(linkComDevice("com44", "/dev/null"));
    auto port = closedPort();
    port->setPort("COM44");
    port->open();
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(port->getLastErrorCode(), 50u) << port->getLastErrorDescription();
    EXPECT_EQ(port->getLastErrorDescription(), "Error setting timeouts: 50");
    port->resetLastError();
    port->setBaudrate(4800); // configures again at once on an open port
    EXPECT_EQ(port->getLastErrorDescription(), "Error setting timeouts: 50");
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->getLastErrorCode(), 50u) << "a clean close records nothing";
}
