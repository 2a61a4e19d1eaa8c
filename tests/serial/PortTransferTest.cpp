// Reading and writing under deadlines against a pseudo-terminal. Timing
// bounds are loose on purpose: the machines pause for up to ~110 ms.
#include "PseudoTerminal.h"

#include <sys/resource.h>
#include <sys/select.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <limits>
#include <vector>

using namespace Serial;
using SerialTest::millisSince;
using SerialTest::PseudoTerminal;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time the calling thread has used, in ms.
double threadCpuMs()
{
    // CLOCK_THREAD_CPUTIME_ID counts only this thread, so the sleeping device threads do not add
    // to the figure.
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    // Example: 1 s and 250000000 ns give 1000 + 250 = 1250.0 ms.
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

// Fixture owning one pty and one port; tests open the port through openWith or
// openAboveSelectLimit, and TearDown closes it and restores any descriptor limit that was raised.
class SerialTransfer : public ::testing::Test
{
protected:
    void openWith(Timeout timeout)
    {
        // The timeout is stored before the name and open, so open applies it together with the
        // line settings.
        port.setTimeout(timeout);
        port.setPort(pty.path());
        port.open();
        ASSERT_TRUE(port.isOpen());
    }

    // Waits until the port can see `count` bytes, so a read that follows
    // finds them without waiting.
    void awaitInput(size_t count)
    {
        const auto start = Clock::now();
        // Polls each millisecond for up to 2 s; the ASSERT after the loop turns data that never
        // arrives into a failure instead of a hang.
        while (port.available() < count && millisSince(start) < 2000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(port.available(), count);
    }

    // Opens the port on a descriptor numbered at or above FD_SETSIZE, as in
    // a host that holds a thousand files. False when the descriptor limit
    // cannot be raised that far (the caller skips).
    bool openAboveSelectLimit(Timeout timeout)
    {
        // The soft limit can be raised only up to the hard one, so a hard limit below FD_SETSIZE +
        // 16 means the test cannot run on this host.
        if (getrlimit(RLIMIT_NOFILE, &savedLimit) != 0 || savedLimit.rlim_max < FD_SETSIZE + 16)
            return false;
        rlimit wide = savedLimit;
        // Sixteen numbers above FD_SETSIZE give the port room for a descriptor past the set size.
        wide.rlim_cur = FD_SETSIZE + 16;
        if (setrlimit(RLIMIT_NOFILE, &wide) != 0)
            return false;
        // Recorded so TearDown restores savedLimit only when it was actually changed.
        limitRaised = true;

        // Fill every free number below FD_SETSIZE so the port gets one above.
        std::vector<int> fillers;
        // spare is the open file that dup2 copies into each free number.
        const int spare = ::open("/dev/null", O_RDONLY);
        EXPECT_GE(spare, 0);
        for (int fd = 0; fd < FD_SETSIZE; ++fd) {
            // fcntl failing with EBADF marks a number as free; dup2 then occupies it, so when open
            // takes the lowest free number it lands at FD_SETSIZE or above.
            if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && dup2(spare, fd) == fd)
                fillers.push_back(fd);
        }
        port.setTimeout(timeout);
        port.setPort(pty.path());
        port.open();
        // The fillers are closed only after open, once the port holds its high number, so they do
        // not linger for the rest of the test.
        for (int fd : fillers)
            ::close(fd);
        ::close(spare);
        EXPECT_TRUE(port.isOpen());
        return true;
    }

    void TearDown() override
    {
        port.close();
        if (limitRaised) {
            EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &savedLimit), 0);
        }
    }

    // The far end hangs up during a read: the bytes that came are kept, the
    // read runs to its deadline, and the disconnect is recorded; so for a
    // write after it. A hung-up line reports itself ready at once to every
    // wait, yet neither call may spin on it: each sleeps out its deadline.
    // (The port is open with 500 ms for reads and writes.)
    void expectHangUpDuringReadRecorded()
    {
        pty.send("abc");
        awaitInput(3);
        // The hang-up comes 30 ms into the read, so a single read call sees both the waiting bytes
        // and the disconnect.
        std::thread device([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pty.hangUp();
        });
        unsigned char buffer[10] = {};
        // Processor time and wall time are taken around the same call: sleeping uses wall time but
        // little processor, while polling without pause would use both.
        double cpuBefore = threadCpuMs();
        auto start = Clock::now();
        const size_t got = port.read(buffer, sizeof buffer);
        double took = millisSince(start);
        double cpu = threadCpuMs() - cpuBefore;
        device.join();

        EXPECT_EQ(got, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
        EXPECT_GE(took, 499.0) << "the read runs to its deadline";
        // 50 ms of processor time over a read of about 500 ms leaves room for scheduling, but not
        // for a loop that keeps polling a line that always reports ready.
        EXPECT_LT(cpu, 50.0) << "a read of " << took << " ms on a hung-up line spent " << cpu
                             << " ms of processor time";
        EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(EIO)) << "never 0 for a failure";
        EXPECT_EQ(port.getLastErrorDescription(),
                  "device reports readiness to read but returned no data (device disconnected?): " +
                      std::to_string(EIO));

        // One byte at a time, as a line is read: no pause between the waits.
        unsigned char byte = 0;
        cpuBefore = threadCpuMs();
        start = Clock::now();
        // The line is still hung up, so this read finds nothing, yet it must still sleep through
        // its full 500 ms.
        EXPECT_EQ(port.read(&byte, 1), 0u);
        took = millisSince(start);
        cpu = threadCpuMs() - cpuBefore;
        EXPECT_GE(took, 499.0) << "the read runs to its deadline";
        EXPECT_LT(cpu, 50.0) << "a one-byte read of " << took << " ms on a hung-up line spent " << cpu
                             << " ms of processor time";

        cpuBefore = threadCpuMs();
        start = Clock::now();
        // A write on the hung-up line must also wait out its deadline and record EIO with the
        // write-side text.
        EXPECT_EQ(port.write(std::string("x")), 0u);
        took = millisSince(start);
        cpu = threadCpuMs() - cpuBefore;
        EXPECT_GE(took, 499.0) << "the write runs to its deadline";
        EXPECT_LT(cpu, 50.0) << "a write of " << took << " ms on a hung-up line spent " << cpu
                             << " ms of processor time";
        EXPECT_EQ(port.getLastErrorCode(), static_cast<unsigned long>(EIO));
        EXPECT_EQ(port.getLastErrorDescription(),
                  "device reports readiness to write but returned no data (device disconnected?)");
    }

    // Declared before port, so port is destroyed first and never holds a descriptor to a pty that
    // is already gone.
    PseudoTerminal pty;
    // Starts with an empty name, so it stays closed until a test picks its timeouts and opens it
    // through a helper.
    Port port{"", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone};
    rlimit savedLimit{};
    bool limitRaised = false;
};

TEST_F(SerialTransfer, ByteAlreadyWaitingIsReadAtOnce)
{
    openWith(SerialTest::deviceTimeouts());
    pty.send("A");
    awaitInput(1);
    unsigned char byte = 0;
    EXPECT_EQ(port.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'A');
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST_F(SerialTransfer, ReadOfNothingEndsAtItsShortDeadlineWithoutAFailure)
{
    openWith(SerialTest::deviceTimeouts());
    unsigned char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port.read(&byte, 1), 0u);
    const double took = millisSince(start);
    EXPECT_GE(took, 4.0) << "waits for all but the last part-millisecond of 5 ms";
    // The 500 ms upper bound only guards against a read that hangs past its short deadline.
    EXPECT_LT(took, 500.0);
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST_F(SerialTransfer, ReadReturnsAsSoonAsALateByteArrives)
{
    openWith(SerialTest::readWithin(5000));
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.send("Z");
    });
    unsigned char byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port.read(&byte, 1), 1u);
    // 2500 ms is half the deadline: wide enough for host pauses, yet far from a read that waited
    // the full 5 s.
    EXPECT_LT(millisSince(start), 2500.0) << "did not wait for the 5 s deadline";
    device.join();
    EXPECT_EQ(byte, 'Z');
}

TEST_F(SerialTransfer, ZeroReadTimeoutsTakeOnlyWhatIsWaiting)
{
    // Per the test name, the read timeouts are zero, so each read may take only what is already
    // waiting.
    openWith({0xFFFFFFFFu, 0, 0, 5, 0});
    unsigned char buffer[8] = {};
    // Nothing to wait for: only a hang would take long.
    auto start = Clock::now();
    EXPECT_EQ(port.read(buffer, sizeof buffer), 0u);
    EXPECT_LT(millisSince(start), 1000.0);

    pty.send("xy");
    awaitInput(2);
    start = Clock::now();
    EXPECT_EQ(port.read(buffer, sizeof buffer), 2u);
    EXPECT_LT(millisSince(start), 1000.0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "xy");
    // A zero-length read returns 0 and records no failure.
    EXPECT_EQ(port.read(buffer, 0), 0u);
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST_F(SerialTransfer, GapLongerThanTheInterByteLimitDoesNotEndTheRead)
{
    // 3000 ms overall with a 100 ms inter-byte limit: the 300 ms gap between the bytes exceeds the
    // limit, yet the read must still wait for the second byte within the overall deadline.
    openWith(SerialTest::readWithin(3000, 100));
    std::thread device([&] {
        pty.send("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pty.send("b");
    });
    unsigned char buffer[2] = {};
    EXPECT_EQ(port.read(buffer, 2), 2u);
    device.join();
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[1], 'b');
}

TEST_F(SerialTransfer, ReadCollectsBytesArrivingInSeveralBurstsInOrder)
{
    openWith(SerialTest::readWithin(3000));
    std::thread device([&] {
        pty.send("0123");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.send("456789");
    });
    // The buffer starts with one byte so the result shows read appends after existing content
    // instead of overwriting it.
    std::vector<unsigned char> buffer{'>'};
    EXPECT_EQ(port.read(buffer, 10), 10u);
    device.join();
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), ">0123456789") << "appended after what was there";
}

TEST_F(SerialTransfer, ReadIntoTextKeepsEarlierContentAndOnlyWhatCame)
{
    openWith(SerialTest::readWithin(50));
    pty.send("abc");
    awaitInput(3);
    std::string text = "=";
    EXPECT_EQ(port.read(text, 10), 3u);
    EXPECT_EQ(text, "=abc");
    // read(5) returns a new string; with nothing waiting it comes back empty after the 50 ms
    // deadline.
    EXPECT_EQ(port.read(5), "");
}

// A size that the container cannot add to what it holds is refused before
// anything is read or resized, instead of wrapping around.
TEST_F(SerialTransfer, ReadIntoAContainerRefusesASizeItCannotAdd)
{
    openWith(SerialTest::readWithin(50));
    pty.send("q");
    awaitInput(1);

    // Both containers start with content, so any resize or write before the refusal would show in
    // the checks below.
    std::vector<unsigned char> bytes{'>', '>'};
    std::string text = "==";
    struct Case
    {
        const char* what;
        std::function<size_t()> read;
    };
    // Each count added to the container's size exceeds what it can hold; example: with 2 elements
    // held, max_size - 2 + 1 makes a total of max_size + 1.
    const std::vector<Case> cases = {
        {"vector, SIZE_MAX", [&] { return port.read(bytes, std::numeric_limits<size_t>::max()); }},
        {"vector, one past its room",
         [&] { return port.read(bytes, bytes.max_size() - bytes.size() + 1); }},
        {"string, SIZE_MAX", [&] { return port.read(text, std::numeric_limits<size_t>::max()); }},
        {"string, one past its room", [&] { return port.read(text, text.max_size() - text.size() + 1); }},
        {"new string, SIZE_MAX",
         [&] { return port.read(std::numeric_limits<size_t>::max()).size(); }},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(c.read(), 0u) << c.what;
        // A refused read returns at once instead of waiting out the 50 ms deadline for data.
        EXPECT_LT(millisSince(start), 1000.0) << c.what;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ">>") << c.what;
        EXPECT_EQ(text, "==") << c.what;
        // The count staying at 1 shows the waiting byte was not consumed by any refused call.
        EXPECT_EQ(port.available(), 1u) << c.what << ": nothing is read";
    }
    EXPECT_EQ(port.getLastErrorCode(), 0u);
    EXPECT_EQ(port.read(text, 1), 1u) << "the refused reads left the byte for the next";
    EXPECT_EQ(text, "==q");
}

TEST_F(SerialTransfer, WriteHandsTheWholeCommandOverAtOnce)
{
    openWith(SerialTest::deviceTimeouts());
    const std::string command = "\x1b\x40Hello, display!!!!";
    // The size is asserted first, so a miscounted literal fails here instead of inside the write
    // check.
    ASSERT_EQ(command.size(), 20u);
    EXPECT_EQ(port.write(command), 20u);
    EXPECT_EQ(pty.receive(20), command);
    const std::vector<unsigned char> bytes{'o', 'k'};
    EXPECT_EQ(port.write(bytes), 2u);
    EXPECT_EQ(pty.receive(2), "ok");
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST_F(SerialTransfer, WriteWithNoTimeAllowedOrNothingToWriteWritesNothing)
{
    // With these timeouts the test expects a non-empty write to give up without sending anything
    // and without recording a failure.
    openWith({0xFFFFFFFFu, 5, 0, 0, 0});
    EXPECT_EQ(port.write(std::string("lost")), 0u);
    EXPECT_EQ(port.write(std::string()), 0u);
    EXPECT_EQ(port.write(std::vector<unsigned char>()), 0u);
    // The far end must receive nothing from any of the three writes.
    EXPECT_EQ(pty.receive(1, 50), "");
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST_F(SerialTransfer, ClosedPortRefusesTransfersAndCountsNothingWaiting)
{
    unsigned char byte = 0;
    EXPECT_EQ(port.available(), 0u);
    EXPECT_EQ(port.getLastErrorCode(), 0u) << "available records nothing on a closed port";
    EXPECT_EQ(port.read(&byte, 1), 0u);
    // A read on a closed port records the same code as opening with an empty name, but with its
    // own text.
    EXPECT_EQ(port.getLastErrorCode(), 335u);
    EXPECT_EQ(port.getLastErrorDescription(), "Port is not open!");

    // A second fresh port checks write's record without the read's error already present.
    Port other("", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne, flowNone);
    EXPECT_EQ(other.write(std::string("x")), 0u);
    EXPECT_EQ(other.getLastErrorCode(), 335u);
    EXPECT_EQ(other.getLastErrorDescription(), "Port is not open!");
}

TEST_F(SerialTransfer, HangUpDuringReadKeepsTheBytesAndRecordsTheDisconnect)
{
    openWith(SerialTest::readWithin(500));
    expectHangUpDuringReadRecorded();
}

TEST_F(SerialTransfer, AvailableCountsWaitingBytesAndReportsAFailedQuery)
{
    openWith(SerialTest::deviceTimeouts());
    EXPECT_EQ(port.available(), 0u);
    pty.send("12345");
    awaitInput(5);
    EXPECT_EQ(port.available(), 5u);
    EXPECT_EQ(port.getLastErrorCode(), 0u);

    // /dev/null opens, as in the open cases, but the waiting-byte query fails on it with ENOTTY,
    // and available then reports 0.
    Port notATerminal("/dev/null", 9600, SerialTest::deviceTimeouts(), eightBits, parityNone, stopBitsOne,
                      flowNone);
    ASSERT_TRUE(notATerminal.isOpen());
    EXPECT_EQ(notATerminal.available(), 0u);
    EXPECT_EQ(notATerminal.getLastErrorCode(), static_cast<unsigned long>(ENOTTY));
    EXPECT_EQ(notATerminal.getLastErrorDescription(),
              "Error while checking status of the serial port: " + std::to_string(ENOTTY));
}

TEST_F(SerialTransfer, WaitReadableWaitsUpToTheReadConstant)
{
    openWith(SerialTest::readWithin(50));
    auto start = Clock::now();
    EXPECT_FALSE(port.waitReadable());
    // 45 ms leaves a small margin below the 50 ms read constant the wait is expected to use.
    EXPECT_GE(millisSince(start), 45.0);

    Timeout longer = SerialTest::readWithin(5000);
    // Changing the timeout on an open port takes effect for the next wait.
    port.setTimeout(longer);
    pty.send("!");
    start = Clock::now();
    EXPECT_TRUE(port.waitReadable());
    EXPECT_LT(millisSince(start), 2500.0);

    port.close();
    start = Clock::now();
    // After close, waitReadable returns false promptly instead of waiting out the 5 s constant.
    EXPECT_FALSE(port.waitReadable());
    EXPECT_LT(millisSince(start), 2500.0) << "a closed port is not waited on";
}

TEST_F(SerialTransfer, PauseLastsTheCharacterTimesOfTheLineSpeed)
{
    // 300 bit/s, 8N1: 10 bits of 3.33 ms, so three characters take 100 ms.
    port.setBaudrate(300);
    openWith(SerialTest::deviceTimeouts());
    const auto start = Clock::now();
    port.waitByteTimes(3);
    const double took = millisSince(start);
    // 99 ms rather than 100 leaves a margin for the rounding of the 3.33 ms bit time.
    EXPECT_GE(took, 99.0);
    EXPECT_LT(took, 1000.0);
}

// A port whose descriptor is beyond what an fd_set can hold reads, writes
// and waits like any other, and never writes outside a set (the sanitizer
// build would see it).
TEST_F(SerialTransfer, DescriptorBeyondTheSelectLimitStillTransfers)
{
    // Skipped rather than failed, because only the host's hard limit decides whether a descriptor
    // that high can exist.
    if (!openAboveSelectLimit(SerialTest::readWithin(2000)))
        GTEST_SKIP() << "the descriptor limit cannot reach FD_SETSIZE";
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.send("in");
    });
    unsigned char buffer[2] = {};
    EXPECT_EQ(port.read(buffer, 2), 2u);
    device.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "in");
    EXPECT_EQ(port.write(std::string("out")), 3u);
    EXPECT_EQ(pty.receive(3), "out");
    EXPECT_EQ(port.getLastErrorCode(), 0u);
}

TEST_F(SerialTransfer, DescriptorBeyondTheSelectLimitWaitsWithoutBurningTheProcessor)
{
    if (!openAboveSelectLimit(SerialTest::readWithin(300)))
        GTEST_SKIP() << "the descriptor limit cannot reach FD_SETSIZE";
    unsigned char byte = 0;
    const double cpuBefore = threadCpuMs();
    const auto start = Clock::now();
    // Nothing is sent, so the read lasts its 300 ms deadline; polling a descriptor beyond the set
    // size without pause would show as processor time close to that.
    EXPECT_EQ(port.read(&byte, 1), 0u);
    const double took = millisSince(start);
    const double cpu = threadCpuMs() - cpuBefore;
    EXPECT_GE(took, 290.0) << "an empty read lasts its deadline";
    EXPECT_LT(cpu, 50.0) << "an empty read of " << took << " ms spent " << cpu << " ms of processor time";
    EXPECT_EQ(port.getLastErrorCode(), 0u);

    // Readiness means something to read: nothing waiting is waited for.
    Timeout shortWait = SerialTest::readWithin(100);
    port.setTimeout(shortWait);
    auto at = Clock::now();
    // A 100 ms wait with no data must run out rather than report ready early.
    EXPECT_FALSE(port.waitReadable()) << "ready with nothing to read";
    EXPECT_GE(millisSince(at), 90.0);
    Timeout longWait = SerialTest::readWithin(5000);
    port.setTimeout(longWait);
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.send("!");
    });
    at = Clock::now();
    // A byte sent 30 ms in ends the 5 s wait well before its deadline.
    EXPECT_TRUE(port.waitReadable());
    EXPECT_LT(millisSince(at), 2500.0);
    device.join();
}

TEST_F(SerialTransfer, HangUpOnADescriptorBeyondTheSelectLimitIsRecorded)
{
    if (!openAboveSelectLimit(SerialTest::readWithin(500)))
        GTEST_SKIP() << "the descriptor limit cannot reach FD_SETSIZE";
    // The same hang-up checks as the plain case, now on the high descriptor.
    expectHangUpDuringReadRecorded();
}

} // namespace
