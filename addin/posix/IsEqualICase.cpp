// Method names match ignoring the case of the letters the C library folds
// below 256 (ASCII in the usual locales); Cyrillic names must match exactly.
#include <cctype>

#include "addin/ClassMetadata.h"

namespace AddIn1C {

namespace {

unsigned short fold(unsigned short unit)
{
    return unit < 256 ? static_cast<unsigned short>(std::tolower(unit)) : unit;
}

} // namespace

// Compared in place, unit by unit up to the text's terminating zero: the
// lookup allocates nothing, so it cannot fail when memory runs out.
bool isEqualICase(const std::basic_string<unsigned short>& name, const unsigned short* text)
{
    if (text == nullptr)
        return false;
    std::size_t i = 0;
    for (; i < name.size(); ++i) {
        if (text[i] == 0 || fold(name[i]) != fold(text[i]))
            return false;
    }
    return text[i] == 0;
}

} // namespace AddIn1C
