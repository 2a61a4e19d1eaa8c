/*
 * Converts millisecond counts into timespecs and monotonic deadlines, and computes transfer
 * timeouts, character wire times and custom baud divisors. A MillisecondTimer fixes its expiry
 * once, at construction, from a CLOCK_MONOTONIC reading, and remaining() compares it with a fresh
 * reading, so the timer must be made when the timed wait starts.
 */
#include "serial/posix/Timing.h"

#include <limits>

namespace {
constexpr int64_t nsPerSecond = 1000000000;
constexpr int64_t nsPerMilli = 1000000;
} // namespace

timespec timespec_from_ms(unsigned int millis)
{
    timespec result;
    result.tv_sec = static_cast<time_t>(millis / 1000u);
    // Example: 2500 ms gives tv_sec 2 and tv_nsec 500000000.
    result.tv_nsec = static_cast<long>(millis % 1000u) * nsPerMilli;
    return result;
}

namespace Serial {

MillisecondTimer::MillisecondTimer(unsigned int millis)
    : expiry(expiryFrom(timespec_now(), millis))
{
}

int64_t MillisecondTimer::remaining() const
{
    return millisUntil(expiry, timespec_now());
}

timespec MillisecondTimer::timespec_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec MillisecondTimer::expiryFrom(const timespec& now, unsigned int millis)
{
    // 64-bit nanoseconds hold now's part plus 4294967295 ms exactly.
    const int64_t nanos = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(millis) * nsPerMilli;
    timespec expiry;
    expiry.tv_sec = now.tv_sec + static_cast<time_t>(nanos / nsPerSecond);
    // Whole seconds carried out of nanos keep tv_nsec within 0..999999999: tv_nsec 900000000 plus
    // 200 ms gives one more second and 100000000 ns.
    expiry.tv_nsec = static_cast<long>(nanos % nsPerSecond);
    return expiry;
}

int64_t MillisecondTimer::millisUntil(const timespec& expiry, const timespec& now)
{
    // Both parts are subtracted as signed 64-bit values, so a negative nanosecond difference
    // simply borrows from the seconds term.
    const int64_t nanos = (static_cast<int64_t>(expiry.tv_sec) - static_cast<int64_t>(now.tv_sec)) * nsPerSecond +
                          (static_cast<int64_t>(expiry.tv_nsec) - static_cast<int64_t>(now.tv_nsec));
    return nanos / nsPerMilli; // truncates toward zero
}

uint32_t transferTimeoutMs(uint32_t constant, uint32_t multiplier, size_t count)
{
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    // Checking count against the quotient before multiplying keeps the product within 0xFFFFFFFF.
    if (multiplier != 0 && count > most / multiplier)
        return static_cast<uint32_t>(most);
    const uint64_t total = uint64_t{constant} + uint64_t{multiplier} * count;
    return static_cast<uint32_t>(total > most ? most : total);
}

uint64_t byteTimeNs(unsigned long baudrate, ByteSize_t byteSize, Parity_t parity, StopBits_t stopBits)
{
    if (baudrate == 0)
        return 0;
    // Example: 9600 baud gives a bit time of 104166 ns, truncated; with 8 data bits, no parity and
    // one stop bit the frame is 10 bits, 1041660 ns.
    const uint64_t bitTime = static_cast<uint64_t>(1e9 / static_cast<double>(baudrate));

    // Counted as the device is configured: an unknown size is 8 data bits,
    // an unknown stop-bit value one stop bit.
    double frameBits = 1.0;
    switch (byteSize) {
    case fiveBits:
    case sixBits:
    case sevenBits:
        frameBits += static_cast<double>(byteSize);
        break;
    default:
        frameBits += 8.0;
        break;
    }
    switch (parity) {
    case parityOdd:
    case parityEven:
    case parityMark:
    case paritySpace:
        frameBits += 1.0;
        break;
    default:
        break;
    }
    switch (stopBits) {
    case stopBitsTwo:
        frameBits += 2.0;
        break;
    case stopBitsOnePointFive:
        frameBits += 1.5;
        break;
    default:
        frameBits += 1.0;
        break;
    }
    // At most 10^9 ns x 12.5 bits: well inside 64 bits.
    return static_cast<uint64_t>(static_cast<double>(bitTime) * frameBits);
}

int customDivisor(int baudBase, unsigned long rate)
{
    if (baudBase <= 0 || rate == 0 || rate > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return 0;
    // Truncating division: base 115200 and rate 50000 give 2, that is 57600 baud.
    return baudBase / static_cast<int>(rate);
}

} // namespace Serial
