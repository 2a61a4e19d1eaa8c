#include "Hold.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LineHold {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t nativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t nativeArch = AUDIT_ARCH_AARCH64;
#else
#error "the line hold knows no seccomp architecture for this machine"
#endif

// The ioctls that change a terminal's settings; the last three take termios2.
const std::uint32_t settingRequests[] = {TCSETS, TCSETSW, TCSETSF, TCSETS2, TCSETSW2, TCSETSF2};

bool takesTermios2(std::uint64_t request)
{
    const auto low = static_cast<std::uint32_t>(request);
    return low == TCSETS2 || low == TCSETSW2 || low == TCSETSF2;
}

// ioctl with one of the setting requests: to the supervisor; everything else
// goes on untouched. The request is compared in its low 32 bits, as the
// kernel takes it.
int installFilter(unsigned int flags)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArch, 1, 0),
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
    return listener;
}

// The settings a held ioctl is about to make, read from the caller's memory.
bool readSettings(pid_t pid, const seccomp_data& call, Request& request)
{
    const bool two = takesTermios2(call.args[1]);
    termios2 settings{};
    const std::size_t size = two ? sizeof(termios2) : sizeof(termios);
    iovec local{&settings, size};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(call.args[2])), size};
    if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(size))
        return false;
    request.cflag = settings.c_cflag;
    request.ospeed = two ? settings.c_ospeed : 0;
    return true;
}

// The serial side a descriptor of the caller refers to, if a terminal's.
std::string terminalOf(pid_t pid, std::uint64_t fd)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[256];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::string();
    const std::string path(target, static_cast<std::size_t>(length));
    return path.compare(0, 9, "/dev/pts/") == 0 ? path : std::string();
}

// Asks the emulator of `path`, if there is one, to take in what has come;
// waits for its word, or gives up after a while so that a stuck emulator
// cannot stop the client for good.
void askEmulator(int socket, const std::string& path, Request request)
{
    static std::uint32_t sequence = 0;
    request.sequence = ++sequence;
    sockaddr_un to{};
    const socklen_t length = address(path, to);
    // Not waiting for room either: an emulator that does not take its
    // requests cannot answer them.
    if (::sendto(socket, &request, sizeof request, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), length) < 0)
        return;  // no emulator there
    for (;;) {
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 2000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        Reply reply{};
        if (::recv(socket, &reply, sizeof reply, 0) == sizeof reply && reply.sequence == request.sequence)
            return;
    }
}

// Answers the held calls until the listener is gone (every held process
// has ended).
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
        std::fill(buffer.begin(), buffer.end(), 0);
        auto* call = reinterpret_cast<seccomp_notif*>(buffer.data());
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            break;
        }
        // Only the setting requests come here (the filter sends no other).
        const std::string path = terminalOf(static_cast<pid_t>(call->pid), call->data.args[0]);
        if (!path.empty()) {
            Request request{};
            request.known = readSettings(static_cast<pid_t>(call->pid), call->data, request) ? 1 : 0;
            // The caller may have gone and its number been given again.
            std::uint64_t id = call->id;
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0)
                continue;
            askEmulator(socket, path, request);
        }
        seccomp_notif_resp response{};
        response.id = call->id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);  // fails only for a caller that is gone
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

pid_t heldChild = -1;

void passOn(int signal)
{
    if (heldChild > 0)
        ::kill(heldChild, signal);
}

} // namespace

long requestedBaud(const Request& request)
{
    if (request.known == 0)
        return 0;
    const std::uint32_t code = request.cflag & CBAUD;
    if (code == BOTHER)
        return static_cast<long>(request.ospeed);
    static const long low[] = {0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400};
    static const long high[] = {0, 57600, 115200, 230400, 460800, 500000, 576000, 921600,
                                1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return (code & CBAUDEX) != 0 ? high[code & 0xF] : low[code & 0xF];
}

bool holdThisProcess()
{
    static std::once_flag once;
    static bool held = false;
    std::call_once(once, [] {
        // Every thread, the supervisor's too (it never sets a line).
        const int listener = installFilter(SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_TSYNC_ESRCH);
        if (listener < 0)
            return;
        std::thread(supervise, listener).detach();
        held = true;
    });
    return held;
}

int runHeld(char* const argv[])
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    heldChild = ::fork();
    if (heldChild < 0)
        return -1;
    if (heldChild == 0) {
        // Where the kernel refuses a hold the command still runs, unheld:
        // the emulator then judges its bytes as best it can.
        ::close(pair[0]);
        const int listener = installFilter(0);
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
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace LineHold
