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

bool isEqualICase(const std::basic_string<unsigned short>& name, const unsigned short* text)
{
    if (text == nullptr)
        return false;
    std::basic_string<unsigned short> other(text);
    if (other.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (fold(name[i]) != fold(other[i]))
            return false;
    }
    return true;
}

} // namespace AddIn1C
