// Text from outside (the host's text, a port name) is only ever shown or
// logged: a control byte in it (below 0x20, or DEL) would drive the display
// or start a log line of its own, so it becomes a space.
#pragma once

namespace ControlBytes {

inline void blank(char* begin, char* end)
{
    for (char* c = begin; c != end; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F)
            *c = ' ';
    }
}

} // namespace ControlBytes
