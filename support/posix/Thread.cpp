#include "support/Thread.h"

#include <exception>
#include <map>

#include <unistd.h>

struct Thread::StartRecord
{
    void (*function)(void*);
    void* argument;
    // The Thread to mark finished when the function returns; cut (null)
    // by detach(), after which the Thread may be gone at any moment.
    Thread* thread;
};

namespace
{

// Guards every StartRecord::thread link. It lives outside the Thread
// objects because a detached thread must be able to find out, without
// touching its Thread, that it no longer has one. Statically initialised
// and never destroyed, so a detached thread may still finish while the
// process's static objects are being destroyed.
pthread_mutex_t linkLock = PTHREAD_MUTEX_INITIALIZER;

struct Numbering
{
    Mutex mutex;
    std::map<unsigned long, unsigned long> numbers; // handle -> number, under mutex
    unsigned long next = 1;                          // under mutex
};

// Made on first use and deliberately never destroyed: a detached thread
// may end, and drop its number, while the process's static objects are
// already being destroyed.
Numbering& numbering()
{
    static Numbering* const instance = new Numbering;
    return *instance;
}

unsigned long keyOf(pthread_t handle)
{
    static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "a thread handle must fit the numbering key");
    return (unsigned long)handle;
}

// Call with the numbering mutex held.
unsigned long numberOf(Numbering& n, unsigned long key)
{
    auto found = n.numbers.find(key);
    if (found == n.numbers.end())
        found = n.numbers.emplace(key, n.next++).first;
    return found->second;
}

// The system hands a finished thread's handle to later threads; a number
// left behind would then be shared by two different threads. So a thread's
// entry goes when the thread ends.
void forgetNumber(unsigned long key)
{
    Numbering& n = numbering();
    n.mutex.lock();
    n.numbers.erase(key);
    n.mutex.unlock();
}

// Threads not started through Thread (the host's, main) drop their
// number when they exit; this object's destructor runs at that moment.
struct NumberRelease
{
    bool armed = false;
    ~NumberRelease()
    {
        if (armed)
            forgetNumber(keyOf(pthread_self()));
    }
};

thread_local NumberRelease numberRelease;

} // namespace

Thread::Thread(void (*function)(void*), void* argument)
    : handle(), notAThread(true), needsReaping(false), record(nullptr)
{
    // Allocated before the lock is taken: a failure here leaves nothing
    // to undo.
    StartRecord* start = new StartRecord{function, argument, this};

    // Held until the object is complete, so that a function that returns
    // at once cannot mark the thread finished before construction ends.
    mutex.lock();
    notAThread = false;
    if (pthread_create(&handle, nullptr, &Thread::WrapperFunction, start) == 0)
    {
        needsReaping = true;
        record = start;
    }
    else
    {
        handle = pthread_t();
        notAThread = true;
        delete start;
    }
    mutex.unlock();
}

void* Thread::WrapperFunction(void* argument) noexcept
{
    // noexcept: an exception leaving the function ends the process.
    StartRecord* start = static_cast<StartRecord*>(argument);
    start->function(start->argument);

    pthread_mutex_lock(&linkLock);
    if (Thread* thread = start->thread)
    {
        thread->mutex.lock();
        thread->notAThread = true;
        thread->record = nullptr;
        thread->mutex.unlock();
    }
    pthread_mutex_unlock(&linkLock);
    delete start;

    // After notAThread is set, so that Thread::getId() cannot put the
    // entry back.
    forgetNumber(keyOf(pthread_self()));
    return nullptr;
}

bool Thread::joinable() const
{
    mutex.lock();
    const bool result = !notAThread;
    mutex.unlock();
    return result;
}

void Thread::join()
{
    // A thread whose function has already returned is no longer joinable
    // but still holds its system resources; joining it takes no longer
    // than the few steps left after its function.
    if (!needsReaping)
        return;
    pthread_join(handle, nullptr);
    needsReaping = false;
}

void Thread::detach()
{
    pthread_mutex_lock(&linkLock);
    mutex.lock();
    if (!notAThread)
    {
        // The function is still running: its record is alive, and from
        // now on it must not reach back to this object.
        record->thread = nullptr;
        record = nullptr;
        notAThread = true;
    }
    mutex.unlock();
    pthread_mutex_unlock(&linkLock);

    if (needsReaping)
    {
        pthread_detach(handle);
        needsReaping = false;
    }
}

Thread::~Thread()
{
    if (joinable())
        std::terminate();
    // The function has returned; waiting for the thread's last steps
    // also ensures it no longer touches this object.
    if (needsReaping)
        pthread_join(handle, nullptr);
}

unsigned long Thread::getId() const
{
    Numbering& n = numbering();
    n.mutex.lock();
    // Tested under the numbering lock: a thread that finishes meanwhile
    // forgets its number only after this lookup.
    const unsigned long result = joinable() ? numberOf(n, keyOf(handle)) : 0;
    n.mutex.unlock();
    return result;
}

long Thread::HardwareConcurrency()
{
    return sysconf(_SC_NPROCESSORS_ONLN);
}

unsigned long ThisThread::getId()
{
    numberRelease.armed = true;
    Numbering& n = numbering();
    n.mutex.lock();
    const unsigned long result = numberOf(n, keyOf(pthread_self()));
    n.mutex.unlock();
    return result;
}
