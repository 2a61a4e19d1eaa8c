// Conversions between wide strings and the 8-bit form of the host's text:
// UTF-8 on Linux, whatever the process locale; the system ANSI code page on
// Windows. Both give an empty text on any failure.
#pragma once

#include <string>

namespace StringConvert {

std::string UnicodeToAnsi(const std::wstring& text);
std::wstring AnsiToUnicode(const std::string& text);

// As UnicodeToAnsi, but a character the 8-bit form cannot hold becomes
// "?" instead of failing the whole text: for text that is shown, where
// losing one character is better than losing all of them.
std::string UnicodeToAnsiReplacing(const std::wstring& text);

// UTF-8 of the wide text on every build, whatever the system's code page
// or the process locale: the display's road starts from it. A character
// that has no UTF-8 form (a lone surrogate half) becomes a replacement
// ("?" on Linux, U+FFFD on Windows) instead of failing the whole text.
std::string UnicodeToUtf8(const std::wstring& text);

// As AnsiToUnicode, but a byte that does not start a character of the
// 8-bit form becomes "?" and the rest is kept.
std::wstring AnsiToUnicodeReplacing(const std::string& text);

} // namespace StringConvert
