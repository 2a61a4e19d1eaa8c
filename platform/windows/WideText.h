// Windows wide text to the bytes of a code page (the system ANSI code page,
// UTF-8): what the host's text and the system's names become on our side.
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

} // namespace WideText
