#include "support/Timer.h"

#include <cstdint>

void Timer::restart()
{
    gettimeofday(&start, nullptr);
}

double Timer::elapsed() const
{
    timeval now;
    gettimeofday(&now, nullptr);
    return difference(start, now);
}

double Timer::difference(const timeval& start, const timeval& now)
{
    // The fields are subtracted separately: a smaller microsecond field is
    // made up by the seconds (10.9 s to 12.4 s gives -0.5 + 2).
    const int64_t micros = static_cast<int64_t>(now.tv_usec) - static_cast<int64_t>(start.tv_usec);
    const int64_t seconds = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(start.tv_sec);
    return static_cast<double>(micros) / 1000000.0 + static_cast<double>(seconds);
}
