// The display emulator seen from the serial side, the way the driver uses
// it: one opening per command, raw mode at a speed, write, read, close.

#include "tests/support/DisplayEmulator.h"
#include "common/ChildProcess.h"
#include "common/PrivateDev.h"
#include "common/SeccompFilter.h"
#include "common/Text.h"

#include "Hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using TestSupport::DisplayEmulator;
using TestSupport::EmulatorOptions;
using Clock = std::chrono::steady_clock;

using TestSupport::bytes;

const std::string framedVersion = bytes({0x04, 0x01, 0x56, 0x17});
const std::string framedClear = bytes({0x04, 0x01, 0x43, 0x31, 0x58, 0x17});
const std::string framedSecond = bytes({0x04, 0x01, 0x49, 0x3C, 0x17});
const std::string framedLine1 = bytes({0x04, 0x01, 0x50, 0x31, 0x17});
const std::string framedLine2 = bytes({0x04, 0x01, 0x50, 0x45, 0x17});
const std::string escPosVersion = bytes({0x1D, 0x49, 0x41});
const std::string escPosLine1 = bytes({0x1F, 0x24, 0x01, 0x01});
const std::string escPosLine2 = bytes({0x1F, 0x24, 0x01, 0x02});
const std::string itogo = bytes({0x88, 0xE2, 0xAE, 0xA3, 0xAE});  // "Итого" in code page 866

speed_t speedCode(long baud)
{
    switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 115200: return B115200;
    default: throw std::invalid_argument("speed not in the test's table");
    }
}

// One opening of the serial side, set up as the driver does.
class Port {
public:
    Port(const std::string& path, long baud)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path);
        termios settings{};
        ::tcgetattr(m_fd, &settings);
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, speedCode(baud));
        ::cfsetospeed(&settings, speedCode(baud));
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }
    ~Port() { ::close(m_fd); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void write(const std::string& data)
    {
        ASSERT_EQ(::write(m_fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    // Reads until "\r", until `quiet` passes after the last byte, or until
    // `first` passes without any byte.
    std::string read(std::chrono::milliseconds first, std::chrono::milliseconds quiet = 20ms)
    {
        std::string answer;
        for (;;) {
            pollfd fd{m_fd, POLLIN, 0};
            const auto wait = answer.empty() ? first : quiet;
            if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0)
                return answer;
            char buffer[64];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return answer;
            answer.append(buffer, static_cast<std::size_t>(n));
            if (answer.back() == '\r')
                return answer;
        }
    }

private:
    int m_fd = -1;
};

// Bounds for answers: a missing one is waited for this long.
const auto answerWait = 2000ms;
const auto silenceWait = 300ms;

std::string transact(const std::string& path, long baud, const std::string& command,
                     std::chrono::milliseconds wait = answerWait)
{
    Port port(path, baud);
    port.write(command);
    return port.read(wait);
}

void send(const std::string& path, long baud, const std::string& data)
{
    Port port(path, baud);
    port.write(data);
}

EmulatorOptions options(const std::string& protocol, long speed = 9600)
{
    EmulatorOptions o;
    o.protocol = protocol;
    o.speed = speed;
    return o;
}

std::string padded(const std::string& utf8, int characters)
{
    return utf8 + std::string(static_cast<std::size_t>(20 - characters), ' ');
}

const std::string blankLine(20, ' ');

TEST(DisplayEmulatorAnswers, OnlyAtItsOwnSpeed)
{
    struct Case {
        const char* protocol;
        std::string query;
        std::string answer;
    };
    const Case cases[] = {
        {"framed", framedVersion, "ROM1.00\r"},
        {"escpos", escPosVersion, "\x5F" "1.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        EmulatorOptions o = options(c.protocol, 19200);
        o.version = "1.00";
        DisplayEmulator emulator(o);
        EXPECT_EQ(transact(emulator.path(), 9600, c.query, silenceWait), "");
        EXPECT_EQ(transact(emulator.path(), 115200, c.query, silenceWait), "");
        EXPECT_EQ(transact(emulator.path(), 19200, c.query), c.answer);
        // Garbage at a wrong speed leaves no half command behind.
        EXPECT_EQ(transact(emulator.path(), 38400, c.query.substr(0, 2), silenceWait), "");
        EXPECT_EQ(transact(emulator.path(), 19200, c.query), c.answer);
    }
}

TEST(DisplayEmulatorAnswers, FollowTheOptions)
{
    struct Case {
        const char* name;
        EmulatorOptions options;
        std::string command;
        std::string answer;
    };
    auto with = [](const char* protocol, auto change) {
        EmulatorOptions o = options(protocol);
        change(o);
        return o;
    };
    auto same = [](EmulatorOptions&) {};
    const Case cases[] = {
        {"framed version", with("framed", [](auto& o) { o.version = "2.05 RU"; }), framedVersion, "ROM2.05 RU\r"},
        {"framed raw version answer", with("framed", [](auto& o) { o.versionAnswer = "ROM"; }), framedVersion, "ROM"},
        {"framed clear", with("framed", same), framedClear, "\x06"},
        {"framed clear without ack", with("framed", [](auto& o) { o.noAck = true; }), framedClear, "\x15"},
        {"framed second command", with("framed", same), framedSecond, ""},
        {"framed silent version", with("framed", [](auto& o) { o.silent = true; }), framedVersion, ""},
        {"framed silent clear", with("framed", [](auto& o) { o.silent = true; }), framedClear, ""},
        {"escpos version", with("escpos", [](auto& o) { o.version = "EMU v3"; }), escPosVersion, "\x5F" "EMU v3"},
        {"escpos header only", with("escpos", [](auto& o) { o.versionAnswer = "\x5F"; }), escPosVersion, "\x5F"},
        {"escpos trailing zero", with("escpos", [](auto& o) { o.versionAnswer = std::string("\x5F" "1.0\0\\", 6); }),
         escPosVersion, std::string("\x5F" "1.0\0\\", 6)},
        {"escpos init, font, code page", with("escpos", same), bytes({0x1B, 0x40, 0x1B, 0x52, 0x0C, 0x1B, 0x74, 0x06}), ""},
        {"escpos silent version", with("escpos", [](auto& o) { o.silent = true; }), escPosVersion, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayEmulator emulator(c.options);
        const auto wait = c.answer.empty() ? silenceWait : answerWait;
        EXPECT_EQ(transact(emulator.path(), 9600, c.command, wait), c.answer);
        // The record shows the answer as sent, once its command is recorded.
        EXPECT_TRUE(emulator.waitForReceived(c.command.size()));
        EXPECT_EQ(emulator.answers(), c.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.answer});
    }
}

// What a display answers to anything, played by a thread that does nothing
// else, on a pseudo-terminal of its own: its round trips show what the
// machine takes at the moment to carry bytes to another thread and back.
class AnsweringThread {
public:
    explicit AnsweringThread(const std::string& answer) : m_answer(answer)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            throw std::runtime_error("cannot make a pseudo-terminal");
        m_path = ::ptsname(m_master);
        // Held open, so that the master never reads as hung up between
        // clients; raw, so that the answers are not echoed back to it.
        m_held = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (m_held < 0 || ::tcgetattr(m_held, &settings) != 0)
            throw std::runtime_error("cannot open " + m_path);
        ::cfmakeraw(&settings);
        ::tcsetattr(m_held, TCSANOW, &settings);
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~AnsweringThread()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop, &one, sizeof one);
        m_thread.join();
        ::close(m_stop);
        ::close(m_held);
        ::close(m_master);
    }
    AnsweringThread(const AnsweringThread&) = delete;
    AnsweringThread& operator=(const AnsweringThread&) = delete;

    const std::string& path() const { return m_path; }

private:
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN)
                return;
            char buffer[64];
            if (::read(m_master, buffer, sizeof buffer) > 0) {
                [[maybe_unused]] ssize_t n = ::write(m_master, m_answer.data(), m_answer.size());
            }
        }
    }

    std::string m_answer;
    std::string m_path;
    int m_master = -1;
    int m_held = -1;
    int m_stop = -1;
    std::thread m_thread;
};

// Milliseconds from the framed version query to the whole answer.
double versionRoundTrip(const std::string& path)
{
    Port port(path, 9600);
    const auto start = Clock::now();
    port.write(framedVersion);
    EXPECT_EQ(port.read(answerWait, 5ms), "ROM1.00\r");
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(DisplayEmulatorAnswers, ArriveWithinTheDriversReadWindow)
{
    // The driver gives up about 20 ms after a command; what the emulator
    // adds to a round trip is held to that. Each round trip is set against
    // one, made right after it, to a thread that only answers: a busy
    // machine slows both alike, and does not count against the emulator.
    // The median, so that a pause of the machine in one round does not
    // count either.
    DisplayEmulator emulator(options("framed"));
    AnsweringThread bare("ROM1.00\r");
    std::vector<double> added;
    for (int i = 0; i < 21; ++i) {
        const double viaEmulator = versionRoundTrip(emulator.path());
        added.push_back(viaEmulator - versionRoundTrip(bare.path()));
    }
    ASSERT_FALSE(HasFailure());
    std::nth_element(added.begin(), added.begin() + 10, added.end());
    EXPECT_LT(added[10], 20.0) << "ms the emulator adds to a round trip (median)";
}

struct ScreenCase {
    const char* name;
    const char* protocol;
    std::vector<std::string> transactions;   // each sent in an opening of its own
    std::string line1, line2;
};

class DisplayEmulatorScreen : public testing::TestWithParam<ScreenCase> {};

TEST_P(DisplayEmulatorScreen, ShowsWhatWasWritten)
{
    const auto& c = GetParam();
    DisplayEmulator emulator(options(c.protocol));
    std::size_t total = 0;
    for (const auto& t : c.transactions) {
        send(emulator.path(), 9600, t);
        total += t.size();
    }
    ASSERT_TRUE(emulator.waitForReceived(total)) << emulator.record();
    EXPECT_EQ(emulator.line(1), c.line1);
    EXPECT_EQ(emulator.line(2), c.line2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayEmulatorScreen,
    testing::Values(
        ScreenCase{"framed_two_lines", "framed",
                   {framedLine1, itogo + std::string(15, ' '), framedLine2, bytes({0x91, 0xE3, 0xAC, 0xAC, 0xA0}) + " 12.50"},
                   padded("Итого", 5), padded("Сумма 12.50", 11)},
        ScreenCase{"framed_cursor_inside_a_line", "framed",
                   {bytes({0x04, 0x01, 0x50, 0x31 + 25, 0x17}), "X", bytes({0x04, 0x01, 0x50, 0x31 + 39, 0x17}), "YZ"},
                   "Z" + std::string(19, ' '), "     X             Y"},
        ScreenCase{"framed_clear", "framed", {framedLine1, "abc", framedClear}, blankLine, blankLine},
        ScreenCase{"framed_lone_eot_is_text", "framed", {framedLine2, bytes({0x04, 0x41})}, blankLine,
                   padded("\xEF\xBF\xBD" "A", 2)},
        ScreenCase{"code_page_866", "framed", {framedLine1, bytes({0xF0, 0xF1, 0xFC, 0xB0, 0xC4, 0xFF, 0x7F, 0x0D, 0x41})},
                   padded("Ёё№░─\u00A0\uFFFD\uFFFDA", 9), blankLine},
        ScreenCase{"escpos_two_lines", "escpos", {escPosLine1, itogo, escPosLine2, "42"},
                   padded("Итого", 5), padded("42", 2)},
        ScreenCase{"escpos_column", "escpos", {bytes({0x1F, 0x24, 0x05, 0x02}), "A"}, blankLine, padded("    A", 5)},
        ScreenCase{"escpos_settings_are_not_text", "escpos",
                   {"abc", bytes({0x1B, 0x52, 0x0C}), bytes({0x1B, 0x74, 0x06}), bytes({0x1D, 0x49, 0x41})},
                   padded("abc", 3), blankLine},
        ScreenCase{"escpos_form_feed_clears", "escpos", {"abc", bytes({0x0C}), "d"}, padded("d", 1), blankLine},
        ScreenCase{"escpos_init_clears", "escpos", {"abc", bytes({0x1B, 0x40}), "d"}, padded("d", 1), blankLine}),
    [](const testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

TEST(DisplayEmulatorScreenSpeed, IgnoresTextAtAnotherSpeed)
{
    DisplayEmulator emulator(options("framed"));
    // Each opening's bytes are taken in before the next opening changes
    // the speed: the emulator reads the speed when it reads the bytes.
    send(emulator.path(), 19200, framedLine1 + "garbage");
    ASSERT_TRUE(emulator.waitForReceived(framedLine1.size() + 7));
    send(emulator.path(), 9600, framedLine2 + "ok");
    ASSERT_TRUE(emulator.waitForReceived(framedLine1.size() + 7 + framedLine2.size() + 2));
    EXPECT_EQ(emulator.line(1), blankLine);
    EXPECT_EQ(emulator.line(2), padded("ok", 2));
}

// Waits until the emulator has taken in `count` closings since the mark.
bool waitForClosings(const DisplayEmulator& emulator, int count)
{
    const auto deadline = Clock::now() + 3s;
    while (emulator.closings() < count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(DisplayEmulatorRecord, KeepsBytesSpeedsAndOpenings)
{
    DisplayEmulator emulator(options("framed"));
    send(emulator.path(), 300, "early");
    ASSERT_TRUE(emulator.waitForReceived(5));
    ASSERT_TRUE(waitForClosings(emulator, 1));
    emulator.mark();

    send(emulator.path(), 19200, framedVersion);
    ASSERT_TRUE(emulator.waitForReceived(framedVersion.size()));
    EXPECT_EQ(transact(emulator.path(), 9600, framedVersion), "ROM1.00\r");
    ASSERT_TRUE(emulator.waitForReceived(2 * framedVersion.size()));

    const auto chunks = emulator.receivedChunks();
    ASSERT_EQ(chunks.size(), 2u) << emulator.record();
    EXPECT_EQ(chunks[0].speed, 19200);
    EXPECT_EQ(chunks[0].bytes, framedVersion);
    EXPECT_EQ(chunks[1].speed, 9600);
    EXPECT_EQ(chunks[1].bytes, framedVersion);
    EXPECT_LE(chunks[0].ms, chunks[1].ms);
    EXPECT_EQ(emulator.received(), framedVersion + framedVersion);
    EXPECT_EQ(emulator.answers(), std::vector<std::string>{"ROM1.00\r"});

    ASSERT_TRUE(waitForClosings(emulator, 2));
    EXPECT_EQ(emulator.openings(), 2);
    EXPECT_EQ(emulator.closings(), 2);
}

TEST(DisplayEmulatorLine, AnswersNotReadBeforeClosingAreLost)
{
    DisplayEmulator emulator(options("framed"));
    for (int cycle = 0; cycle < 40; ++cycle) {
        SCOPED_TRACE(cycle);
        {
            Port port(emulator.path(), 9600);
            port.write(framedVersion);
            // Leave at once (the answer comes after the closing), or once
            // the answer waits unread in the queue.
            if (cycle % 2 == 1)
                std::this_thread::sleep_for(10ms);
        }
        // Three openings per cycle (no mark); the next one only after the
        // emulator has seen this closing.
        ASSERT_TRUE(waitForClosings(emulator, 3 * cycle + 1));
        EXPECT_EQ(Port(emulator.path(), 9600).read(30ms), "") << emulator.record();
        EXPECT_EQ(transact(emulator.path(), 9600, framedClear), "\x06");
    }
}

TEST(DisplayEmulatorLine, SurvivesManyOpenings)
{
    DisplayEmulator emulator(options("framed"));
    for (int cycle = 0; cycle < 200; ++cycle) {
        const auto& command = cycle % 2 ? framedClear : framedVersion;
        ASSERT_EQ(transact(emulator.path(), 9600, command), cycle % 2 ? "\x06" : "ROM1.00\r") << "cycle " << cycle;
    }
}

// Openings one after the other at alternating speeds, each writing and
// closing at once; the emulator reads most of them long after the next
// opening has set the other speed. Opening i writes "a<i>" at the
// display's 9600 bit/s when i is even, "B<i>" at 115200 when it is odd.
std::string alternatingText(int i)
{
    return (i % 2 == 0 ? "a" : "B") + std::to_string(i);
}

// What `openings` of them send in all, and what of that came at the
// display's speed.
std::pair<std::string, std::string> alternatingTexts(int openings)
{
    std::string all, shown;
    for (int i = 0; i < openings; ++i) {
        all += alternatingText(i);
        if (i % 2 == 0)
            shown += alternatingText(i);
    }
    return {all, shown};
}

void sendAlternating(const DisplayEmulator& emulator, int openings)
{
    for (int i = 0; i < openings; ++i)
        send(emulator.path(), i % 2 == 0 ? 9600 : 115200, alternatingText(i));
}

// Every chunk the emulator is sure of holds the bytes of one opening and
// carries that opening's speed.
void expectSureChunksRight(const DisplayEmulator& emulator)
{
    for (const auto& chunk : emulator.receivedChunks()) {
        if (!chunk.sure)
            continue;
        const bool right = chunk.bytes.find('B') == std::string::npos;
        EXPECT_EQ(chunk.bytes.find(right ? 'B' : 'a'), std::string::npos) << "two openings in one chunk: "
                                                                            << chunk.bytes;
        EXPECT_EQ(chunk.speed, right ? 9600 : 115200) << chunk.bytes;
    }
}

// The text that came at the display's speed, cell after cell, wrapping
// after the second line.
void expectScreenOf(const DisplayEmulator& emulator, const std::string& shown)
{
    std::string cells(40, ' ');
    for (std::size_t i = 0; i < shown.size(); ++i)
        cells[i % 40] = shown[i];
    EXPECT_EQ(emulator.line(1), cells.substr(0, 20));
    EXPECT_EQ(emulator.line(2), cells.substr(20));
}

// Held, the emulator is sure of every byte however quickly the openings
// come, and the screen shows exactly what came at its speed.
TEST(DisplayEmulatorLine, QuickReopeningsAtAlternatingSpeedsKeepTheirOwnSpeeds)
{
    DisplayEmulator emulator(options("escpos"));
    if (!emulator.held())
        GTEST_SKIP() << "the kernel refuses to hold this process (seccomp user notification)";
    const int openings = 300;
    const auto [all, shown] = alternatingTexts(openings);
    sendAlternating(emulator, openings);
    ASSERT_TRUE(emulator.waitForReceived(all.size()));
    ASSERT_TRUE(waitForClosings(emulator, openings));
    EXPECT_EQ(emulator.unsure(), 0) << emulator.record();
    expectSureChunksRight(emulator);
    expectScreenOf(emulator, shown);
}

// Unheld (as a client the tests do not start is), the emulator follows as
// well as it can: it may have to guess, and says so, but what it is sure of
// is right. (Run alone, as CTest runs it; after a held test in the same
// process it is held too.)
TEST(DisplayEmulatorLine, UnheldQuickReopeningsAreRightWhereSure)
{
    EmulatorOptions o = options("escpos");
    o.hold = false;
    DisplayEmulator emulator(o);
    const int openings = 150;
    sendAlternating(emulator, openings);
    ASSERT_TRUE(emulator.waitForReceived(alternatingTexts(openings).first.size()));
    ASSERT_TRUE(waitForClosings(emulator, openings));
    expectSureChunksRight(emulator);
}

// The same from another program run by display_hold (the test process
// itself unheld): Python's termios, making the line raw at the speed in
// force and then setting its own, two changes per opening. The program
// ends with 77 and display_hold's word where nothing can be held here.
TEST(DisplayEmulatorLine, ProgramRunByDisplayHoldIsHeld)
{
    EmulatorOptions o = options("escpos");
    o.hold = false;
    DisplayEmulator emulator(o);
    const int openings = 200;
    const std::string client =
        "import os, sys, termios, tty\n"
        "word = os.environ.get('DISPLAY_HOLD')\n"
        "if word is None:\n"
        "    sys.exit('display_hold left no word in the environment')\n"
        "if word != 'held':\n"
        "    sys.stderr.write(word)\n"
        "    sys.exit(77)\n"
        "for i in range(int(sys.argv[2])):\n"
        "    fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
        "    tty.setraw(fd)\n"
        "    a = termios.tcgetattr(fd)\n"
        "    a[4] = a[5] = termios.B9600 if i % 2 == 0 else termios.B115200\n"
        "    termios.tcsetattr(fd, termios.TCSANOW, a)\n"
        "    os.write(fd, (('a' if i % 2 == 0 else 'B') + str(i)).encode())\n"
        "    os.close(fd)\n";
    std::vector<std::string> args = {VARDENO_DISPLAY_HOLD_PATH, "python3", "-c", client, emulator.path(),
                                     std::to_string(openings)};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto run = TestSupport::runInChild([&] {
        ::execvp(argv[0], argv.data());
        return std::string("cannot run ") + argv[0];
    });
    if (run.status == 77)
        GTEST_SKIP() << run.output;
    ASSERT_EQ(run.status, 0) << run.output;

    const auto [all, shown] = alternatingTexts(openings);
    ASSERT_TRUE(emulator.waitForReceived(all.size()));
    ASSERT_TRUE(waitForClosings(emulator, openings));
    EXPECT_EQ(emulator.received(), all);
    EXPECT_EQ(emulator.unsure(), 0) << emulator.record();
    expectSureChunksRight(emulator);
    expectScreenOf(emulator, shown);
}

// A held opening that sets `baud` and writes `bytes`: 0 or the errno its
// setting failed with, and the speed in force on the line afterwards.
struct Setting {
    int error;
    long speedAfter;
};

long baudOf(speed_t code)
{
    for (long baud : {300L, 1200L, 9600L, 19200L, 38400L, 115200L}) {
        if (speedCode(baud) == code)
            return baud;
    }
    return 0;
}

Setting setSpeed(const std::string& path, long baud, const std::string& bytes = "")
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {errno, 0};
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, speedCode(baud));
    ::cfsetospeed(&settings, speedCode(baud));
    const int error = ::tcsetattr(fd, TCSANOW, &settings) == 0 ? 0 : errno;
    termios after{};
    ::tcgetattr(fd, &after);
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "cannot write to " << path;
    ::close(fd);
    return {error, baudOf(::cfgetospeed(&after))};
}

// What the emulator does to a held client's settings, as an adapter that
// does not take a speed would: refused, nothing changes; ignored, all but
// the speed is applied and the call succeeds. What the opening then writes
// is judged by the speed the line really has.
TEST(DisplayEmulatorLine, HeldSettingsOfARefusedOrIgnoredSpeedLeaveTheLinesSpeed)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        long asked;
        Setting expected;
    };
    // A new pseudo-terminal is at 38400; each case but the one refusing
    // every speed first sets 9600.
    const Case cases[] = {
        {"refused", {"--refuse-speed", "115200"}, 115200, {EINVAL, 9600}},
        {"one of several refused", {"--refuse-speed", "19200", "--refuse-speed", "115200"}, 19200, {EINVAL, 9600}},
        {"every speed refused", {"--refuse-speed", "all"}, 9600, {EINVAL, 38400}},
        {"ignored", {"--ignore-speed", "115200"}, 115200, {0, 9600}},
        {"another speed", {"--refuse-speed", "115200", "--ignore-speed", "38400"}, 19200, {0, 19200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorOptions o = options("escpos");
        o.extraArguments = c.arguments;
        DisplayEmulator emulator(o);
        if (!emulator.held())
            GTEST_SKIP() << "nothing can be held here: " << LineHold::refusal();
        if (c.arguments[1] != "all") {
            ASSERT_EQ(setSpeed(emulator.path(), 9600).error, 0);
        }
        const Setting setting = setSpeed(emulator.path(), c.asked, "ab");
        EXPECT_EQ(setting.error, c.expected.error);
        EXPECT_EQ(setting.speedAfter, c.expected.speedAfter);
        ASSERT_TRUE(emulator.waitForReceived(2));
        const auto chunks = emulator.receivedChunks();
        ASSERT_EQ(chunks.size(), 1u) << emulator.record();
        EXPECT_EQ(chunks[0].speed, c.expected.speedAfter) << emulator.record();
        EXPECT_TRUE(chunks[0].sure) << emulator.record();
    }
}

// Runs `args` (display_hold and its command) in a child; 77 and the reason
// when the child is to be skipped.
TestSupport::ChildResult runProgram(std::vector<std::string> args,
                                    const std::function<bool()>& before = [] { return true; })
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return TestSupport::runInChild([&] {
        if (!before())
            _exit(77);
        // Only the standard three: what the program leaves behind holds
        // no pipe of the test's open.
        ::close_range(3, ~0U, 0);
        ::execvp(argv[0], argv.data());
        return std::string("cannot run ") + argv[0];
    });
}

// Bytes from a pipe until its writers have all gone, or `limit` passes.
std::string readUntilClosed(int fd, std::chrono::seconds limit)
{
    std::string text;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// A child forked (without exec) from a held process, which sets its line
// after that process has ended: its supervisor is still there, so the
// setting goes on and reaches the emulator.
TEST(DisplayEmulatorHold, ChildSetsItsLineAfterTheHeldParentHasEnded)
{
    EmulatorOptions o = options("escpos");
    o.hold = false;
    DisplayEmulator emulator(o);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const auto run = TestSupport::runInChild([&] {
        if (!LineHold::holdThisProcess()) {
            std::fputs(LineHold::refusal().c_str(), stderr);
            _exit(77);
        }
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            ::close(report[0]);
            const int nothing = ::open("/dev/null", O_WRONLY);
            ::dup2(nothing, STDERR_FILENO);  // the parent's reader waits for no one
            ::alarm(20);                    // a child that nobody answers ends here
            while (::getppid() == parent)
                ::usleep(1000);
            const Setting setting = setSpeed(emulator.path(), 115200, "late");
            const std::string word = setting.error == 0 ? "set" : "failed: " + std::to_string(setting.error);
            [[maybe_unused]] ssize_t n = ::write(report[1], word.data(), word.size());
            _exit(0);
        }
        return std::string();
    });
    ::close(report[1]);
    if (run.status == 77) {
        ::close(report[0]);
        GTEST_SKIP() << "nothing can be held here: " << run.output;
    }
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readUntilClosed(report[0], std::chrono::seconds(30)), "set");
    ::close(report[0]);
    ASSERT_TRUE(emulator.waitForReceived(4));
    const auto chunks = emulator.receivedChunks();
    ASSERT_EQ(chunks.size(), 1u) << emulator.record();
    EXPECT_EQ(chunks[0].bytes, "late");
    EXPECT_EQ(chunks[0].speed, 115200);
    EXPECT_TRUE(chunks[0].sure) << emulator.record();
}

// What a program run by display_hold leaves behind ends with display_hold:
// asked to end, and made to end when it does not. (Left alone, every line
// setting of its would fail once display_hold has gone.)
TEST(DisplayEmulatorHold, ProcessesLeftBehindEndWithDisplayHold)
{
    struct Case {
        const char* name;
        const char* script;  // writes the left-behind process's number to $1
    };
    const Case cases[] = {
        {"background process", "sleep 60 >/dev/null 2>&1 & echo $! >\"$1\""},
        {"one that ignores SIGTERM", "trap '' TERM; sleep 60 >/dev/null 2>&1 & echo $! >\"$1\""},
        {"grandchild in a session of its own",
         "setsid sh -c 'sleep 60 & echo $! >\"$1\"; wait' sh \"$1\" >/dev/null 2>&1 & "
         "while [ ! -s \"$1\" ]; do sleep 0.01; done"},
    };
    char folder[] = "/tmp/display-hold-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string numberFile = std::string(folder) + "/pid";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(numberFile.c_str());
        const auto start = Clock::now();
        const auto run = runProgram({VARDENO_DISPLAY_HOLD_PATH, "sh", "-c", c.script, "sh", numberFile});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        const pid_t left = static_cast<pid_t>(std::atol(TestSupport::readFile(numberFile).c_str()));
        ASSERT_GT(left, 0);
        EXPECT_NE(::kill(left, 0), 0) << "process " << left << " outlived display_hold";
    }
    ::unlink(numberFile.c_str());
    ::rmdir(folder);
}

// Where nothing can be held (here: the kernel refuses display_hold's
// filter, as an old kernel or a strict container would), the program still
// runs, unheld, and is told so, as display_hold's standard error says.
TEST(DisplayEmulatorHold, WhereNothingCanBeHeldTheProgramRunsUnheldAndIsTold)
{
    char folder[] = "/tmp/display-hold-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string wordFile = std::string(folder) + "/word";
    const auto run = runProgram({VARDENO_DISPLAY_HOLD_PATH, "sh", "-c", "printf %s \"$DISPLAY_HOLD\" >\"$1\"", "sh",
                                 wordFile},
                                [] {
                                    // seccomp() fails as where the kernel has none.
                                    return TestSupport::filterSystemCall(__NR_seccomp,
                                                                         SECCOMP_RET_ERRNO | ENOSYS) == 0;
                                });
    ASSERT_NE(run.status, 77) << "cannot filter this process";
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string why = "the kernel refuses a seccomp user-notification filter: " + std::string(std::strerror(ENOSYS));
    EXPECT_EQ(TestSupport::readFile(wordFile), "not held: " + why);
    EXPECT_EQ(run.output, "display_hold: not held (" + why + "); sh runs unheld\n");
    ::unlink(wordFile.c_str());
    ::rmdir(folder);
}

// Its own devpts instance, as a container has, in a mount namespace of its
// own: its first terminal is /dev/pts/0 like everyone else's first.
bool privatePseudoTerminals()
{
    return TestSupport::privateMounts() &&
           ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") == 0 &&
           ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) == 0;
}

// Two emulators on terminals of the same path in two devpts instances (two
// containers sharing the network, where abstract socket names live): each
// takes its own socket, and a held client reaches the emulator of its own
// terminal. The first refuses 9600, the second 115200.
TEST(DisplayEmulatorHold, EmulatorsOfSeparateTerminalInstancesDoNotMeet)
{
    const auto run = TestSupport::runInChild([]() -> std::string {
        if (!LineHold::holdThisProcess()) {
            std::fputs(("nothing can be held here: " + LineHold::refusal()).c_str(), stderr);
            _exit(77);
        }
        try {
            std::vector<std::unique_ptr<DisplayEmulator>> emulators;
            std::vector<int> namespaces;
            for (const char* refused : {"9600", "115200"}) {
                if (!privatePseudoTerminals()) {
                    std::fputs("cannot mount a devpts instance of its own here", stderr);
                    _exit(77);
                }
                namespaces.push_back(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
                EmulatorOptions o = options("escpos");
                o.hold = false;  // held already
                o.extraArguments = {"--refuse-speed", refused};
                emulators.push_back(std::make_unique<DisplayEmulator>(o));
            }
            std::string failures;
            if (emulators[0]->path() != emulators[1]->path())
                failures += "the two terminals have different paths; ";
            const std::string path = emulators[1]->path();
            for (int i : {1, 0}) {
                if (::setns(namespaces[static_cast<std::size_t>(i)], CLONE_NEWNS) != 0)
                    return "cannot go back to the first namespace";
                const int refusedAt9600 = setSpeed(path, 9600).error;
                const int refusedAt115200 = setSpeed(path, 115200).error;
                if (refusedAt9600 != (i == 0 ? EINVAL : 0) || refusedAt115200 != (i == 1 ? EINVAL : 0))
                    failures += "in instance " + std::to_string(i) + ": setting 9600 gave " +
                                std::to_string(refusedAt9600) + ", 115200 gave " + std::to_string(refusedAt115200) +
                                "; ";
            }
            return failures;
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    if (run.status == 77)
        GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

// Paced: answer bytes come one character time of the display's speed
// apart (10 bits each), the first one character time after the command.
TEST(DisplayEmulatorAnswers, PacedAtTheLinesCharacterTime)
{
    EmulatorOptions o = options("framed", 1200);
    o.version = "1.00";
    o.paced = true;
    DisplayEmulator emulator(o);
    Port port(emulator.path(), 1200);
    const auto start = Clock::now();
    port.write(framedVersion);
    EXPECT_EQ(port.read(answerWait, 200ms), "ROM1.00\r");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // 8 characters of 8.33 ms; the machine may add to it, never take away.
    EXPECT_GE(ms, 8 * 8.33 - 1);
    EXPECT_LT(ms, 8 * 8.33 + 500);
}

TEST(DisplayEmulatorProcess, StopsWithTheObject)
{
    pid_t pid = 0;
    {
        DisplayEmulator emulator(options("escpos"));
        pid = emulator.pid();
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(DisplayEmulatorProcess, LinkReachesTheLineUntilItStops)
{
    char folder[] = "/tmp/emulator-link-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/com7";
    // A stale link left by an earlier run is replaced.
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    {
        EmulatorOptions o = options("framed");
        o.extraArguments = {"--link", link};
        DisplayEmulator emulator(o);
        char target[256] = {};
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), emulator.path());
        EXPECT_EQ(transact(link, 9600, framedVersion), "ROM1.00\r") << "the line through the link";
    }
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the link outlived the emulator";
    ::unlink(link.c_str());
    ::rmdir(folder);
}

} // namespace
