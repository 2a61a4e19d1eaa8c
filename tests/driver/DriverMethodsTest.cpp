// Open, Close, DeviceTest, text output, clearing and the settings, called
// by name through the loaded library the way the host calls them, with the
// display emulator on the other end of the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <linux/seccomp.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ChildProcess.h"
#include "common/PrivateDev.h"
#include "common/SeccompFilter.h"
#include "common/Text.h"
#include "tests/driver/DriverCalls.h"
#include "tests/driver/ShownTexts.h"
#include "tests/support/DisplayEmulator.h"
#include "tools/host/HostStandIn.h"

using namespace HostStandIn;
using TestSupport::DisplayEmulator;
using TestSupport::EmulatorOptions;
using TestSupport::host;
using TestSupport::result;
using TestSupport::set;
using TestSupport::useDisplay;

namespace {

EmulatorOptions framed(long speed = 9600)
{
    EmulatorOptions o;
    o.protocol = "framed";
    o.speed = speed;
    return o;
}

EmulatorOptions escpos(long speed = 9600)
{
    EmulatorOptions o;
    o.protocol = "escpos";
    o.speed = speed;
    return o;
}

// Open: the identifier on success, 0 on failure (which writes nothing back).
int32_t open()
{
    CallResult r = host().call(u"Open", {Value::text(u"untouched")});
    EXPECT_TRUE(r.ok);
    if (!booleanOf(r.result)) {
        EXPECT_EQ(textOf(r.params[0]), u"untouched") << "a failed Open wrote its parameter";
        return 0;
    }
    EXPECT_EQ(typeOf(r.params[0]), 3);
    return integerOf(r.params[0]);
}

bool close(const Value& id)
{
    return result(host().call(u"Close", {id}));
}

void expectNoError()
{
    auto error = host().lastError();
    EXPECT_EQ(error.first, 0);
    EXPECT_EQ(error.second, u"");
}

void expectBadCast(const CallResult& r)
{
    EXPECT_FALSE(r.ok);
    auto error = host().lastError();
    EXPECT_EQ(error.first, 111);
    EXPECT_EQ(error.second, u"<bad cast>");
}

// The number of ports the settings document lists on this machine.
size_t documentPortCount()
{
    CallResult r = host().call(u"GetParameters", {Value::empty()});
    return TestSupport::lines(toUtf8(textOf(r.params[0]))).size() - 34;
}

} // namespace

TEST(DriverIdentifiers, CountFromOneAndSkipFailuresAndTests)
{
    // The counter lives once per process: start from a fresh one.
    auto r = TestSupport::runInChild([] {
        DisplayEmulator display(framed());
        useDisplay(display.path());
        std::string failures;
        if (open() != 1)
            failures += "first Open is not 1; ";
        set(u"COMPort", Value::utf8("/dev/no-such-port"));
        if (open() != 0)
            failures += "Open of a missing port succeeded; ";
        set(u"COMPort", Value::utf8(display.path()));
        if (!result(host().call(u"DeviceTest", {Value::empty(), Value::empty()})))
            failures += "DeviceTest failed; ";
        if (open() != 2)
            failures += "second Open is not 2; ";
        if (!close(Value::integer(2)) || open() != 3)
            failures += "a closed identifier was reused; ";
        return failures + (::testing::Test::HasFailure() ? "assertion failed in the child" : "");
    });
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(DriverIdentifiers, OpenWithoutAPortFailsAtOnce)
{
    ASSERT_TRUE(set(u"COMPort", Value::text(u"")).ok);
    EXPECT_EQ(open(), 0);
}

TEST(DriverIdentifiers, CloseOnlyOpenIdentifiers)
{
    DisplayEmulator display(framed());
    useDisplay(display.path());
    int32_t id = open();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(close(Value::integer(id)));
    for (int32_t unknown : {id, 0, -5, 999999}) {
        EXPECT_FALSE(close(Value::integer(unknown))) << unknown;
        expectNoError();
    }
    display.mark();
    EXPECT_FALSE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("x")})));
    EXPECT_FALSE(result(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
    expectNoError();
    EXPECT_EQ(display.openings(), 0) << "a closed identifier reached the display";
    EXPECT_GT(open(), id) << "identifiers are never given out again";
}

TEST(DriverIdentifiers, IdentifierGivenAsAnythingButAnIntegerIsABadCast)
{
    for (const char16_t* method : {u"Close", u"ClearCustomerDisplay"})
        expectBadCast(host().call(method, {Value::real(1.0)}));
    expectBadCast(host().call(u"StringOutputOnCustomerDisplay", {Value::text(u"1"), Value::utf8("x")}));
}

TEST(DriverTextOutput, TextOfTheWrongTypeMattersOnlyForAnOpenIdentifier)
{
    EXPECT_FALSE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(999999), Value::integer(5)})));
    expectNoError();

    DisplayEmulator display(framed());
    useDisplay(display.path());
    int32_t id = open();
    ASSERT_GT(id, 0);
    expectBadCast(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::integer(5)}));
    close(Value::integer(id));
}

TEST(DriverTextOutput, ShowsAReceiptAndClears)
{
    DisplayEmulator display(escpos(19200));
    useDisplay(display.path(), 2, 3);
    int32_t id = open();
    ASSERT_GT(id, 0);
    display.mark();
    CallResult r = host().call(u"ВывестиСтрокуНаДисплейПокупателя",
                               {Value::integer(id), Value::utf8("Итого: 1 250,00\nСпасибо!")});
    EXPECT_TRUE(result(r));
    EXPECT_EQ(textOf(r.params[1]), u"Итого: 1 250,00\nСпасибо!") << "the text is not written back";
    ASSERT_TRUE(display.waitForReceived(2 * (4 + 20)));
    EXPECT_EQ(display.line(1), "Итого: 1 250,00     ");
    EXPECT_EQ(display.line(2), "Спасибо!            ");

    EXPECT_TRUE(result(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
    ASSERT_TRUE(display.waitForReceived(2 * (4 + 20) + 1));
    EXPECT_EQ(display.line(1), std::string(20, ' '));
    EXPECT_TRUE(close(Value::integer(id)));
}

// The ESC/POS clear is not answered, so its command closes the port at once,
// and the next command may reopen it at another speed straight away: the
// clear still reaches the display at its own speed, every round, and the
// search's first query goes at the speed it was written at.
TEST(DriverTextOutput, ClearFollowedAtOnceByASearchAtAnotherSpeedClears)
{
    DisplayEmulator display(escpos(9600));
    if (!display.held())
        GTEST_SKIP() << "the kernel refuses to hold this process: the emulator could only guess the speeds";
    useDisplay(display.path(), 2, 4);
    const int32_t id = open();
    ASSERT_GT(id, 0);
    useDisplay(display.path(), 2, 0);  // Open now searches from 115200
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        display.mark();
        EXPECT_TRUE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("Итого")})));
        ASSERT_TRUE(display.waitForReceived(4 + 20));
        EXPECT_EQ(display.line(1), "Итого               ");
        display.mark();
        EXPECT_TRUE(result(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
        const int32_t searched = open();
        EXPECT_GT(searched, 0);
        EXPECT_TRUE(close(Value::integer(searched)));
        ASSERT_TRUE(display.waitForReceived(1));
        EXPECT_EQ(display.line(1), std::string(20, ' ')) << display.record();
        EXPECT_EQ(display.unsure(), 0) << display.record();
        const auto chunks = display.receivedChunks();
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].speed, 9600) << "the clear";
        EXPECT_EQ(chunks[1].speed, 115200) << "the search's first query";
    }
    EXPECT_TRUE(close(Value::integer(id)));
}

// An ESC/POS display opened through the host, for text that must read on it
// as the customer expects.
class DriverTextOnEscPos : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useDisplay(display.path(), 2, 4);
        id = open();
        ASSERT_GT(id, 0);
        display.mark();
    }
    void TearDown() override { close(Value::integer(id)); }

    DisplayEmulator display{escpos()};
    int32_t id = 0;
};

// The texts the Windows build must show the same under any code page.
TEST_F(DriverTextOnEscPos, ShowsTheTextsOfTheTable)
{
    for (const TestSupport::ShownText& shown : TestSupport::shownTexts()) {
        SCOPED_TRACE(shown.name);
        display.mark();
        EXPECT_TRUE(result(host().call(u"ClearCustomerDisplay", {Value::integer(id)})));
        EXPECT_TRUE(
            result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::text(shown.text)})));
        ASSERT_TRUE(display.waitForReceived(1 + TestSupport::sentLines(shown.text) * (4 + 20)));
        EXPECT_EQ(display.line(1), shown.line1);
        EXPECT_EQ(display.line(2), shown.line2);
    }
}

// A form feed in a product name would clear an ESC/POS display mid-line.
TEST_F(DriverTextOnEscPos, ControlBytesInTheTextDoNotDriveTheDisplay)
{
    EXPECT_TRUE(result(host().call(u"StringOutputOnCustomerDisplay",
                                   {Value::integer(id), Value::utf8("Итого: 10,00\r\nСпасибо!\r\n")})));
    EXPECT_TRUE(result(host().call(u"StringOutputOnCustomerDisplay",
                                   {Value::integer(id), Value::utf8("Хлеб\fбатон \x1B@")})));
    ASSERT_TRUE(display.waitForReceived(3 * (4 + 20)));
    EXPECT_EQ(display.line(1), "Хлеб батон  @       ");
    EXPECT_EQ(display.line(2), "Спасибо!            ") << "the display was cleared";
    EXPECT_EQ(display.received().find_first_of(std::string("\x0C\x0D\x1B", 3)), std::string::npos)
        << "a control byte of the text reached the display";
}

TEST(DriverSettings, ChangedAfterOpenDoNotReachTheOpenDevice)
{
    DisplayEmulator first(framed(9600));
    DisplayEmulator second(framed(300));
    useDisplay(first.path());
    int32_t id = open();
    ASSERT_GT(id, 0);
    useDisplay(second.path(), 2, 9);
    first.mark();
    second.mark();
    EXPECT_TRUE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("A")})));
    ASSERT_TRUE(first.waitForReceived(5 + 20));
    EXPECT_EQ(first.received().substr(0, 5), std::string("\x04\x01\x50\x31\x17", 5)) << "still the framed set";
    EXPECT_EQ(second.openings(), 0);
    EXPECT_EQ(first.receivedChunks().back().speed, 9600);
    close(Value::integer(id));
}

TEST(DriverSettings, NamesAreCaseSensitiveAndValuesTyped)
{
    DisplayEmulator display(framed());
    useDisplay(display.path());
    // Names that match nothing change nothing, whatever the value's type.
    EXPECT_TRUE(result(set(u"model", Value::integer(2))));
    EXPECT_TRUE(result(set(u"Baudrate", Value::boolean(true))));
    EXPECT_TRUE(result(set(u"Speed", Value::real(1.5))));
    // A value of the wrong type for a known name fails and changes nothing.
    expectBadCast(set(u"Model", Value::text(u"2")));
    expectBadCast(set(u"COMPort", Value::integer(1)));
    expectBadCast(host().call(u"SetParameter", {Value::integer(1), Value::integer(1)}));

    int32_t id = open();
    ASSERT_GT(id, 0) << "the settings made before still hold";
    display.mark();
    host().call(u"ClearCustomerDisplay", {Value::integer(id)});
    ASSERT_TRUE(display.waitForReceived(6));
    EXPECT_EQ(display.received().substr(0, 6), std::string("\x04\x01\x43\x31\x58\x17", 6)) << "still model 0";
    close(Value::integer(id));
}

TEST(DriverSettings, SpeedIndexOutsideTheTableSearchesAllSpeeds)
{
    DisplayEmulator display(framed(2400));
    for (int index : {10, -1, 1000}) {
        useDisplay(display.path(), 0, index);
        int32_t id = open();
        EXPECT_GT(id, 0) << "index " << index;
        close(Value::integer(id));
    }
}

TEST(DriverDeviceTest, ReportsVersionAndSpeedWithoutTakingAnIdentifier)
{
    EmulatorOptions options = framed(9600);
    options.version = "V3.1";
    DisplayEmulator display(options);
    useDisplay(display.path(), 0, 0);
    CallResult r = host().call(u"DeviceTest", {Value::empty(), Value::text(u"kept")});
    ASSERT_TRUE(result(r));
    EXPECT_EQ(toUtf8(textOf(r.params[0])), "Версия прошивки: V3.1\r\nСкорость: 9600");
    EXPECT_EQ(textOf(r.params[1]), u"kept");

    // A process locale that cannot read the report's Russian changes nothing.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    CallResult c = host().call(u"DeviceTest", {Value::text(u"old"), Value::empty()});
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(result(c));
    EXPECT_EQ(typeOf(c.params[0]), 22);
    EXPECT_EQ(toUtf8(textOf(c.params[0])), "Версия прошивки: V3.1\r\nСкорость: 9600");
}

namespace {

// DeviceTest's report, or "DeviceTest failed".
std::string deviceTestReport()
{
    CallResult r = host().call(u"DeviceTest", {Value::text(u"none"), Value::empty()});
    return result(r) ? toUtf8(textOf(r.params[0])) : "DeviceTest failed";
}

// DeviceTest's report of an ESC/POS display at 9600 that gives `answer` to
// the version query.
std::string reportOfVersionAnswer(const std::string& answer)
{
    EmulatorOptions options = escpos();
    options.versionAnswer = answer;
    DisplayEmulator display(options);
    useDisplay(display.path(), 2, 4);
    return deviceTestReport();
}

} // namespace

// Bytes of the version that are no text cost only themselves: the rest of
// the version and the speed stay in the report.
TEST(DriverDeviceTest, UnreadableVersionBytesBecomeQuestionMarks)
{
    EXPECT_EQ(reportOfVersionAnswer("\x5F" "EP\xFF" "1.\xD0" "2\xD0\x92"),
              "Версия прошивки: EP?1.?2В\nСкорость: 9600");
}

TEST(DriverDeviceTest, ZeroByteAfterTheVersionDoesNotCutTheReport)
{
    EXPECT_EQ(reportOfVersionAnswer(std::string("\x5F" "EP1\0", 5)), "Версия прошивки: EP1\nСкорость: 9600");
}

TEST(DriverDeviceTest, WithoutADisplayWritesNothingBack)
{
    EmulatorOptions options = framed();
    options.silent = true;
    DisplayEmulator display(options);
    useDisplay(display.path());
    CallResult r = host().call(u"DeviceTest", {Value::text(u"before"), Value::empty()});
    EXPECT_FALSE(result(r));
    EXPECT_EQ(textOf(r.params[0]), u"before");
}

TEST(DriverDeviceTest, PortFailureIsTheLastError)
{
    set(u"COMPort", Value::utf8("/dev/no-such-port"));
    EXPECT_FALSE(result(host().call(u"DeviceTest", {Value::empty(), Value::empty()})));
    auto error = host().lastError();
    EXPECT_EQ(error.first, ENOENT);
    EXPECT_EQ(toUtf8(error.second), "Unknown error opening the serial port : " + std::to_string(ENOENT));
}

// An adapter that does not take 115200, the configured speed: its setting
// fails (nothing applied), or succeeds without the speed. Either way the
// line keeps the speed it had, a new terminal's 38400, where this display
// listens: the driver must not take the answer for one at 115200, but go on
// searching and report the speed the line really has.
TEST(DriverRefusedSpeed, SearchGoesOnPastASpeedTheLineDoesNotTake)
{
    for (const char* adapter : {"--refuse-speed", "--ignore-speed"}) {
        SCOPED_TRACE(adapter);
        EmulatorOptions options = framed(38400);
        options.extraArguments = {adapter, "115200"};
        DisplayEmulator display(options);
        if (!display.held())
            GTEST_SKIP() << "the kernel refuses to hold this process: the emulator cannot refuse a setting";
        useDisplay(display.path(), 0, 0);
        EXPECT_EQ(deviceTestReport(), "Версия прошивки: 1.00\r\nСкорость: 38400");
        const int32_t id = open();
        ASSERT_GT(id, 0) << display.record();
        display.mark();
        EXPECT_TRUE(result(
            host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("Сдача: 50,00")})));
        ASSERT_TRUE(display.waitForReceived(12));
        EXPECT_EQ(display.line(1), "Сдача: 50,00        ");
        for (const auto& chunk : display.receivedChunks())
            EXPECT_EQ(chunk.speed, 38400) << "the open identifier keeps the speed found";
        EXPECT_TRUE(close(Value::integer(id)));
    }
}

// A line that takes no speed at all: every opening fails with the port's
// error, which the host reads, and nothing reaches the display.
TEST(DriverRefusedSpeed, LineThatTakesNoSpeedFailsWithThePortsError)
{
    EmulatorOptions options = framed(38400);
    options.extraArguments = {"--refuse-speed", "all"};
    DisplayEmulator display(options);
    if (!display.held())
        GTEST_SKIP() << "the kernel refuses to hold this process: the emulator cannot refuse a setting";
    useDisplay(display.path(), 0, 0);
    const std::pair<long, std::string> refused{EINVAL, "Error setting serial port settings: " + std::to_string(EINVAL)};
    EXPECT_EQ(open(), 0);
    auto error = host().lastError();
    EXPECT_EQ(std::make_pair(static_cast<long>(error.first), toUtf8(error.second)), refused);
    EXPECT_EQ(deviceTestReport(), "DeviceTest failed");
    error = host().lastError();
    EXPECT_EQ(std::make_pair(static_cast<long>(error.first), toUtf8(error.second)), refused);
    EXPECT_EQ(display.received(), "") << display.record();
}

namespace {

std::vector<std::string> settingsDocument(const std::vector<std::string>& ports)
{
    std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<Settings>",
        "<Page Caption=\"Параметры\">",
        "<Group Caption=\"Модель\">",
        "<Parameter Name=\"Model\" Caption=\"Модель дисплея\" TypeValue=\"Number\" DefaultValue=\"0\" "
        "MasterParameterName=\"\" MasterParameterOperation=\"\" MasterParameterValue=\"\">",
        "<ChoiceList>",
        "<Item Value=\"0\">Tavik-1</Item>",
        "<Item Value=\"1\">Tavik-2</Item>",
        "<Item Value=\"2\">EPSON (Esc/POS)</Item>",
        "</ChoiceList>",
        "</Parameter>",
        "</Group>",
        "<Group Caption=\"Параметры подключения\">",
        "<Parameter Name=\"COMPort\" Caption=\"Порт\" TypeValue=\"String\" DefaultValue=\"\" "
        "MasterParameterName=\"\" MasterParameterOperation=\"\" MasterParameterValue=\"\">",
        "<ChoiceList>",
    };
    for (const std::string& port : ports)
        lines.push_back("<Item Value=\"" + port + "\">" + port + "</Item>");
    const std::vector<std::string> tail = {
        "</ChoiceList>",
        "</Parameter>",
        "<Parameter Name=\"BaudRate\" Caption=\"Скорость\" TypeValue=\"Number\" DefaultValue=\"0\" "
        "MasterParameterName=\"\" MasterParameterOperation=\"\" MasterParameterValue=\"\">",
        "<ChoiceList>",
        "<Item Value=\"0\">115200</Item>",
        "<Item Value=\"1\">57600</Item>",
        "<Item Value=\"2\">38400</Item>",
        "<Item Value=\"3\">19200</Item>",
        "<Item Value=\"4\">9600</Item>",
        "<Item Value=\"5\">4800</Item>",
        "<Item Value=\"6\">2400</Item>",
        "<Item Value=\"7\">1200</Item>",
        "<Item Value=\"8\">600</Item>",
        "<Item Value=\"9\">300</Item>",
        "</ChoiceList>",
        "</Parameter>",
        "</Group>",
        "</Page>",
        "</Settings>",
    };
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

// Runs GetParameters in a child that sees only the given device nodes
// under /dev (a private mount namespace); the host's /dev is untouched.
TestSupport::ChildResult parametersWithDevices(const std::vector<std::string>& nodes)
{
    return TestSupport::runInChild([&]() -> std::string {
        if (!TestSupport::privateDev())
            _exit(77);
        for (const std::string& node : nodes)
            std::ofstream("/dev/" + node);
        std::vector<std::string> ports;
        for (const std::string& node : nodes)
            ports.push_back("/dev/" + node);
        std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
            // The search lists ttyACM, then ttyS, then ttyUSB; each group sorted by name.
            auto group = [](const std::string& p) {
                return p.find("ttyACM") != std::string::npos ? 0 : p.find("ttyS") != std::string::npos ? 1 : 2;
            };
            return group(a) != group(b) ? group(a) < group(b) : a < b;
        });
        CallResult r = host().call(u"GetParameters", {Value::integer(0)});
        if (!r.ok || !booleanOf(r.result))
            return "GetParameters failed";
        std::vector<std::string> actual = TestSupport::lines(toUtf8(textOf(r.params[0])));
        std::vector<std::string> expected = settingsDocument(ports);
        if (actual.size() != expected.size())
            return "document of " + std::to_string(actual.size()) + " lines, expected " +
                   std::to_string(expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            if (actual[i] != expected[i])
                return "line " + std::to_string(i + 1) + ": [" + actual[i] + "], expected [" + expected[i] + "]";
        }
        return std::string();
    });
}

} // namespace

TEST(DriverSettings, DocumentLineByLine)
{
    const std::vector<std::vector<std::string>> machines = {
        {},
        {"ttyS0"},
        {"ttyUSB0", "ttyS10", "ttyS2", "ttyACM0", "ttyS0"},
    };
    for (const auto& nodes : machines) {
        SCOPED_TRACE(nodes.size());
        TestSupport::ChildResult r = parametersWithDevices(nodes);
        if (r.status == 77)
            GTEST_SKIP() << "no private mount namespace on this machine";
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

TEST(DriverSettings, DocumentDoesNotShowTheSettings)
{
    set(u"Model", Value::integer(2));
    CallResult first = host().call(u"GetParameters", {Value::empty()});
    set(u"Model", Value::integer(0));
    CallResult second = host().call(u"GetParameters", {Value::empty()});
    EXPECT_EQ(textOf(first.params[0]), textOf(second.params[0]));
}

TEST(DriverSettings, StoredValuesAreLogged)
{
    const std::string path = "/tmp/Vardeno_debug.log";
    host(); // the driver exists before the log is measured
    const size_t before = TestSupport::readFile(path).size();
    set(u"COMPort", Value::utf8("/dev/ttyS3"));
    set(u"Model", Value::integer(7));
    set(u"BaudRate", Value::integer(6));
    set(u"Unknown", Value::integer(1));
    host().call(u"GetParameters", {Value::empty()});
    std::vector<std::string> logged;
    for (const std::string& line : TestSupport::lines(TestSupport::readFile(path).substr(before))) {
        // The text after the time: "[name]: text".
        size_t name = line.find("][");
        logged.push_back(name == std::string::npos ? line : line.substr(name + 1));
    }
    auto exitLine = [](const std::string& name) { return "[" + name + "]: <== in "; };
    std::vector<std::string> expected = {
        "[SetParameter]: ==>", "[UnicodeToAnsi]: ==>", exitLine("UnicodeToAnsi"), "[UnicodeToAnsi]: ==>",
        exitLine("UnicodeToAnsi"), "[SetParameter]: COMPort = /dev/ttyS3", exitLine("SetParameter"),
        "[SetParameter]: ==>", "[UnicodeToAnsi]: ==>", exitLine("UnicodeToAnsi"), "[SetParameter]: Model = 7",
        exitLine("SetParameter"), "[SetParameter]: ==>", "[UnicodeToAnsi]: ==>", exitLine("UnicodeToAnsi"),
        "[SetParameter]: BaudRate = 6", exitLine("SetParameter"), "[SetParameter]: ==>", "[UnicodeToAnsi]: ==>",
        exitLine("UnicodeToAnsi"), exitLine("SetParameter"), "[GetParameters]: ==>",
        "[GetParameters]: Found " + std::to_string(documentPortCount()) + " ports", exitLine("GetParameters"),
    };
    ASSERT_EQ(logged.size(), expected.size()) << TestSupport::readFile(path).substr(before);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(logged[i].compare(0, expected[i].size(), expected[i]), 0) << logged[i] << " / " << expected[i];
    set(u"Model", Value::integer(0));
    set(u"BaudRate", Value::integer(4));
}

namespace {

// A display on a line of real timing: each answer byte takes a character
// time of the line's speed.
EmulatorOptions pacedDisplay(const char* protocol, long speed, const std::string& version)
{
    EmulatorOptions o;
    o.protocol = protocol;
    o.speed = speed;
    o.version = version;
    o.paced = true;
    return o;
}

int speedIndex(long speed)
{
    const long table[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400, 1200, 600, 300};
    for (int i = 0; i < 10; ++i) {
        if (table[i] == speed)
            return i;
    }
    return -1;
}

} // namespace

// At slow speeds an answer takes longer than a byte's wait at fast ones:
// the whole version is read within the command that asked for it, at the
// speed the display is on.
TEST(DriverSlowLine, OpenTestAndShowAtSlowSpeeds)
{
    struct Case
    {
        const char* protocol;
        int model;
        long speed;
        std::string version;  // short at 300 bit/s: each byte costs 33 ms
        std::string reported; // what the report shows of it
    };
    const Case cases[] = {
        {"framed", 0, 2400, "V2.40", "V2.40\r"},
        {"framed", 1, 1200, "V12", "V12\r"},
        {"escpos", 2, 1200, "E12", "E12"},
        {"framed", 0, 600, "V6", "V6\r"},
        {"framed", 0, 300, "V3", "V3\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " " + c.protocol);
        DisplayEmulator display(pacedDisplay(c.protocol, c.speed, c.version));
        useDisplay(display.path(), c.model, speedIndex(c.speed));
        EXPECT_EQ(deviceTestReport(), "Версия прошивки: " + c.reported + "\nСкорость: " + std::to_string(c.speed));

        int32_t id = open();
        ASSERT_GT(id, 0);
        display.mark();
        EXPECT_TRUE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), Value::utf8("Итого\n12,50")})));
        ASSERT_TRUE(display.waitForReceived(2 * 20 + (c.model < 2 ? 10 : 8)));
        EXPECT_EQ(display.line(1), "Итого               ");
        EXPECT_EQ(display.line(2), "12,50               ");
        EXPECT_TRUE(close(Value::integer(id)));
    }
}

// The search starts at 115200 and goes down; a display at a slow speed is
// found at its own speed, not at a later one that reads the tail of an
// answer the search gave up on.
TEST(DriverSlowLine, SpeedSearchFindsASlowDisplayAtItsSpeed)
{
    struct Case
    {
        long speed;
        int setIndex;
    };
    // 1200: searched from the top. 300: the set speed first, then the
    // whole search from the top, which must not take a late tail for a
    // display at 115200.
    for (const Case& c : {Case{1200, 0}, Case{300, 9}}) {
        SCOPED_TRACE(c.speed);
        DisplayEmulator display(pacedDisplay("framed", c.speed, "S1"));
        useDisplay(display.path(), 0, c.setIndex);
        EXPECT_EQ(deviceTestReport(), "Версия прошивки: S1\r\nСкорость: " + std::to_string(c.speed));
    }
}

namespace {

// A port name the test can take away or point elsewhere: a link in a
// folder of its own.
class PortLink
{
public:
    explicit PortLink(const std::string& target)
    {
        char folder[] = "/tmp/vardeno-port-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        path = dir + "/display";
        pointAt(target);
    }
    ~PortLink()
    {
        unlink(path.c_str());
        unlink((dir + "/file").c_str());
        rmdir(dir.c_str());
    }
    void pointAt(const std::string& target)
    {
        unlink(path.c_str());
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    void remove() { unlink(path.c_str()); }
    // A regular file, which opens but is no terminal.
    std::string file()
    {
        std::ofstream(dir + "/file") << "";
        return dir + "/file";
    }

    std::string dir, path;
};

std::pair<int32_t, std::string> error()
{
    auto e = host().lastError();
    return {e.first, toUtf8(e.second)};
}

} // namespace

// A text that did not reach the display is a failure, with the port's
// reason in GetLastError; a display that takes the bytes without answering
// is a success.
TEST(DriverTextOutput, LineThatCannotBeSentFailsWithThePortsReason)
{
    EmulatorOptions options = escpos();
    options.silent = true;
    DisplayEmulator display(options);
    PortLink link(display.path());
    useDisplay(link.path, 2, 4);
    int32_t id = open();
    ASSERT_GT(id, 0);
    const Value text = Value::utf8("Итого\n12,50");

    EXPECT_TRUE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), text})));
    expectNoError();

    link.remove(); // the port vanished
    EXPECT_FALSE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), text})));
    EXPECT_EQ(error(), std::make_pair(ENOENT, "Unknown error opening the serial port : " + std::to_string(ENOENT)));

    link.pointAt(link.file()); // there, but cannot be opened as a port
    EXPECT_FALSE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), text})));
    EXPECT_EQ(error(), std::make_pair(ENOTTY, "Error getting the serial port state: " + std::to_string(ENOTTY)));

    link.pointAt(display.path()); // back
    display.mark();
    EXPECT_TRUE(result(host().call(u"StringOutputOnCustomerDisplay", {Value::integer(id), text})));
    expectNoError();
    ASSERT_TRUE(display.waitForReceived(2 * (4 + 20)));
    EXPECT_EQ(display.line(2), "12,50               ");
    close(Value::integer(id));
}

namespace {

// The calling thread stops at each write(2) from now on until the returned
// listener lets the call go on: the kernel's user notification of a seccomp
// filter, which ends with the thread. -1 where the kernel refuses.
int stopThisThreadAtEachWrite()
{
    return TestSupport::filterSystemCall(__NR_write, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
}

// The path a descriptor of this process refers to.
std::string pathOf(uint64_t fd)
{
    char target[256];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

} // namespace

// The display goes away in the middle of a command: the port opened and
// was set up, then the line hung up as the command was being written. The
// write's failure reaches GetLastError. The command runs on a thread that
// stops at each of its writes until this one has seen it, so the line
// hangs up exactly at the command's first write to it, however slow the
// machine.
TEST(DriverTextOutput, DisplayGoneMidCommandIsReported)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string path = ptsname(master);

    useDisplay(path, 2, 4); // ESC/POS: found without answers
    int32_t id = open();
    ASSERT_GT(id, 0);

    const int done = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(done, 0);
    std::promise<int> listening;
    CallResult r;
    std::thread command([&] {
        const int listener = stopThisThreadAtEachWrite();
        const int refusal = errno;
        listening.set_value(listener < 0 ? -refusal : listener);
        if (listener < 0)
            return;
        r = host().call(u"ClearCustomerDisplay", {Value::integer(id)});
        const uint64_t one = 1;
        ssize_t written = ::write(done, &one, sizeof one);
        (void)written;
    });
    const int listener = listening.get_future().get();
    std::string trouble;
    bool hungUp = false;
    if (listener >= 0) {
        seccomp_notif_sizes sizes{};
        if (syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
            sizes.seccomp_notif = sizeof(seccomp_notif);
        std::vector<unsigned char> buffer(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        while (trouble.empty()) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {done, POLLIN, 0}};
            const int ready = poll(fds, 2, 60000);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                trouble = "the command neither wrote nor ended";
                break;
            }
            if (fds[1].revents & POLLIN)
                break;
            std::fill(buffer.begin(), buffer.end(), 0);
            auto* call = reinterpret_cast<seccomp_notif*>(buffer.data());
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) {
                if (errno != EINTR && errno != ENOENT)
                    trouble = std::string("cannot take the stopped write: ") + strerror(errno);
                continue;
            }
            if (!hungUp && pathOf(call->data.args[0]) == path) {
                ::close(master);
                hungUp = true;
            }
            seccomp_notif_resp response{};
            response.id = call->id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && errno != ENOENT)
                trouble = std::string("cannot let the stopped write go on: ") + strerror(errno);
        }
        // A write still stopped now fails instead of waiting for ever.
        ::close(listener);
    }
    command.join();
    ::close(done);
    if (!hungUp)
        ::close(master);
    if (listener < 0)
        GTEST_SKIP() << "the kernel does not stop a thread at its writes: " << strerror(-listener);
    ASSERT_EQ(trouble, "");
    ASSERT_TRUE(hungUp) << "the command wrote nothing to the line";
    EXPECT_FALSE(result(r));
    EXPECT_EQ(error(), std::make_pair(EIO, std::string("device reports readiness to write but returned no data "
                                                       "(device disconnected?)")));
    close(Value::integer(id));
}
