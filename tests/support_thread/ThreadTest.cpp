#include "support/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <pthread.h>

namespace
{

using namespace std::chrono_literals;

// A one-shot signal between threads.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m);
        isOpen = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return isOpen; });
    }
    bool waitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, timeout, [this] { return isOpen; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool isOpen = false;
};

void returnAtOnce(void*) {}

// Opens its gate when the thread that set it ends: after everything its
// start routine did, Thread's own steps after the function included.
struct AtThreadEnd
{
    Gate* gate = nullptr;
    ~AtThreadEnd()
    {
        if (gate != nullptr)
            gate->open();
    }
};
thread_local AtThreadEnd atThreadEnd;

void waitAtGate(void* gate)
{
    static_cast<Gate*>(gate)->wait();
}

// A thread function that reports its own number and then waits. `ended`
// opens once the thread has ended.
struct Probe
{
    Gate started;
    Gate release;
    Gate ended;
    unsigned long inside = 0;

    static void run(void* self)
    {
        auto* probe = static_cast<Probe*>(self);
        atThreadEnd.gate = &probe->ended;
        probe->inside = ThisThread::getId();
        probe->started.open();
        probe->release.wait();
    }
};

// "The function has returned" is what joinable() turning false tells.
bool waitUntilNotJoinable(const Thread& thread)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (!thread.joinable())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Makes pthread_create fail for as long as it lives, by asking for a
// default stack no system can map.
class ThreadCreationFails
{
public:
    ThreadCreationFails()
    {
        pthread_getattr_default_np(&saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t(1) << 60);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadCreationFails()
    {
        pthread_setattr_default_np(&saved);
        pthread_attr_destroy(&saved);
    }

private:
    pthread_attr_t saved;
};

void useFreshProcesses()
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

// Run in a process of its own, where nobody has asked for a number yet.
// Returns 0 or the number of the first failed check.
int numberingInAFreshProcess()
{
    int check = 0;
    auto fails = [&check](bool ok) {
        ++check;
        if (!ok)
            std::fprintf(stderr, "check %d failed\n", check);
        return !ok;
    };

    if (fails(ThisThread::getId() == 1) || fails(ThisThread::getId() == 1))
        return check;

    // Asked from outside first, then from inside.
    Gate gate;
    Thread second(waitAtGate, &gate);
    if (fails(second.getId() == 2) || fails(second.getId() == 2))
        return check;
    gate.open();
    second.join();

    // Asked from inside first, then from outside.
    Probe probe;
    Thread third(Probe::run, &probe);
    probe.started.wait();
    const unsigned long outside = third.getId();
    probe.release.open();
    third.join();
    if (fails(probe.inside == 3) || fails(outside == 3))
        return check;

    // The system hands the ended threads' handles out again; a new thread
    // still gets the next number.
    Probe fourthProbe;
    Thread fourth(Probe::run, &fourthProbe);
    fourthProbe.started.wait();
    const unsigned long fourthOutside = fourth.getId();
    fourthProbe.release.open();
    fourth.join();
    if (fails(fourthProbe.inside == 4) || fails(fourthOutside == 4))
        return check;

    if (fails(ThisThread::getId() == 1))
        return check;
    return 0;
}

TEST(ThreadNumbers, StartAtOneAndFollowTheOrderOfFirstAsking)
{
    useFreshProcesses();
    EXPECT_EXIT(std::exit(numberingInAFreshProcess()), testing::ExitedWithCode(0), "");
}

TEST(ThreadNumbers, SameThreadSameNumberOtherThreadOtherNumber)
{
    const unsigned long mine = ThisThread::getId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(ThisThread::getId(), mine);

    unsigned long other = 0;
    std::thread([&other] { other = ThisThread::getId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(ThreadNumbers, InsideAndOutsideAgreeAndLiveThreadsDiffer)
{
    Probe first, second;
    Thread a(Probe::run, &first);
    Thread b(Probe::run, &second);
    first.started.wait();
    second.started.wait();

    const unsigned long outsideA = a.getId();
    const unsigned long outsideB = b.getId();
    EXPECT_EQ(outsideA, first.inside);
    EXPECT_EQ(outsideB, second.inside);
    EXPECT_NE(outsideA, outsideB);
    EXPECT_NE(outsideA, ThisThread::getId());
    EXPECT_NE(outsideA, 0u);

    first.release.open();
    second.release.open();
    a.join();
    b.join();
}

// Thread handles are reused by the system as soon as a thread has been
// joined; a number must not pass from an ended thread to a new one, neither
// for threads numbered from inside nor for threads numbered from outside.
TEST(ThreadNumbers, ThreadsThatCameAndWentNeverShareANumber)
{
    struct Case
    {
        const char* how;
        std::function<unsigned long(pthread_t&)> startNumberAndEnd;
    };
    const Case cases[] = {
        {"other threads asking for themselves",
         [](pthread_t& handle) {
             unsigned long number = 0;
             std::thread([&] {
                 handle = pthread_self();
                 number = ThisThread::getId();
             }).join();
             return number;
         }},
        {"Threads asked about from outside",
         [](pthread_t& handle) {
             Gate gate;
             struct Arg
             {
                 Gate* gate;
                 pthread_t* handle;
             } arg{&gate, &handle};
             Thread thread(
                 [](void* p) {
                     auto* a = static_cast<Arg*>(p);
                     *a->handle = pthread_self();
                     a->gate->wait();
                 },
                 &arg);
             const unsigned long number = thread.getId();
             gate.open();
             thread.join();
             return number;
         }},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        std::set<unsigned long> numbers;
        std::set<unsigned long> handles;
        const int rounds = 20;
        for (int i = 0; i < rounds; ++i)
        {
            pthread_t handle{};
            const unsigned long number = c.startNumberAndEnd(handle);
            EXPECT_NE(number, 0u);
            numbers.insert(number);
            handles.insert((unsigned long)handle);
        }
        EXPECT_EQ(numbers.size(), size_t(rounds));
        // Without reuse the case would prove nothing.
        EXPECT_LT(handles.size(), size_t(rounds)) << "the system reused no thread handle";
    }
}

TEST(ThreadStates, RunningThreadIsJoinableAndJoinWaitsForItsFunction)
{
    struct Slow
    {
        bool finished = false;
        static void run(void* self)
        {
            std::this_thread::sleep_for(50ms);
            static_cast<Slow*>(self)->finished = true;
        }
    } slow;

    Thread thread(Slow::run, &slow);
    EXPECT_TRUE(thread.joinable());
    EXPECT_NE(thread.getId(), 0u);
    thread.join();
    EXPECT_TRUE(slow.finished);
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(thread.getId(), 0u);
}

// Every way of ending up without a running, joinable thread: nothing to
// wait for, no number, and the object may be destroyed without more ado.
TEST(ThreadStates, NotJoinableStatesHaveNoNumberAndNeedNoJoin)
{
    using SetsCalled = void (*)(void*);
    static const SetsCalled setCalled = [](void* called) { *static_cast<bool*>(called) = true; };

    struct Case
    {
        const char* state;
        std::function<std::unique_ptr<Thread>(Probe&, bool& called)> make;
        bool createFails;
    };
    const Case cases[] = {
        {"function returned",
         [](Probe&, bool& called) {
             auto thread = std::make_unique<Thread>(setCalled, &called);
             EXPECT_TRUE(waitUntilNotJoinable(*thread));
             return thread;
         },
         false},
        {"joined",
         [](Probe&, bool& called) {
             auto thread = std::make_unique<Thread>(setCalled, &called);
             thread->join();
             return thread;
         },
         false},
        {"detached while running",
         [](Probe& probe, bool&) {
             auto thread = std::make_unique<Thread>(Probe::run, &probe);
             probe.started.wait();
             thread->detach();
             return thread;
         },
         false},
        {"detached after its function returned",
         [](Probe&, bool& called) {
             auto thread = std::make_unique<Thread>(setCalled, &called);
             EXPECT_TRUE(waitUntilNotJoinable(*thread));
             thread->detach();
             return thread;
         },
         false},
        {"creation failed",
         [](Probe&, bool& called) {
             ThreadCreationFails noThreads;
             return std::make_unique<Thread>(setCalled, &called);
         },
         true},
    };

    Probe detached; // outlives the loop: the detached thread still uses it
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        bool called = false;
        std::unique_ptr<Thread> thread = c.make(detached, called);

        EXPECT_FALSE(thread->joinable());
        EXPECT_EQ(thread->getId(), 0u);
        const auto before = std::chrono::steady_clock::now();
        thread->join();
        thread->detach();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_FALSE(thread->joinable());
        thread.reset();

        if (c.createFails)
        {
            EXPECT_FALSE(called) << "no thread, so the function must not run";
        }
    }
    detached.release.open();
    EXPECT_TRUE(detached.ended.waitFor(10s));
}

TEST(ThreadStates, CreationFailureIsReal)
{
    // The premise of the "creation failed" case above.
    ThreadCreationFails noThreads;
    pthread_t handle;
    EXPECT_NE(pthread_create(&handle, nullptr, [](void*) -> void* { return nullptr; }, nullptr), 0);
}

// A detached thread runs on after its object is gone and never reaches
// back into the freed object (the sanitizers see any such access).
TEST(ThreadStates, DetachedThreadOutlivesItsDestroyedObject)
{
    Probe probe;
    auto thread = std::make_unique<Thread>(Probe::run, &probe);
    probe.started.wait();
    thread->detach();
    thread.reset();

    probe.release.open();
    // Its steps after the function are the ones that must not touch the
    // object: they are over once the thread has ended.
    EXPECT_TRUE(probe.ended.waitFor(10s));
}

// Threads whose function returns before the constructor has finished:
// every one must end up not joinable, numbered consistently, and without a
// data race between constructor, thread and observer.
TEST(ThreadStates, FunctionsThatReturnAtOnceEndConsistently)
{
    std::set<unsigned long> numbers;
    for (int i = 0; i < 300; ++i)
    {
        Thread thread(returnAtOnce, nullptr);
        const unsigned long number = thread.getId(); // 0 when already finished
        if (number != 0)
        {
            EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " given twice";
        }
        if (i % 2 == 0)
            thread.join();
        else
            ASSERT_TRUE(waitUntilNotJoinable(thread));
        EXPECT_FALSE(thread.joinable());
        EXPECT_EQ(thread.getId(), 0u);
    }
}

TEST(ThreadDeath, DestroyingAJoinableThreadTerminates)
{
    useFreshProcesses();
    EXPECT_DEATH(
        {
            Gate never;
            Thread thread(waitAtGate, &never);
        },
        "");
}

TEST(ThreadDeath, AnExceptionLeavingTheFunctionTerminates)
{
    useFreshProcesses();
    EXPECT_DEATH(
        {
            Thread thread([](void*) { throw std::runtime_error("escaped"); }, nullptr);
            thread.join();
        },
        "");
}

TEST(ThreadHardwareConcurrency, ReportsAtLeastOneProcessor)
{
    EXPECT_GE(Thread::HardwareConcurrency(), 1);
}

} // namespace
