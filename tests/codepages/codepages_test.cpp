// Text on its way to the display: UTF-8 to windows-1251 to code page 866.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "device/CodePages.h"
#include "device/DisplayDevice.h"
#include "support/StringConvert.h"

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
        Conversion{"Latin1KeepsItsValue", "\xC3\xA9", "\xE9", 1},
        Conversion{"NoBreakSpace", "a\xC2\xA0" "b", "a\xA0" "b", 1},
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

TEST(Utf8ToWindows1251Bounds, NeverReadsPastTheInputTerminator)
{
    // The lead byte's partner would lie past the terminator.
    const char input[] = {'a', '\xD0', '\0', '\xB0'};
    char out[8];
    EXPECT_EQ(convert_utf8_to_windows1251(input, out, sizeof(input)), 0);
    EXPECT_STREQ(out, "a?");
}

TEST(AnsiTo866, MapsCyrillicAndShowsYoAsYe)
{
    std::string text("\xC0\xEF\xF0\xFF\xA8\xB8\x41\xA0", 8);
    EXPECT_EQ(AnsiTo866(text), std::string("\x80\xAF\xE0\xEF\x85\xA5\x41\xA0", 8));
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
#endif
