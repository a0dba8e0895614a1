/*
 * Finds the plug-in module on disk, opens it, checks that the record it hands back belongs to the
 * expected effect, and then drives that effect for the tools. Two routes lead into the same
 * object: the function pointers of the AEffect record, and direct calls on the C++ object stored
 * in it. A successful load() must come first, because the other calls use those pointers
 * unchecked; configure(), start() and the process() calls follow. The resolver member sits inside
 * the engine's note requests and keeps what state() later reports.
 */
#include "tools/plugin-host/PluginHost.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "dsp/Tune.h"
#include "plugin/OrvTypeIF.h"
#include "plugin/Trelm.h"

namespace pluginhost {

namespace {

// Answers the version request with 2400 and everything else with 0, so a module learns neither
// rate nor block size by asking here; start() announces both.
extern "C" intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

using Factory = Orv_TypeIF* (*)(audioMasterCallback);
using VstEntry = AEffect* (*)(audioMasterCallback);

// The folder of this executable, with a trailing slash; empty when it cannot be told.
std::string executableFolder() {
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    std::string dir(self, static_cast<std::size_t>(n));
    // Keeps everything up to the last slash: "/opt/bin/tool" becomes "/opt/bin/". Without a slash,
    // rfind gives npos, and npos + 1 wraps to 0, which leaves the text empty.
    dir.resize(dir.rfind('/') + 1);
    return dir;
}

bool exists(const std::string& file) {
    return access(file.c_str(), F_OK) == 0;
}

// Where a module named `name` is looked for: beside the executable (the build folder), then in
// the installed module folder relative to it.
std::string findModule(const std::string& name) {
    const std::string dir = executableFolder();
    // An absolute module folder stands on its own; a relative one is counted from the executable,
    // not from the current folder.
    const std::string installed = kInstalledModuleFolder[0] == '/'
                                      ? kInstalledModuleFolder + name
                                      : dir + kInstalledModuleFolder + name;
    // The copy beside the executable wins when both exist. It is also the answer when neither
    // does, so load() then names that path in its error.
    if (dir.empty() || exists(dir + name) || !exists(installed)) {
        return dir + name;
    }
    return installed;
}

} // namespace

// Only the space character is cut, not tabs or newlines. For "  C# " the first and last other
// characters are at 2 and 3, giving "C#"; a text of spaces alone gives an empty string.
std::string trim(const char* text) {
    std::string s(text);
    const std::size_t first = s.find_first_not_of(' ');
    const std::size_t last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// The inherited request is passed to inner before the call and the note copied back after it, so a
// caller that knows only this object gets inner's answer.
void RecordingResolver::resolve(float hz) {
    inner.request = request;
    inner.resolve(hz);
    note = inner.note;
    lastHz = hz;
    lastNote = note;
    ++calls;
}

// The order matters: switch off, close, delete the facade, and unload last, because the code these
// steps run lives in the module. After a rejected module effect is null, so only the facade and
// the handle are released.
PluginHost::~PluginHost() {
    if (effect != nullptr) {
        if (running) {
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        }
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    delete facade;
    if (handle != nullptr) {
        dlclose(handle);
    }
}

// Call it once per object: another call would overwrite handle and facade. After an error both
// stay set, and the destructor releases them.
std::string PluginHost::load(const std::string& modulePath) {
    // A bare file name is a file of the current folder, else one of the tool's module folders
    // (the loader's own library search is never used).
    if (modulePath.empty()) {
        path = findModule("Trelm.so");
    } else if (modulePath.find('/') == std::string::npos) {
        // The "./" is needed because dlopen takes a name without a slash as one to look up in the
        // library search path.
        path = exists(modulePath) ? "./" + modulePath : findModule(modulePath);
    } else {
        path = modulePath;
    }
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of processing;
    // RTLD_LOCAL keeps the module's symbols out of later loaded libraries.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return "cannot load the plug-in '" + path + "' (" + (why ? why : "unknown error") +
               "); build it or pass --plugin PATH";
    }
    // The maker's module answers an interface object through getinterface, the generic one the
    // AEffect record through VSTPluginMain; either way the tool then drives the record.
    if (auto factory = reinterpret_cast<Factory>(dlsym(handle, "getinterface"))) {
        // A module that exports both entries is driven through this one. If the factory answers
        // null, VSTPluginMain is not tried and the check below reports the error.
        facade = factory(hostCallback);
        effect = facade != nullptr ? facade->effect : nullptr;
    } else if (auto entry = reinterpret_cast<VstEntry>(dlsym(handle, "VSTPluginMain"))) {
        effect = entry(hostCallback);
    } else {
        return "'" + path +
               "' exports neither getinterface nor VSTPluginMain; pass --plugin with a NEW TRELM "
               "module (Trelm.so or TrelmVST.so)";
    }
    // The casts further down have no run-time check of their own, so the identity of the effect
    // has to be settled here. The null test comes first because the others read the record.
    if (effect == nullptr || effect->magic != kEffectMagic || effect->object == nullptr ||
        effect->uniqueID != kUniqueId || effect->processDoubleReplacing == nullptr ||
        (effect->flags & effFlagsCanDoubleReplacing) == 0) {
        // Cleared so that the destructor sends no calls to a record that failed the check.
        effect = nullptr;
        return "'" + path +
               "' did not create a NEW TRELM effect; pass --plugin with the right "
               "module";
    }
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    // From void* the pointer goes to the base class first and then down to Trelm, which lets the
    // compiler apply any offset between the two.
    extended = static_cast<Orv_TypeBase*>(effect->object);
    trelm = static_cast<Trelm*>(extended);
    // The resolver is a member, so it is destroyed only after the destructor's body has closed the
    // effect that calls it.
    extended->setNoteResolver(&resolver);
    return {};
}

std::string PluginHost::displayFor(int index, float value) const {
    // The zeroed buffer yields an empty text if the call writes nothing.
    char text[64] = {};
    extended->getParameterDisplayForValue(index, value, text);
    return trim(text);
}

std::string PluginHost::display(int index) const {
    char text[64] = {};
    effect->dispatcher(effect, effGetParamDisplay, index, 0, text, 0.0f);
    return trim(text);
}

float PluginHost::value(int index) const {
    return effect->getParameter(effect, index);
}

// The program goes first because it brings its own parameter values, which the single options then
// override. Options not given leave the program's values alone.
std::string PluginHost::configure(const SoundOptions& o) {
    if (o.program) {
        extended->loadProgram(*o.program);
    }
    auto set = [&](int index, float value) { effect->setParameter(effect, index, value); };
    if (o.off) {
        set(kOnOff, 0.0f);
    }
    if (o.bass) {
        set(kGtBs, 1.0f);
    }
    if (o.scale) {
        set(kScale, *o.scale);
    }
    if (o.key) {
        set(kKey, *o.key);
    }
    if (o.tone) {
        set(kTone, *o.tone);
    }
    if (o.mix) {
        set(kMix, *o.mix);
    }
    // A named choice must be the one the plug-in shows (and therefore processes) for its value.
    const struct {
        int index;
        const std::string& name;
        const std::optional<float>& value;
    } named[] = {{kScale, o.scaleName, o.scale}, {kKey, o.keyName, o.key}};
    for (const auto& n : named) {
        // The value is read only when a name is present, and parseSoundOption() sets the two
        // together. For "C#", choice 1 of 12, the value is 0.125 and the plug-in must show "C#"
        // for it. On a mismatch the parameters have already been set.
        if (!n.name.empty() && displayFor(n.index, *n.value) != n.name) {
            return "the plug-in shows '" + displayFor(n.index, *n.value) + "' for '" + n.name +
                   "'; this tool does not match '" + path + "', rebuild both";
        }
    }
    return {};
}

void PluginHost::start(double rate, int block) {
    // The rate travels in the float argument and the block size in the integer one. Both are told
    // while the effect is still off.
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    effect->dispatcher(effect, effSetBlockSize, 0, block, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    running = true;
}

void PluginHost::restart(double rate, int block) {
    // Before the first start() there is nothing to switch off, so the call then acts as a plain
    // start.
    if (running) {
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    }
    start(rate, block);
}

void PluginHost::process(float* in, float* out, int count) {
    // The record expects an array of channel pointers; with one channel in and one out, each array
    // holds a single pointer.
    float* ins[1] = {in};
    float* outs[1] = {out};
    effect->processReplacing(effect, ins, outs, count);
}

void PluginHost::setParameter(int index, float value) {
    effect->setParameter(effect, index, value);
}

void PluginHost::loadProgram(int index) {
    extended->loadProgram(index);
}

int PluginHost::program() const {
    return static_cast<int>(effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0.0f));
}

std::string PluginHost::programName() const {
    char text[64] = {};
    effect->dispatcher(effect, effGetProgramName, 0, 0, text, 0.0f);
    return trim(text);
}

void PluginHost::process(double* in, double* out, int count) {
    double* ins[1] = {in};
    double* outs[1] = {out};
    effect->processDoubleReplacing(effect, ins, outs, count);
}

EngineState PluginHost::state() const {
    EngineState s;
    s.period = trelm->detector ? trelm->detector->period : 0.0f;
    // These two change only when resolve() runs, so they can still hold the last note after the
    // period has dropped to 0.
    s.heardHz = resolver.lastHz;
    s.note = resolver.lastNote;
    s.semitones = trelm->semitones;
    s.ratio = trelm->ratio;
    return s;
}

} // namespace pluginhost
