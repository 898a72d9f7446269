// A library that does nothing; the whole-run test loads it into the game stand-in from
// the temporary folder, where the module rules expect injected code.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
