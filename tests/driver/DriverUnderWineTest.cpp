// Vardeno.dll end to end under Wine: the host stand-in calls the driver's
// methods the way the Windows host does; the driver talks through the Win32
// port to a COM port of the prefix, linked to the pseudo-terminal of the
// Linux display emulator; the tests read what the emulator's screen shows
// (its own code-page table) and what crossed the line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <windows.h>

#include "tests/driver/DriverCalls.h"
#include "tests/driver/ShownTexts.h"
#include "tests/support/WineDisplayEmulator.h"
#include "tools/host/HostStandIn.h"

using namespace HostStandIn;
using TestSupport::host;
using TestSupport::result;
using TestSupport::useDisplay;
using TestSupport::WineDisplayEmulator;
using TestSupport::WineEmulatorOptions;

namespace {

// The method's result, with GetLastError expected to be clear after it.
bool resultWithoutError(const CallResult& r)
{
    const bool value = result(r);
    const auto error = host().lastError();
    EXPECT_EQ(error.first, 0) << toUtf8(error.second);
    return value;
}

int32_t open()
{
    CallResult r = host().call(u"Open", {Value::empty()});
    if (!resultWithoutError(r))
        return 0;
    EXPECT_EQ(typeOf(r.params[0]), 3);
    return integerOf(r.params[0]);
}

const std::string blank(20, ' ');

// A screen line: the text (of `characters` characters) and spaces to 20.
std::string padded(const std::string& utf8, int characters)
{
    return utf8 + std::string(static_cast<std::size_t>(20 - characters), ' ');
}

// Waits for the screen to show the two lines (UTF-8, 20 characters each).
::testing::AssertionResult screenShows(const WineDisplayEmulator& display, const std::string& first,
                                       const std::string& second)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        const std::string one = display.line(1), two = display.line(2);
        if (one == first && two == second)
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "the screen shows [" << one << "] [" << two << "]";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Display
{
    const char* protocol;
    int model;
    const char* report; // what DeviceTest says of a display at 9600 with version 1.00
};

class DriverUnderWine : public ::testing::TestWithParam<Display>
{
};

} // namespace

TEST_P(DriverUnderWine, OpenTestShowClearClose)
{
    const Display& d = GetParam();
    WineEmulatorOptions options;
    options.protocol = d.protocol;
    options.comPort = 21 + d.model;
    WineDisplayEmulator display(options);
    useDisplay(display.port(), d.model, 4);

    const int32_t id = open();
    ASSERT_GT(id, 0) << display.record();

    CallResult test = host().call(u"DeviceTest", {Value::empty(), Value::empty()});
    EXPECT_TRUE(resultWithoutError(test));
    EXPECT_EQ(toUtf8(textOf(test.params[0])), d.report);

    EXPECT_TRUE(resultWithoutError(host().call(
        u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("Итого: 1 250,00 руб.\nЁлка и ёж")})));
    EXPECT_TRUE(screenShows(display, "Итого: 1 250,00 руб.", padded("Елка и еж", 9)));

    EXPECT_TRUE(resultWithoutError(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
    EXPECT_TRUE(screenShows(display, blank, blank));

    EXPECT_TRUE(resultWithoutError(host().call(u"Close", {Value::integer(id)})));
    EXPECT_FALSE(result(host().call(u"Close", {Value::integer(id)}))) << "closed once only";
}

INSTANTIATE_TEST_SUITE_P(BothCommandSets, DriverUnderWine,
                         ::testing::Values(Display{"framed", 0, "Версия прошивки: 1.00\r\nСкорость: 9600"},
                                           Display{"escpos", 2, "Версия прошивки: 1.00\nСкорость: 9600"}),
                         [](const ::testing::TestParamInfo<Display>& info) {
                             return std::string(info.param.protocol);
                         });

// Wine runs held (display_hold): its word, "held" or why it is not.
std::string holdWord()
{
    char word[512] = {};
    const DWORD length = GetEnvironmentVariableA("DISPLAY_HOLD", word, sizeof word);
    return length > 0 && length < sizeof word ? std::string(word, length) : std::string();
}

// Skips the test where nothing can be held; a missing word (not run by
// display_hold) is a fault of the rig.
#define SKIP_UNLESS_HELD()                                                                                    \
    do {                                                                                                      \
        const std::string word = holdWord();                                                                  \
        ASSERT_FALSE(word.empty()) << "not run by display_hold";                                              \
        if (word != "held")                                                                                   \
            GTEST_SKIP() << word;                                                                             \
    } while (false)

namespace {

// An identifier whose search found the display at `speed` shows a text
// there, and closes.
void expectTextAtFoundSpeedThenClose(WineDisplayEmulator& display, int32_t id, long speed)
{
    display.mark();
    EXPECT_TRUE(resultWithoutError(
        host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("Сдача: 50,00")})));
    EXPECT_TRUE(screenShows(display, padded("Сдача: 50,00", 12), blank));
    for (const auto& chunk : display.receivedChunks())
        EXPECT_EQ(chunk.speed, speed) << "the open identifier keeps the speed found";
    EXPECT_TRUE(resultWithoutError(host().call(u"Close", {Value::integer(id)})));
}

} // namespace

// The configured speed is 115200; the display answers only at 19200. The
// speeds the driver sets through the Win32 port reach the line, where the
// emulator judges each byte by the speed it was written at: Wine runs held
// (display_hold), so the emulator is sure of every one.
TEST(DriverUnderWineSpeed, SearchFindsTheDisplaysSpeedThroughTheWin32Port)
{
    SKIP_UNLESS_HELD();
    WineEmulatorOptions options;
    options.speed = 19200;
    options.comPort = 24;
    WineDisplayEmulator display(options);
    useDisplay(display.port(), 0, 0);

    const int32_t id = open();
    ASSERT_GT(id, 0) << display.record();
    const auto search = display.receivedChunks();
    ASSERT_FALSE(search.empty());
    EXPECT_EQ(search.front().speed, 115200) << "the configured speed first";
    EXPECT_EQ(search.back().speed, 19200) << "found at the display's speed";
    for (const auto& chunk : search)
        EXPECT_TRUE(chunk.sure) << display.record();

    CallResult test = host().call(u"DeviceTest", {Value::empty(), Value::empty()});
    EXPECT_TRUE(resultWithoutError(test));
    EXPECT_EQ(toUtf8(textOf(test.params[0])), "Версия прошивки: 1.00\r\nСкорость: 19200");

    expectTextAtFoundSpeedThenClose(display, id, 19200);
}

// An adapter that does not take 115200, the configured speed: Wine's
// setting of it fails (the emulator refuses it for the held Wine), so
// SetCommState fails and the line keeps a new terminal's 38400, where this
// display listens. The opening fails, and the search goes on to the speed
// the line really has.
TEST(DriverUnderWineSpeed, SearchGoesOnPastASpeedTheLineDoesNotTake)
{
    SKIP_UNLESS_HELD();
    WineEmulatorOptions options;
    options.speed = 38400;
    options.comPort = 26;
    options.extraArguments = "--refuse-speed 115200";
    WineDisplayEmulator display(options);
    useDisplay(display.port(), 0, 0);

    CallResult test = host().call(u"DeviceTest", {Value::empty(), Value::empty()});
    EXPECT_TRUE(result(test));
    EXPECT_EQ(toUtf8(textOf(test.params[0])), "Версия прошивки: 1.00\r\nСкорость: 38400");
    // The search's failed openings leave their error behind, as any does.
    CallResult opened = host().call(u"Open", {Value::empty()});
    ASSERT_TRUE(result(opened)) << display.record();
    const int32_t id = integerOf(opened.params[0]);
    expectTextAtFoundSpeedThenClose(display, id, 38400);
}

// A line that takes no speed at all: every opening fails with the port's
// error, which the host reads, and nothing reaches the display.
TEST(DriverUnderWineSpeed, LineThatTakesNoSpeedFailsWithThePortsError)
{
    SKIP_UNLESS_HELD();
    WineEmulatorOptions options;
    options.speed = 38400;
    options.comPort = 27;
    options.extraArguments = "--refuse-speed all";
    WineDisplayEmulator display(options);
    useDisplay(display.port(), 0, 0);

    const std::pair<int32_t, std::string> refused{ERROR_INVALID_PARAMETER, "Error setting serial port settings: 87"};
    EXPECT_FALSE(result(host().call(u"Open", {Value::empty()})));
    auto error = host().lastError();
    EXPECT_EQ(std::make_pair(static_cast<int32_t>(error.first), toUtf8(error.second)), refused);
    EXPECT_FALSE(result(host().call(u"DeviceTest", {Value::empty(), Value::empty()})));
    error = host().lastError();
    EXPECT_EQ(std::make_pair(static_cast<int32_t>(error.first), toUtf8(error.second)), refused);
    EXPECT_TRUE(display.receivedChunks().empty()) << display.record();
}

// A display at 300 bit/s that answers at the line's pace: found at its
// speed, and a text of two lines shows whole. (Wine's pseudo-terminals take
// every write at once; what a serial chip makes of the write times is read
// back from the device in windows_port_test.)
TEST(DriverUnderWineSpeed, PacedDisplayAt300ShowsWholeLines)
{
    WineEmulatorOptions options;
    options.speed = 300;
    options.paced = true;
    options.comPort = 29;
    WineDisplayEmulator display(options);
    useDisplay(display.port(), 0, 9);

    const int32_t id = open();
    ASSERT_GT(id, 0) << display.record();
    EXPECT_TRUE(resultWithoutError(host().call(
        u"StringOutputOnCustomerDisplay",
        {Value::integer(id), Value::utf8("Итого: 1 250,00 руб.\nСпасибо за покупку!")})));
    EXPECT_TRUE(screenShows(display, "Итого: 1 250,00 руб.", padded("Спасибо за покупку!", 19)));
    for (const auto& chunk : display.receivedChunks())
        EXPECT_EQ(chunk.speed, 300);
    EXPECT_TRUE(resultWithoutError(host().call(u"Close", {Value::integer(id)})));
}

// The COM port of an open identifier vanishes: the next command fails with
// the port's error; once the port is back, the following command works at
// once, with nothing left over from the failure.
TEST(DriverUnderWinePort, VanishedPortFailsTheNextCommandAndRecoversWhenBack)
{
    WineEmulatorOptions options;
    options.comPort = 25;
    WineDisplayEmulator display(options);
    useDisplay(display.port(), 0, 4);
    const int32_t id = open();
    ASSERT_GT(id, 0) << display.record();
    EXPECT_TRUE(resultWithoutError(
        host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("Товар 1")})));
    EXPECT_TRUE(screenShows(display, padded("Товар 1", 7), blank));

    display.removePort();
    EXPECT_FALSE(result(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
    const auto error = host().lastError();
    EXPECT_EQ(error.first, 300);
    EXPECT_EQ(toUtf8(error.second), "Specified port \"COM25\" does not exist.");

    display.restorePort();
    display.mark();
    EXPECT_TRUE(resultWithoutError(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
    EXPECT_TRUE(screenShows(display, blank, blank));
    EXPECT_EQ(display.openings(), 1) << "one opening for the one command";
    EXPECT_TRUE(resultWithoutError(host().call(u"Close", {Value::integer(id)})));
}

// The texts of the Linux build's table, through Vardeno.dll: the same
// screens under the ANSI code page 1251 and under another (the suite runs
// this twice; VARDENO_WINE_ANSI_CODE_PAGE says which run this is).
TEST(DriverUnderWineText, ShowsWhatTheLinuxBuildShows)
{
    const char* meant = std::getenv("VARDENO_WINE_ANSI_CODE_PAGE");
    ASSERT_NE(meant, nullptr) << "the run does not say which code page it is for";
    if (std::string(meant) == "other")
        ASSERT_NE(GetACP(), 1251u) << "this run is for a code page other than 1251";
    else
        ASSERT_EQ(std::to_string(GetACP()), meant);

    WineEmulatorOptions options;
    options.comPort = 28;
    WineDisplayEmulator display(options);
    useDisplay(display.port(), 0, 4);
    const int32_t id = open();
    ASSERT_GT(id, 0) << display.record();
    for (const TestSupport::ShownText& shown : TestSupport::shownTexts()) {
        SCOPED_TRACE(shown.name);
        EXPECT_TRUE(resultWithoutError(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
        EXPECT_TRUE(screenShows(display, blank, blank));
        EXPECT_TRUE(resultWithoutError(
            host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::text(shown.text)})));
        EXPECT_TRUE(screenShows(display, shown.line1, shown.line2));
    }
    EXPECT_TRUE(resultWithoutError(host().call(u"Close", {Value::integer(id)})));
}
