// Conversions between the host's UTF-16 text and the system ANSI code page.
#include "support/StringConvert.h"

#include <climits>

#include <windows.h>

#include "platform/windows/WideText.h"
#include "support/DebugLogger.h"

namespace StringConvert {

std::string UnicodeToAnsi(const std::wstring& text)
{
    DebugLoggerNameSpace::DebugLogger logger("StringConvert::UnicodeToAnsi");
    return WideText::toCodePage(CP_ACP, text);
}

std::wstring AnsiToUnicode(const std::string& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return std::wstring();
    const int bytes = static_cast<int>(text.size());
    int size = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring result(static_cast<size_t>(size), L'\0');
    int written = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, &result[0], size);
    if (written <= 0)
        return std::wstring();
    result.resize(static_cast<size_t>(written));
    return result;
}

// The ANSI conversion already puts the code page's default character in
// place of what the code page lacks.
std::string UnicodeToAnsiReplacing(const std::wstring& text)
{
    return WideText::toCodePage(CP_ACP, text);
}

// Without MB_ERR_INVALID_CHARS the conversion fails on no byte: what the
// code page does not define comes out as its default character.
std::wstring AnsiToUnicodeReplacing(const std::string& text)
{
    return AnsiToUnicode(text);
}

} // namespace StringConvert
