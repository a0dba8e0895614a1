// Runs the shared script on the Linux module, loaded with dlopen by its exported names, so that
// its output can be compared with the same script run on Trelm.dll under Windows.
//   trelm-script-host <Trelm.so> <text output> <audio output>
#include <dlfcn.h>

#include <cstdio>

#include "host/windows/TrelmScript.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <module> <text output> <audio output>\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto getinterfaceEntry = reinterpret_cast<TrelmFactory>(dlsym(module, "getinterface"));
    auto orvTypeIfEntry = reinterpret_cast<TrelmFactory>(dlsym(module, "OrvTypeIF"));

    std::FILE* text = std::fopen(argv[2], "wb");
    std::FILE* audio = std::fopen(argv[3], "wb");
    if (text == nullptr || audio == nullptr) {
        std::fprintf(stderr, "cannot write the outputs\n");
        return 1;
    }
    const int failures = runTrelmScript(getinterfaceEntry, orvTypeIfEntry, {text, audio});
    std::fclose(text);
    std::fclose(audio);
    dlclose(module);
    std::printf("%s: %d failed expectations\n", argv[1], failures);
    return failures == 0 ? 0 : 1;
}
