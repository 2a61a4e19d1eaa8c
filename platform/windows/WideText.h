// Windows wide text to the bytes of a code page (the system ANSI code page,
// UTF-8) and back: what the host's text and the system's names become on
// our side.
#pragma once

#include <windows.h>

#include <climits>
#include <cstddef>
#include <string>

namespace WideText {

// Empty on any failure.
inline std::string toCodePage(UINT codePage, const std::wstring& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return std::string();
    const int units = static_cast<int>(text.size());
    int size = WideCharToMultiByte(codePage, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string result(static_cast<size_t>(size), '\0');
    int written = WideCharToMultiByte(codePage, 0, text.data(), units, &result[0], size, nullptr, nullptr);
    if (written <= 0)
        return std::string();
    result.resize(static_cast<size_t>(written));
    return result;
}

// Empty on any failure.
inline std::wstring fromCodePage(UINT codePage, const std::string& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return std::wstring();
    const int bytes = static_cast<int>(text.size());
    int size = MultiByteToWideChar(codePage, 0, text.data(), bytes, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring result(static_cast<size_t>(size), L'\0');
    int written = MultiByteToWideChar(codePage, 0, text.data(), bytes, &result[0], size);
    if (written <= 0)
        return std::wstring();
    result.resize(static_cast<size_t>(written));
    return result;
}

} // namespace WideText
