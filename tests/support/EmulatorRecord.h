// Reading what the display emulator writes: its record (one line per event,
// "<ms> <kind> <rest>") and its screen (one line per display line). The
// same files whichever side of Wine the test runs on.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

// Bytes the emulator read in one go, with the line speed in force then.
struct ReceivedChunk {
    long long ms;       // since the emulator started
    long speed;         // bit/s; 0 when unknown
    std::string bytes;
    bool sure = true;   // false: the emulator had to guess the opening or its speed
};

namespace EmulatorRecord {

// Only whole lines: the emulator may be writing the last one.
inline std::vector<std::string> wholeLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

inline std::string unhex(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// "<ms> <rest>" of each record line of that kind from line `from` on.
inline std::vector<std::string> linesOfKind(const std::string& record, std::size_t from, const std::string& kind)
{
    const auto lines = wholeLines(record);
    std::vector<std::string> found;
    for (std::size_t i = from; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string ms, lineKind, rest;
        in >> ms >> lineKind;
        std::getline(in >> std::ws, rest);
        if (lineKind == kind)
            found.push_back(ms + " " + rest);
    }
    return found;
}

// The received chunks from record line `from` on; an "unsure" line marks
// the chunk after it.
inline std::vector<ReceivedChunk> receivedChunks(const std::string& record, std::size_t from)
{
    const auto lines = wholeLines(record);
    std::vector<ReceivedChunk> chunks;
    bool unsure = false;
    for (std::size_t i = from; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        ReceivedChunk chunk{};
        std::string kind, hex;
        in >> chunk.ms >> kind;
        if (kind == "unsure") {
            unsure = true;
            continue;
        }
        if (kind != "rx")
            continue;
        in >> chunk.speed >> hex;
        chunk.bytes = unhex(hex);
        chunk.sure = !unsure;
        unsure = false;
        chunks.push_back(chunk);
    }
    return chunks;
}

inline std::string allBytes(const std::vector<ReceivedChunk>& chunks)
{
    std::string all;
    for (const auto& chunk : chunks)
        all += chunk.bytes;
    return all;
}

// Line 1 or 2 of the screen file, empty while the emulator has not
// written it.
inline std::string screenLine(const std::string& screen, int number)
{
    const auto lines = wholeLines(screen);
    const std::size_t index = number <= 1 ? 0 : 1;
    return index < lines.size() ? lines[index] : std::string();
}

} // namespace EmulatorRecord

} // namespace TestSupport
