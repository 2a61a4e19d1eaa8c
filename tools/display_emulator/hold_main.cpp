// display_hold COMMAND [ARGS...]: runs COMMAND held for the display
// emulator (see Hold.h), so that it judges every byte COMMAND and its
// children write by the opening and speed that wrote it. Exits with
// COMMAND's status.

#include "Hold.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: display_hold COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const int status = LineHold::runHeld(argv + 1);
    if (status < 0)
        std::perror("display_hold");
    return status < 0 ? 127 : status;
}
