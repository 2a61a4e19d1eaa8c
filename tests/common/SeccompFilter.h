// A seccomp filter on the calling thread (and what it starts from then on)
// that gives one system call an action of the test's choosing and lets
// every other go: to stop a thread at its writes, or to make a system call
// fail as where the kernel lacks it. Linux.
#pragma once

#include <cstddef>
#include <cstdint>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

// seccomp()'s result: 0, or with SECCOMP_FILTER_FLAG_NEW_LISTENER in
// `flags` the listener; -1 with errno where the kernel refuses.
inline int filterSystemCall(long number, std::uint32_t action, unsigned int flags = 0)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // Without privileges a thread may filter itself once it promises to gain
    // none; the promise, like the filter, binds this thread only.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}

} // namespace TestSupport
