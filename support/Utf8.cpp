#include "support/Utf8.h"

namespace Utf8 {

Character decode(const unsigned char* at, std::size_t available)
{
    const unsigned char lead = at[0];
    if (lead < 0x80)
        return Character{1, true, lead};
    // The length the lead byte announces, and the smallest code point that
    // needs that length: anything below it is an overlong form.
    std::size_t length;
    uint32_t minimum;
    uint32_t cp;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
        minimum = 0x80;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        minimum = 0x800;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        minimum = 0x10000;
        cp = lead & 0x07;
    } else {
        return Character{1, false, 0}; // a continuation byte, or 0xF8 to 0xFF
    }
    std::size_t taken = 1;
    while (taken < length && taken < available && (at[taken] & 0xC0) == 0x80) {
        cp = (cp << 6) | (at[taken] & 0x3F);
        ++taken;
    }
    const bool wellFormed =
        taken == length && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
    return Character{taken, wellFormed, wellFormed ? cp : 0};
}

} // namespace Utf8
