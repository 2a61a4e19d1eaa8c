#include "device/CodePages.h"

#include <cstdint>

#include "support/Utf8.h"

namespace {

struct Entry
{
    unsigned char byte;
    uint32_t codePoint;
};

// windows-1251 bytes 0x82 to 0xBF (0x98 is undefined) and their characters.
const Entry kWindows1251[] = {
    {0x82, 0x201A}, {0x83, 0x0453}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021},
    {0x88, 0x20AC}, {0x89, 0x2030}, {0x8A, 0x0409}, {0x8B, 0x2039}, {0x8C, 0x040A}, {0x8D, 0x040C},
    {0x8E, 0x040B}, {0x8F, 0x040F}, {0x90, 0x0452}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C},
    {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014}, {0x99, 0x2122}, {0x9A, 0x0459},
    {0x9B, 0x203A}, {0x9C, 0x045A}, {0x9D, 0x045C}, {0x9E, 0x045B}, {0x9F, 0x045F}, {0xA0, 0x00A0},
    {0xA1, 0x040E}, {0xA2, 0x045E}, {0xA3, 0x0408}, {0xA4, 0x00A4}, {0xA5, 0x0490}, {0xA6, 0x00A6},
    {0xA7, 0x00A7}, {0xA8, 0x0401}, {0xA9, 0x00A9}, {0xAA, 0x0404}, {0xAB, 0x00AB}, {0xAC, 0x00AC},
    {0xAD, 0x00AD}, {0xAE, 0x00AE}, {0xAF, 0x0407}, {0xB0, 0x00B0}, {0xB1, 0x00B1}, {0xB2, 0x0406},
    {0xB3, 0x0456}, {0xB4, 0x0491}, {0xB5, 0x00B5}, {0xB6, 0x00B6}, {0xB7, 0x00B7}, {0xB8, 0x0451},
    {0xB9, 0x2116}, {0xBA, 0x0454}, {0xBB, 0x00BB}, {0xBC, 0x0458}, {0xBD, 0x0405}, {0xBE, 0x0455},
    {0xBF, 0x0457},
};

// What the display shows for each windows-1251 byte 0x80 to 0xBF, as a
// windows-1251 letter or an ASCII character: the same letter without its
// mark where the alphabet has it (Ё as Е, Ґ as Г), a character that looks
// the same otherwise (І as I, № as N, quotes as ", dashes as -), and "?"
// where nothing reads as the same thing. Never another letter and
// never a box-drawing glyph, which is what code page 866 has at most of
// these bytes. One byte for one byte, so that the host's layout of the
// line stays as it was.
const unsigned char kShownAs[64] = {
    '?',  0xC3, '\'', 0xE3, '"',  '.',  '+',  '+',    // Ђ Ѓ ‚ ѓ „ … † ‡
    'E',  '%',  '?',  '<',  '?',  0xCA, '?',  '?',    // € ‰ Љ ‹ Њ Ќ Ћ Џ
    '?',  '\'', '\'', '"',  '"',  '*',  '-',  '-',    // ђ ‘ ’ “ ” • – —
    '?',  '?',  '?',  '>',  '?',  0xEA, '?',  '?',    // (undefined) ™ љ › њ ќ ћ џ
    ' ',  0xD3, 0xF3, 'J',  '?',  0xC3, '|',  '?',    // no-break space Ў ў Ј ¤ Ґ ¦ §
    0xC5, 'C',  0xC5, '"',  '-',  '-',  'R',  'I',    // Ё © Є « ¬ soft hyphen ® Ї
    'o',  '?',  'I',  'i',  0xE3, 'u',  '?',  '.',    // ° ± І і ґ µ ¶ ·
    0xE5, 'N',  0xE5, '"',  'j',  'S',  's',  'i',    // ё № є » ј Ѕ ѕ ї
};

// The byte for each Latin-1 character U+00A0 to U+00FF. windows-1251 has
// some of them (the no-break space, ¤ ¦ § © « ¬ soft hyphen ® ° ± µ ¶ · »)
// and they keep its byte. The others have no place there, and their own
// value is a Cyrillic letter in windows-1251 (é would be й): a letter
// becomes its ASCII letter without the mark (é as e, Ñ as N, Ø as O, ß as
// s, Æ as A, its first letter), a sign an ASCII character that looks the
// same (£ as L, ² as 2, × as x), and "?" where nothing reads as the same
// thing (¼ ½ ¾ ÷ Þ þ). One byte for one character, so that the host's
// layout of the line stays as it was.
const unsigned char kLatin1[96] = {
    0xA0, '!',  'c',  'L',  0xA4, 'Y',  0xA6, 0xA7, // no-break space ¡ ¢ £ ¤ ¥ ¦ §
    '"',  0xA9, 'a',  0xAB, 0xAC, 0xAD, 0xAE, '-',  // ¨ © ª « ¬ soft hyphen ® ¯
    0xB0, 0xB1, '2',  '3',  '\'', 0xB5, 0xB6, 0xB7, // ° ± ² ³ ´ µ ¶ ·
    ',',  '1',  'o',  0xBB, '?',  '?',  '?',  '?',  // ¸ ¹ º » ¼ ½ ¾ ¿
    'A',  'A',  'A',  'A',  'A',  'A',  'A',  'C',  // À Á Â Ã Ä Å Æ Ç
    'E',  'E',  'E',  'E',  'I',  'I',  'I',  'I',  // È É Ê Ë Ì Í Î Ï
    'D',  'N',  'O',  'O',  'O',  'O',  'O',  'x',  // Ð Ñ Ò Ó Ô Õ Ö ×
    'O',  'U',  'U',  'U',  'U',  'Y',  '?',  's',  // Ø Ù Ú Û Ü Ý Þ ß
    'a',  'a',  'a',  'a',  'a',  'a',  'a',  'c',  // à á â ã ä å æ ç
    'e',  'e',  'e',  'e',  'i',  'i',  'i',  'i',  // è é ê ë ì í î ï
    'd',  'n',  'o',  'o',  'o',  'o',  'o',  '?',  // ð ñ ò ó ô õ ö ÷
    'o',  'u',  'u',  'u',  'u',  'y',  '?',  'y',  // ø ù ú û ü ý þ ÿ
};

// The windows-1251 byte of a code point; 0 when it has none.
unsigned char toWindows1251(uint32_t codePoint)
{
    if (codePoint < 0x80)
        return static_cast<unsigned char>(codePoint);
    if (codePoint >= 0x0410 && codePoint <= 0x044F)
        return static_cast<unsigned char>(codePoint - 0x350);
    // The C1 control characters are controls like those below 0x20: shown
    // as a space, never as the letter or sign windows-1251 has at that byte.
    if (codePoint >= 0x0080 && codePoint <= 0x009F)
        return ' ';
    if (codePoint >= 0x00A0 && codePoint <= 0x00FF)
        return kLatin1[codePoint - 0x00A0];
    if (codePoint == 0x0402)
        return 0x80;
    if (codePoint == 0x0403)
        return 0x81;
    for (const Entry& entry : kWindows1251) {
        if (entry.codePoint == codePoint)
            return entry.byte;
    }
    return 0;
}

} // namespace

int convert_utf8_to_windows1251(const char* in, char* out, unsigned long size)
{
    // Counted in the size's own type: every size the caller can pass is
    // read as it is, however large.
    if (size == 0)
        return 1; // no room even for the terminator: write nothing
    const unsigned char* input = reinterpret_cast<const unsigned char*>(in);
    unsigned long i = 0;
    unsigned long o = 0;
    int result = 1;
    // Stops at the input's zero, after `size` input bytes, or when only the
    // terminator's byte is left in the output.
    while (i < size && input[i] != 0 && o < size - 1) {
        // At most the bytes left of `size`; the decoder stops at the
        // input's zero by itself.
        const Utf8::Character c = Utf8::decode(input + i, size - i);
        unsigned char byte = c.wellFormed ? toWindows1251(c.codePoint) : 0;
        if (byte == 0) {
            byte = '?';
            result = 0;
        }
        out[o++] = static_cast<char>(byte);
        i += c.length;
    }
    out[o] = 0;
    return result;
}

std::string AnsiTo866(std::string& text)
{
    std::string result(text);
    for (char& ch : result) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c < 0xC0)
            c = kShownAs[c - 0x80];
        // Letters: А to п, then р to я. Code page 866's upper range (its
        // own Ё, Є, Ї, Ў and signs at 0xF0 to 0xFF) is never sent.
        if (c >= 0xC0 && c <= 0xEF)
            c = static_cast<unsigned char>(c - 0x40);
        else if (c >= 0xF0)
            c = static_cast<unsigned char>(c - 0x10);
        ch = static_cast<char>(c);
    }
    return result;
}
