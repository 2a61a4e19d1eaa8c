// The lock-guarded counter and the stopwatch arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "support/AtomicNumber.h"
#include "support/Timer.h"

// The first increment returns 1, so the counter starts at zero and increment returns the new
// value.
TEST(AtomicNumber, CountsFromOne)
{
    AtomicNumber<long> counter;
    EXPECT_EQ(counter.increment(), 1);
    EXPECT_EQ(counter.increment(), 2);
    EXPECT_EQ(counter.increment(), 3);
}

// 8 × 5000 = 40000 numbers are handed out. Sorted, they must be exactly 1..40000, so a lost update
// would show as a duplicate and a gap.
TEST(AtomicNumber, ConcurrentIncrementsHandOutEveryNumberOnce)
{
    AtomicNumber<long> counter;
    const int threads = 8, perThread = 5000;
    // Each thread appends only to its own vector, so `taken` needs no lock.
    std::vector<std::vector<long>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&counter, &taken, t] {
            for (int i = 0; i < perThread; ++i)
                taken[t].push_back(counter.increment());
        });
    }
    for (std::thread& w : workers)
        w.join();

    std::vector<long> all;
    for (const std::vector<long>& numbers : taken)
        all.insert(all.end(), numbers.begin(), numbers.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(threads * perThread));
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], static_cast<long>(i + 1)) << "numbers are 1.." << all.size() << ", each once";
}

TEST(Timer, DifferenceOfFixedReadings)
{
    struct Case
    {
        timeval start;
        timeval now;
        double seconds;
    };
    // Worked case: (12 − 10) + (400000 − 900000) / 1e6 = 2 − 0.5 = 1.5. The expected values are
    // exact in binary, so EXPECT_EQ on doubles holds.
    const Case cases[] = {
        {{10, 900000}, {12, 400000}, 1.5},       // a smaller microsecond field is made up by the seconds
        {{10, 400000}, {10, 400000}, 0.0},
        {{5, 0}, {5, 250000}, 0.25},
        {{100, 0}, {98, 500000}, -1.5},          // the clock set back: negative, returned as it is
        {{0, 0}, {4000000000, 0}, 4000000000.0},     // beyond 32-bit seconds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Timer::difference(c.start, c.now), c.seconds)
            << c.start.tv_sec << "." << c.start.tv_usec << " -> " << c.now.tv_sec << "." << c.now.tv_usec;
    }
}

TEST(Timer, ElapsedRightAfterRestartIsSmallAndMeasuresFromTheSameStart)
{
    Timer timer;
    timer.restart();
    const double first = timer.elapsed();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 5.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A 5 ms margin under the 20 ms sleep. Reaching first + 0.015 shows that elapsed keeps
    // counting from the restart and does not reset.
    EXPECT_GE(timer.elapsed(), first + 0.015);
}
