// A number guarded by its own lock.
#pragma once

#include "support/Mutex.h"

template <typename T>
class AtomicNumber
{
public:
    AtomicNumber() : value(0) {}

    AtomicNumber(const AtomicNumber&) = delete;
    AtomicNumber& operator=(const AtomicNumber&) = delete;

    // Returns the new value, read before the lock is released, so two
    // increments never hand out the same number.
    T increment()
    {
        mutex.lock();
        T result = ++value;
        mutex.unlock();
        return result;
    }

private:
    Mutex mutex;
    T value;
};
