// A global operator new that can be told to fail: the allocation number
// `failAt` (counting from 1 after arming) throws std::bad_alloc. It
// replaces the allocator of the whole process, so the loaded library's
// allocations fail too.
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {
long countdown = 0; // 0: disarmed
}

void armAllocationFailure(long failAt)
{
    countdown = failAt;
}

bool disarmAllocationFailure()
{
    bool fired = countdown == 0;
    countdown = 0;
    return fired;
}

namespace {
void* allocate(std::size_t size)
{
    if (countdown > 0 && --countdown == 0)
        throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

__attribute__((visibility("default"))) void* operator new(std::size_t size)
{
    return allocate(size);
}

__attribute__((visibility("default"))) void* operator new[](std::size_t size)
{
    return allocate(size);
}

__attribute__((visibility("default"))) void operator delete(void* p) noexcept
{
    std::free(p);
}

__attribute__((visibility("default"))) void operator delete[](void* p) noexcept
{
    std::free(p);
}

__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

__attribute__((visibility("default"))) void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
