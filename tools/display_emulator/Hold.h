// Holding a client of the display emulator back at each change of its line
// settings until the emulator has taken in everything before it.
//
// On a pseudo-terminal the bytes of a write wait in the master until the
// emulator reads them, while the speed the emulator reads is the one in
// force at that moment: a client that sets another speed in between would
// have its earlier bytes judged by the later speed. A client process that is
// held stops at every termios-setting ioctl (tcsetattr and the termios2
// forms) on a terminal; the hold asks the emulator of that terminal to take
// in what has come so far and tells it the speed about to be set, and only
// then lets the ioctl go on. The emulator then knows, for every byte, the
// opening and the speed that wrote it. The emulator may also have the
// setting fail, or go on without its speed, as a serial adapter that does
// not take that speed would (see Reply).
//
// The hold is a seccomp filter that passes those ioctls to a supervisor (the
// kernel's user notification), so it needs nothing from the client's code.
// The supervisor and the emulator talk through datagrams on an abstract Unix
// socket named after the terminal's identity (see address); a terminal
// without an emulator (nothing bound there) is let go at once, as is every
// other ioctl.
//
// Where the kernel refuses the filter, or this build knows no seccomp
// architecture for the machine, nothing is held: holdThisProcess() says so,
// and runHeld() runs the command unheld, with a word on standard error and
// in its environment (heldVariable).
#pragma once

#include <cstdint>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>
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
    // An errno value: the setting fails with it and nothing is applied.
    std::int32_t error;
    // Not 0: the setting goes on, but with this speed (bit/s, the one in
    // force) in place of the one asked for; the call reports success.
    std::uint32_t keptBaud;
};

// The emulator's address for the terminal whose devpts instance is `device`
// (st_dev) and whose number is `terminal` (st_rdev). The path would not do:
// each devpts instance (a container's, say) has its own /dev/pts/0, while
// abstract names are shared by everything in one network namespace.
socklen_t address(dev_t device, dev_t terminal, sockaddr_un& out);

// The speed in bit/s a request sets; 0 when unknown.
long requestedBaud(const Request& request);

// Holds every thread of this process and every process it starts from now
// on, for as long as any of them lives: the supervisor is a process of its
// own, which ends once the last held process has. Once per process; later
// calls return the first one's result. False where nothing can be held.
bool holdThisProcess();

// Why holdThisProcess could hold nothing here; empty otherwise.
std::string refusal();

// Runs `argv` held, supervised from this process, and returns its exit
// status (128 + signal when killed); -1 when it could not be started. The
// processes it leaves behind are ended before this returns (SIGTERM, and
// SIGKILL for any still there a moment later): without their supervisor
// every setting of theirs would fail.
int runHeld(char* const argv[]);

// Set in the command's environment by runHeld: "held", or "not held: " and
// the reason.
constexpr const char* heldVariable = "DISPLAY_HOLD";

} // namespace LineHold
