/*
 * Runs the Linux display emulator from a Windows test under Wine and reads its files through
 * Windows paths to the same Unix folder. The constructor makes a uniquely named folder under /tmp
 * and starts a shell that runs the emulator in the background, writes its process number and
 * leaves an "exited" mark when it ends. It then polls until the emulator's stdout gives the
 * pseudo-terminal path and the pid file exists. runUnixCommand does not wait, so runAndWait and
 * stop watch for marker files instead. Accessors reread record.txt or screen.txt on each call,
 * from the line count stored by mark().
 */
#include "tests/support/WineDisplayEmulator.h"

#include <windows.h>

#include <stdexcept>
#include <thread>

#include "tests/windows/WineTestSupport.h"

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

using EmulatorRecord::wholeLines;
using WineTest::readFile;
using WineTest::windowsPath;

// For regular files: the Unix devices answer no attributes under Wine.
bool exists(const std::string& unixPath)
{
    // Checks the Windows form of the path, because files are reached under Wine as drive paths.
    return WineTest::exists(windowsPath(unixPath));
}

// Waits until `done` holds, at most `limit`.
template <typename Condition>
bool waitFor(Condition done, std::chrono::milliseconds limit)
{
    // The condition is tried before the deadline, so it is tested at least once, then again every
    // 5 ms.
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

void runUnixCommand(const std::string& commandLine)
{
    // Only the start is checked; the command's outcome is never seen here.
    if (!WineTest::startUnixProgram(commandLine))
        throw std::runtime_error("cannot start " + commandLine + ": error " + std::to_string(GetLastError()));
}

WineDisplayEmulator::WineDisplayEmulator(const WineEmulatorOptions& options)
{
    const std::string prefix = WineTest::prefixUnixPath();
    if (prefix.empty())
        throw std::runtime_error("WINEPREFIX is not set: the emulator's COM port needs the prefix's folder");
    // The counter and the tick count keep folders apart when one process makes several emulators,
    // even within one tick.
    static int made = 0;
    m_unixFolder = "/tmp/vardeno-wine-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made) +
                   "-" + std::to_string(GetTickCount64());
    m_windowsFolder = windowsPath(m_unixFolder);
    // CreateDirectoryA fails when the folder already exists, so a clash throws instead of sharing
    // files.
    if (!CreateDirectoryA(m_windowsFolder.c_str(), nullptr))
        throw std::runtime_error("cannot make " + m_windowsFolder);
    m_port = "COM" + std::to_string(options.comPort);
    m_link = prefix + "/dosdevices/com" + std::to_string(options.comPort);

    // The shell notes the emulator's process number, waits for it and
    // leaves a mark when it has ended; `timeout` bounds its life should
    // this program never stop it.
    const std::string& f = m_unixFolder;
    // The whole script is one double-quoted argument, so the Windows splitting rules hand it to sh
    // intact. The pid goes to pid.part and is then renamed, so a reader never sees a partial
    // number. $! is the timeout process, which is what stop() signals.
    runUnixCommand("/bin/sh -c \"timeout 600 " + std::string(VARDENO_DISPLAY_EMULATOR_PATH) + " --protocol " +
                   options.protocol + " --speed " + std::to_string(options.speed) +
                   (options.paced ? " --paced" : "") + " " + options.extraArguments + " --link " + m_link +
                   " --record " + f + "/record.txt --screen " + f + "/screen.txt >" + f + "/stdout.txt 2>" + f +
                   "/stderr.txt & echo $! >" + f + "/pid.part; mv " + f + "/pid.part " + f +
                   "/pid; wait; touch " + f + "/exited\"");

    const bool started = waitFor(
        [&] {
            if (m_line.empty()) {
                const auto lines = wholeLines(readFile(m_windowsFolder + "\\stdout.txt"));
                if (!lines.empty())
                    m_line = lines.front();
            }
            if (m_pid.empty())
                m_pid = readFile(m_windowsFolder + "\\pid");
            // The wait also ends when the exited mark appears, so an emulator that quits at once
            // does not cost the full ten seconds.
            return (!m_line.empty() && !m_pid.empty()) || exists(m_unixFolder + "/exited");
        },
        std::chrono::seconds(10));
    // echo leaves a line ending, which must not reach the kill command line.
    while (!m_pid.empty() && (m_pid.back() == '\n' || m_pid.back() == '\r'))
        m_pid.pop_back();
    if (!started || m_line.empty()) {
        // stderr is read before stop(), because stop() deletes the folder that holds it.
        const std::string why = readFile(m_windowsFolder + "\\stderr.txt");
        stop();
        throw std::runtime_error("the display emulator did not start: " + why);
    }
}

WineDisplayEmulator::~WineDisplayEmulator()
{
    stop();
}

void WineDisplayEmulator::stop()
{
    if (!m_pid.empty()) {
        runUnixCommand("/bin/kill -TERM " + m_pid);
        // If the exited mark does not appear within five seconds, KILL follows; neither kill is
        // waited for.
        if (!waitFor([&] { return exists(m_unixFolder + "/exited"); }, std::chrono::seconds(5)))
            runUnixCommand("/bin/kill -KILL " + m_pid);
        m_pid.clear();
    }
    if (!m_unixFolder.empty()) {
        // The removal is started, not awaited.
        runUnixCommand("/bin/rm -rf " + m_unixFolder);
        m_unixFolder.clear();
    }
}

// A Unix command whose end is seen by a mark it leaves in the folder.
void WineDisplayEmulator::runAndWait(const std::string& command)
{
    static int commands = 0;
    // A process-wide counter gives each command its own done marker, so an earlier command's mark
    // cannot satisfy a later wait.
    const std::string done = m_unixFolder + "/done." + std::to_string(++commands);
    runUnixCommand("/bin/sh -c \"" + command + "; touch " + done + "\"");
    if (!waitFor([&] { return exists(done); }, std::chrono::seconds(5)))
        throw std::runtime_error("no end seen of: " + command);
}

void WineDisplayEmulator::removePort()
{
    runAndWait("rm -f " + m_link);
}

void WineDisplayEmulator::restorePort()
{
    // -f replaces whatever sits at the link, and -n keeps ln from following an existing link into
    // a directory.
    runAndWait("ln -sfn " + m_line + " " + m_link);
}

std::string WineDisplayEmulator::record() const
{
    return readFile(m_windowsFolder + "\\record.txt");
}

void WineDisplayEmulator::mark()
{
    // Only whole lines are counted, so a line still being written when mark() runs is reported
    // after the mark.
    m_markedLines = wholeLines(record()).size();
}

std::vector<std::string> WineDisplayEmulator::recordLines(const std::string& kind) const
{
    return EmulatorRecord::linesOfKind(record(), m_markedLines, kind);
}

std::vector<ReceivedChunk> WineDisplayEmulator::receivedChunks() const
{
    return EmulatorRecord::receivedChunks(record(), m_markedLines);
}

int WineDisplayEmulator::openings() const
{
    return static_cast<int>(recordLines("open").size());
}

std::string WineDisplayEmulator::line(int number) const
{
    return EmulatorRecord::screenLine(readFile(m_windowsFolder + "\\screen.txt"), number);
}

} // namespace TestSupport
