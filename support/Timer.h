// A stopwatch in seconds.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/time.h>
#endif

class Timer
{
public:
    void restart();
    double elapsed() const;

#if !defined(_WIN32)
    // The arithmetic of elapsed(), exposed so that it can be checked
    // against fixed clock readings.
    static double difference(const timeval& start, const timeval& now);
#endif

private:
#if defined(_WIN32)
    LARGE_INTEGER start{};
#else
    timeval start{};
#endif
};
