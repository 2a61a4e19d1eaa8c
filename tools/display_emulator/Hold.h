// Holding a client of the display emulator back at each change of its line
// settings until the emulator has taken in everything before it.
//
// On a pseudo-terminal the bytes of a write wait in the master until the
// emulator reads them, while the speed the emulator reads is the one in
// force at that moment: a client that sets another speed in between would
// have its earlier bytes judged by the later speed. A client process that is
// held stops at every termios-setting ioctl (tcsetattr and the termios2
// forms) on a pseudo-terminal; the hold asks the emulator of that terminal
// to take in what has come so far and tells it the speed about to be set,
// and only then lets the ioctl go on. The emulator then knows, for every
// byte, the opening and the speed that wrote it.
//
// The hold is a seccomp filter that passes those ioctls to a supervisor (the
// kernel's user notification), so it needs nothing from the client's code.
// The supervisor and the emulator talk through datagrams on an abstract Unix
// socket named after the serial side's path; a terminal without an emulator
// (nothing bound there) is let go at once, as is every other ioctl.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

namespace LineHold {

// supervisor -> emulator: about to set these settings on your serial side.
struct Request {
    std::uint32_t sequence;
    std::uint32_t known;   // 0: the settings could not be read
    std::uint32_t cflag;   // c_cflag as the kernel takes it
    std::uint32_t ospeed;  // the termios2 output speed, 0 for plain termios
};

// emulator -> supervisor: taken in, go on.
struct Reply {
    std::uint32_t sequence;
};

// The emulator's address for the serial side at `path`.
inline socklen_t address(const std::string& path, sockaddr_un& out)
{
    static const char prefix[] = "vardeno-display-emulator:";
    out = sockaddr_un{};
    out.sun_family = AF_UNIX;
    const std::string name = prefix + path;
    const std::size_t length = std::min(name.size(), sizeof out.sun_path - 1);
    // sun_path[0] stays 0: an abstract name, gone with the socket.
    name.copy(out.sun_path + 1, length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// The speed in bit/s a request sets; 0 when unknown.
long requestedBaud(const Request& request);

// Holds every thread of this process and the processes it starts from now
// on, with a supervisor thread of its own. Once per process; later calls
// return the first one's result. False where the kernel refuses.
bool holdThisProcess();

// Runs `argv` held, supervised from this process, and returns its exit
// status (128 + signal when killed). -1 when it could not be started.
int runHeld(char* const argv[]);

} // namespace LineHold
