// A POSIX thread running a plain function, and small process-wide thread
// numbers (1, 2, 3, ... in the order threads are first asked about).
// Linux build only.
#pragma once

#include "support/Mutex.h"

#include <pthread.h>

class Thread
{
public:
    // Starts a thread that runs function(argument). When the thread cannot
    // be created the object is simply not a thread: joinable() is false and
    // the function is never called. An exception leaving the function ends
    // the process; the function must return normally (no pthread_exit).
    Thread(void (*function)(void*), void* argument);

    // Ends the process with std::terminate() while the thread is joinable.
    // A detached Thread may be destroyed at any time: its thread no longer
    // refers to it.
    ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // True while a started, not detached thread has not yet returned from
    // its function.
    bool joinable() const;

    // Waits for the function to return; returns at once when there is
    // nothing to wait for.
    void join();

    // Lets the thread run on its own; joinable() becomes false.
    void detach();

    // The thread's number, or 0 when it is not joinable. Agrees with
    // ThisThread::getId() called on the thread itself.
    unsigned long getId() const;

    // Processors online as the system reports them, -1 when it cannot tell.
    static long HardwareConcurrency();

private:
    struct StartRecord;
    static void* WrapperFunction(void* record) noexcept;

    pthread_t handle;
    mutable Mutex mutex;
    bool notAThread; // under mutex
    // A created thread that nobody has joined or detached yet; its system
    // resources are still to be released. Used by the owning side only.
    bool needsReaping;
    // The running thread's record, until it is detached (the record's link
    // back to this object is then cut) or its function has returned.
    StartRecord* record;
};

class ThisThread
{
public:
    // The calling thread's number.
    static unsigned long getId();
};
