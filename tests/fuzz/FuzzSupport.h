// Helpers the fuzz targets share: a failed invariant, a pseudo-terminal
// whose far side the target reads itself, and the display emulator as a
// child that ends with the target.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "tests/common/Text.h"

namespace FuzzSupport {

// A broken invariant: say which and stop, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void check(bool condition, const std::string& what)
{
    if (!condition)
        fail(what);
}

using TestSupport::hex;

// A pseudo-terminal: the driver opens the serial side by its path, the
// target reads and writes the master. The target holds the serial side
// open too, so the master stays readable while the driver has it closed.
class Pty
{
public:
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr)
            fail("cannot make a pseudo-terminal");
        path = ::ptsname(master);
        held = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (held < 0)
            fail("cannot open " + path);
        termios settings{};
        if (::tcgetattr(held, &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(held, TCSANOW, &settings);
        }
    }
    ~Pty()
    {
        ::close(held);
        ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Everything the driver wrote: waits up to `firstMs` milliseconds for
    // the first byte, then reads until the line has been quiet for
    // `quietMs` milliseconds.
    std::string drain(int quietMs = 1, int firstMs = -2) const
    {
        std::string out;
        char buffer[4096];
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            int r = ::poll(&fd, 1, out.empty() && firstMs != -2 ? firstMs : quietMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return out;
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string path;
    int master = -1;
    int held = -1;
};

// Starts display_emulator with the arguments; returns the serial side's
// path. The child gets SIGTERM when the target ends, however it ends.
inline std::string startEmulator(const char* program, const char* const* arguments)
{
    int fds[2];
    if (::pipe(fds) != 0)
        fail("pipe");
    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDERR_FILENO);
        ::execv(program, const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    // Nobody reads the screens the emulator prints later: its writes to
    // the closed pipe fail quietly (it ignores SIGPIPE).
    ::close(fds[0]);
    if (line.empty())
        fail(std::string("display emulator did not start: ") + program);
    return line;
}

} // namespace FuzzSupport
