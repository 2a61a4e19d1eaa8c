// Text on its way to the display: UTF-8 to windows-1251 to code page 866.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/CodePages.h"
#include "device/DisplayDevice.h"
#include "support/StringConvert.h"
#include "tools/display_emulator/Cp866.h"

namespace {

struct Conversion
{
    const char* name;
    std::string utf8;
    std::string windows1251;
    int result;
};

std::string convert(const std::string& utf8, int* result = nullptr, unsigned long size = 64)
{
    std::vector<char> out(size + 8, '#');
    int r = convert_utf8_to_windows1251(utf8.c_str(), out.data(), size);
    if (result)
        *result = r;
    return std::string(out.data());
}

} // namespace

class Utf8ToWindows1251 : public ::testing::TestWithParam<Conversion>
{
};

TEST_P(Utf8ToWindows1251, Converts)
{
    const Conversion& c = GetParam();
    int result = -1;
    EXPECT_EQ(convert(c.utf8, &result), c.windows1251);
    EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWindows1251,
    ::testing::Values(
        Conversion{"Ascii", "abc", "abc", 1},
        Conversion{"Cyrillic", "Итого", "\xC8\xF2\xEE\xE3\xEE", 1},
        Conversion{"YoAndDje", "ЁёЂЃ", "\xA8\xB8\x80\x81", 1},
        Conversion{"NoBreakSpace", "a\xC2\xA0" "b", "a\xA0" "b", 1},
        // Latin-1 that windows-1251 lacks: never the Cyrillic letter at
        // the same byte value, one byte for each character.
        Conversion{"Latin1LettersLoseTheirMarks", "Café Müller, Ñandú, Ærø", "Cafe Muller, Nandu, Aro", 1},
        Conversion{"SharpS", "Straße", "Strase", 1},
        Conversion{"Latin1SignsAsLookalikes", "¡£¥¢¨¯´¸ª º¹²³×", "!LYc\"-',a o123x", 1},
        Conversion{"Latin1SignsWithoutLookalike", "¼½¾÷Þþ¿", "???????", 1},
        Conversion{"Latin1SignsWindows1251Has", "§©°±µ¶·«»", "\xA7\xA9\xB0\xB1\xB5\xB6\xB7\xAB\xBB", 1},
        Conversion{"C1ControlsAsSpaces", "a\xC2\x80" "b\xC2\x85" "c\xC2\x9F", "a b c ", 1},
        // Three-byte characters the table lists are converted.
        Conversion{"Numero", "Чек №5", "\xD7\xE5\xEA \xB9" "5", 1},
        Conversion{"EuroAndDash", "€–—…", "\x88\x96\x97\x85", 1},
        // What cannot be converted becomes "?" and the rest goes on.
        Conversion{"UnlistedThreeByte", "a\xE2\x88\x9E" "b", "a?b", 0},
        Conversion{"FourByte", "x\xF0\x9F\x98\x80y", "x?y", 0},
        Conversion{"StrayContinuation", "a\x80" "b", "a?b", 0},
        Conversion{"BrokenTwoByte", "a\xD0" "b", "a?b", 0},
        Conversion{"TwoByteLeadAtTheEnd", "ab\xD0", "ab?", 0},
        Conversion{"ThreeByteCutShort", "ab\xE2\x84", "ab?", 0},
        Conversion{"Empty", "", "", 1}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

// Bytes that are not well-formed UTF-8, each one broken character between
// "a" and "b". Several decode, read loosely, to a character windows-1251
// has (А, ©): the conversion must still refuse them, as the Linux 8-bit
// form's decoder does.
const Conversion kIllFormed[] = {
    Conversion{"OverlongTwoByte", "a\xC1\x81" "b", "a?b", 0},              // A
    Conversion{"OverlongThreeByte", "a\xE0\x90\x90" "b", "a?b", 0},         // А
    Conversion{"OverlongThreeByteOfLatin1", "a\xE0\x82\xA9" "b", "a?b", 0}, // ©
    Conversion{"OverlongFourByte", "a\xF0\x80\x90\x90" "b", "a?b", 0},      // А
    Conversion{"EncodedHighSurrogate", "a\xED\xA0\x80" "b", "a?b", 0},
    Conversion{"EncodedLowSurrogate", "a\xED\xBF\xBF" "b", "a?b", 0},
    Conversion{"AboveU10FFFF", "a\xF4\x90\x80\x80" "b", "a?b", 0},
    Conversion{"LeadByteBeyondU10FFFF", "a\xF7\xBF\xBF\xBF" "b", "a?b", 0},
};

INSTANTIATE_TEST_SUITE_P(IllFormed, Utf8ToWindows1251, ::testing::ValuesIn(kIllFormed),
                         [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

TEST(Utf8ToWindows1251Bounds, NeverWritesPastTheOutputSize)
{
    std::string input(300, 'a');
    std::vector<char> out(40, '#');
    convert_utf8_to_windows1251(input.c_str(), out.data(), 20);
    EXPECT_EQ(std::strlen(out.data()), 19u) << "19 characters and the terminator fill 20 bytes";
    EXPECT_EQ(out[20], '#');

    char untouched = '#';
    convert_utf8_to_windows1251("abc", &untouched, 0);
    EXPECT_EQ(untouched, '#') << "a size of 0 leaves no room even for the terminator";
}

// A size too large for a 32-bit count is still a size: the conversion
// stops at the input's zero and terminates its output.
TEST(Utf8ToWindows1251Bounds, HugeSizesAreNotMisread)
{
    std::vector<unsigned long> sizes = {1UL << 31, (1UL << 31) + 7, ULONG_MAX};
    if (sizeof(unsigned long) > 4) {
        const unsigned long wrapsToOne = static_cast<unsigned long>((1ULL << 32) + 1);
        sizes.push_back(wrapsToOne);
        sizes.push_back(static_cast<unsigned long>(1ULL << 32) + 4);
    }
    for (unsigned long size : sizes) {
        // The output is only as large as the input needs: the size is the
        // caller's promise, and the input's zero comes long before it.
        std::vector<char> out(16, '#');
        EXPECT_EQ(convert_utf8_to_windows1251("Итого abc", out.data(), size), 1) << size;
        EXPECT_STREQ(out.data(), "\xC8\xF2\xEE\xE3\xEE abc") << size;
    }
}

TEST(Utf8ToWindows1251Bounds, NeverReadsPastTheInputTerminator)
{
    // The lead byte's partner would lie past the terminator.
    const char input[] = {'a', '\xD0', '\0', '\xB0'};
    char out[8];
    EXPECT_EQ(convert_utf8_to_windows1251(input, out, sizeof(input)), 0);
    EXPECT_STREQ(out, "a?");
}

// Read through the display's own code page table, as a customer would.
TEST(AnsiTo866, MapsCyrillicAndShowsYoAsYe)
{
    std::string text("\xC0\xEF\xF0\xFF\xA8\xB8\x41\xA0", 8);  // "АпряЁёA" and a no-break space in windows-1251
    std::string shown;
    for (unsigned char byte : AnsiTo866(text))
        shown += Emulator::cp866ToUtf8(byte);
    EXPECT_EQ(shown, "АпряЕеA ") << "no-break space as a space";
    EXPECT_EQ(text, std::string("\xC0\xEF\xF0\xFF\xA8\xB8\x41\xA0", 8)) << "the argument is not changed";
}

TEST(StripUnreadSymbols, NoBreakSpaceBecomesSpace)
{
    DisplayDevice device;
    EXPECT_EQ(device.stripUnreadSymbols("a\xA0" "b\xA0"), "a b ");
}

#if !defined(_WIN32) // the Linux conversion through a UTF-8 process locale
TEST(UnicodeToAnsiReplacing, UnencodableCharactersBecomeQuestionMarks)
{
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::wstring lone = L"Ok ";
    lone += static_cast<wchar_t>(0xD83D); // half of a surrogate pair
    lone += L" end";
    EXPECT_EQ(StringConvert::UnicodeToAnsi(lone), "") << "all or nothing";
    EXPECT_EQ(StringConvert::UnicodeToAnsiReplacing(lone), "Ok ? end");

    std::wstring pair = L"a";
    pair += static_cast<wchar_t>(0xD83D);
    pair += static_cast<wchar_t>(0xDE00);
    EXPECT_EQ(StringConvert::UnicodeToAnsiReplacing(pair), "a\xF0\x9F\x98\x80") << "a pair is one character";
    std::setlocale(LC_ALL, "C");
}

// The 8-bit form is UTF-8 whatever the process locale says.
TEST(StringConvertUtf8, TheLocaleDoesNotMatter)
{
    const std::wstring wide = std::wstring(L"Порт №1 ") + wchar_t(0xD83D) + wchar_t(0xDE00); // U+1F600 as the host sends it
    const std::string utf8 = "Порт №1 \xF0\x9F\x98\x80";
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        EXPECT_EQ(StringConvert::UnicodeToAnsi(wide), utf8);
        EXPECT_EQ(StringConvert::UnicodeToAnsiReplacing(wide), utf8);
        EXPECT_EQ(StringConvert::AnsiToUnicode(utf8), wide);
        // A text that is not UTF-8 (here windows-1251) cannot be read.
        EXPECT_EQ(StringConvert::AnsiToUnicode("\xCF\xEE\xF0\xF2"), L"");
        EXPECT_EQ(StringConvert::AnsiToUnicode("ab\xC0\xAF"), L"") << "an overlong form of /";
    }
    std::setlocale(LC_ALL, previous.c_str());
}

// One rule for UTF-8: what the display's conversion refuses, the 8-bit form
// refuses too; the largest and smallest values of each length are read.
TEST(StringConvertUtf8, ReadsWellFormedSequencesOnly)
{
    for (const Conversion& c : kIllFormed)
        EXPECT_EQ(StringConvert::AnsiToUnicode(c.utf8), L"") << c.name;
    const struct
    {
        const char* utf8;
        uint32_t codePoint;
    } edges[] = {{"\xC2\x80", 0x80},        {"\xDF\xBF", 0x7FF},         {"\xE0\xA0\x80", 0x800},
                 {"\xED\x9F\xBF", 0xD7FF},   {"\xEE\x80\x80", 0xE000},    {"\xEF\xBF\xBF", 0xFFFF},
                 {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF}};
    for (const auto& edge : edges) {
        std::wstring wide;
        if (edge.codePoint < 0x10000) {
            wide += static_cast<wchar_t>(edge.codePoint);
        } else {
            wide += static_cast<wchar_t>(0xD800 + ((edge.codePoint - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((edge.codePoint - 0x10000) & 0x3FF));
        }
        EXPECT_EQ(StringConvert::AnsiToUnicode(edge.utf8), wide) << std::hex << edge.codePoint;
    }
}
#endif
