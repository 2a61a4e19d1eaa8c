// Deadline and transfer-time arithmetic on fixed values.
#include "serial/posix/Timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Serial;

namespace {

// Each case splits a millisecond count into whole seconds plus the remainder in nanoseconds; the
// largest 32-bit count, 4294967295, gives 4294967 s and 295000000 ns.
TEST(SerialTiming, MillisecondsSplitIntoSecondsAndNanoseconds)
{
    const struct
    {
        unsigned int millis;
        time_t seconds;
        long nanos;
    } cases[] = {{0, 0, 0}, {999, 0, 999000000}, {1500, 1, 500000000}, {4294967295u, 4294967, 295000000}};
    for (const auto& c : cases) {
        const timespec t = timespec_from_ms(c.millis);
        EXPECT_EQ(t.tv_sec, c.seconds) << c.millis;
        EXPECT_EQ(t.tv_nsec, c.nanos) << c.millis;
    }
}

TEST(SerialTiming, ExpiryCarriesWholeSecondsOutOfTheNanoseconds)
{
    // Adding 2500 ms to 1000.9 s puts 0.9 + 0.5 s in the nanoseconds, so one second carries over,
    // giving 1003 s and 400000000 ns.
    const timespec now{1000, 900000000};
    timespec e = MillisecondTimer::expiryFrom(now, 2500);
    EXPECT_EQ(e.tv_sec, 1003);
    EXPECT_EQ(e.tv_nsec, 400000000);

    // The largest count adds 4294967 s and 0.295 s; 0.9 + 0.295 carries one more second and leaves
    // 195000000 ns, and millisUntil gives the full count back without cutting it to 32 bits.
    e = MillisecondTimer::expiryFrom(now, 4294967295u);
    EXPECT_EQ(e.tv_sec, 1000 + 4294967 + 1);
    EXPECT_EQ(e.tv_nsec, 195000000);
    EXPECT_EQ(MillisecondTimer::millisUntil(e, now), 4294967295LL);
}

// Remaining time is cut toward zero, not rounded: 0.9 ms left gives 0, 1.5 ms left gives 1, and
// 1.5 ms past gives -1 rather than -2.
TEST(SerialTiming, RemainingCountsOnlyWholeMillisecondsTowardZero)
{
    const timespec expiry{50, 100000};
    const struct
    {
        timespec now;
        int64_t millis;
    } cases[] = {
        {{49, 999200000}, 0},  // 0.9 ms left
        {{49, 998600000}, 1},  // 1.5 ms left
        {{50, 1600000}, -1},   // passed 1.5 ms ago
        {{48, 100000}, 2000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MillisecondTimer::millisUntil(expiry, c.now), c.millis) << c.now.tv_sec << "." << c.now.tv_nsec;
}

TEST(SerialTiming, LiveTimerCountsDownOnTheMonotonicClock)
{
    // A zero timer has nothing left; a 10 s timer read at once must fall in (9000, 10000] ms,
    // which leaves room for a slow machine.
    EXPECT_LE(MillisecondTimer(0).remaining(), 0);
    const int64_t left = MillisecondTimer(10000).remaining();
    EXPECT_LE(left, 10000);
    EXPECT_GT(left, 9000);
}

TEST(SerialTiming, TransferTimeoutSaturatesInsteadOfWrapping)
{
    constexpr uint32_t most = std::numeric_limits<uint32_t>::max();
    // Each total is constant + multiplier × count, e.g. 100 + 10 × 5 = 150; any sum or product
    // beyond 4294967295 ms is held at that value, even with the largest size_t as the count.
    const struct
    {
        uint32_t constant, multiplier;
        size_t count;
        uint32_t total;
    } cases[] = {
        {5, 0, 1, 5},
        {100, 10, 5, 150},
        {0, 1000000, 4294, 4294000000u},
        {0, 1000000, 4295, most}, // 4,295,000,000 ms would wrap to 32,704
        {most, 1, 1, most},
        {1, most, std::numeric_limits<size_t>::max(), most},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transferTimeoutMs(c.constant, c.multiplier, c.count), c.total)
            << c.constant << " + " << c.multiplier << " x " << c.count;
}

TEST(SerialTiming, ByteTimeCountsEveryBitOfTheFrame)
{
    // The expected times are the bit time cut to whole nanoseconds, times the bits of a frame
    // (start, data, parity, stop): at 9600 bit/s one bit is 104166 ns and 8N1 is 10 bits, so
    // 1041660; one and a half stop bits make 10.5 bits, so 1093743; 8E2 at 115200 is 12 × 8680. A
    // zero rate gives 0.
    const struct
    {
        unsigned long baudrate;
        ByteSize_t size;
        Parity_t parity;
        StopBits_t stop;
        uint64_t nanos;
    } cases[] = {
        {9600, eightBits, parityNone, stopBitsOne, 1041660},
        {9600, eightBits, parityNone, stopBitsOnePointFive, 1093743},
        {115200, eightBits, parityEven, stopBitsTwo, 104160},
        {115200, sevenBits, paritySpace, stopBitsOne, 86800},
        {300, fiveBits, parityNone, stopBitsOne, 23333331},
        {0, eightBits, parityNone, stopBitsOne, 0},
        // Counted as the device is set up: 8 data bits, one stop bit.
        {9600, ByteSize_t(9), parityNone, StopBits_t(7), 1041660},
        // Too long for 32 bits.
        {1, eightBits, parityEven, stopBitsTwo, 12000000000ULL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byteTimeNs(c.baudrate, c.size, c.parity, c.stop), c.nanos) << c.baudrate;
}

TEST(SerialTiming, CustomDivisorOnlyWhenOneExists)
{
    // The divisor is the base clock over the rate, truncated (1500000 / 400000 = 3.75 gives 3); 0
    // means none: a rate above the base, a base of zero or below, a zero rate, or a rate beyond
    // 2147483647.
    const struct
    {
        int base;
        unsigned long rate;
        int divisor;
    } cases[] = {
        {1500000, 500000, 3},
        {1500000, 400000, 3}, // truncates
        {115200, 115200, 1},
        {115200, 200000, 0},                 // faster than the base clock
        {0, 500000, 0},                      // device gave no base
        {-1500000, 500000, 0},
        {1500000, 2147483648UL, 0},          // beyond a signed 32-bit rate
        {1500000, 4294967295UL, 0},
        {1500000, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(customDivisor(c.base, c.rate), c.divisor) << c.base << " / " << c.rate;
}

} // namespace
