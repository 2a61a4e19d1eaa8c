// display_emulator: one customer display (2x20) on a pseudo-terminal.
//
//   display_emulator [--protocol framed|escpos] [--speed BAUD]
//                    [--version TEXT] [--version-answer BYTES]
//                    [--silent] [--no-ack] [--paced]
//                    [--record FILE] [--screen FILE] [--link PATH]
//                    [--refuse-speed BAUD|all] [--ignore-speed BAUD]
//
// stdout: the serial side's path (e.g. /dev/pts/4) as the first line, then
// the screen in a frame each time it changes. Runs until SIGTERM or SIGINT.
//
// The display answers only while the speed set on the serial side equals
// --speed; bytes at any other speed are recorded and otherwise ignored.
// Version answer: framed "ROM" TEXT "\r", ESC/POS 5F TEXT; --version-answer
// replaces it byte for byte. --no-ack answers a framed clear with 15 (NAK)
// instead of 06. --silent never answers.
// --paced sends each answer byte one character time (10 bits: start, 8 data,
// stop) of --speed after the one before, the first one character time after
// the command, as a real line does; the bytes keep coming whether or not a
// client listens, and a byte that falls due while nobody holds the port is
// lost. Without it an answer goes out at once, and only to the client that
// sent the command.
//
// --record FILE, one line per event, appended as it happens:
//   <ms> open | <ms> close         the serial side was opened or closed
//   <ms> rx <baud> <HEX>           bytes read, with the speed of the opening that wrote them
//   <ms> tx <HEX>                  an answer written to the line
//   <ms> drop <HEX>                an answer not written: its client had closed the port
//   <ms> unsure                    the next "rx" line's opening or speed is a guess (see Watch)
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
// --refuse-speed BAUD (may be given more than once; "all" for every speed):
// a held client's setting of that speed fails with EINVAL and changes
// nothing, as on an adapter that does not take it. --ignore-speed BAUD: a
// held client's setting of that speed is applied but for the speed, which
// stays as it was, and the call reports success. Clients that are not held
// (see below) set what they ask for.
//
// Every command of the driver opens the serial side, sets the line, writes,
// maybe reads, and closes it again, so the emulator has to live with a port
// that comes and goes (see Line below). Every byte is judged by the speed of
// the opening that wrote it, not by the speed in force when the emulator
// reads it (see Watch): exactly for a client run held (display_hold, or a
// test process that called LineHold::holdThisProcess), as well as it can
// follow for any other, with "unsure" where it had to guess.

#include "Cp866.h"
#include "Display.h"
#include "Hold.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <ctime>
#include <initializer_list>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
    bool paced = false;
    std::string recordFile;
    std::string screenFile;
    std::string linkPath;
    std::vector<long> refusedSpeeds;
    bool refuseAll = false;
    long ignoredSpeed = 0;
};

const char usage[] =
    "usage: display_emulator [--protocol framed|escpos] [--speed BAUD]\n"
    "                        [--version TEXT] [--version-answer BYTES]\n"
    "                        [--silent] [--no-ack] [--paced]\n"
    "                        [--record FILE] [--screen FILE] [--link PATH]\n"
    "                        [--refuse-speed BAUD|all] [--ignore-speed BAUD]\n"
    "TEXT and BYTES take the escapes \\\\ \\r \\n \\0 and \\xHH.\n";

struct SpeedEntry {
    speed_t code;
    long baud;
};

const SpeedEntry speeds[] = {
    {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200},
    {B300, 300}, {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400},
    {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
    {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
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
        auto speedOf = [&](const std::string& v) {
            const long baud = std::strtol(v.c_str(), nullptr, 10);
            if (!knownBaud(baud))
                fail("unsupported speed " + v);
            return baud;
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
            options.speed = speedOf(value());
        } else if (arg == "--version") {
            options.version = unescape(value());
        } else if (arg == "--version-answer") {
            options.hasVersionAnswer = true;
            options.versionAnswer = unescape(value());
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--no-ack") {
            options.acknowledgeClear = false;
        } else if (arg == "--paced") {
            options.paced = true;
        } else if (arg == "--record") {
            options.recordFile = value();
        } else if (arg == "--screen") {
            options.screenFile = value();
        } else if (arg == "--link") {
            options.linkPath = value();
        } else if (arg == "--refuse-speed") {
            const std::string v = value();
            if (v == "all")
                options.refuseAll = true;
            else
                options.refusedSpeeds.push_back(speedOf(v));
        } else if (arg == "--ignore-speed") {
            options.ignoredSpeed = speedOf(value());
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
// inotify reports every open, write and close of the serial side, in
// order, so the emulator knows when nobody listens: it does not answer
// then, and drops whatever is still queued towards the client when the
// last client closes.
class Line {
public:
    enum class Kind { open, wrote, close };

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
        // Set up after our own opening, so only clients are counted. Our
        // own writes go to the master, which is another file.
        m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watch < 0 || ::inotify_add_watch(m_watch, m_path.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE) < 0)
            failErrno("cannot watch " + m_path);
        // Held clients ask here before they change the line (Hold.h). Only
        // after our own settings above: a held emulator would ask itself.
        struct stat terminal {};
        if (::fstat(m_held, &terminal) != 0)
            failErrno("cannot look at " + m_path);
        m_hold = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        const socklen_t length = LineHold::address(terminal.st_dev, terminal.st_rdev, address);
        if (m_hold < 0 || ::bind(m_hold, reinterpret_cast<sockaddr*>(&address), length) != 0)
            failErrno("cannot take the hold socket of " + m_path);
    }
    ~Line()
    {
        ::close(m_hold);
        ::close(m_watch);
        ::close(m_held);
        ::close(m_master);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const std::string& path() const { return m_path; }
    int master() const { return m_master; }
    int watch() const { return m_watch; }
    int hold() const { return m_hold; }

    // The speed the client last set on the serial side.
    long speed() const
    {
        termios settings{};
        if (::tcgetattr(m_master, &settings) != 0)
            return 0;
        return baudOf(::cfgetospeed(&settings));
    }

    // Opens, writes and closes that happened since the last call, in order.
    // (inotify merges two identical events in a row: many writes of one
    // opening give one, and a client holding two descriptors at once can
    // be miscounted; the driver holds one.)
    void events(std::deque<Kind>& into)
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(m_watch, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_OPEN)
                    into.push_back(Kind::open);
                if (event->mask & IN_MODIFY)
                    into.push_back(Kind::wrote);
                if (event->mask & IN_CLOSE)
                    into.push_back(Kind::close);
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    void opened() { ++m_clients; }

    void closed()
    {
        if (m_clients > 0)
            --m_clients;
    }

    // tcflush, not FIONREAD: bytes can still sit in the kernel's buffer
    // where FIONREAD does not count them.
    void dropUnread() { ::tcflush(m_held, TCIFLUSH); }

    bool clientPresent() const { return m_clients > 0; }

private:
    std::string m_path;
    int m_master = -1;
    int m_held = -1;
    int m_watch = -1;
    int m_hold = -1;
    int m_clients = 0;
};

using Clock = std::chrono::steady_clock;

// What the watch of the line took in, in order, for the display to act on.
struct Taken {
    enum class Kind { bytes, open, close };
    Kind kind = Kind::bytes;
    std::string bytes;
    long speed = 0;                // of the opening that wrote the bytes
    bool sure = true;              // the opening and its speed are known, not guessed
    bool clientMayListen = false;  // the writer still held the port when they were taken
    unsigned long opening = 0;     // which opening wrote them, counted from 1
};

// Between the watch of the line and the display: what was taken in, and
// the client state, which decides where answers may go.
struct Shared {
    std::mutex lock;              // the queue, `opening` and the clients of the Line
    std::deque<Taken> taken;
    unsigned long opening = 0;    // the latest opening taken in
    bool answered = false;        // bytes went towards the serial side since it was last flushed
    int wake = -1;                // eventfd: something was taken in
    int stop = -1;                // eventfd: the watch ends

    // Hands a round of what the watch took in to the display, with one
    // wake-up for all of it.
    void hand(std::vector<Taken>& items)
    {
        if (items.empty())
            return;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (Taken& item : items)
                taken.push_back(std::move(item));
        }
        items.clear();
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }
};

// The watch of the line: decides which opening wrote every byte and at what
// speed, and runs on a thread of its own so that nothing the display does
// (answers, screen files, the record) delays it.
//
// Bytes and events come through two descriptors, but the events fix the
// order: an opening's open event is queued before it can set its speed,
// each write event after that write's bytes are in, its close event after
// its last byte. So:
// - the bytes still waiting when a close event is taken in are the closing
//   opening's, unless the next opening has written too by then (its open
//   and write events are queued after the close);
// - once the close is taken in, whatever waits belongs to later openings;
// - a speed read after an opening's write event is that opening's, when no
//   later open event is queued once it has been read.
// A held client (Hold.h) stops before every change of its line settings
// until the watch has taken in everything that came before and knows the
// speed about to be set: its bytes are judged exactly. For a client that
// is not held the watch runs at a real-time priority where it may and
// usually sees every event before the client gets far; when it could not
// tell (the next opening had written before the bytes of the one before
// were read, or had begun before that one's speed was read) the bytes are
// judged by its best guess and marked unsure.
class Watch {
public:
    Watch(Line& line, Shared& shared, const Options& options) : m_line(line), m_shared(shared), m_options(options) {}

    void run()
    {
        // Real-time where allowed, so the watch runs the moment something
        // happens (the lowest such priority: it only ever waits in poll).
        sched_param realTime{};
        realTime.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realTime);
        started.set_value();
        while (true) {
            pollfd fds[4] = {{m_line.master(), POLLIN, 0}, {m_line.watch(), POLLIN, 0}, {m_shared.stop, POLLIN, 0},
                             {m_line.hold(), POLLIN, 0}};
            const int ready = ::poll(fds, 4, -1);
            if (ready < 0 && errno != EINTR)
                failErrno("poll");
            if (fds[2].revents & POLLIN)
                return;
            if (fds[3].revents & POLLIN)
                answerHolds();
            if (ready > 0) {
                step();
                m_shared.hand(m_taken);
            }
        }
    }

private:
    // A held client is about to set its line: everything it and the
    // openings before it wrote is in by now, so take it all in at the
    // speeds in force, and judge what comes next by the speed it sets.
    void answerHolds()
    {
        for (;;) {
            LineHold::Request request{};
            sockaddr_un from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(m_line.hold(), &request, sizeof request, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return;
            if (n != sizeof request)
                continue;
            do
                step();
            while (!m_drained);
            // The opening that sets it is the latest: its open came before.
            const long speed = LineHold::requestedBaud(request);
            LineHold::Reply reply{request.sequence, 0, 0};
            if (refused(speed))
                reply.error = EINVAL;
            else if (speed != 0 && speed == m_options.ignoredSpeed)
                reply.keptBaud = static_cast<std::uint32_t>(m_line.speed());
            if (reply.error != 0 || reply.keptBaud != 0) {
                // The line keeps the speed in force, which the client cannot
                // change while it waits for this reply.
                m_openingSpeed = m_line.speed();
                m_speedKnown = m_openingSpeed != 0;
            } else {
                m_openingSpeed = speed;
                m_speedKnown = speed != 0;
            }
            m_shared.hand(m_taken);
            ::sendto(m_line.hold(), &reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    bool refused(long speed) const
    {
        const auto& list = m_options.refusedSpeeds;
        return m_options.refuseAll || (speed != 0 && std::find(list.begin(), list.end(), speed) != list.end());
    }

    // Everything that has happened so far.
    void step()
    {
        // Events read on the way stay queued here, where poll does not see
        // them: go on until none is left.
        do {
            m_line.events(m_pending);
            while (!m_pending.empty()) {
                const Line::Kind kind = m_pending.front();
                m_pending.pop_front();
                take(kind);
            }
            takeBytes(true);
        } while (!m_pending.empty());
    }

    void take(Line::Kind kind)
    {
        switch (kind) {
        case Line::Kind::open: {
            // A client still holding the port (a second descriptor) owns
            // what waits; otherwise that was taken in at the last close.
            if (clientPresent())
                takeBytes(true);
            {
                std::lock_guard<std::mutex> hold(m_shared.lock);
                dropUnread();
                m_line.opened();
                m_shared.opening = ++m_opening;
            }
            m_speedKnown = false;
            m_readSinceWrote = false;
            Taken item;
            item.kind = Taken::Kind::open;
            m_taken.push_back(item);
            break;
        }
        case Line::Kind::wrote:
            // The latest opening has set its speed: it wrote after that.
            // The bytes of a write can be read before its event comes:
            // bytes read since the last write event are this write's.
            if (!m_readSinceWrote)
                m_wroteSinceRead = true;
            m_readSinceWrote = false;
            learnSpeed();
            break;
        case Line::Kind::close: {
            // Its last bytes, if it wrote after its bytes were last read;
            // otherwise what waits is a later opening's. Nobody hears an
            // answer to them.
            if (m_wroteSinceRead)
                takeBytes(false);
            {
                std::lock_guard<std::mutex> hold(m_shared.lock);
                m_line.closed();
                dropUnread();
            }
            Taken item;
            item.kind = Taken::Kind::close;
            m_taken.push_back(item);
            break;
        }
        }
    }

    // Only the watch changes the count of clients, so it reads it freely.
    bool clientPresent() const { return m_line.clientPresent(); }

    // Under the lock. What was sent towards the client and not read is gone
    // once nobody holds the port, as on a real line. Only when something
    // was sent: the flush costs time the watch needs for the next event.
    void dropUnread()
    {
        if (m_line.clientPresent() || !m_shared.answered)
            return;
        m_line.dropUnread();
        m_shared.answered = false;
    }

    bool queued(Line::Kind kind) const
    {
        return std::find(m_pending.begin(), m_pending.end(), kind) != m_pending.end();
    }

    // The speed now is the latest opening's once it has set it, if no other
    // opening has begun by the time the speed has been read.
    void learnSpeed()
    {
        if (m_speedKnown)
            return;
        const long speed = m_line.speed();
        m_line.events(m_pending);
        if (queued(Line::Kind::open))
            return;
        m_openingSpeed = speed;
        m_speedKnown = true;
    }

    // Takes the bytes waiting as the latest opening's; `clientMayListen`:
    // false at its close.
    void takeBytes(bool clientMayListen)
    {
        std::string bytes;
        m_drained = readAll(bytes);
        // Every write whose event has been taken in is read now.
        m_wroteSinceRead = false;
        if (bytes.empty())
            return;
        m_line.events(m_pending);
        if (clientMayListen && !clientPresent()) {
            // Nobody held the port as far as the events taken in tell, and
            // the last client's bytes were taken in at its close: these are
            // from an opening whose open event came after them.
            while (!m_pending.empty()) {
                const Line::Kind kind = m_pending.front();
                m_pending.pop_front();
                take(kind);
                if (kind == Line::Kind::open)
                    break;
            }
        }
        // Bytes show that their opening has set its speed.
        learnSpeed();
        // A later opening that has written may have put bytes among these.
        m_line.events(m_pending);
        const auto open = std::find(m_pending.begin(), m_pending.end(), Line::Kind::open);
        const bool mixed = std::find(open, m_pending.end(), Line::Kind::wrote) != m_pending.end();
        m_readSinceWrote = true;
        Taken item;
        item.bytes = std::move(bytes);
        item.speed = m_speedKnown ? m_openingSpeed : m_line.speed();
        item.sure = m_speedKnown && !mixed;
        item.clientMayListen = clientMayListen && clientPresent();
        item.opening = m_opening;
        if (mixed) {
            // An answer to them goes to the last opening that wrote: a
            // client that wants an answer waits for it before it closes,
            // so what asks for one among bytes that run on into later
            // openings is the last one's.
            item.clientMayListen = true;
            item.opening = m_opening + static_cast<unsigned long>(std::count(m_pending.begin(), m_pending.end(),
                                                                             Line::Kind::open));
        }
        m_taken.push_back(std::move(item));
    }

    // Everything written so far: a read that finds nothing waiting first
    // moves in what the kernel still holds for the master. Not more than a
    // few reads: a client writing all the while must not make one chunk of
    // many openings. True when nothing was left.
    bool readAll(std::string& bytes)
    {
        char buffer[4096];
        for (int reads = 0; reads < 3;) {
            ssize_t n = ::read(m_line.master(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            ++reads;
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN)
                    ::usleep(1000);  // should not happen while we hold the serial side
                return true;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

public:
    std::promise<void> started;

private:
    Line& m_line;
    Shared& m_shared;
    const Options& m_options;
    std::deque<Line::Kind> m_pending;   // events read, not taken in yet
    std::vector<Taken> m_taken;         // not handed to the display yet
    unsigned long m_opening = 0;        // the latest opening
    bool m_speedKnown = false;          // of the latest opening
    long m_openingSpeed = 0;
    bool m_wroteSinceRead = false;      // a write event taken in since the bytes were last read
    bool m_readSinceWrote = false;      // bytes of the latest opening read since its last write event
    bool m_drained = true;              // the last read left nothing waiting
};

// The display on its line: acts on what the watch took in, answers, shows.
class Session {
public:
    Session(Line& line, Shared& shared, Emulator::Display& display, Recorder& recorder, ScreenOutput& screen,
            long speed, bool paced)
        : m_line(line), m_shared(shared), m_display(display), m_recorder(recorder), m_screen(screen), m_speed(speed),
          m_paced(paced), m_characterTime(std::chrono::nanoseconds(10 * 1000000000LL / speed))
    {
    }

    // Acts on everything taken in so far.
    void step()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(m_shared.wake, &count, sizeof count);
        for (;;) {
            Taken item;
            {
                std::lock_guard<std::mutex> hold(m_shared.lock);
                if (m_shared.taken.empty())
                    return;
                item = std::move(m_shared.taken.front());
                m_shared.taken.pop_front();
            }
            if (item.kind == Taken::Kind::open)
                m_recorder.line("open");
            else if (item.kind == Taken::Kind::close)
                m_recorder.line("close");
            else
                handle(item);
        }
    }

    // Paced answers: sends the bytes that have fallen due.
    void sendDue()
    {
        const auto now = Clock::now();
        while (!m_out.empty() && m_out.front().due <= now) {
            Outgoing byte = m_out.front();
            m_out.pop_front();
            const std::string one(1, byte.byte);
            bool sent = false;
            {
                std::lock_guard<std::mutex> hold(m_shared.lock);
                sent = m_line.clientPresent() && writeAll(m_line.master(), one);
                m_shared.answered = m_shared.answered || sent;
            }
            (sent ? m_sent : m_lost) += one;
            if (byte.last) {
                m_recorder.lines({m_sent.empty() ? "" : "tx " + hex(m_sent), m_lost.empty() ? "" : "drop " + hex(m_lost)});
                m_sent.clear();
                m_lost.clear();
            }
        }
    }

    // How long poll may wait: until the next paced byte is due, or for ever.
    bool nextDue(timespec& wait) const
    {
        if (m_out.empty())
            return false;
        const auto left = std::max(Clock::duration::zero(), m_out.front().due - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
        return true;
    }

private:
    void handle(const Taken& item)
    {
        std::string answer;
        if (item.speed == m_speed)
            answer = m_display.feed(item.bytes);
        else
            m_display.resync();  // a real display would have seen garbage
        std::string answerLine;
        if (!answer.empty() && m_paced) {
            // A display answers what it received, listened to or not.
            auto due = m_out.empty() ? Clock::now() : std::max(Clock::now(), m_out.back().due);
            for (std::size_t i = 0; i < answer.size(); ++i) {
                due += m_characterTime;
                m_out.push_back({answer[i], due, i + 1 == answer.size()});
            }
        } else if (!answer.empty()) {
            // Only to the opening that asked, while it holds the port. One
            // that closed before the watch saw it has the answer dropped
            // with what it left unread.
            bool sent = false;
            {
                std::lock_guard<std::mutex> hold(m_shared.lock);
                sent = item.clientMayListen && item.opening == m_shared.opening && m_line.clientPresent()
                       && writeAll(m_line.master(), answer);
                m_shared.answered = m_shared.answered || sent;
            }
            answerLine = (sent ? "tx " : "drop ") + hex(answer);
        }
        // The received bytes are recorded after their effects, so a test
        // that sees them in the record also sees the screen.
        m_screen.show(m_display, m_recorder.elapsedMs());
        m_recorder.lines({item.sure ? "" : "unsure", "rx " + std::to_string(item.speed) + " " + hex(item.bytes),
                          answerLine});
    }

    struct Outgoing {
        char byte;
        Clock::time_point due;
        bool last;  // of its answer
    };

    Line& m_line;
    Shared& m_shared;
    Emulator::Display& m_display;
    Recorder& m_recorder;
    ScreenOutput& m_screen;
    const long m_speed;
    const bool m_paced;
    const Clock::duration m_characterTime;
    std::deque<Outgoing> m_out;
    std::string m_sent, m_lost;  // of the answer going out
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

    // A display answers at once; a busy test machine should not make it
    // late for the driver's short read window. Needs the right to do so.
    ::setpriority(PRIO_PROCESS, 0, -10);

    Shared shared;
    shared.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    shared.stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared.wake < 0 || shared.stop < 0)
        failErrno("eventfd");
    Session session(line, shared, display, recorder, screen, options.speed, options.paced);
    // Made after the signals were blocked, so only this thread takes them.
    Watch watch(line, shared, options);
    std::future<void> watching = watch.started.get_future();
    std::thread watcher([&] { watch.run(); });
    watching.wait();
    // The port is given out once it is watched: the watch must see its
    // first opening.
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
    while (!stopRequested) {
        pollfd fds[1] = {{shared.wake, POLLIN, 0}};
        timespec wait{};
        const bool timed = session.nextDue(wait);
        if (::ppoll(fds, 1, timed ? &wait : nullptr, &waitMask) < 0) {
            if (errno == EINTR)
                continue;
            failErrno("ppoll");
        }
        session.step();
        session.sendDue();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(shared.stop, &one, sizeof one);
    watcher.join();
    if (!options.linkPath.empty()) {
        char target[256] = {};
        const ssize_t length = ::readlink(options.linkPath.c_str(), target, sizeof target - 1);
        if (length > 0 && line.path() == std::string(target, static_cast<std::size_t>(length)))
            ::unlink(options.linkPath.c_str());
    }
    return 0;
}
