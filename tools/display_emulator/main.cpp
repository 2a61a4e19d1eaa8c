// display_emulator: one customer display (2x20) on a pseudo-terminal.
//
//   display_emulator [--protocol framed|escpos] [--speed BAUD]
//                    [--version TEXT] [--version-answer BYTES]
//                    [--silent] [--no-ack] [--record FILE] [--screen FILE]
//                    [--link PATH]
//
// stdout: the serial side's path (e.g. /dev/pts/4) as the first line, then
// the screen in a frame each time it changes. Runs until SIGTERM or SIGINT.
//
// The display answers only while the speed set on the serial side equals
// --speed; bytes at any other speed are recorded and otherwise ignored.
// Version answer: framed "ROM" TEXT "\r", ESC/POS 5F TEXT; --version-answer
// replaces it byte for byte. --no-ack answers a framed clear with 15 (NAK)
// instead of 06. --silent never answers.
//
// --record FILE, one line per event, appended as it happens:
//   <ms> open | <ms> close         the serial side was opened or closed
//   <ms> rx <baud> <HEX>           bytes read, with the speed in force then
//   <ms> tx <HEX>                  an answer written to the line
//   <ms> drop <HEX>                an answer not written: its client had closed the port
// <ms> counts from the start; HEX is upper case without separators. A chunk's
// "rx" line and its answer's line are written together, after the chunk's
// effects (answer, screen file); a "close" line after the flushing of what
// the closing client left unread.
// --screen FILE: the two lines in UTF-8, 20 characters each, replaced whole
// on every change (written from the start). Control bytes show as U+FFFD.
// --link PATH: a symbolic link at PATH to the serial side, made once the
// line is ready and removed at exit (if it still points there); e.g. a COM
// port of a Wine prefix, $WINEPREFIX/dosdevices/com7. A link already at
// PATH is replaced.
//
// Every command of the driver opens the serial side, sets the line, writes,
// maybe reads, and closes it again, so the emulator has to live with a port
// that comes and goes (see Line below).

#include "Cp866.h"
#include "Display.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Options {
    Emulator::Protocol_t protocol = Emulator::Protocol_t::framed;
    long speed = 9600;
    std::string version = "1.00";
    bool hasVersionAnswer = false;
    std::string versionAnswer;
    bool silent = false;
    bool acknowledgeClear = true;
    std::string recordFile;
    std::string screenFile;
    std::string linkPath;
};

const char usage[] =
    "usage: display_emulator [--protocol framed|escpos] [--speed BAUD]\n"
    "                        [--version TEXT] [--version-answer BYTES]\n"
    "                        [--silent] [--no-ack] [--record FILE] [--screen FILE]\n"
    "                        [--link PATH]\n"
    "TEXT and BYTES take the escapes \\\\ \\r \\n \\0 and \\xHH.\n";

struct SpeedEntry {
    speed_t code;
    long baud;
};

const SpeedEntry speeds[] = {
    {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200},
    {B300, 300}, {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400},
    {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

long baudOf(speed_t code)
{
    for (const auto& entry : speeds)
        if (entry.code == code)
            return entry.baud;
    return 0;
}

bool knownBaud(long baud)
{
    for (const auto& entry : speeds)
        if (entry.baud == baud)
            return true;
    return false;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "display_emulator: %s\n", what.c_str());
    std::exit(2);
}

[[noreturn]] void failErrno(const std::string& what)
{
    fail(what + ": " + std::strerror(errno));
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == '0') {
            out += '\0';
        } else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                   && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value\n" + usage);
            return argv[++i];
        };
        if (arg == "--protocol") {
            const std::string v = value();
            if (v == "framed")
                options.protocol = Emulator::Protocol_t::framed;
            else if (v == "escpos")
                options.protocol = Emulator::Protocol_t::escpos;
            else
                fail("unknown protocol " + v);
        } else if (arg == "--speed") {
            const std::string v = value();
            options.speed = std::strtol(v.c_str(), nullptr, 10);
            if (!knownBaud(options.speed))
                fail("unsupported speed " + v);
        } else if (arg == "--version") {
            options.version = unescape(value());
        } else if (arg == "--version-answer") {
            options.hasVersionAnswer = true;
            options.versionAnswer = unescape(value());
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--no-ack") {
            options.acknowledgeClear = false;
        } else if (arg == "--record") {
            options.recordFile = value();
        } else if (arg == "--screen") {
            options.screenFile = value();
        } else if (arg == "--link") {
            options.linkPath = value();
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else {
            fail("unknown option " + arg + "\n" + usage);
        }
    }
    return options;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The record: one line per event, "<ms> <kind> ...", appended at once so
// that a test reading the file sees every event that has happened.
class Recorder {
public:
    explicit Recorder(const std::string& path)
    {
        if (path.empty())
            return;
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0)
            failErrno("cannot open " + path);
    }
    ~Recorder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    void line(const std::string& text) { lines({text}); }

    // In one write, so a reader sees all of them or none.
    void lines(std::initializer_list<std::string> texts)
    {
        if (m_fd < 0)
            return;
        const std::string stamp = std::to_string(elapsedMs()) + " ";
        std::string all;
        for (const auto& text : texts)
            if (!text.empty())
                all += stamp + text + "\n";
        writeAll(m_fd, all);
    }

    long long elapsedMs() const
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now() - m_start).count();
    }

private:
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Shows the screen on stdout and keeps it in a file, whenever it changes.
class ScreenOutput {
public:
    explicit ScreenOutput(const std::string& path) : m_path(path) {}

    void show(const Emulator::Display& display, long long ms)
    {
        if (display.cells() == m_shown)
            return;
        m_shown = display.cells();
        const std::string line1 = display.lineUtf8(0), line2 = display.lineUtf8(1);
        std::printf("+--------------------+ %lld ms\n|%s|\n|%s|\n+--------------------+\n",
                    ms, line1.c_str(), line2.c_str());
        std::fflush(stdout);
        if (m_path.empty())
            return;
        // Written aside and renamed, so a reader never sees half a screen.
        const std::string temporary = m_path + ".tmp";
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            failErrno("cannot write " + temporary);
        const bool written = writeAll(fd, line1 + "\n" + line2 + "\n");
        ::close(fd);
        if (!written || std::rename(temporary.c_str(), m_path.c_str()) != 0)
            failErrno("cannot write " + m_path);
    }

private:
    std::string m_path;
    std::string m_shown;
};

// The pseudo-terminal and who holds its serial side.
//
// Without a holder of the serial side, reading the master fails with EIO
// once a client has come and gone, so the emulator keeps a descriptor of
// its own. With that descriptor, bytes written to the master while the
// client is away wait for the next client; a real line would lose them.
// inotify reports every open and close of the serial side, so the
// emulator knows when nobody listens: it does not answer then, and drops
// whatever is still queued when the last client closes.
class Line {
public:
    Line()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            failErrno("cannot make a pseudo-terminal");
        const char* name = ::ptsname(m_master);
        if (name == nullptr)
            failErrno("ptsname");
        m_path = name;
        m_held = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_held < 0)
            failErrno("cannot open " + m_path);
        // Raw from the start: an echo would send the answers back to us.
        termios settings{};
        if (::tcgetattr(m_held, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(m_held, TCSANOW, &settings);
        }
        // Set up after our own opening, so only clients are counted.
        m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watch < 0 || ::inotify_add_watch(m_watch, m_path.c_str(), IN_OPEN | IN_CLOSE) < 0)
            failErrno("cannot watch " + m_path);
    }
    ~Line()
    {
        ::close(m_watch);
        ::close(m_held);
        ::close(m_master);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const std::string& path() const { return m_path; }
    int master() const { return m_master; }
    int watch() const { return m_watch; }

    // The speed the client last set on the serial side.
    long speed() const
    {
        termios settings{};
        if (::tcgetattr(m_master, &settings) != 0)
            return 0;
        return baudOf(::cfgetospeed(&settings));
    }

    // Takes in the opens and closes that happened so far. `lastClosed`
    // runs at a closing that leaves nobody, when no opening follows it among
    // the events read, before that closing is recorded. (inotify merges two
    // identical events in a row, so a client holding two descriptors at once
    // can be miscounted; the driver holds one.)
    void update(Recorder& recorder, const std::function<void()>& lastClosed = {})
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(m_watch, buffer, sizeof buffer);
            if (n <= 0)
                return;
            std::vector<std::uint32_t> events;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                events.push_back(event->mask);
                p += sizeof(inotify_event) + event->len;
            }
            for (std::size_t i = 0; i < events.size(); ++i) {
                if (events[i] & IN_OPEN) {
                    ++m_clients;
                    recorder.line("open");
                }
                if (events[i] & IN_CLOSE) {
                    if (m_clients > 0)
                        --m_clients;
                    if (m_clients == 0) {
                        // tcflush, not FIONREAD: bytes can still sit in the
                        // kernel's buffer where FIONREAD does not count them.
                        ::tcflush(m_held, TCIFLUSH);
                        const bool reopened = std::any_of(events.begin() + i + 1, events.end(),
                                                          [](std::uint32_t mask) { return mask & IN_OPEN; });
                        if (lastClosed && !reopened)
                            lastClosed();
                    }
                    recorder.line("close");
                }
            }
        }
    }

    // Opens or closes not taken in yet.
    bool eventsPending() const
    {
        pollfd fd{m_watch, POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    bool clientPresent() const { return m_clients > 0; }

private:
    std::string m_path;
    int m_master = -1;
    int m_held = -1;
    int m_watch = -1;
    int m_clients = 0;
};

// The display on its line: takes what the client sent, answers, shows.
//
// Bytes and opens/closes come through two descriptors, so their order is
// not known when both wait at once. An answer goes out only while a client
// holds the port, and the closing that leaves nobody takes the bytes still
// waiting as that client's: they are shown but not answered. Otherwise an
// answer to a client that has gone would reach the next opening.
class Session {
public:
    Session(Line& line, Emulator::Display& display, Recorder& recorder, ScreenOutput& screen, long speed)
        : m_line(line), m_display(display), m_recorder(recorder), m_screen(screen), m_speed(speed)
    {
    }

    // After poll: everything that has happened so far.
    void step()
    {
        m_line.update(m_recorder, [this] { takeInputOfGoneClient(); });
        std::vector<std::string> chunks;
        chunks.swap(m_unsure);
        readAll(chunks);
        for (const auto& chunk : chunks)
            handle(chunk, true);
    }

private:
    // At a closing that left nobody: when nobody has opened since, every
    // byte waiting (and every byte put aside before) came from clients that
    // have all gone.
    void takeInputOfGoneClient()
    {
        // Someone may be back already: then the bytes are left to step().
        if (m_line.eventsPending())
            return;
        readAll(m_unsure);
        if (m_line.eventsPending())
            return;
        std::vector<std::string> chunks;
        chunks.swap(m_unsure);
        for (const auto& chunk : chunks)
            handle(chunk, false);
    }

    void readAll(std::vector<std::string>& chunks)
    {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(m_line.master(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN)
                    ::usleep(1000);  // should not happen while we hold the serial side
                return;
            }
            chunks.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

    void handle(const std::string& chunk, bool clientMayListen)
    {
        // The speed in force now is the one the chunk was sent at, unless
        // the client managed a whole new opening meanwhile.
        const long speed = m_line.speed();
        std::string answer;
        if (speed == m_speed)
            answer = m_display.feed(chunk);
        else
            m_display.resync();  // a real display would have seen garbage
        std::string answerLine;
        if (!answer.empty()) {
            if (clientMayListen && m_line.eventsPending())
                m_line.update(m_recorder);
            if (clientMayListen && m_line.clientPresent() && writeAll(m_line.master(), answer))
                answerLine = "tx " + hex(answer);
            else
                answerLine = "drop " + hex(answer);
        }
        // The received bytes are recorded after their effects, so a test
        // that sees them in the record also sees the screen.
        m_screen.show(m_display, m_recorder.elapsedMs());
        m_recorder.lines({"rx " + std::to_string(speed) + " " + hex(chunk), answerLine});
    }

    Line& m_line;
    Emulator::Display& m_display;
    Recorder& m_recorder;
    ScreenOutput& m_screen;
    const long m_speed;
    std::vector<std::string> m_unsure;  // read, not handled yet, in order
};

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);

    Emulator::Behaviour behaviour;
    behaviour.protocol = options.protocol;
    behaviour.silent = options.silent;
    behaviour.acknowledgeClear = options.acknowledgeClear;
    if (options.hasVersionAnswer)
        behaviour.versionAnswer = options.versionAnswer;
    else if (options.protocol == Emulator::Protocol_t::framed)
        behaviour.versionAnswer = "ROM" + options.version + "\r";
    else
        behaviour.versionAnswer = "\x5F" + options.version;  // header byte, then the text

    // Signals are let in only while waiting, so no event is half handled.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Recorder recorder(options.recordFile);
    Line line;
    Emulator::Display display(behaviour);
    ScreenOutput screen(options.screenFile);

    if (!options.linkPath.empty()) {
        struct stat existing {};
        if (::lstat(options.linkPath.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
            ::unlink(options.linkPath.c_str());
        if (::symlink(line.path().c_str(), options.linkPath.c_str()) != 0)
            failErrno("cannot link " + options.linkPath);
    }
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);
    // The empty screen from the start, so a reader never misses the file.
    screen.show(display, 0);
    display.beforeClear = [&] { screen.show(display, recorder.elapsedMs()); };

    // A display answers at once; a busy test machine should not make it
    // late for the driver's short read window. Needs the right to do so.
    ::setpriority(PRIO_PROCESS, 0, -10);

    Session session(line, display, recorder, screen, options.speed);
    while (!stopRequested) {
        pollfd fds[2] = {{line.master(), POLLIN, 0}, {line.watch(), POLLIN, 0}};
        if (::ppoll(fds, 2, nullptr, &waitMask) < 0) {
            if (errno == EINTR)
                continue;
            failErrno("ppoll");
        }
        session.step();
    }
    if (!options.linkPath.empty()) {
        char target[256] = {};
        const ssize_t n = ::readlink(options.linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && line.path() == std::string(target, static_cast<std::size_t>(n)))
            ::unlink(options.linkPath.c_str());
    }
    return 0;
}
