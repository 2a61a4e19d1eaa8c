// The Windows support forms: lock, stopwatch, text conversions in the ANSI
// code page (the suite runs with code page 1251), name matching and the
// debug log file. Logger scenarios run in child processes of their own,
// since the log file is chosen once per process.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "WineTestSupport.h"
#include "addin/ClassMetadata.h"
#include "support/AtomicNumber.h"
#include "support/DebugLogger.h"
#include "support/Mutex.h"
#include "support/StringConvert.h"
#include "support/Timer.h"

using DebugLoggerNameSpace::DebugLogger;

namespace {

// Runs `body` on a thread of its own; false when it has not ended within
// the time (the process then cannot end normally: it is ended at once).
bool finishesWithin(std::chrono::milliseconds limit, const std::function<void()>& body)
{
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(limit) == std::future_status::ready)
        return true;
    ADD_FAILURE() << "did not finish within " << limit.count() << " ms";
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return false;
}

// Ends the process when the scope it guards has not ended in time: for a
// wait on the guarding thread itself, which nothing else could break.
class Watchdog
{
public:
    explicit Watchdog(DWORD limitMs) : done(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
        watcher = std::thread([this, limitMs] {
            if (WaitForSingleObject(done, limitMs) != WAIT_OBJECT_0) {
                std::printf("waited for ever: ended by the watchdog\n");
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        });
    }
    ~Watchdog()
    {
        SetEvent(done);
        watcher.join();
        CloseHandle(done);
    }

private:
    HANDLE done;
    std::thread watcher;
};

} // namespace

// ---- Mutex and counter ----

TEST(WindowsMutex, ExcludesOtherThreadsWithoutWaitingInSteps)
{
    Mutex mutex;
    long inside = 0;
    long overlaps = 0;
    long total = 0;
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            mutex.lock();
            if (++inside != 1)
                ++overlaps;
            ++total;
            --inside;
            mutex.unlock();
        }
    };
    // Four threads contending: each one waits only while another holds the
    // lock, never in whole seconds.
    ASSERT_TRUE(finishesWithin(std::chrono::milliseconds(5000), [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(worker);
        for (std::thread& t : threads)
            t.join();
    }));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(total, 8000);
}

// A second lock by the thread that holds the lock neither waits for
// itself nor lets another thread in: it is counted, and the lock is free
// only after as many unlocks.
TEST(WindowsMutex, SecondLockByTheHolderIsCountedNotAwaited)
{
    Mutex mutex;
    std::atomic<bool> otherGotIn{false};
    std::atomic<int> step{0};
    std::thread holder([&] {
        mutex.lock();
        {
            // Would wait for ever if the holder waited for its own release.
            Watchdog watchdog(3000);
            mutex.lock();
        }
        step = 1;
        while (step != 2)
            Sleep(1);
        mutex.unlock();
        Sleep(100);
        EXPECT_FALSE(otherGotIn) << "one unlock of two released the lock";
        mutex.unlock();
    });
    while (step != 1)
        Sleep(1);
    std::thread other([&] {
        mutex.lock();
        otherGotIn = true;
        mutex.unlock();
    });
    Sleep(100);
    EXPECT_FALSE(otherGotIn) << "another thread entered a held lock";
    step = 2;
    holder.join();
    ASSERT_TRUE(finishesWithin(std::chrono::milliseconds(3000), [&] { other.join(); }));
    EXPECT_TRUE(otherGotIn);
}

TEST(WindowsMutex, CounterHandsOutEveryNumberOnceAcrossThreads)
{
    AtomicNumber<long> counter;
    std::vector<std::vector<long>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                seen[t].push_back(counter.increment());
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::vector<bool> taken(2001, false);
    for (const auto& numbers : seen) {
        for (long n : numbers) {
            ASSERT_GE(n, 1);
            ASSERT_LE(n, 2000);
            EXPECT_FALSE(taken[n]) << n << " handed out twice";
            taken[n] = true;
        }
    }
    static_assert(sizeof(long) == 4, "long is 32 bits in the Windows build");
}

// ---- Timer ----

TEST(WindowsTimer, MeasuresAPauseAndKeepsItsStart)
{
    Timer timer;
    timer.restart();
    Sleep(250);
    const double first = timer.elapsed();
    EXPECT_GE(first, 0.24);
    EXPECT_LT(first, 0.25 + 0.3); // the machine may pause now and then
    Sleep(50);
    EXPECT_GT(timer.elapsed(), first); // elapsed() does not restart it
}

// ---- Text conversions in the ANSI code page ----

TEST(WindowsTextConversion, SuiteRunsUnderCodePage1251)
{
    ASSERT_EQ(GetACP(), 1251u) << "the Russian locale is not generated; Wine fell back to another code page";
}

TEST(WindowsTextConversion, CyrillicTextIsOneBytePerLetterInCodePage1251)
{
    struct Case
    {
        std::wstring wide;
        std::string ansi;
    };
    const Case cases[] = {
        {L"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {L"Ёё №1", "\xA8\xB8 \xB9\x31"},
        {L"Tavik-2\nline", "Tavik-2\nline"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)}, // the whole length, not up to a zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringConvert::UnicodeToAnsi(c.wide), c.ansi);
        EXPECT_EQ(StringConvert::AnsiToUnicode(c.ansi), c.wide);
    }
}

TEST(WindowsTextConversion, CharactersTheCodePageLacksBecomeItsDefaultCharacter)
{
    EXPECT_EQ(StringConvert::UnicodeToAnsi(L"\u4E2D\u0416x"), "?\xC6x");
    EXPECT_EQ(StringConvert::UnicodeToAnsiReplacing(L"\u4E2Dx"), "?x");
}

TEST(WindowsTextConversion, EmptyTextGivesEmptyText)
{
    EXPECT_EQ(StringConvert::UnicodeToAnsi(L""), "");
    EXPECT_EQ(StringConvert::AnsiToUnicode(""), L"");
}

// ---- Name matching ----

namespace {

std::basic_string<unsigned short> units(const wchar_t* text)
{
    std::basic_string<unsigned short> result;
    for (; *text != 0; ++text)
        result += static_cast<unsigned short>(*text);
    return result;
}

bool matches(const wchar_t* registered, const wchar_t* asked)
{
    return AddIn1C::isEqualICase(units(registered), units(asked).c_str());
}

} // namespace

// One test: it changes the process locale, as the driver and SetLocale do.
TEST(WindowsNameMatching, CyrillicMatchesInAnyCaseOnceTheLocaleIsSet)
{
    EXPECT_TRUE(matches(L"GetVersion", L"GETVERSION"));
    EXPECT_FALSE(matches(L"GetVersion", L"GetVersio"));
    EXPECT_FALSE(matches(L"GetVersion", L"GetVersionX"));
    EXPECT_TRUE(matches(L"", L""));
    EXPECT_FALSE(AddIn1C::isEqualICase(units(L"Open"), nullptr));
    // Before any locale is set only A to Z fold.
    EXPECT_FALSE(matches(L"Подключить", L"ПОДКЛЮЧИТЬ"));
    EXPECT_TRUE(matches(L"Подключить", L"Подключить"));

    ASSERT_NE(_wsetlocale(LC_ALL, L"ru_RU"), nullptr);
    EXPECT_TRUE(matches(L"Подключить", L"ПОДКЛЮЧИТЬ"));
    EXPECT_TRUE(matches(L"ПолучитьОшибку", L"получитьошибку"));
    EXPECT_FALSE(matches(L"Подключить", L"Отключить"));
    EXPECT_TRUE(matches(L"GetVersion", L"getversion"));
    _wsetlocale(LC_ALL, L"C");
}

// ---- Debug log file ----

namespace {

const char kLogName[] = "Vardeno_debug.log";

std::string tempDirectory()
{
    char directory[MAX_PATH + 1] = {};
    GetTempPathA(sizeof(directory), directory);
    return directory;
}

// A directory of its own under the temporary one, made empty.
std::string freshDirectory(const std::string& name)
{
    std::string dir = tempDirectory() + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    DeleteFileA((dir + "\\" + kLogName).c_str());
    return dir + "\\";
}

} // namespace

// The child side of the logger tests: what one process does.
TEST(LoggerChild, Scenario)
{
    const std::string scenario = WineTest::childScenario();
    if (scenario.empty())
        GTEST_SKIP() << "runs only as a child of the logger tests";
    if (scenario == "lines") {
        DebugLogger::initToTempFile(kLogName);
        DebugLogger logger("DisplayDevice::printText");
        logger.message('I', "Line %d: [%s]", 1, "text");
    } else if (scenario == "driver") {
        // The host's first steps: load the library, make the driver.
        HMODULE library = LoadLibraryA(WineTest::windowsPath(VARDENO_LIBRARY).c_str());
        ASSERT_NE(library, nullptr);
        auto getClassObject = reinterpret_cast<long (*)(const wchar_t*, void**)>(
            reinterpret_cast<void*>(GetProcAddress(library, "GetClassObject")));
        ASSERT_NE(getClassObject, nullptr);
        void* object = nullptr;
        ASSERT_EQ(getClassObject(L"Vardeno", &object), 1);
        ASSERT_NE(object, nullptr);
    } else if (scenario == "long-message") {
        DebugLogger::initToTempFile(kLogName);
        DebugLogger logger("Long");
        std::string text(40000, 'x');
        logger.message(' ', "%s", text.c_str());
        logger.message(' ', "after");
    }
}

TEST(WindowsLogger, LinesGoToTheTemporaryDirectoryEndingInCrLfAndTheFileIsTruncatedFirst)
{
    const std::string dir = freshDirectory("vardeno-log-lines");
    WineTest::writeFile(dir + kLogName, "left from an earlier run\r\n");
    ASSERT_EQ(WineTest::runChild("LoggerChild.Scenario", "lines", "TMP", dir), 0);

    const std::string log = WineTest::readFile(dir + kLogName);
    EXPECT_EQ(log.find("earlier run"), std::string::npos) << log;
    // Three lines: entry, the message, exit; each ends with CR LF, and no
    // line feed stands alone.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(log.substr(start, end - start));
    EXPECT_EQ(start, log.size()) << "text after the last CR LF";
    ASSERT_EQ(lines.size(), 3u) << log;
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(lines[0].find("][DisplayDevice::printText]: ==>"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].substr(0, 2), "I[");
    EXPECT_NE(lines[1].find("]: Line 1: [text]"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("]: <== in 0."), std::string::npos) << lines[2];
}

TEST(WindowsLogger, DriverCreationTruncatesTheLogInTheTemporaryDirectory)
{
    const std::string dir = freshDirectory("vardeno-log-driver");
    WineTest::writeFile(dir + kLogName, "left from an earlier run\r\n");
    ASSERT_EQ(WineTest::runChild("LoggerChild.Scenario", "driver", "TMP", dir), 0);
    const std::string log = WineTest::readFile(dir + kLogName);
    EXPECT_EQ(log.find("earlier run"), std::string::npos) << log;
    EXPECT_EQ(log.find("[DisplayDriver::DisplayDriver]: ==>\r\n"), 11u) << log; // after " [HH:MM:SS]"
    EXPECT_NE(log.find("[DisplayDriver::DisplayDriver]: <== in "), std::string::npos) << log;
}

TEST(WindowsLogger, TooLongAMessageIsCutAtTheBufferAndLoggingGoesOn)
{
    const std::string dir = freshDirectory("vardeno-log-long");
    ASSERT_EQ(WineTest::runChild("LoggerChild.Scenario", "long-message", "TMP", dir), 0);
    const std::string log = WineTest::readFile(dir + kLogName);
    const size_t run = log.find(std::string(DebugLogger::kMessageSize - 1, 'x'));
    ASSERT_NE(run, std::string::npos);
    EXPECT_NE(log.compare(run, DebugLogger::kMessageSize, std::string(DebugLogger::kMessageSize, 'x')), 0)
        << "the message was not cut at the buffer";
    EXPECT_NE(log.find("]: after\r\n"), std::string::npos);
}

// A temporary directory so long that the log file's path does not fit the
// 260-byte buffer: file logging is chosen with no file, every line is
// dropped, and nothing is written anywhere else (not to a cut path).
TEST(WindowsLogger, PathLongerThanTheBufferDropsTheLines)
{
    std::string dir = tempDirectory() + "vardeno-log-too-long";
    CreateDirectoryA(dir.c_str(), nullptr);
    // Grow the directory to 245 characters with its final backslash, so that
    // with the file name the path takes more than 259.
    std::string sub = dir + "\\";
    while (sub.size() < 245) {
        const size_t room = 245 - sub.size() - 1;
        std::string part(room > 100 ? 100 : room, 'd');
        if (part.empty())
            break;
        sub += part;
        ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << sub;
        sub += "\\";
    }
    ASSERT_GT(sub.size() + sizeof(kLogName) - 1, DebugLogger::kPathSize - 1);
    ASSERT_LT(sub.size(), static_cast<size_t>(MAX_PATH));

    ASSERT_EQ(WineTest::runChild("LoggerChild.Scenario", "lines", "TMP", sub), 0);
    EXPECT_FALSE(WineTest::exists(sub + kLogName));
    // The cut path would end inside the file name, in the same directory.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((sub + "V*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a file was written: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}
