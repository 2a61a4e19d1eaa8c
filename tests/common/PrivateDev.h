// An empty /dev of this process's own (a private mount namespace), for
// tests of the port list that must not see the machine's devices. Linux,
// with the right to mount; false where that cannot be made.
#pragma once

#include <sched.h>
#include <sys/mount.h>

namespace TestSupport {

inline bool privateDev()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/dev", "tmpfs", 0, nullptr) == 0;
}

} // namespace TestSupport
