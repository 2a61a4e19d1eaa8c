// The text road through the loaded library under the process locales a
// host may run with: whatever the locale, the display shows the same
// screens and the host receives the same reports. Each locale gets a fresh
// child that loads the library itself, so that the driver takes the
// locale from the environment as it does in the host; the parent never
// loads it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/PrivateDev.h"
#include "common/Text.h"
#include "tests/support/DisplayEmulator.h"
#include "tools/host/HostStandIn.h"

using namespace HostStandIn;
using TestSupport::DisplayEmulator;
using TestSupport::EmulatorOptions;

namespace {

struct Environment
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
};

// "\r" and "\n" written out, so that a report is one line of the transcript.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// What the customer and the host meet, one line per fact.
std::string transcript()
{
    Host host(VARDENO_LIBRARY);
    host.create();
    auto set = [&](const std::u16string& name, const Value& value) {
        host.call(u"SetParameter", {Value::text(name), value});
    };
    std::string out;

    EmulatorOptions options;
    options.protocol = "framed";
    options.speed = 9600;
    options.version = "V1.0";
    DisplayEmulator display(options);
    // A port reached by a name that is not ASCII.
    char folder[] = "/tmp/vardeno-locale-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return "mkdtemp failed\n";
    const std::string link = std::string(folder) + "/дисплей";
    if (symlink(display.path().c_str(), link.c_str()) != 0)
        return "symlink failed\n";
    set(u"COMPort", Value::utf8(link));
    set(u"Model", Value::integer(0));
    set(u"BaudRate", Value::integer(4));
    CallResult opened = host.call(u"Open", {Value::empty()});
    out += std::string("open: ") + (booleanOf(opened.result) ? "true" : "false") + "\n";
    if (booleanOf(opened.result)) {
        const int32_t id = integerOf(opened.params[0]);
        display.mark();
        host.call(u"StringOutputOnCustomerDisplay",
                  {Value::integer(id), Value::utf8("Чек №5 «Хлеб» – 10 €\nИтого: 1 250,00")});
        display.waitForReceived(2 * (5 + 20));
        out += "line 1: " + display.line(1) + "\n";
        out += "line 2: " + display.line(2) + "\n";
        host.call(u"Close", {Value::integer(id)});
    }
    CallResult test = host.call(u"DeviceTest", {Value::empty(), Value::empty()});
    out += "report: " + escaped(toUtf8(textOf(test.params[0]))) + "\n";
    unlink(link.c_str());
    rmdir(folder);

    set(u"COMPort", Value::utf8("/dev/нет-такого-порта"));
    host.call(u"Open", {Value::empty()});
    auto error = host.lastError();
    out += "error: " + std::to_string(error.first) + " " + toUtf8(error.second) + "\n";

    // The settings document's port list, on a /dev of our own making.
    if (TestSupport::privateDev()) {
        std::ofstream("/dev/ttyUSB-касса");
        CallResult r = host.call(u"GetParameters", {Value::empty()});
        for (const std::string& line : TestSupport::lines(toUtf8(textOf(r.params[0])))) {
            if (line.find("/dev/") != std::string::npos)
                out += "port: " + line + "\n";
        }
    } else {
        out += "port: (no private mount namespace)\n";
    }
    return out;
}

} // namespace

TEST(DriverLocale, SameScreensAndReportsWhateverTheLocale)
{
    const std::string expected =
        "open: true\n"
        "line 1: Чек N5 \"Хлеб\" - 10 E\n"
        "line 2: Итого: 1 250,00     \n"
        "report: Версия прошивки: V1.0\\r\\nСкорость: 9600\n"
        "error: " + std::to_string(ENOENT) + " Unknown error opening the serial port : " + std::to_string(ENOENT) +
        "\n"
        "port: <Item Value=\"/dev/ttyUSB-касса\">/dev/ttyUSB-касса</Item>\n";
    const std::vector<Environment> environments = {
        {"C", {{"LC_ALL", "C"}}},
        // glibc refuses the whole setting when one variable names a locale
        // that is not installed, and the process stays in "C".
        {"missing LC_TIME", {{"LANG", "C.UTF-8"}, {"LC_TIME", "xx_XX.UTF-8"}}},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}},
        {"ru_RU.UTF-8", {{"LANG", "ru_RU.UTF-8"}}},
    };
    for (const Environment& environment : environments) {
        SCOPED_TRACE(environment.name);
        TestSupport::ChildResult r = TestSupport::runInChild([&]() -> std::string {
            for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME", "LC_NUMERIC", "LC_COLLATE",
                                     "LC_MONETARY", "LANG", "LANGUAGE"})
                unsetenv(name);
            for (const auto& variable : environment.variables)
                setenv(variable.first, variable.second, 1);
            const std::string out = transcript();
            ssize_t written = write(STDERR_FILENO, out.data(), out.size());
            (void)written;
            return std::string();
        });
        ASSERT_EQ(r.status, 0) << r.output;
        if (r.output.find("no private mount namespace") != std::string::npos)
            EXPECT_EQ(r.output.substr(0, r.output.rfind("port: ")), expected.substr(0, expected.rfind("port: ")));
        else
            EXPECT_EQ(r.output, expected);
    }
}
