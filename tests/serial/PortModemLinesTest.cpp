// Modem lines, break and flushing. A pty has no modem lines, which gives the
// failure paths; a closed port must do nothing and record nothing.
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <functional>

using namespace Serial;
using SerialTest::PseudoTerminal;

namespace {

// Builds the expected error text: the prefix, the errno number, a space, then strerror's text for
// that number.
std::string failureText(const std::string& prefix, int error)
{
    return prefix + std::to_string(error) + " " + std::strerror(error);
}

TEST(SerialModemLines, ClosedPortDoesNothingAndKeepsTheRecord)
{
    // The path does not exist, so opening fails in the constructor and the port stays closed,
    // which the ASSERT below confirms.
    Port port("/nonexistent/ttyVardeno", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne,
              flowNone);
    ASSERT_FALSE(port.isOpen());
    // The error recorded by the failed open is kept so that every later call can be checked to
    // leave it unchanged.
    const unsigned long code = port.getLastErrorCode();
    const std::string text = port.getLastErrorDescription();

    EXPECT_FALSE(port.getCTS());
    EXPECT_FALSE(port.getDSR());
    EXPECT_FALSE(port.getRI());
    EXPECT_FALSE(port.getCD());
    port.setRTS(true);
    port.setDTR(false);
    port.setBreak(true);
    port.flush();
    port.flushInput();
    port.flushOutput();
    port.sendBreak(100);
    EXPECT_EQ(port.getLastErrorCode(), code);
    EXPECT_EQ(port.getLastErrorDescription(), text);
}

// A closed port's waitForChange behaves differently from the calls above: it records EBADF with
// its own prefix instead of leaving the record alone. It still returns false, so a failure cannot
// be mistaken for a line change.
TEST(SerialModemLines, WaitingForAChangeOnAClosedPortFails)
{
    Port port("", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    EXPECT_FALSE(port.waitForChange()) << "a failure is not reported as a change";
    EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(EBADF));
    EXPECT_EQ(port.getLastErrorDescription(),
              failureText("waitForDSR failed on a call to ioctl(TIOCMIWAIT): ", EBADF));
}

// One request expected to be refused on a pty. The getters return their result and the setters
// return false, so every case expects false. The prefix is the recorded text before the errno
// part.
struct LineFailure
{
    const char* label;
    std::function<bool(Port&)> call; // the result, false for the setters
    std::string prefix;
};

// Cases are shown by their label in test names and failures.
void PrintTo(const LineFailure& c, std::ostream* os)
{
    *os << c.label;
}

class SerialModemLineFailure : public ::testing::TestWithParam<LineFailure>
{
};

// Each case opens its own pty and port, so only the call under test can have set the recorded
// error.
TEST_P(SerialModemLineFailure, RefusedRequestRecordsErrnoAndItsDescription)
{
    const LineFailure& c = GetParam();
    PseudoTerminal pty;
    Port port(pty.path(), 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    ASSERT_TRUE(port.isOpen());
    EXPECT_FALSE(c.call(port));
    EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(ENOTTY));
    EXPECT_EQ(port.getLastErrorDescription(), failureText(c.prefix, ENOTTY));
}

// Raising a line uses TIOCMBIS and lowering uses TIOCMBIC. Each setter is therefore tested in both
// directions, with a different expected prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialModemLineFailure,
    ::testing::Values(
        LineFailure{"GetCTS", [](Port& p) { return p.getCTS(); }, "getCTS failed on a call to ioctl(TIOCMGET): "},
        LineFailure{"GetDSR", [](Port& p) { return p.getDSR(); }, "getDSR failed on a call to ioctl(TIOCMGET): "},
        LineFailure{"GetRI", [](Port& p) { return p.getRI(); }, "getRI failed on a call to ioctl(TIOCMGET): "},
        LineFailure{"GetCD", [](Port& p) { return p.getCD(); }, "getCD failed on a call to ioctl(TIOCMGET): "},
        LineFailure{"RaiseRTS", [](Port& p) { p.setRTS(true); return false; },
                    "setRTS failed on a call to ioctl(TIOCMBIS): "},
        LineFailure{"LowerRTS", [](Port& p) { p.setRTS(false); return false; },
                    "setRTS failed on a call to ioctl(TIOCMBIC): "},
        LineFailure{"RaiseDTR", [](Port& p) { p.setDTR(true); return false; },
                    "setDTR failed on a call to ioctl(TIOCMBIS): "},
        LineFailure{"LowerDTR", [](Port& p) { p.setDTR(false); return false; },
                    "setDTR failed on a call to ioctl(TIOCMBIC): "},
        LineFailure{"WaitForChange", [](Port& p) { return p.waitForChange(); },
                    "waitForDSR failed on a call to ioctl(TIOCMIWAIT): "}),
    [](const ::testing::TestParamInfo<LineFailure>& info) { return std::string(info.param.label); });

// Bytes sent to the pty reach the port asynchronously, so the test polls for up to two seconds
// until all five are waiting. The ASSERT then makes sure flushInput really has queued bytes to
// discard.
TEST(SerialFlushing, FlushInputDiscardsWaitingBytes)
{
    PseudoTerminal pty;
    Port port(pty.path(), 9600, SerialTest::readWithin(2000), eightBits, parityNone, stopBitsOne, flowNone);
    ASSERT_TRUE(port.isOpen());
    pty.send("stale");
    const auto start = std::chrono::steady_clock::now();
    while (port.available() < 5 && SerialTest::millisSince(start) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(port.available(), 5u);
    port.flushInput();
    EXPECT_EQ(port.available(), 0u);
    // Bytes sent after the flush are read normally. This shows the flush dropped only what was
    // already waiting and left the port usable.
    pty.send("fresh");
    EXPECT_EQ(port.read(5), "fresh");
}

// A pty accepts draining, output flushing and breaks. None of these calls should record an error,
// which the zero error code at the end checks.
TEST(SerialFlushing, DrainBreakAndOutputFlushRecordNothing)
{
    PseudoTerminal pty;
    Port port(pty.path(), 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.write(std::string("data")), 4u);
    // flush waits until the written bytes have gone out, so the other end of the pty can then
    // receive all four.
    port.flush();
    EXPECT_EQ(pty.receive(4), "data");
    port.flushOutput();
    port.sendBreak(8);
    port.setBreak(true);
    port.setBreak(false);
    EXPECT_EQ(port.getLastErrorCode(), 0u);
    EXPECT_TRUE(port.isOpen());
}

} // namespace
