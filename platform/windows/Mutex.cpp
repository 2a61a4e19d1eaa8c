// The lock on a critical section. A critical section lets the thread that
// holds it enter again; the system never locks a Mutex it holds, but should
// a holder do so, the second lock is counted and needs its own unlock
// rather than waiting for a release that only the waiting thread itself
// could make.
#include "support/Mutex.h"

Mutex::Mutex() : locked(false), depth(0)
{
    InitializeCriticalSection(&handle);
}

Mutex::~Mutex()
{
    DeleteCriticalSection(&handle);
}

void Mutex::lock()
{
    EnterCriticalSection(&handle);
    // The critical section counts a holder's second entry itself; `depth`
    // keeps `locked` set until the last of them is released.
    ++depth;
    locked = true;
}

void Mutex::unlock()
{
    if (--depth == 0)
        locked = false;
    LeaveCriticalSection(&handle);
}
