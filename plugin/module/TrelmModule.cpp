// The loadable module: the factory comes from the core library; on Windows the library entry
// point accepts the process attach and does nothing else.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    return reason == DLL_PROCESS_ATTACH ? TRUE : FALSE;
}
#endif
