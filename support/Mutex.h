// A non-recursive lock: a thread must not lock a Mutex it already holds
// (the Windows form counts such a second lock instead of waiting for
// itself for ever).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

class Mutex
{
public:
    Mutex();
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
#if defined(_WIN32)
    CRITICAL_SECTION handle;
    bool locked;
    unsigned int depth; // locks taken by the holder, see lock()
#else
    pthread_mutex_t handle;
#endif
};
