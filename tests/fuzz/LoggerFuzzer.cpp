// The debug logger: scope names and message texts of any length and
// content. Each scope appends exactly its entry line, its message lines
// and its exit line, each in the line format
//   " [HH:MM:SS][name]: text\n"
// with the text cut at the message buffer's last byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "support/DebugLogger.h"
#include "tests/common/LogLines.h"
#include "tests/fuzz/FuzzSupport.h"

using DebugLoggerNameSpace::DebugLogger;
using FuzzSupport::check;

namespace {

std::string logPath;

// Takes the head of one line for `name` from `log` at `at`: the level, the
// time ("%X" in the "C" locale, HH:MM:SS) and the name.
void expectHead(const std::string& log, std::size_t& at, const std::string& name, const char* what)
{
    check(log.compare(at, 2, " [") == 0, std::string(what) + ": no level and time bracket");
    at += 2;
    check(TestSupport::timeOfDayAt(log, at), std::string(what) + ": no time of day");
    at += 8;
    const std::string middle = "][" + name + "]: ";
    check(log.compare(at, middle.size(), middle) == 0, std::string(what) + ": no name in brackets");
    at += middle.size();
}

void expectLine(const std::string& log, std::size_t& at, const std::string& name, const std::string& text,
                const char* what)
{
    expectHead(log, at, name, what);
    const std::string rest = text + "\n";
    check(log.compare(at, rest.size(), rest) == 0, std::string(what) + ": text differs");
    at += rest.size();
}

// The exit line's text, "<== in S.mmm sec.", with any whole seconds.
void expectExitLine(const std::string& log, std::size_t& at, const std::string& name)
{
    expectHead(log, at, name, "exit line");
    check(log.compare(at, 7, "<== in ") == 0, "exit line without its arrow");
    std::size_t i = at + 7;
    std::size_t digits = 0;
    while (TestSupport::digitsAt(log, i, 1))
        ++i, ++digits;
    check(digits >= 1 && log.compare(i, 1, ".") == 0 && TestSupport::digitsAt(log, i + 1, 3) &&
              log.compare(i + 4, 6, " sec.\n") == 0,
          "exit line without the seconds and three decimals");
    at = i + 10;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/vardeno-fuzz-log-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        FuzzSupport::fail("mkdtemp");
    logPath = std::string(folder) + "/debug.log";
    DebugLogger::initToFile(logPath.c_str());
    std::atexit([] {
        std::remove(logPath.c_str());
        ::rmdir(logPath.substr(0, logPath.rfind('/')).c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Names and texts are C strings: they end at their first zero. Long
    // texts come from repeating the input, so that a short input reaches
    // past the buffer.
    const std::string name = in.ConsumeRandomLengthString(300).c_str();
    const std::size_t repeat = in.ConsumeIntegralInRange<std::size_t>(1, 400);
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    std::string piece = in.ConsumeRemainingBytesAsString().c_str();
    std::string text;
    if (!piece.empty()) {
        while (text.size() < piece.size() * repeat)
            text += piece;
    }

    if (::truncate(logPath.c_str(), 0) != 0)
        FuzzSupport::fail("cannot empty the log");
    {
        DebugLogger logger(name.c_str());
        for (std::size_t i = 0; i < count; ++i) {
            // The driver's own formats put host texts behind "%s".
            if (i % 2 == 0)
                logger.message(' ', "%s", text.c_str());
            else
                logger.message(' ', "Text from 1C: [%s]", text.c_str());
        }
    }

    const std::string log = TestSupport::readFile(logPath);
    const std::size_t limit = DebugLogger::kMessageSize - 1; // the terminating zero takes the last byte
    std::size_t at = 0;
    expectLine(log, at, name, "==>", "entry line");
    for (std::size_t i = 0; i < count; ++i) {
        std::string full = i % 2 == 0 ? text : "Text from 1C: [" + text + "]";
        full.resize(std::min(full.size(), limit));
        // Every message is one line: control bytes are written as spaces.
        for (char& c : full) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = ' ';
        }
        expectLine(log, at, name, full, "message line");
    }
    expectExitLine(log, at, name);
    check(at == log.size(), "more than the scope's lines appended");
    return 0;
}
