// What happens once per process when the Windows host first uses
// Vardeno.dll: the first call registers the class, the new driver has no
// error, and its debug log is the file in the folder GetTempPathA names,
// truncated when the driver is made, with lines ending in a carriage return
// and a line feed and scope names carrying the class. This program holds
// only this one scenario, and CTest gives it a process of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/LogLines.h"
#include "common/Text.h"
#include "tools/host/HostStandIn.h"

using namespace HostStandIn;
using TestSupport::readFile;

namespace {

std::string logPath()
{
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    EXPECT_GT(length, 0u);
    return std::string(folder) + "Vardeno_debug.log";
}

// Lines ended by "\r\n"; a line feed without its carriage return fails.
std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_TRUE(end > start && text[end - 1] == '\r') << "a line without CR: " << text.substr(start, end - start);
        lines.push_back(text.substr(start, end > start ? end - start - 1 : 0));
    }
    EXPECT_EQ(start, text.size()) << "an unterminated last line";
    return lines;
}

// " [HH:MM:SS]" stripped: gives "[name]: text", or "" when the head is wrong.
std::string afterTime(const std::string& line)
{
    if (line.compare(0, 2, " [") != 0 || !TestSupport::timeOfDayAt(line, 2) || line.compare(10, 1, "]") != 0)
        return "";
    return line.substr(11);
}

std::string exitLine(const std::string& name)
{
    return "[" + name + "]: <== in ";
}

void expectLines(const std::string& log, const std::vector<std::string>& expected)
{
    const std::vector<std::string> lines = crlfLines(log);
    ASSERT_EQ(lines.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string text = afterTime(lines[i]);
        EXPECT_EQ(text.compare(0, expected[i].size(), expected[i]), 0) << "[" << lines[i] << "] / " << expected[i];
        if (expected[i].find("<== in ") != std::string::npos) {
            EXPECT_EQ(text.substr(text.size() - 5), " sec.") << lines[i];
        }
    }
}

} // namespace

TEST(WindowsFirstUse, ClassRegisteredDriverWithoutErrorLogInTheTemporaryFolder)
{
    const std::string path = logPath();
    std::ofstream(path, std::ios::binary) << "left over from an earlier run\r\n";

    Host host(VARDENO_LIBRARY);
    EXPECT_EQ(fromUnits(host.GetClassNames()), u"Vardeno") << "the first call registers the class";
    ASSERT_NE(host.create(), nullptr);
    const auto error = host.lastError();
    EXPECT_EQ(error.first, 0);
    EXPECT_EQ(error.second, u"");
    expectLines(readFile(path), {"[DisplayDriver::DisplayDriver]: ==>", exitLine("DisplayDriver::DisplayDriver")});

    // GetVersion and GetDescription write nothing; the others open a scope
    // named after the class and the method.
    host.call(u"GetVersion");
    host.call(u"GetDescription", std::vector<Value>(7, Value::empty()));
    host.call(u"GetOutputOptions", std::vector<Value>(3, Value::empty()));
    host.call(u"SetParameter", {Value::text(u"Model"), Value::integer(1)});
    host.call(u"SetParameter", {Value::text(u"COMPort"), Value::text(u"COM7")});
    expectLines(readFile(path), {
                                    "[DisplayDriver::DisplayDriver]: ==>",
                                    exitLine("DisplayDriver::DisplayDriver"),
                                    "[DisplayDriver::GetOutputOptions]: ==>",
                                    exitLine("DisplayDriver::GetOutputOptions"),
                                    "[DisplayDriver::SetParameter]: ==>",
                                    "[StringConvert::UnicodeToAnsi]: ==>",
                                    exitLine("StringConvert::UnicodeToAnsi"),
                                    "[DisplayDriver::SetParameter]: Model = 1",
                                    exitLine("DisplayDriver::SetParameter"),
                                    "[DisplayDriver::SetParameter]: ==>",
                                    "[StringConvert::UnicodeToAnsi]: ==>",
                                    exitLine("StringConvert::UnicodeToAnsi"),
                                    "[StringConvert::UnicodeToAnsi]: ==>",
                                    exitLine("StringConvert::UnicodeToAnsi"),
                                    "[DisplayDriver::SetParameter]: COMPort = COM7",
                                    exitLine("DisplayDriver::SetParameter"),
                                });
}
