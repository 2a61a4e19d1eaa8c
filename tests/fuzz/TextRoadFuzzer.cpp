// The text road: arbitrary bytes through the code-page conversions, and
// arbitrary wide texts through printText to a pseudo-terminal, under "C"
// and under a UTF-8 locale. What reached the line is decoded by the
// display emulator's own Display and code-page table, never the driver's.
//
// Invariants:
// - the line carries at most two cursor commands, each followed by exactly
//   20 bytes (and nothing else), line 1 first; with control bytes sent as
//   spaces, none of the 40 bytes is a control byte;
// - every character the display can show (printable ASCII, the Russian
//   alphabet, Ё and ё as Е and е, the no-break space as a space) lands in
//   its cell as the emulator's table shows it, lines filled with spaces;
// - the conversions stay inside their buffers, keep lengths where they
//   must, and UTF-8 text survives the round trip to the 8-bit form and back.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "device/CodePages.h"
#include "device/DisplayDevice.h"
#include "support/DebugLogger.h"
#include "support/StringConvert.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/Mends.h"
#include "tools/display_emulator/Cp866.h"
#include "tools/display_emulator/Display.h"

using FuzzSupport::check;
using FuzzSupport::hex;

namespace {

FuzzSupport::Pty* pty = nullptr;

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

// The glyph a character the display can show must appear as, in UTF-8;
// empty for a character whose cell is not predicted.
std::string expectedGlyph(wchar_t c, bool cyrillicKnown)
{
    if (c >= 0x20 && c < 0x7F)
        return std::string(1, static_cast<char>(c));
    if (!cyrillicKnown)
        return std::string();
    if (c == 0x00A0)
        return " ";
    if (c >= 0x0410 && c <= 0x044F)
        return utf8(static_cast<uint32_t>(c));
    if (c == 0x0401)
        return utf8(0x0415); // Ё shown as Е
    if (c == 0x0451)
        return utf8(0x0435); // ё shown as е
    return std::string();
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

void checkConversions(const std::string& bytes, unsigned long size, const std::wstring& wide, bool utf8Locale)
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
        }
        DisplayDevice device;
        const std::string stripped = device.stripUnreadSymbols(bytes);
        check(stripped.size() == bytes.size(), "stripUnreadSymbols changed the length");
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            check(static_cast<unsigned char>(stripped[i]) == (b == 0xA0 ? 0x20 : b), "stripUnreadSymbols byte");
        }
    }
    // The 8-bit form and back.
    {
        const std::string eightBit = StringConvert::UnicodeToAnsi(wide);
        StringConvert::AnsiToUnicode(bytes); // any bytes: no fault, whatever it gives
        bool plain = !wide.empty();
        for (wchar_t c : wide)
            plain = plain && c != 0 && !(c >= 0xD800 && c < 0xE000) && static_cast<uint32_t>(c) <= 0x10FFFF;
        if (plain && (utf8Locale || FuzzMends::utf8TextRoadInAnyLocale))
            check(StringConvert::AnsiToUnicode(eightBit) == wide, "text lost on the way to the 8-bit form and back");
    }
}

// The pieces printText shows: the text up to its first zero, split at line
// feeds, empty pieces dropped. `exact` is false when a zero cut the text,
// since then what follows the zero is the driver's choice.
std::vector<std::wstring> expectedPieces(const std::wstring& text, bool& exact)
{
    const std::size_t zero = text.find(L'\0');
    exact = zero == std::wstring::npos;
    const std::wstring head = text.substr(0, zero);
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start <= head.size()) {
        std::size_t end = head.find(L'\n', start);
        if (end == std::wstring::npos)
            end = head.size();
        if (end > start)
            pieces.push_back(head.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void checkLine(const std::string& sent, bool escpos, const std::wstring& text, bool utf8Locale)
{
    const std::string cursor[2] = {
        escpos ? std::string("\x1F\x24\x01\x01", 4) : std::string("\x04\x01\x50\x31\x17", 5),
        escpos ? std::string("\x1F\x24\x01\x02", 4) : std::string("\x04\x01\x50\x45\x17", 5),
    };
    // Cursor command, 20 bytes; at most twice; nothing else.
    std::size_t at = 0;
    int lines = 0;
    bool controlSent = false;
    while (at < sent.size()) {
        check(lines < 2, "more than two lines sent: " + hex(sent));
        check(sent.compare(at, cursor[lines].size(), cursor[lines]) == 0,
              "line " + std::to_string(lines + 1) + " does not start with its cursor command: " + hex(sent));
        at += cursor[lines].size();
        check(sent.size() - at >= 20, "a line shorter than 20 bytes: " + hex(sent));
        for (std::size_t i = at; i < at + 20; ++i) {
            const unsigned char b = static_cast<unsigned char>(sent[i]);
            controlSent = controlSent || b < 0x20 || b == 0x7F;
        }
        check(!FuzzMends::controlBytesSentAsSpaces || !controlSent, "a control byte in a line's text: " + hex(sent));
        at += 20;
        ++lines;
    }

    bool exact = true;
    const std::vector<std::wstring> pieces = expectedPieces(text, exact);
    const std::size_t expectedLines = pieces.size() < 2 ? pieces.size() : 2;
    if (exact)
        check(static_cast<std::size_t>(lines) == expectedLines,
              std::to_string(lines) + " lines sent for " + std::to_string(pieces.size()) + " pieces");

    // The screen, as the emulator shows it. A control byte in the text acts
    // on the display (a form feed clears it), so the screen then tells
    // nothing about the text.
    if (controlSent)
        return;
    Emulator::Behaviour behaviour;
    behaviour.protocol = escpos ? Emulator::Protocol_t::escpos : Emulator::Protocol_t::framed;
    Emulator::Display display(behaviour);
    display.feed(sent);
    const bool cyrillicKnown = utf8Locale || FuzzMends::utf8TextRoadInAnyLocale;
    for (int line = 0; line < lines && static_cast<std::size_t>(line) < pieces.size(); ++line) {
        const std::wstring& piece = pieces[line];
        for (std::size_t column = 0; column < 20; ++column) {
            const unsigned char cell = static_cast<unsigned char>(display.cells()[line * 20 + column]);
            std::string expected;
            if (column < piece.size())
                expected = expectedGlyph(piece[column], cyrillicKnown);
            else if (exact || static_cast<std::size_t>(line) + 1 < pieces.size())
                expected = " "; // the rest of the line is filled with spaces
            if (expected.empty())
                break; // a character whose width on the line is not predicted
            check(Emulator::cp866ToUtf8(cell) == expected,
                  "line " + std::to_string(line + 1) + " column " + std::to_string(column + 1) + " shows " +
                      Emulator::cp866ToUtf8(cell) + " instead of " + expected + "; sent " + hex(sent));
        }
        if (FuzzMends::typographyShownAlike) {
            for (std::size_t column = 0; column < 20; ++column) {
                const unsigned char cell = static_cast<unsigned char>(display.cells()[line * 20 + column]);
                check(!(cell >= 0xB0 && cell <= 0xDF) && cell < 0xF0,
                      "a box-drawing glyph or an unused cell byte on the display: " + hex(sent));
            }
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const bool utf8Locale = (flags & 1) != 0;
    const bool escpos = (flags & 2) != 0;
    const bool portMissing = (flags & 0x1C) == 0x1C; // one input in eight
    std::setlocale(LC_ALL, utf8Locale ? "C.UTF-8" : "C");

    const std::string bytes = in.ConsumeRandomLengthString(400);
    const unsigned long bufferSize = in.ConsumeIntegralInRange<unsigned long>(0, bytes.size() + 2);
    const std::wstring text = wideText(in, 120);
    checkConversions(bytes, bufferSize, text, utf8Locale);

    DisplayDevice device;
    device.setPort(portMissing ? "/nonexistent/vardeno-fuzz" : pty->path);
    device.setBaudRate(0);
    device.setModel(escpos ? 2 : 0);
    std::wstring copy = text;
    const bool shown = device.printText(copy);
    const std::string sent = pty->drain();

    bool exact = true;
    const bool anyLine = !expectedPieces(text, exact).empty();
    // A text with no line to show may give either result; an empty one is true.
    check(shown || !text.empty(), "printText false for an empty text");
    if (portMissing) {
        check(sent.empty(), "bytes on a line that was never opened");
        if (FuzzMends::printTextReportsFailure && anyLine)
            check(!shown, "printText true while no line reached the display");
    } else {
        check(shown || !anyLine, "printText false on a working line");
        checkLine(sent, escpos, text, utf8Locale);
    }
    return 0;
}
