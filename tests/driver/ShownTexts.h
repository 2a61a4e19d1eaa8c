// Texts from the host and the screen a customer reads for each: the same on
// every build, whatever the process locale on Linux or the ANSI code page
// on Windows. The Linux and the Windows suites both show this table.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

struct ShownText
{
    const char* name;
    std::u16string text; // as the host sends it: UTF-16
    std::string line1;   // the screen's lines, 20 characters each
    std::string line2;
};

inline const std::vector<ShownText>& shownTexts()
{
    static const std::string blank(20, ' ');
    static const std::vector<ShownText> table = {
        {"Total", u"Итого: 1 250,00 руб.", "Итого: 1 250,00 руб.", blank},
        {"CafeNumero", u"Café №5", "Cafe N5             ", blank},
        // A Latin-1 letter is the letter without its mark, not the Cyrillic
        // letter of the same byte value (é as й, ü as ь).
        {"LatinLettersWithoutTheirMarks", u"Café Müller – 5 €\nGrüße, Ørsted", "Cafe Muller - 5 E   ",
         "Gruse, Orsted       "},
        // Signs windows-1251 has but code page 866 lacks, as lookalikes.
        {"TypographicSigns", u"Чек №5 «Хлеб» – 10 €\n„Ёлка“ — 1…", "Чек N5 \"Хлеб\" - 10 E",
         "\"Елка\" - 1.         "},
        // Two units of the host's text, one character, one cell.
        {"CharacterBeyond16Bits", u"Сдача 😀 5,00", "Сдача ? 5,00        ", blank},
        {"LoneSurrogateHalf", u"Ok \xD83D end", "Ok ? end            ", blank},
    };
    return table;
}

// The lines printText sends for a text: its pieces between line feeds,
// empty ones dropped, two at most.
inline int sentLines(const std::u16string& text)
{
    int lines = 0;
    std::size_t start = 0;
    while (start <= text.size() && lines < 2) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        if (end > start)
            ++lines;
        start = end + 1;
    }
    return lines;
}

} // namespace TestSupport
