// The Windows test host: loads Trelm.dll with LoadLibrary, finds the factory under both exported
// names with GetProcAddress, runs the shared script, and checks what only Windows has: the
// effect's lock is a critical section held for the whole block.
//   trelm-win-host.exe <Trelm.dll> <text output> <audio output> [TrelmVST.dll]
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host/windows/TrelmScript.h"
#include "plugin/Trelm.h"

namespace {

// Counts the failed checks of this program; the shared script's own count enters it as a single
// check, and any nonzero total makes the exit code 1.
int failures = 0;

// Reports and goes on instead of stopping, so a caller whose next step depends on the condition
// has to test it again and return itself.
void check(bool condition, const char* what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    if (!condition) {
        ++failures;
    }
}

// The address is copied byte by byte into the wanted pointer type, which avoids a cast between
// unrelated function types. A name that is not exported gives a null FARPROC and so a null entry,
// which callers test.
template <typename T> T entryOf(HMODULE module, const char* name) {
    FARPROC p = GetProcAddress(module, name);
    T entry;
    static_assert(sizeof entry == sizeof p, "function pointers have one size");
    std::memcpy(&entry, &p, sizeof entry);
    return entry;
}

extern "C" intptr_t quietHost(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/,
                              intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
    // The version must be nonzero, because the factory asks for it first and creates no effect on
    // 0.
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The lock as the operating system knows it.
static_assert(sizeof(ParamLock) == sizeof(CRITICAL_SECTION), "the lock is one critical section");

// The pointer leads into the effect object itself, so it must not be used once effClose has ended
// the effect.
CRITICAL_SECTION* sectionOf(AEffect* e) {
    return reinterpret_cast<CRITICAL_SECTION*>(&static_cast<Trelm*>(e->object)->paramLock);
}

// Carries the section in and the result out through the thread's one argument; it lives on the
// stack of otherThreadCanEnter, which outlasts the thread.
struct TryEnterProbe {
    CRITICAL_SECTION* section;
    bool entered;
};

DWORD WINAPI tryEnterFromOtherThread(LPVOID argument) {
    auto* probe = static_cast<TryEnterProbe*>(argument);
    // Trying never waits. A blocking enter would deadlock inside a block, where the thread that
    // holds the section is itself waiting for this one to end.
    probe->entered = TryEnterCriticalSection(probe->section) != 0;
    if (probe->entered) {
        LeaveCriticalSection(probe->section);
    }
    return 0;
}

// A critical section lets its owner in again, so a try from the calling thread cannot tell held
// from free; only a second thread can.
bool otherThreadCanEnter(CRITICAL_SECTION* section) {
    TryEnterProbe probe{section, false};
    HANDLE thread = CreateThread(nullptr, 0, tryEnterFromOtherThread, &probe, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    // The result may be read, and the probe may leave the stack, only after the thread has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return probe.entered;
}

// Asked for a note inside a block: looks at the lock from this thread and from another one.
class LockProbeResolver : public NoteResolver {
public:
    explicit LockProbeResolver(CRITICAL_SECTION* s) : section(s) {}

    void resolve(float /*hz*/) override {
        note = 5;
        // Only the first call probes; later calls still set the note but start no further thread.
        if (probed) {
            return;
        }
        probed = true;
        // Success here means the section is free or already owned by this thread. Only together
        // with the other thread's failure does it prove that the block holds the lock.
        heldByThisThread = TryEnterCriticalSection(section) != 0;
        if (heldByThisThread) {
            // Undoes the extra entry, so that the block's own leave really frees the section.
            LeaveCriticalSection(section);
        }
        enteredByOtherThread = otherThreadCanEnter(section);
    }

    CRITICAL_SECTION* section;
    bool probed = false;
    // Both results start at the values that fail the checks, so a resolver that is never asked
    // cannot pass them.
    bool heldByThisThread = false;
    bool enteredByOtherThread = true;
};

void lockChecks(TrelmFactory factory) {
    Orv_TypeIF* facade = factory(quietHost);
    check(facade != nullptr, "factory answers an interface for the lock checks");
    if (facade == nullptr) {
        return;
    }
    AEffect* e = facade->effect;
    // The record pointer was read first because the facade is gone after this; the effect lives on
    // until effClose.
    deleteThroughTable(facade); // through its table, as a host deletes it
    CRITICAL_SECTION* section = sectionOf(e);
    LockProbeResolver resolver(section);
    static_cast<Orv_TypeBase*>(e->object)->setNoteResolver(&resolver);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    // Shows that the probe can succeed at all, so that its failure inside the block means
    // something.
    check(otherThreadCanEnter(section), "paramLock is free between blocks");
    static double in[4410];
    static double out[4410];
    // Each half-wave lasts 100 samples, so a period is 200 samples: 44100 / 200 = 220.5 Hz.
    for (int i = 0; i < 4410; ++i) {
        // A 220 Hz square wave: the detector finds its period at once.
        in[i] = (i / 100) % 2 == 0 ? 0.4 : -0.4;
    }
    double* ins[1] = {in};
    double* outs[1] = {out};
    // Ten blocks of 4410 samples give the detector at most one second of sound; the loop ends
    // after the first block that asks the resolver.
    for (int b = 0; b < 10 && !resolver.probed; ++b) {
        e->processDoubleReplacing(e, ins, outs, 4410);
    }
    check(resolver.probed, "the note resolver is asked inside a block");
    check(resolver.heldByThisThread, "the audio thread may re-enter paramLock inside the block");
    check(!resolver.enteredByOtherThread,
          "paramLock is a critical section held by the block: another thread cannot enter it");
    check(otherThreadCanEnter(section), "paramLock is released after the block");
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

void genericEntryChecks(const char* path) {
    HMODULE module = LoadLibraryA(path);
    check(module != nullptr, "LoadLibrary of the generic-host module");
    if (module == nullptr) {
        return;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    // This entry answers the AEffect record directly, with no facade to delete.
    auto entry = entryOf<Entry>(module, "VSTPluginMain");
    check(entry != nullptr, "VSTPluginMain is exported");
    check(GetProcAddress(module, "getinterface") == nullptr,
          "the generic-host module does not export getinterface");
    if (entry != nullptr) {
        AEffect* e = entry(quietHost);
        check(e != nullptr && e->magic == kEffectMagic && e->uniqueID == kUniqueId,
              "VSTPluginMain answers the effect record");
        if (e != nullptr) {
            e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            e->dispatcher(e, effSetBlockSize, 0, 256, nullptr, 0.0f);
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            static float in[256];
            static float out[256];
            for (int i = 0; i < 256; ++i) {
                // Half-waves of 50 samples make a period of 100, which is 480 Hz at 48000 Hz.
                in[i] = (i / 50) % 2 == 0 ? 0.3f : -0.3f;
            }
            float* ins[1] = {in};
            float* outs[1] = {out};
            for (int b = 0; b < 50; ++b) {
                e->processReplacing(e, ins, outs, 256);
            }
            e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
            e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        }
    }
    // Comes after effClose, since the effect's code lies in the module and cannot run once it is
    // unloaded.
    check(FreeLibrary(module) != 0, "FreeLibrary of the generic-host module");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <Trelm.dll> <text output> <audio output> [TrelmVST.dll]\n",
                     argv[0]);
        return 2;
    }
    // The library entry point answers TRUE to the process attach, or LoadLibrary fails.
    HMODULE module = LoadLibraryA(argv[1]);
    check(module != nullptr, "LoadLibrary (the entry point accepts the process attach)");
    if (module == nullptr) {
        std::fprintf(stderr, "error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    auto getinterfaceEntry = entryOf<TrelmFactory>(module, "getinterface");
    auto orvTypeIfEntry = entryOf<TrelmFactory>(module, "OrvTypeIF");
    check(getinterfaceEntry != nullptr, "GetProcAddress getinterface");
    check(orvTypeIfEntry != nullptr, "GetProcAddress OrvTypeIF");
    check(getinterfaceEntry == orvTypeIfEntry, "both names denote one function");
    check(GetProcAddress(module, "VSTPluginMain") == nullptr &&
              GetProcAddress(module, "DllMain") == nullptr,
          "no other entry point is exported");

    // Binary mode keeps Windows from turning each newline into CR LF, which would corrupt raw
    // samples and make the text differ from the Linux output.
    std::FILE* text = std::fopen(argv[2], "wb");
    std::FILE* audio = std::fopen(argv[3], "wb");
    if (text == nullptr || audio == nullptr) {
        std::fprintf(stderr, "cannot write the outputs\n");
        return 1;
    }
    const int scriptFailures = runTrelmScript(getinterfaceEntry, orvTypeIfEntry, {text, audio});
    std::fclose(text);
    std::fclose(audio);
    check(scriptFailures == 0, "the shared script meets every expectation");

    if (getinterfaceEntry != nullptr) {
        lockChecks(getinterfaceEntry);
    }
    check(FreeLibrary(module) != 0, "FreeLibrary");
    if (argc == 5) {
        genericEntryChecks(argv[4]);
    }
    std::printf("%s: %d failed checks\n", argv[0], failures);
    return failures == 0 ? 0 : 1;
}
