// The debug logger. The log file is chosen once per process, so every
// scenario runs in a child process of its own, and each test works in a
// temporary folder of its own (never the driver's fixed log file).
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/Text.h"
#include "support/DebugLogger.h"

using DebugLoggerNameSpace::DebugLogger;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// lstat is used, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The folder's names without "." and ".."; empty when the folder cannot be opened.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// ---- Log lines ----

// An extended regular expression matching `text` literally.
std::string literal(const std::string& text)
{
    // Each extended-regex metacharacter gets a backslash, so "[%s]" becomes "\[%s\]".
    std::string out;
    for (char c : text) {
        if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

// One expected line: the level, the logger's name and the text (a regex).
struct Line
{
    // The character that starts the line: ' ' for scope lines, or the level passed to message.
    char level;
    std::string name;
    // Already a regex. Only `said` escapes its text; entry and exit provide patterns.
    std::string text;
};

Line entry(const std::string& name)
{
    return {' ', name, "==>"};
}
Line exitLine(const std::string& name)
{
    // Whole seconds of any width, followed by exactly three decimals.
    return {' ', name, "<== in [0-9]+\\.[0-9]{3} sec\\."};
}
Line said(char level, const std::string& name, const std::string& text)
{
    return {level, name, literal(text)};
}

bool matches(const std::string& line, const std::string& pattern)
{
    // REG_NOSUB is used because only match or no match is needed. A pattern that fails to compile
    // counts as no match.
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    const bool ok = regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

// Empty when `content` is exactly these lines, each ending in a line feed;
// the time is the "C" locale's HH:MM:SS.
std::string expectLines(const std::string& content, const std::vector<Line>& expected)
{
    // Checked before splitting, because getline drops a missing final line feed unnoticed.
    if (!content.empty() && content.back() != '\n')
        return "the log does not end with a line feed";
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (lines.size() != expected.size())
        return "expected " + std::to_string(expected.size()) + " lines, got " + std::to_string(lines.size()) +
               ":\n" + content.substr(0, 2000);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& e = expected[i];
        // Anchored at both ends. entry("Early") becomes "^
        // \[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[Early\]: ==>$".
        const std::string pattern = "^" + literal(std::string(1, e.level)) +
                                    "\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\]\\[" + literal(e.name) + "\\]: " + e.text + "$";
        if (!matches(lines[i], pattern))
            return "line " + std::to_string(i) + " is [" + lines[i].substr(0, 300) + "], expected /" +
                   pattern.substr(0, 300) + "/";
    }
    return "";
}

// The text after "]: " of a line.
std::string textOf(const std::string& line)
{
    // The first "]: " ends the name, so a text that itself contains "]: " is still returned whole.
    const std::size_t at = line.find("]: ");
    return at == std::string::npos ? std::string() : line.substr(at + 3);
}

std::vector<std::string> linesOf(const std::string& content)
{
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---- Fixture ----

class DebugLoggerTest : public ::testing::Test
{
protected:
    // Each test gets its own folder. An ASSERT failure here stops the test before its body runs.
    void SetUp() override
    {
        char pattern[] = "/tmp/vardeno_logger_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        stdoutPath = dir + "/stdout.txt";
    }

    // Only the folder's direct entries are removed, and then the folder itself.
    void TearDown() override
    {
        for (const std::string& name : entries(dir))
            unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }

    // Runs the scenario in a child in the "C" locale with its standard
    // output going to `stdoutPath`; a scenario that hangs is ended.
    void inChild(const std::function<std::string()>& scenario)
    {
        // Flushed first so the parent's buffered output cannot end up in the captured file.
        std::fflush(stdout);
        const std::string out = stdoutPath;
        TestSupport::ChildResult r = TestSupport::runInChild([&scenario, out]() -> std::string {
            // SIGALRM's default action ends a child that hangs for 30 seconds.
            alarm(30);
            std::setlocale(LC_ALL, "C");
            // O_TRUNC gives every inChild an empty capture. dup2 then points descriptor 1 at the
            // file, and the original descriptor is closed.
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
                return "cannot capture the standard output";
            close(fd);
            std::string failure = scenario();
            // Flushes buffered stdio lines into the file before the child ends.
            std::fflush(stdout);
            return failure;
        });
        EXPECT_EQ(r.status, 0) << r.output;
    }

    std::string capturedStdout() const { return readFile(stdoutPath); }

    // A path in the test folder of exactly `length` characters.
    std::string pathOfLength(std::size_t length) const
    {
        // The length counts the folder and the slash. A 26-character folder and a length of 259
        // give 232 'p's. The length must exceed dir.size().
        return dir + "/" + std::string(length - dir.size() - 1, 'p');
    }

    std::string dir;
    std::string stdoutPath;
};

} // namespace

TEST_F(DebugLoggerTest, LinesGoToStandardOutputBeforeAFileIsChosen)
{
    inChild([]() -> std::string {
        // No file is chosen until initToFile or initToTempFile runs.
        if (DebugLogger::s_writeToFile)
            return "a file is chosen at start";
        DebugLogger log("Early");
        log.message('!', "count %d", 3);
        return "";
    });
    EXPECT_EQ(expectLines(capturedStdout(), {entry("Early"), said('!', "Early", "count 3"), exitLine("Early")}), "");
}

TEST_F(DebugLoggerTest, FileLinesHaveTheFormatAndTextIsWrittenUnchanged)
{
    const std::string log = dir + "/trace.log";
    inChild([log]() -> std::string {
        DebugLogger::initToFile(log.c_str());
        if (!DebugLogger::s_writeToFile)
            return "file logging not chosen";
        DebugLogger outer("Outer");
        // The "%s" argument's percent signs and backslash sequence must appear in the file as
        // given, not be formatted again.
        outer.message(' ', "Text from 1C: [%s]", "100% %s %d \\n");
        {
            DebugLogger inner("Inner");
            // An empty text still produces a line ending in "]: ".
            inner.message('E', "%s", "");
        }
        return "";
    });
    EXPECT_EQ(expectLines(readFile(log), {entry("Outer"), said(' ', "Outer", "Text from 1C: [100% %s %d \\n]"),
                                          entry("Inner"), said('E', "Inner", ""), exitLine("Inner"),
                                          exitLine("Outer")}),
              "");
    // Once a file is chosen, the captured standard output must stay empty.
    EXPECT_EQ(capturedStdout(), "") << "once a file is chosen nothing goes to the standard output";
}

TEST_F(DebugLoggerTest, ControlBytesInATextAreWrittenAsSpaces)
{
    // A host text with a line feed must not start a line that looks like
    // the driver's own.
    const std::string log = dir + "/trace.log";
    inChild([log]() -> std::string {
        DebugLogger::initToFile(log.c_str());
        DebugLogger l("printText");
        // The \n becomes one space, \r\t becomes two, and \x7f\x01 becomes two, giving "forged
        // end  .".
        l.message(' ', "Text from 1C: [%s]", "Total\n[12:00:00][Open]: forged\r\tend\x7f\x01.");
        return "";
    });
    EXPECT_EQ(expectLines(readFile(log),
                          {entry("printText"),
                           said(' ', "printText", "Text from 1C: [Total [12:00:00][Open]: forged  end  .]"),
                           exitLine("printText")}),
              "");
}

TEST_F(DebugLoggerTest, LogFileIsTheOwnersAloneWhateverTheUmask)
{
    // The lines carry receipt texts: nobody else may read them or add lines.
    struct Case
    {
        const char* what;
        bool leftReadableByAll; // a file from before, mode 0666
        bool deletedAfterChoice; // the next line makes it again
    };
    const Case cases[] = {{"made when chosen", false, false},
                          {"left readable by everyone from before", true, false},
                          {"made again by a line after it was deleted", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = dir + "/trace.log";
        // Removed before each case so the previous case's file does not carry over.
        unlink(log.c_str());
        if (c.leftReadableByAll) {
            writeFile(log, "left over\n");
            ASSERT_EQ(chmod(log.c_str(), 0666), 0);
        }
        inChild([=]() -> std::string {
            // With umask 0, a 0600 result can only come from the logger, which must also narrow
            // the left-over 0666 file.
            umask(0);
            DebugLogger::initToFile(log.c_str());
            if (c.deletedAfterChoice)
                unlink(log.c_str());
            DebugLogger l("Receipt");
            return "";
        });
        struct stat info;
        ASSERT_EQ(stat(log.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(expectLines(readFile(log), {entry("Receipt"), exitLine("Receipt")}), "");
    }
}

TEST_F(DebugLoggerTest, FirstInitTruncatesAndLaterInitsChangeNothing)
{
    const std::string first = dir + "/first.log", second = dir + "/second.log";
    // The name of a /tmp file that the later initToTempFile must not create.
    const std::string tempName = "vardeno_logger_unused_" + std::to_string(getpid()) + ".log";
    writeFile(first, "left over\n");
    writeFile(second, "keep\n");
    inChild([=]() -> std::string {
        DebugLogger::initToFile(first.c_str());
        // Truncation happens when the file is chosen, before any line is written.
        if (readFile(first) != "")
            return "the chosen file was not truncated";
        { DebugLogger one("One"); }
        // Both later inits are ignored, so Two's lines go to the first file.
        DebugLogger::initToFile(second.c_str());
        DebugLogger::initToTempFile(tempName.c_str());
        { DebugLogger two("Two"); }
        return "";
    });
    EXPECT_EQ(expectLines(readFile(first), {entry("One"), exitLine("One"), entry("Two"), exitLine("Two")}), "");
    EXPECT_EQ(readFile(second), "keep\n");
    EXPECT_FALSE(exists("/tmp/" + tempName));
    // Removed in case the ignored init created it anyway.
    unlink(("/tmp/" + tempName).c_str());
}

TEST_F(DebugLoggerTest, TempFileIsInTmpAndStartsEmpty)
{
    const std::string name = "vardeno_logger_test_" + std::to_string(getpid()) + ".log";
    const std::string path = "/tmp/" + name;
    // Stale content that initToTempFile must truncate.
    writeFile(path, "left over\n");
    inChild([=]() -> std::string {
        DebugLogger::initToTempFile(name.c_str());
        if (readFile(path) != "")
            return "the temp file was not truncated";
        DebugLogger log("Temp");
        return "";
    });
    EXPECT_EQ(expectLines(readFile(path), {entry("Temp"), exitLine("Temp")}), "");
    unlink(path.c_str());
}

TEST_F(DebugLoggerTest, DeletedLogFileIsCreatedAgainByTheNextLine)
{
    const std::string log = dir + "/trace.log";
    inChild([log]() -> std::string {
        DebugLogger::initToFile(log.c_str());
        { DebugLogger before("Before"); }
        // Before's lines vanish with the removed file, and After's lines recreate it at the same
        // path.
        unlink(log.c_str());
        DebugLogger after("After");
        return "";
    });
    EXPECT_EQ(expectLines(readFile(log), {entry("After"), exitLine("After")}), "");
}

TEST_F(DebugLoggerTest, LongMessagesAreCutAtTheBufferEnd)
{
    const std::string log = dir + "/trace.log";
    const std::size_t room = DebugLogger::kMessageSize - 1; // 16383 characters and the zero
    inChild([=]() -> std::string {
        DebugLogger::initToFile(log.c_str());
        DebugLogger l("Long");
        // A text of room characters fits whole. One more 'b' is cut to room. The 40000-character
        // "%s%s" keeps only room 'c's and no 'd' at all.
        l.message(' ', "%s", std::string(room, 'a').c_str());
        l.message(' ', "%s", std::string(room + 1, 'b').c_str());
        l.message(' ', "%s%s", std::string(20000, 'c').c_str(), std::string(20000, 'd').c_str());
        l.message(' ', "short");
        return "";
    });
    const std::vector<std::string> lines = linesOf(readFile(log));
    // Six lines: the entry, the four messages and the exit.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(textOf(lines[1]), std::string(room, 'a')) << "a text that fits is kept whole";
    EXPECT_EQ(textOf(lines[2]), std::string(room, 'b'));
    EXPECT_EQ(textOf(lines[3]), std::string(room, 'c'));
    EXPECT_EQ(textOf(lines[4]), "short") << "nothing of a long text is left behind";
}

TEST_F(DebugLoggerTest, PathOfUpTo259CharactersIsUsed)
{
    // kPathSize − 1 characters, the longest path still accepted.
    const std::string log = pathOfLength(DebugLogger::kPathSize - 1);
    inChild([log]() -> std::string {
        DebugLogger::initToFile(log.c_str());
        DebugLogger l("Edge");
        return "";
    });
    EXPECT_EQ(expectLines(readFile(log), {entry("Edge"), exitLine("Edge")}), "");
}

TEST_F(DebugLoggerTest, OverLongPathDropsEveryLine)
{
    const std::string tempName = "vardeno_logger_" + std::to_string(getpid()) + "_";
    struct Case
    {
        const char* what;
        std::function<void()> init;
        std::string cutPath; // the file a path cut to 259 characters would name
    };
    // One character over the limit; `far` is 40 characters further over.
    const std::string atLimit = pathOfLength(DebugLogger::kPathSize);
    const std::string far = pathOfLength(DebugLogger::kPathSize + 40);
    // "/tmp/" is five characters, so "/tmp/" plus the name is exactly kPathSize characters.
    const std::string name = tempName + std::string(DebugLogger::kPathSize - 5 - tempName.size(), 'n');
    const std::vector<Case> cases = {
        {"initToFile, 260 characters", [atLimit] { DebugLogger::initToFile(atLimit.c_str()); },
         atLimit.substr(0, DebugLogger::kPathSize - 1)},
        {"initToFile, 300 characters", [far] { DebugLogger::initToFile(far.c_str()); },
         far.substr(0, DebugLogger::kPathSize - 1)},
        {"initToTempFile, /tmp/ and 255 characters", [name] { DebugLogger::initToTempFile(name.c_str()); },
         ("/tmp/" + name).substr(0, DebugLogger::kPathSize - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inChild([&c]() -> std::string {
            c.init();
            // File mode is still chosen for a path that is too long. Its lines are dropped, not
            // sent to the standard output.
            if (!DebugLogger::s_writeToFile)
                return "file logging not chosen";
            DebugLogger l("Dropped");
            l.message(' ', "text");
            return "";
        });
        EXPECT_EQ(capturedStdout(), "") << "dropped lines do not go to the standard output";
        // A path shortened to kPathSize − 1 characters must not have been used, because it names a
        // different file.
        EXPECT_FALSE(exists(c.cutPath)) << "a cut path names another file";
        unlink(c.cutPath.c_str());
    }
    // Only the capture file may remain in the folder after all three cases.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"stdout.txt"});
}

TEST_F(DebugLoggerTest, PlantedSymbolicLinkIsNeitherTruncatedNorWrittenThrough)
{
    const std::string log = dir + "/trace.log";
    const std::string victim = dir + "/victim.txt";
    const std::string absent = dir + "/absent.txt";
    writeFile(victim, "victim content\n");
    // An existing target and a missing one. The second shows that no file is created through a
    // dangling link.
    for (const std::string& target : {victim, absent}) {
        SCOPED_TRACE("link to " + target);
        unlink(log.c_str());
        ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
        inChild([log]() -> std::string {
            DebugLogger::initToFile(log.c_str());
            DebugLogger l("Link");
            l.message(' ', "through the link");
            return "";
        });
        EXPECT_EQ(readFile(victim), "victim content\n");
        EXPECT_FALSE(exists(absent)) << "the link's target was created";
        struct stat info;
        ASSERT_EQ(lstat(log.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
        EXPECT_EQ(capturedStdout(), "");
    }
}

TEST_F(DebugLoggerTest, PlantedFifoDoesNotBlockAndIsNotWritten)
{
    const std::string log = dir + "/trace.log";
    // Opening a FIFO for writing blocks while no reader is present, so the logger must neither
    // hang nor write into it.
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    inChild([log]() -> std::string {
        DebugLogger::initToFile(log.c_str());
        DebugLogger l("Fifo");
        l.message(' ', "into the fifo");
        return "";
    });
    // Nothing may be waiting in the FIFO.
    int fd = open(log.c_str(), O_RDONLY | O_NONBLOCK);
    // Non-blocking read with no writer: 0 or −1 both mean nothing was waiting.
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_LE(read(fd, &byte, 1), 0);
    close(fd);
}

// Lines carry receipt texts: a file that another user made in advance, or
// one that has a second name, is neither truncated nor written.
TEST_F(DebugLoggerTest, FileOfAnotherOwnerOrWithASecondNameIsLeftAlone)
{
    const std::string log = dir + "/trace.log";
    const std::string other = dir + "/other.txt";
    struct Case
    {
        const char* what;
        std::function<bool()> plant; // false: the machine does not allow it
    };
    const std::vector<Case> cases = {
        {"owned by another user",
         [&] {
             writeFile(log, "theirs\n");
             // Writable for everyone, so only the owner stands in the way.
             return chmod(log.c_str(), 0666) == 0 && chown(log.c_str(), geteuid() + 1, getegid()) == 0;
         }},
        {"a hard link to another file",
         [&] {
             writeFile(other, "theirs\n");
             // The hard link gives the log file a second name.
             return link(other.c_str(), log.c_str()) == 0;
         }},
    };
    std::string notPlanted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(log.c_str());
        unlink(other.c_str());
        // Cases that cannot be planted are collected and reported as one skip after the others
        // have run.
        if (!c.plant()) {
            notPlanted += std::string(" ") + c.what + ";";
            continue;
        }
        inChild([log]() -> std::string {
            DebugLogger::initToFile(log.c_str());
            DebugLogger l("Planted");
            l.message(' ', "receipt text");
            return "";
        });
        // The planted content must be untouched, with neither truncation nor an appended line.
        EXPECT_EQ(readFile(log), "theirs\n");
        EXPECT_EQ(capturedStdout(), "") << "dropped lines do not go to the standard output";
    }
    if (!notPlanted.empty())
        GTEST_SKIP() << "the machine does not allow planting a file" << notPlanted;
}

TEST_F(DebugLoggerTest, LinesFromManyThreadsAreWrittenWhole)
{
    const std::string log = dir + "/trace.log";
    constexpr int threads = 4, perThread = 200;
    constexpr std::size_t width = 3000;
    inChild([=]() -> std::string {
        DebugLogger::initToFile(log.c_str());
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                // Static storage, so each thread's name stays valid for its logger's whole
                // lifetime.
                static const char* names[] = {"T0", "T1", "T2", "T3"};
                DebugLogger l(names[t]);
                const std::string text(width, static_cast<char>('a' + t));
                for (int i = 0; i < perThread; ++i)
                    l.message(' ', "%s", text.c_str());
            });
        }
        for (std::thread& w : workers)
            w.join();
        return "";
    });
    const std::vector<std::string> lines = linesOf(readFile(log));
    // Each thread writes its entry, 200 texts and its exit, so 4 × 202 = 808 lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * (perThread + 2)));
    int texts = 0;
    for (const std::string& line : lines) {
        const std::string text = textOf(line);
        if (text == "==>" || text.compare(0, 7, "<== in ") == 0)
            continue;
        ASSERT_EQ(text.size(), width) << line.substr(0, 80);
        // The digit after "][T" gives the thread number, and from it the letter: T2 gives 'c'.
        const char letter = static_cast<char>('a' + (line[line.find("][T") + 3] - '0'));
        // A line made entirely of its own thread's letter shows that no two writes were
        // interleaved.
        ASSERT_EQ(text, std::string(width, letter)) << "a line holds another thread's text";
        ++texts;
    }
    // 4 × 200 = 800 text lines.
    EXPECT_EQ(texts, threads * perThread);
}
