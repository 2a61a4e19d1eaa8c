// The DLL's entry function. Everything is set up by the host's first calls
// and the static initialisers; nothing happens here.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
