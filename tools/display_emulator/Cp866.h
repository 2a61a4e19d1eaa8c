#pragma once

#include <string>

namespace Emulator {

// UTF-8 form of one byte of code page 866 as the display shows it.
// Control bytes have no glyph: they become U+FFFD so that a test sees them.
std::string cp866ToUtf8(unsigned char byte);

} // namespace Emulator
