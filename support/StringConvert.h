// Conversions between wide strings and the 8-bit form of the host's text:
// the process locale's multibyte encoding on Linux, the system ANSI code
// page on Windows. Both give an empty text on any failure.
#pragma once

#include <string>

namespace StringConvert {

std::string UnicodeToAnsi(const std::wstring& text);
std::wstring AnsiToUnicode(const std::string& text);

// As UnicodeToAnsi, but a character the 8-bit form cannot hold becomes
// "?" instead of failing the whole text: for text that is shown, where
// losing one character is better than losing all of them.
std::string UnicodeToAnsiReplacing(const std::wstring& text);

} // namespace StringConvert
