// Deadlines and transfer-time arithmetic of the POSIX port. Kept apart from
// the port object so that the arithmetic can be checked on fixed values.
#pragma once

#include "serial/Serial.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// {millis / 1000 s, the rest in ns}; exact for every 32-bit value.
timespec timespec_from_ms(unsigned int millis);

namespace Serial {

// A deadline on CLOCK_MONOTONIC, so wall-clock changes do not move it.
class MillisecondTimer
{
public:
    explicit MillisecondTimer(unsigned int millis);

    // Whole milliseconds left, truncated toward zero: 0 once less than one
    // millisecond remains, negative after the expiry.
    int64_t remaining() const;

    static timespec timespec_now();

    // The arithmetic behind the constructor and remaining(), on given clock
    // readings.
    static timespec expiryFrom(const timespec& now, unsigned int millis);
    static int64_t millisUntil(const timespec& expiry, const timespec& now);

    timespec expiry;
};

// Total milliseconds allowed for a transfer of count bytes. Saturates at
// 0xFFFFFFFF instead of wrapping, so a huge request never gets a short
// deadline.
uint32_t transferTimeoutMs(uint32_t constant, uint32_t multiplier, size_t count);

// Time of one character on the wire in ns: start bit, data bits, parity bit,
// stop bits (1.5 counted as such), counted as the device is set up. 0 for a
// speed of 0.
uint64_t byteTimeNs(unsigned long baudrate, ByteSize_t byteSize, Parity_t parity, StopBits_t stopBits);

// Divisor for a speed outside the termios table: baud_base / rate, or 0 when
// no usable divisor exists (no base, a rate above the base or beyond a
// signed 32-bit value); 0 means "leave the device's serial record alone".
int customDivisor(int baudBase, unsigned long rate);

} // namespace Serial
