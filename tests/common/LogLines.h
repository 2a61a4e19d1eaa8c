// Reading the debug log's lines: each begins with its level character and
// the time of day in brackets, " [HH:MM:SS]" in the "C" locale.
#pragma once

#include <cstddef>
#include <string>

namespace TestSupport {

// `count` decimal digits at `from`.
inline bool digitsAt(const std::string& text, std::size_t from, std::size_t count)
{
    if (from > text.size() || count > text.size() - from)
        return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// "HH:MM:SS" at `at`.
inline bool timeOfDayAt(const std::string& text, std::size_t at)
{
    return digitsAt(text, at, 2) && text.compare(at + 2, 1, ":") == 0 && digitsAt(text, at + 3, 2) &&
           text.compare(at + 5, 1, ":") == 0 && digitsAt(text, at + 6, 2);
}

} // namespace TestSupport
