// The host side the tools share (trelm-render, trelm-live): loads the plug-in module through its
// exported factory, as the maker's host does (or through VSTPluginMain, as a generic host loads
// TrelmVST.so), attaches a note resolver through the extended interface, sets parameters and
// programs through the AEffect record and the extended interface, and streams blocks through the
// 64-bit or the 32-bit process call. Between blocks it reads what the engine heard and chose.
#pragma once

#include <cstdint>
#include <string>

#include "engine/EqualTemperedResolver.h"
#include "tools/plugin-host/SoundOptions.h"

struct AEffect;
class Orv_TypeIF;
class Orv_TypeBase;
class Trelm;

namespace pluginhost {

// The installed module folder relative to the installed executable's folder (bin/ and lib/trelm/
// under one prefix).
#ifndef TRELM_INSTALLED_MODULE_FOLDER
#define TRELM_INSTALLED_MODULE_FOLDER "../lib/trelm/"
#endif
constexpr const char* kInstalledModuleFolder = TRELM_INSTALLED_MODULE_FOLDER;

// `text` without its leading and trailing spaces (plug-in and server texts come padded).
std::string trim(const char* text);

// Resolves notes with the equal-tempered resolver and remembers the last request, so the tool
// can report which frequency the engine heard and which note it was told. Real-time safe.
class RecordingResolver : public NoteResolver {
public:
    void resolve(float hz) override;

    float lastHz = 0.0f;
    int32_t lastNote = 0;
    int64_t calls = 0;

private:
    EqualTemperedResolver inner;
};

// What the engine holds after a block.
struct EngineState {
    float period = 0.0f;  // detector's period estimate in samples; 0 while there is no pitch
    float heardHz = 0.0f; // frequency of the latest note request
    int32_t note = 0;     // its note number, 1 = C ... 12 = B; 0 before the first request
    int32_t semitones = 0;
    double ratio = 1.0;
};

class PluginHost {
public:
    PluginHost() = default;
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the module at `path` and creates the effect. An empty path is Trelm.so, a bare
    // name one of the current folder or else of the module folders: beside this executable
    // (the build folder), then kInstalledModuleFolder from it. Answers an empty string or a
    // one-line error.
    std::string load(const std::string& path);
    // Loads the program and sets the parameters the options give; checks that the plug-in
    // shows the named choices.
    std::string configure(const SoundOptions& options);
    // Announces the rate and block size and switches the effect on, as a host does before
    // streaming.
    void start(double rate, int block);
    // Announces another rate and block size to the running effect: switched off, told, and
    // switched on again. Control thread, while no block is being processed.
    void restart(double rate, int block);
    // Audio thread: the 64-bit and the 32-bit process call of the AEffect record.
    void process(double* in, double* out, int count);
    void process(float* in, float* out, int count);
    EngineState state() const;
    // The plug-in's display text of parameter `index` (its live value), trimmed.
    std::string display(int index) const;
    // The live value of parameter `index`, 0..1 as the options take it.
    float value(int index) const;
    // Any thread: setParameter (which takes the effect's lock) and loadProgram (which makes the
    // program current and applies its values, each under the lock). Control thread: the current
    // program and its name.
    void setParameter(int index, float value);
    void loadProgram(int index);
    int program() const;
    std::string programName() const;
    std::string modulePath() const { return path; }

private:
    std::string displayFor(int index, float value) const;

    void* handle = nullptr;
    Orv_TypeIF* facade = nullptr;
    AEffect* effect = nullptr;
    Orv_TypeBase* extended = nullptr;
    Trelm* trelm = nullptr;
    RecordingResolver resolver;
    bool running = false;
    std::string path;
};

} // namespace pluginhost
