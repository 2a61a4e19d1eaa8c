/*
 * Runs the display emulator as a child process and reads what it leaves in a private temporary
 * folder. The constructor makes the folder and spawns the program with stdout sent to a file. It
 * then polls that file for its first whole line, the pseudo-terminal path, and fails if the child
 * exits first or ten seconds pass. Every accessor rereads record.txt or screen.txt and parses it
 * through EmulatorRecord from the line count mark() last stored, so nothing is cached between
 * calls. stop() ends the child, gently and then by force, and removes the folder; the destructor
 * and each failing constructor path call it.
 */
#include "tests/support/DisplayEmulator.h"

#include "tests/common/Text.h"

#include "Hold.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

using EmulatorRecord::unhex;
using EmulatorRecord::wholeLines;

// Every byte that is not plain printable ASCII goes as \xHH, so the
// command line carries any bytes, a zero byte included.
std::string escape(const std::string& bytes)
{
    std::string out;
    char code[8];
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // A backslash is escaped too, so a literal backslash in the text cannot be read as the
        // start of an escape.
        if (b < 0x20 || b >= 0x7F || b == '\\') {
            std::snprintf(code, sizeof code, "\\x%02X", b);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string emulatorProgram()
{
    const char* own = std::getenv("VARDENO_DISPLAY_EMULATOR");
    // An empty variable counts as unset and falls back to the build's own path.
    return own != nullptr && *own != '\0' ? own : VARDENO_DISPLAY_EMULATOR_PATH;
}

} // namespace

DisplayEmulator::DisplayEmulator(const EmulatorOptions& options)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/display_emulator.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so the string's own buffer is passed.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    m_folder = pattern;

    std::vector<std::string> args = {emulatorProgram(), "--protocol", options.protocol,
                                     "--speed", std::to_string(options.speed),
                                     "--record", m_folder + "/record.txt",
                                     "--screen", m_folder + "/screen.txt"};
    if (options.version)
        args.insert(args.end(), {"--version", escape(*options.version)});
    if (options.versionAnswer)
        args.insert(args.end(), {"--version-answer", escape(*options.versionAnswer)});
    if (options.silent)
        args.push_back("--silent");
    if (options.noAck)
        args.push_back("--no-ack");
    if (options.paced)
        args.push_back("--paced");
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    // argv points into the strings of args, which must stay alive and unchanged until posix_spawn
    // has run.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    // posix_spawn needs the argument list to end with a null pointer.
    argv.push_back(nullptr);

    // stdout goes to a file: the path is its first line, and the screens
    // printed later never fill a pipe nobody drains.
    const std::string output = m_folder + "/stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn takes argv[0] as the path itself, with no PATH search, and returns an error
    // number instead of setting errno.
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // No child exists, so the pid is cleared before stop(), which then only removes the
        // folder; a throwing constructor never reaches the destructor, so the cleanup must happen
        // here.
        m_pid = -1;
        stop();
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    }

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // Only a finished line counts, so a path still being written is never taken in half.
        const auto lines = wholeLines(readFile(output));
        if (!lines.empty()) {
            m_path = lines.front();
            m_held = options.hold && LineHold::holdThisProcess();
            return;
        }
        int status = 0;
        // With WNOHANG, waitpid returns the pid once the child has exited and reaps it, so the pid
        // is cleared before stop() and the child is not signalled again.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            stop();
            throw std::runtime_error("display_emulator exited before it gave its port");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // On timeout the child is still alive, and stop() terminates it.
    stop();
    throw std::runtime_error("display_emulator gave no port within 10 s");
}

DisplayEmulator::~DisplayEmulator()
{
    stop();
}

void DisplayEmulator::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // waitpid returns 0 while the child runs; the pid or an error ends the loop.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            // After five seconds without an exit the child is killed and then waited for without
            // WNOHANG, so it is reaped before the pid is dropped.
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_pid = -1;
    }
    if (!m_folder.empty()) {
        // Only these named files are removed before rmdir, which fails if the folder still holds
        // anything else.
        for (const char* name : {"record.txt", "screen.txt", "screen.txt.tmp", "stdout.txt"})
            ::unlink((m_folder + "/" + name).c_str());
        ::rmdir(m_folder.c_str());
        m_folder.clear();
    }
}

std::string DisplayEmulator::record() const
{
    return readFile(m_folder + "/record.txt");
}

void DisplayEmulator::mark()
{
    // Only whole lines are counted, so a half-written last line falls after the mark and is
    // reported once it is finished.
    m_markedLines = wholeLines(record()).size();
}

std::vector<std::string> DisplayEmulator::recordLinesSinceMark(const std::string& kind) const
{
    return EmulatorRecord::linesOfKind(record(), m_markedLines, kind);
}

std::vector<ReceivedChunk> DisplayEmulator::receivedChunks() const
{
    return EmulatorRecord::receivedChunks(record(), m_markedLines);
}

std::string DisplayEmulator::received() const
{
    return EmulatorRecord::allBytes(receivedChunks());
}

namespace {

std::vector<std::string> payloads(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(unhex(line.substr(line.find(' ') + 1)));
    return out;
}

} // namespace

std::vector<std::string> DisplayEmulator::answers() const
{
    return payloads(recordLinesSinceMark("tx"));
}

std::vector<std::string> DisplayEmulator::droppedAnswers() const
{
    return payloads(recordLinesSinceMark("drop"));
}

int DisplayEmulator::openings() const
{
    return static_cast<int>(recordLinesSinceMark("open").size());
}

int DisplayEmulator::closings() const
{
    return static_cast<int>(recordLinesSinceMark("close").size());
}

int DisplayEmulator::unsure() const
{
    return static_cast<int>(recordLinesSinceMark("unsure").size());
}

bool DisplayEmulator::waitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The record is reread and reparsed on every round; the count is checked before the
        // deadline, so a zero timeout still looks once.
        if (received().size() >= count)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string DisplayEmulator::line(int number) const
{
    // A number of 1 or less gives the first screen line; anything else gives the second.
    return EmulatorRecord::screenLine(readFile(m_folder + "/screen.txt"), number);
}

} // namespace TestSupport
