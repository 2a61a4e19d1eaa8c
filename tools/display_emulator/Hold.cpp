#include "Hold.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

// The architectures whose system-call numbers and terminal requests the
// filter knows; on any other the hold is not available (see installFilter).
#if defined(__x86_64__)
#define LINE_HOLD_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define LINE_HOLD_ARCH AUDIT_ARCH_AARCH64
#endif

namespace LineHold {

namespace {

#if defined(LINE_HOLD_ARCH)

// The ioctls that change a terminal's settings; the last three take termios2.
const std::uint32_t settingRequests[] = {TCSETS, TCSETSW, TCSETSF, TCSETS2, TCSETSW2, TCSETSF2};

bool takesTermios2(std::uint64_t request)
{
    const auto low = static_cast<std::uint32_t>(request);
    return low == TCSETS2 || low == TCSETSW2 || low == TCSETSF2;
}

// The speeds of the codes in CBAUD: without CBAUDEX, then with it.
const long lowSpeeds[] = {0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400};
const long highSpeeds[] = {0, 57600, 115200, 230400, 460800, 500000, 576000, 921600,
                           1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// The code in CBAUD for `baud`; false when it has none.
bool speedCode(long baud, std::uint32_t& code)
{
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (lowSpeeds[i] == baud) {
            code = i;
            return true;
        }
        if (i > 0 && highSpeeds[i] == baud) {
            code = CBAUDEX | i;
            return true;
        }
    }
    return false;
}

// ioctl with one of the setting requests: to the supervisor; everything else
// goes on untouched. The request is compared in its low 32 bits, as the
// kernel takes it.
int installFilter(unsigned int flags, std::string& why)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LINE_HOLD_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
    };
    const auto count = static_cast<std::uint8_t>(sizeof settingRequests / sizeof settingRequests[0]);
    for (std::uint8_t i = 0; i < count; ++i)
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, settingRequests[i], static_cast<std::uint8_t>(count - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    flags |= SECCOMP_FILTER_FLAG_NEW_LISTENER;
    int listener = static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter));
    if (listener < 0 && errno == EACCES) {
        // Without the right to filter, a process may filter itself once it
        // promises not to gain privileges.
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        listener = static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter));
    }
    if (listener < 0)
        why = std::string("the kernel refuses a seccomp user-notification filter: ") + std::strerror(errno);
    return listener;
}

// Where the held ioctl's settings are, and how big they are.
iovec settingsOf(const seccomp_data& call)
{
    const std::size_t size = takesTermios2(call.args[1]) ? sizeof(termios2) : sizeof(termios);
    return iovec{reinterpret_cast<void*>(static_cast<std::uintptr_t>(call.args[2])), size};
}

// The settings a held ioctl is about to make, read from the caller's memory
// (plain termios is the start of termios2).
bool readSettings(pid_t pid, const seccomp_data& call, termios2& settings)
{
    iovec remote = settingsOf(call);
    iovec local{&settings, remote.iov_len};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(remote.iov_len);
}

// Puts `baud` in place of the speed the held ioctl asks for.
void keepSpeed(pid_t pid, const seccomp_data& call, termios2 settings, long baud)
{
    std::uint32_t code = 0;
    if (!speedCode(baud, code))
        return;
    // The input speed follows the output speed (CIBAUD 0).
    settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CBAUD | CIBAUD)) | code;
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    iovec remote = settingsOf(call);
    iovec local{&settings, remote.iov_len};
    ::process_vm_writev(pid, &local, 1, &remote, 1, 0);
}

// The identity of the terminal a descriptor of the caller refers to (the
// file itself, through the caller's descriptor: in whatever mount namespace
// the caller is); false when it is no character device.
bool terminalOf(pid_t pid, std::uint64_t fd, struct stat& terminal)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    return ::stat(link.c_str(), &terminal) == 0 && S_ISCHR(terminal.st_mode);
}

// Asks the emulator of the terminal, if there is one, to take in what has
// come, and returns its word; gives up after a while so that a stuck
// emulator cannot stop the client for good (the setting then goes on).
Reply askEmulator(int socket, const struct stat& terminal, Request request)
{
    static std::uint32_t sequence = 0;
    request.sequence = ++sequence;
    Reply goOn{request.sequence, 0, 0};
    sockaddr_un to{};
    const socklen_t length = address(terminal.st_dev, terminal.st_rdev, to);
    // Not waiting for room either: an emulator that does not take its
    // requests cannot answer them.
    if (::sendto(socket, &request, sizeof request, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), length) < 0)
        return goOn;  // no emulator there
    for (;;) {
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 2000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return goOn;
        Reply reply{};
        if (::recv(socket, &reply, sizeof reply, 0) == sizeof reply && reply.sequence == request.sequence)
            return reply;
    }
}

#else

int installFilter(unsigned int, std::string& why)
{
    why = "this build knows no seccomp architecture for this machine";
    errno = ENOSYS;
    return -1;
}

#endif

// One held call: the emulator of its terminal is asked, and the call goes
// on, fails or goes on with the speed kept, as it says.
void answer(int listener, int socket, const seccomp_notif& call)
{
    seccomp_notif_resp response{};
    response.id = call.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
#if defined(LINE_HOLD_ARCH)
    // Only the setting requests come here (the filter sends no other).
    const auto pid = static_cast<pid_t>(call.pid);
    struct stat terminal {};
    if (terminalOf(pid, call.data.args[0], terminal)) {
        termios2 settings{};
        const bool known = readSettings(pid, call.data, settings);
        Request request{};
        request.known = known ? 1 : 0;
        request.cflag = settings.c_cflag;
        request.ospeed = takesTermios2(call.data.args[1]) ? settings.c_ospeed : 0;
        // The caller may have gone and its number been given again.
        std::uint64_t id = call.id;
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0)
            return;
        const Reply reply = askEmulator(socket, terminal, request);
        if (reply.error > 0) {
            response.flags = 0;
            response.error = -reply.error;
        } else if (reply.keptBaud != 0 && known) {
            keepSpeed(pid, call.data, settings, static_cast<long>(reply.keptBaud));
        }
    }
#else
    (void)socket;
#endif
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);  // fails only for a caller that is gone
}

// Answers the held calls until no held process is left (the kernel then
// reports the listener hung up).
void supervise(int listener)
{
    seccomp_notif_sizes sizes{};
    if (::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        sizes.seccomp_notif = sizeof(seccomp_notif);
    std::vector<unsigned char> buffer(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sa_family_t family = AF_UNIX;
    // An automatic abstract name, so that the emulator can answer.
    ::bind(socket, reinterpret_cast<sockaddr*>(&family), sizeof family);
    for (;;) {
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((wait.revents & POLLIN) == 0) {
            if (wait.revents & (POLLHUP | POLLERR | POLLNVAL))
                break;
            continue;
        }
        std::fill(buffer.begin(), buffer.end(), 0);
        auto* call = reinterpret_cast<seccomp_notif*>(buffer.data());
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            break;
        }
        answer(listener, socket, *call);
    }
    ::close(socket);
    ::close(listener);
}

// One byte, with room for one descriptor beside it.
struct DescriptorMessage {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    DescriptorMessage()
    {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// The descriptor, or for a negative one the byte alone ("no hold").
bool sendDescriptor(int socket, int fd)
{
    DescriptorMessage message;
    if (fd >= 0) {
        cmsghdr* header = CMSG_FIRSTHDR(&message.header);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    } else {
        message.header.msg_control = nullptr;
        message.header.msg_controllen = 0;
    }
    return ::sendmsg(socket, &message.header, 0) == 1;
}

int receiveDescriptor(int socket)
{
    DescriptorMessage message;
    if (::recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// The supervisor of a held process lives apart from it: in a session of
// its own, so that a terminal's signals to the held processes do not end it
// before them, and holding none of their descriptors, so that nobody
// waiting for the end of a pipe waits for it.
void leaveTheHeldProcess(int keep)
{
    ::setsid();
    const int nothing = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(nothing, fd);
    std::vector<int> open;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds))
            if (entry->d_name[0] != '.')
                open.push_back(std::atoi(entry->d_name));
        ::closedir(fds);
    }
    for (int fd : open)
        if (fd > 2 && fd != keep)
            ::close(fd);
}

std::string refusalText;
pid_t supervisorPid = -1;

// Where the ptrace rules let only ancestors read a process (Yama), the
// supervisor, no ancestor of the held processes, may read their settings.
void allowTheSupervisor()
{
    ::prctl(PR_SET_PTRACER, supervisorPid, 0, 0, 0);
}

bool startHold()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        refusalText = std::string("no socket for the supervisor: ") + std::strerror(errno);
        return false;
    }
    // The supervisor is a grandchild, so that it is no child of the held
    // process: nobody there waits for it, and it ends by itself.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        leaveTheHeldProcess(pair[1]);
        const pid_t self = ::getpid();
        ::send(pair[1], &self, sizeof self, 0);
        const int listener = receiveDescriptor(pair[1]);
        ::close(pair[1]);
        if (listener >= 0)
            supervise(listener);
        _exit(0);
    }
    ::close(pair[1]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (child < 0 || ::recv(pair[0], &supervisorPid, sizeof supervisorPid, 0) != sizeof supervisorPid) {
        ::close(pair[0]);
        refusalText = "the supervisor could not be started";
        return false;
    }
    allowTheSupervisor();
    ::pthread_atfork(nullptr, nullptr, allowTheSupervisor);
    // Every thread; the supervisor is not among them.
    const int listener = installFilter(SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_TSYNC_ESRCH, refusalText);
    sendDescriptor(pair[0], listener);  // without one the supervisor ends
    if (listener >= 0)
        ::close(listener);
    ::close(pair[0]);
    return listener >= 0;
}

// Every process below this one, found through /proc.
std::vector<pid_t> descendants()
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0')
                continue;
            char stat[512] = {};
            const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const ssize_t n = ::read(fd, stat, sizeof stat - 1);
            ::close(fd);
            // "pid (name) state ppid ...": the name may hold anything.
            const char* close = n > 0 ? std::strrchr(stat, ')') : nullptr;
            int parent = 0;
            if (close != nullptr && std::sscanf(close + 1, " %*c %d", &parent) == 1)
                children.emplace(parent, static_cast<pid_t>(pid));
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next = {::getpid()};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

// What the command left behind (a daemon, a child it did not wait for)
// ends with it: nothing would answer its settings once this process has
// gone. Orphans come to this process (a subreaper) and are reaped here.
void endTheRest()
{
    using Clock = std::chrono::steady_clock;
    const auto killFrom = Clock::now() + std::chrono::seconds(2);
    std::set<pid_t> asked, killed;
    for (;;) {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD)
            return;
        const bool late = Clock::now() >= killFrom;
        for (pid_t pid : descendants()) {
            if ((late ? killed : asked).insert(pid).second)
                ::kill(pid, late ? SIGKILL : SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

pid_t heldChild = -1;

void passOn(int signal)
{
    if (heldChild > 0)
        ::kill(heldChild, signal);
}

} // namespace

socklen_t address(dev_t device, dev_t terminal, sockaddr_un& out)
{
    char name[sizeof out.sun_path];
    const int length = std::snprintf(name, sizeof name, "vardeno-display-emulator:%llx:%llx",
                                     static_cast<unsigned long long>(device),
                                     static_cast<unsigned long long>(terminal));
    out = sockaddr_un{};
    out.sun_family = AF_UNIX;
    // sun_path[0] stays 0: an abstract name, gone with the socket.
    std::memcpy(out.sun_path + 1, name, static_cast<std::size_t>(length));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
}

long requestedBaud(const Request& request)
{
#if defined(LINE_HOLD_ARCH)
    if (request.known == 0)
        return 0;
    const std::uint32_t code = request.cflag & CBAUD;
    if (code == BOTHER)
        return static_cast<long>(request.ospeed);
    return (code & CBAUDEX) != 0 ? highSpeeds[code & 0xF] : lowSpeeds[code & 0xF];
#else
    (void)request;
    return 0;  // nothing is held here
#endif
}

bool holdThisProcess()
{
    static std::once_flag once;
    static bool held = false;
    std::call_once(once, [] { held = startHold(); });
    return held;
}

std::string refusal()
{
    return refusalText;
}

int runHeld(char* const argv[])
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    heldChild = ::fork();
    if (heldChild < 0)
        return -1;
    if (heldChild == 0) {
        // Where nothing can be held the command still runs, unheld: the
        // emulator then judges its bytes as best it can.
        ::close(pair[0]);
        std::string why;
        const int listener = installFilter(0, why);
        if (listener < 0) {
            std::fprintf(stderr, "display_hold: not held (%s); %s runs unheld\n", why.c_str(), argv[0]);
            ::setenv(heldVariable, ("not held: " + why).c_str(), 1);
        } else {
            ::setenv(heldVariable, "held", 1);
        }
        sendDescriptor(pair[1], listener);
        if (listener >= 0)
            ::close(listener);
        ::close(pair[1]);
        ::execvp(argv[0], argv);
        _exit(127);
    }
    ::close(pair[1]);
    const int listener = receiveDescriptor(pair[0]);
    ::close(pair[0]);
    struct sigaction action {};
    action.sa_handler = passOn;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    if (listener >= 0)
        std::thread(supervise, listener).detach();
    int status = 0;
    while (::waitpid(heldChild, &status, 0) < 0 && errno == EINTR) {
    }
    endTheRest();
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace LineHold
