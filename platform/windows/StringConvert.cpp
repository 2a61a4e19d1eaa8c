// Conversions between the host's UTF-16 text and the system ANSI code page,
// and the host's text as UTF-8 for the display.
#include "support/StringConvert.h"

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
    return WideText::fromCodePage(CP_ACP, text);
}

// Without WC_ERR_INVALID_CHARS a lone surrogate half becomes U+FFFD.
std::string UnicodeToUtf8(const std::wstring& text)
{
    return WideText::toCodePage(CP_UTF8, text);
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
