// Vardeno.dll end to end under Wine: the host stand-in calls the driver's
// methods the way the Windows host does; the driver talks through the Win32
// port to a COM port of the prefix, linked to the pseudo-terminal of the
// Linux display emulator; the tests read what the emulator's screen shows
// (its own code-page table) and what crossed the line.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/driver/DriverCalls.h"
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

// The configured speed is 115200; the display answers only at 19200. The
// speeds the driver sets through the Win32 port reach the line, where the
// emulator judges each byte by the speed it was written at: Wine runs held
// (display_hold), so the emulator is sure of every one.
TEST(DriverUnderWineSpeed, SearchFindsTheDisplaysSpeedThroughTheWin32Port)
{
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

    display.mark();
    EXPECT_TRUE(resultWithoutError(
        host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("Сдача: 50,00")})));
    EXPECT_TRUE(screenShows(display, padded("Сдача: 50,00", 12), blank));
    for (const auto& chunk : display.receivedChunks())
        EXPECT_EQ(chunk.speed, 19200) << "the open identifier keeps the found speed";
    EXPECT_TRUE(resultWithoutError(host().call(u"Close", {Value::integer(id)})));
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
    options.comPort = 26;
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
