// Reading UTF-8: the one rule for every place that takes bytes as UTF-8
// (the display's windows-1251 conversion, the Linux 8-bit form). Only
// well-formed sequences are characters: no overlong form, no surrogate
// half, nothing beyond U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Utf8 {

struct Character
{
    std::size_t length;  // bytes taken, at least 1
    bool wellFormed;
    uint32_t codePoint;  // when well-formed
};

// The character at `at`, of which at most `available` bytes (at least 1)
// may be read. A sequence that is not well-formed takes its lead byte and
// the continuation bytes after it, up to the length the lead byte
// announces, so that a caller that replaces it puts one mark in place of
// one broken character; a stray continuation byte or a byte that never
// starts a sequence takes 1. Bytes are read one by one and reading stops
// at the first that does not continue the sequence: a zero byte ends
// every sequence, and nothing after it is read.
Character decode(const unsigned char* at, std::size_t available);

} // namespace Utf8
