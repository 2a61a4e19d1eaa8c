// The text road: arbitrary bytes through the code-page conversions, and
// arbitrary wide texts through printText to a pseudo-terminal, under "C",
// C.UTF-8 and ru_RU.UTF-8: the road is UTF-8 whatever the process locale,
// so every locale must give the same screen. What reached the line is
// decoded by the display emulator's own Display and code-page table,
// never the driver's.
//
// Invariants:
// - the line carries at most two cursor commands, each followed by exactly
//   20 bytes (and nothing else), line 1 first; none of the 40 bytes is a
//   control byte, so a text never acts as a display command;
// - each character of a line takes one cell (a surrogate pair one for
//   both halves), lines filled with spaces; printable ASCII, the Russian
//   alphabet, Ё and ё as Е and е show as themselves, control characters
//   and the no-break space as a space; every other character as printable
//   ASCII, or as a letter of the Russian alphabet only when it is a
//   Cyrillic letter itself: never a box-drawing glyph, never another letter;
// - printText is true when the line took the text (or there was nothing to
//   show) and false when a line could not be sent, the port's code and
//   text then in the driver's last error;
// - the conversions stay inside their buffers, keep lengths where they
//   must, and any text without a lone surrogate half survives the round
//   trip to the 8-bit form and back.
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "device/CodePages.h"
#include "device/DisplayDevice.h"
#include "driver/DisplayDriver.h"
#include "support/DebugLogger.h"
#include "support/StringConvert.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/display_emulator/Cp866.h"
#include "tools/display_emulator/Display.h"

using FuzzSupport::check;
using FuzzSupport::hex;

namespace {

FuzzSupport::Pty* pty = nullptr;
DisplayDriver* driver = nullptr; // where a device records a port failure

std::string utf8(uint32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The glyph a character must appear as, in UTF-8; empty for a character
// of which only the kind of glyph is predicted (see shownAlike).
std::string expectedGlyph(uint32_t c)
{
    if (c < 0x20 || c == 0x7F || c == 0x00A0)
        return " ";
    if (c < 0x7F)
        return std::string(1, static_cast<char>(c));
    if (c >= 0x0410 && c <= 0x044F)
        return utf8(c);
    if (c == 0x0401)
        return utf8(0x0415); // Ё shown as Е
    if (c == 0x0451)
        return utf8(0x0435); // ё shown as е
    return std::string();
}

std::string codePoint(uint32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned int>(c));
    return text;
}

bool russianLetterCell(unsigned char cell)
{
    return (cell >= 0x80 && cell <= 0xAF) || (cell >= 0xE0 && cell <= 0xEF); // А to п, р to я
}

// The Cyrillic letters windows-1251 has: U+0400 to U+045F, Ґ and ґ.
bool cyrillicLetter(uint32_t c)
{
    return (c >= 0x0400 && c <= 0x045F) || c == 0x0490 || c == 0x0491;
}

// A cell showing a character the display has no glyph for: printable
// ASCII, or a letter of the Russian alphabet for a Cyrillic letter.
bool shownAlike(unsigned char cell, bool letter)
{
    return (cell >= 0x20 && cell < 0x7F) || (letter && russianLetterCell(cell));
}

// The windows-1251 bytes 0x80 to 0xBF that are letters (Ђ Ѓ ѓ Љ Њ Ќ Ћ Џ
// ђ љ њ ќ ћ џ Ў ў Ј Ґ Ё Є Ї І і ґ ё є ј Ѕ ѕ ї); the others are signs.
bool windows1251Letter(unsigned char b)
{
    static const unsigned char letters[] = {0x80, 0x81, 0x83, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A,
                                            0x9C, 0x9D, 0x9E, 0x9F, 0xA1, 0xA2, 0xA3, 0xA5, 0xA8, 0xAA,
                                            0xAF, 0xB2, 0xB3, 0xB4, 0xB8, 0xBA, 0xBC, 0xBD, 0xBE, 0xBF};
    for (unsigned char letter : letters) {
        if (letter == b)
            return true;
    }
    return false;
}

// One character per input pair of bytes, drawn mostly from the ranges the
// road treats differently.
std::wstring wideText(FuzzedDataProvider& in, std::size_t maxLength)
{
    std::wstring text;
    while (text.size() < maxLength && in.remaining_bytes() >= 2) {
        const uint8_t kind = in.ConsumeIntegral<uint8_t>();
        const uint8_t low = in.ConsumeIntegral<uint8_t>();
        const uint32_t value = (static_cast<uint32_t>(kind & 0x1F) << 8) | low;
        uint32_t c = 0;
        switch (kind >> 5) {
        case 0: c = 0x20 + value % 0x5F; break;          // printable ASCII
        case 1: c = 0x0400 + value % 0x60; break;        // Cyrillic
        case 2: c = value % 3 == 0 ? L'\n' : value % 0x20; break; // controls, mostly line feeds
        case 3: c = 0x80 + value % 0x80; break;          // Latin-1, the no-break space
        case 4: c = 0x2000 + value % 0x180; break;       // typography: dashes, quotes, €, №, ™
        case 5: c = 0xD800 + value % 0x800; break;       // surrogate halves
        case 6: c = value * 8 + (low & 7); break;        // anywhere in the host's 16 bits
        default: c = value % 2 ? 0x7F : 0x10000 + value * 37; break; // DEL, beyond 16 bits
        }
        text += static_cast<wchar_t>(c);
    }
    return text;
}

void checkConversions(const std::string& bytes, unsigned long size, const std::wstring& wide)
{
    // convert_utf8_to_windows1251 into a buffer of exactly `size` bytes.
    {
        std::string input = bytes; // c_str() gives the terminating zero
        std::unique_ptr<char[]> out(new char[size == 0 ? 1 : size]);
        std::memset(out.get(), 0x5A, size == 0 ? 1 : size);
        const int result = convert_utf8_to_windows1251(input.c_str(), out.get(), size);
        check(result == 0 || result == 1, "convert_utf8_to_windows1251 result " + std::to_string(result));
        if (size > 0) {
            const void* zero = std::memchr(out.get(), 0, size);
            check(zero != nullptr, "converted text without a terminator inside its buffer");
            const std::size_t length = static_cast<const char*>(zero) - out.get();
            check(length <= std::strlen(input.c_str()), "converted text longer than its input");
            bool printable = true;
            for (char c : bytes)
                printable = printable && c >= 0x20 && c < 0x7F;
            if (printable) {
                const std::string expected = std::string(input.c_str()).substr(0, size - 1);
                check(std::string(out.get()) == expected && result == 1,
                      "printable ASCII changed by the conversion: " + hex(bytes));
            }
        }
    }
    // AnsiTo866 and stripUnreadSymbols keep the length; the letters land
    // where the emulator's table shows them.
    {
        std::string text = bytes;
        const std::string shown = AnsiTo866(text);
        check(text == bytes, "AnsiTo866 changed its argument");
        check(shown.size() == bytes.size(), "AnsiTo866 changed the length");
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            const unsigned char s = static_cast<unsigned char>(shown[i]);
            std::string expected;
            if (b >= 0x20 && b < 0x7F)
                expected = std::string(1, static_cast<char>(b));
            else if (b >= 0xC0)
                expected = utf8(0x0410 + (b - 0xC0));
            else if (b == 0xA8)
                expected = utf8(0x0415);
            else if (b == 0xB8)
                expected = utf8(0x0435);
            if (!expected.empty())
                check(Emulator::cp866ToUtf8(s) == expected, "windows-1251 byte " + hex(std::string(1, bytes[i])) +
                                                                "shown as " + Emulator::cp866ToUtf8(s));
            else if (b >= 0x80 && b < 0xC0)
                check(shownAlike(s, windows1251Letter(b)), "windows-1251 byte " + hex(std::string(1, bytes[i])) +
                                                               "shown as " + Emulator::cp866ToUtf8(s));
        }
        DisplayDevice device;
        const std::string stripped = device.stripUnreadSymbols(bytes);
        check(stripped.size() == bytes.size(), "stripUnreadSymbols changed the length");
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            check(static_cast<unsigned char>(stripped[i]) == (b == 0xA0 ? 0x20 : b), "stripUnreadSymbols byte");
        }
    }
    // The 8-bit form and back. The wide text the host's text becomes holds
    // UTF-16: a character beyond U+FFFF comes back as its surrogate pair.
    {
        const std::string eightBit = StringConvert::UnicodeToAnsi(wide);
        StringConvert::AnsiToUnicode(bytes); // any bytes: no fault, whatever it gives
        bool plain = !wide.empty();
        std::wstring back;
        for (std::size_t i = 0; i < wide.size() && plain; ++i) {
            const uint32_t c = static_cast<uint32_t>(wide[i]);
            const bool high = c >= 0xD800 && c < 0xDC00;
            const bool pair = high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000;
            if (pair) {
                back += wide.substr(i, 2);
                ++i;
            } else if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
                plain = false;
            } else if (c > 0xFFFF) {
                back += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
                back += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                back += static_cast<wchar_t>(c);
            }
        }
        if (plain)
            check(StringConvert::AnsiToUnicode(eightBit) == back,
                  "text lost on the way to the 8-bit form and back: " + hex(eightBit));
    }
}

// The pieces printText shows: the text split at line feeds, empty pieces
// dropped.
std::vector<std::wstring> expectedPieces(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The characters of a piece, one per cell: a surrogate pair is one
// character, and so is every other unit.
std::vector<uint32_t> characters(const std::wstring& piece)
{
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const uint32_t c = static_cast<uint32_t>(piece[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < piece.size() && piece[i + 1] >= 0xDC00 && piece[i + 1] < 0xE000) {
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(piece[i + 1]) - 0xDC00));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void checkLine(const std::string& sent, bool escpos, const std::wstring& text)
{
    const std::string cursor[2] = {
        escpos ? std::string("\x1F\x24\x01\x01", 4) : std::string("\x04\x01\x50\x31\x17", 5),
        escpos ? std::string("\x1F\x24\x01\x02", 4) : std::string("\x04\x01\x50\x45\x17", 5),
    };
    // Cursor command, 20 bytes; at most twice; nothing else.
    std::size_t at = 0;
    int lines = 0;
    while (at < sent.size()) {
        check(lines < 2, "more than two lines sent: " + hex(sent));
        check(sent.compare(at, cursor[lines].size(), cursor[lines]) == 0,
              "line " + std::to_string(lines + 1) + " does not start with its cursor command: " + hex(sent));
        at += cursor[lines].size();
        check(sent.size() - at >= 20, "a line shorter than 20 bytes: " + hex(sent));
        for (std::size_t i = at; i < at + 20; ++i) {
            const unsigned char b = static_cast<unsigned char>(sent[i]);
            check(b >= 0x20 && b != 0x7F, "a control byte in a line's text: " + hex(sent));
        }
        at += 20;
        ++lines;
    }

    const std::vector<std::wstring> pieces = expectedPieces(text);
    const std::size_t expectedLines = pieces.size() < 2 ? pieces.size() : 2;
    check(static_cast<std::size_t>(lines) == expectedLines,
          std::to_string(lines) + " lines sent for " + std::to_string(pieces.size()) + " pieces");

    // The screen, as the emulator shows it.
    Emulator::Behaviour behaviour;
    behaviour.protocol = escpos ? Emulator::Protocol_t::escpos : Emulator::Protocol_t::framed;
    Emulator::Display display(behaviour);
    display.feed(sent);
    for (int line = 0; line < lines; ++line) {
        const std::vector<uint32_t> shown = characters(pieces[line]);
        for (std::size_t column = 0; column < 20; ++column) {
            const unsigned char cell = static_cast<unsigned char>(display.cells()[line * 20 + column]);
            const std::string where = "line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
            // The rest of the line is filled with spaces.
            const uint32_t c = column < shown.size() ? shown[column] : 0x20;
            const std::string expected = expectedGlyph(c);
            if (!expected.empty())
                check(Emulator::cp866ToUtf8(cell) == expected, where + " shows " + Emulator::cp866ToUtf8(cell) +
                                                                   " instead of " + expected + "; sent " + hex(sent));
            else
                check(shownAlike(cell, cyrillicLetter(c)),
                      where + " shows " + Emulator::cp866ToUtf8(cell) + " for " + codePoint(c) + "; sent " + hex(sent));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Log lines are formatted as usual and then dropped: /dev/null is not
    // a regular file, so the logger never writes it.
    DebugLoggerNameSpace::DebugLogger::initToFile("/dev/null");
    pty = new FuzzSupport::Pty();
    const std::u16string name = u"Vardeno";
    AddIn1C::BaseNativeAPI::IComponentBase* object = nullptr;
    if (GetClassObject(reinterpret_cast<const unsigned short*>(name.c_str()), &object) != 1 ||
        (driver = dynamic_cast<DisplayDriver*>(object)) == nullptr)
        FuzzSupport::fail("no driver object");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const bool escpos = (flags & 2) != 0;
    const bool portMissing = (flags & 0x1C) == 0x1C; // one input in eight
    // Where ru_RU.UTF-8 is not installed the call changes nothing.
    static const char* const locales[] = {"C", "C.UTF-8", "C", "ru_RU.UTF-8"};
    std::setlocale(LC_ALL, locales[(flags & 1) | ((flags >> 4) & 2)]);

    const std::string bytes = in.ConsumeRandomLengthString(400);
    const unsigned long bufferSize = in.ConsumeIntegralInRange<unsigned long>(0, bytes.size() + 2);
    const std::wstring text = wideText(in, 120);
    checkConversions(bytes, bufferSize, text);

    driver->errorCode = 0;
    driver->errorText.clear();
    DisplayDevice device;
    device.setPort(portMissing ? "/nonexistent/vardeno-fuzz" : pty->path);
    device.setBaudRate(0);
    device.setModel(escpos ? 2 : 0);
    std::wstring copy = text;
    const bool shown = device.printText(copy);
    const std::string sent = pty->drain();

    // A text with no line to show sends nothing and is true.
    const bool anyLine = !expectedPieces(text).empty();
    if (portMissing) {
        check(sent.empty(), "bytes on a line that was never opened");
        check(shown != anyLine, anyLine ? "printText true while no line reached the display"
                                        : "printText false for a text with nothing to show");
        check(!anyLine || (driver->errorCode != 0 && !driver->errorText.empty()),
              "a line that was not sent left no reason in the last error");
    } else {
        check(shown && driver->errorCode == 0, "printText failed on a working line");
        checkLine(sent, escpos, text);
    }
    return 0;
}
