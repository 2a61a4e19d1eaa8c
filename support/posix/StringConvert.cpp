#include "support/StringConvert.h"

#include <climits>
#include <cstdlib>

#include "support/DebugLogger.h"

namespace StringConvert {

namespace {

// A count from the C library taken as int: (size_t)-1 and anything too
// large for an int count as a failure.
bool positiveAsInt(size_t count)
{
    return count != static_cast<size_t>(-1) && count > 0 && count <= static_cast<size_t>(INT_MAX);
}

} // namespace

std::string UnicodeToAnsi(const std::wstring& text)
{
    DebugLoggerNameSpace::DebugLogger logger("UnicodeToAnsi");
    if (!positiveAsInt(text.size()))
        return std::string();
    size_t length = std::wcstombs(nullptr, text.c_str(), 0);
    if (!positiveAsInt(length))
        return std::string();
    std::string result(length, '\0');
    size_t written = std::wcstombs(&result[0], text.c_str(), length);
    if (!positiveAsInt(written))
        return std::string();
    result.resize(written);
    return result;
}

std::wstring AnsiToUnicode(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    size_t length = std::mbstowcs(nullptr, text.c_str(), 0);
    if (!positiveAsInt(length))
        return std::wstring();
    std::wstring result(length, L'\0');
    size_t written = std::mbstowcs(&result[0], text.c_str(), length);
    if (!positiveAsInt(written))
        return std::wstring();
    result.resize(written);
    return result;
}

} // namespace StringConvert
