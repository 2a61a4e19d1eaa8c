#include "support/StringConvert.h"

#include <climits>
#include <cstdint>

#include "support/DebugLogger.h"
#include "support/Utf8.h"

// The 8-bit form is UTF-8 whatever the process locale: the host may run
// under "C", under a locale of another charset, or with a locale variable
// that names no installed locale (glibc then keeps "C"), and the text must
// still reach the display and the host unchanged. The host's wide text is
// UTF-16 held in wchar_t units: characters beyond U+FFFF come and go as two
// surrogate halves.

namespace StringConvert {

namespace {

// A count taken as int: anything too large for an int counts as a failure.
bool positiveAsInt(size_t count)
{
    return count > 0 && count <= static_cast<size_t>(INT_MAX);
}

bool isHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}

bool isLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit < 0xE000;
}

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-8 of the wide text. A character that has no UTF-8 form (a lone
// surrogate half, a value beyond U+10FFFF) becomes "?" when `replace` is
// set and fails the whole conversion otherwise.
bool toUtf8(const std::wstring& text, bool replace, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        if (isHighSurrogate(cp) && i + 1 < text.size() && isLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (isHighSurrogate(cp) || isLowSurrogate(cp) || cp > 0x10FFFF) {
            if (!replace)
                return false;
            cp = '?';
        }
        appendUtf8(out, cp);
    }
    return true;
}

void appendWide(std::wstring& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<wchar_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    }
}

} // namespace

std::string UnicodeToAnsi(const std::wstring& text)
{
    DebugLoggerNameSpace::DebugLogger logger("UnicodeToAnsi");
    std::string result;
    if (!positiveAsInt(text.size()) || !toUtf8(text, false, result) || !positiveAsInt(result.size()))
        return std::string();
    return result;
}

// `replace`: a byte that starts no character becomes "?" instead of
// failing the whole text.
std::wstring fromUtf8(const std::string& text, bool replace)
{
    std::wstring result;
    if (!positiveAsInt(text.size()))
        return result;
    result.reserve(text.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        const Utf8::Character c = Utf8::decode(bytes + at, text.size() - at);
        if (c.wellFormed) {
            appendWide(result, c.codePoint);
            at += c.length;
        } else {
            if (!replace)
                return std::wstring();
            result += L'?';
            ++at;
        }
    }
    return result;
}

std::wstring AnsiToUnicode(const std::string& text)
{
    return fromUtf8(text, false);
}

std::string UnicodeToUtf8(const std::wstring& text)
{
    std::string result;
    toUtf8(text, true, result);
    return result;
}

std::string UnicodeToAnsiReplacing(const std::wstring& text)
{
    return UnicodeToUtf8(text);
}

std::wstring AnsiToUnicodeReplacing(const std::string& text)
{
    return fromUtf8(text, true);
}

} // namespace StringConvert
