// The stopwatch on the performance counter: steady, whatever happens to the
// wall clock.
#include "support/Timer.h"

void Timer::restart()
{
    QueryPerformanceCounter(&start);
}

double Timer::elapsed() const
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (static_cast<double>(now.QuadPart) - static_cast<double>(start.QuadPart)) /
           static_cast<double>(frequency.QuadPart);
}
