// Runs the Microsoft-ABI host view (MsvcAbiHostView.cpp, an object file compiled by clang for
// that ABI) on a Trelm.dll: loads the DLL as a host does, hands the view the factory, prints
// every check the view reports.
//   trelm-msvc-abi-host.exe <Trelm.dll>
#include <windows.h>

#include <cstdio>
#include <cstring>

extern "C" {
using ViewFactory = void* (*)(void*);
using ViewReport = void (*)(bool ok, const char* what);
int msvcAbiHostView(ViewFactory factory, ViewReport report);
}

namespace {

void printCheck(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <Trelm.dll>\n", argv[0]);
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::printf("FAILED: LoadLibrary %s (error %lu)\n", argv[1],
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    FARPROC entry = GetProcAddress(module, "getinterface");
    if (entry == nullptr) {
        std::printf("FAILED: GetProcAddress getinterface\n");
        return 1;
    }
    ViewFactory factory;
    static_assert(sizeof factory == sizeof entry, "function pointers have one size");
    std::memcpy(&factory, &entry, sizeof factory);

    const int failures = msvcAbiHostView(factory, printCheck);
    const bool freed = FreeLibrary(module) != 0;
    printCheck(freed, "FreeLibrary after the effect is closed");
    std::printf("%s: %d failed checks\n", argv[0], failures + (freed ? 0 : 1));
    return failures == 0 && freed ? 0 : 1;
}
