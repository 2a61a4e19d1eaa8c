#include "support/StringConvert.h"

#include <climits>
#include <cwchar>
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

std::string UnicodeToAnsiReplacing(const std::wstring& text)
{
    std::string result;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size() && text[i] != L'\0'; ++i) {
        wchar_t ch = text[i];
        // The host sends characters beyond U+FFFF as two surrogate halves.
        if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            ch = static_cast<wchar_t>(0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        }
        std::size_t n = std::wcrtomb(bytes, ch, &state);
        if (n == static_cast<std::size_t>(-1)) {
            result += '?';
            state = std::mbstate_t{};
        } else {
            result.append(bytes, n);
        }
    }
    return result;
}

} // namespace StringConvert
