// An empty /dev of this process's own (a private mount namespace), for
// tests of the port list that must not see the machine's devices, and the
// namespace alone for tests that mount something else of their own. Linux,
// with the right to mount; false where that cannot be made.
#pragma once

#include <sched.h>
#include <sys/mount.h>

namespace TestSupport {

// A mount namespace of this process's own, whose mounts reach no one else.
inline bool privateMounts()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool privateDev()
{
    return privateMounts() && mount("none", "/dev", "tmpfs", 0, nullptr) == 0;
}

} // namespace TestSupport
