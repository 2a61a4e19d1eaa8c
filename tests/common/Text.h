// Small text helpers the tests share.
#pragma once

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

// A byte string from byte values: bytes({0x04, 0x01}).
inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    // Each value is cast to char, so only its low eight bits count: 0x17 stays 0x17 and 0x1F0
    // gives 0xF0.
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// "04 01 56 17 ": readable in a failure message.
inline std::string hex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
        // The high nibble picks the first digit and the low nibble the second, so 0x17 gives "17
        // ".
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    // getline drops each '\n', so a trailing newline adds no empty last line, while a '\r' stays
    // in its line.
    while (std::getline(s, line))
        out.push_back(line);
    return out;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream replaces any old file and closes at the end of this statement, so the
    // file is complete once the call returns.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace TestSupport
