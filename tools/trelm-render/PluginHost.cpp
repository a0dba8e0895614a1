/*
 * Loads the plug-in module, sets its parameters, runs audio through its 64-bit process call and
 * reads the engine's state back. The calls go in the order load, configure, start, then process
 * and state for each block; the later ones use the pointers load has set without checking them. A
 * RecordingResolver placed in the effect keeps the last frequency and note, which state() joins
 * with values read from the effect object.
 */
#include "tools/trelm-render/PluginHost.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "dsp/Tune.h"
#include "plugin/OrvTypeIF.h"
#include "plugin/Trelm.h"

namespace render {

namespace {

// Handed to the factory, so the plug-in may call it while it is still being created. Every
// question but the version gets 0.
extern "C" intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

using Factory = Orv_TypeIF* (*)(audioMasterCallback);

// Cuts the executable's path after its last slash: /opt/t/trelm-render gives /opt/t/ plus the
// name. readlink adds no terminator, so the length comes from n. If the link cannot be read the
// bare name is returned, and load() then looks in the current directory.
std::string besideExecutable(const char* name) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return name;
    }
    std::string dir(self, static_cast<std::size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    return dir + name;
}

std::string trim(const char* text) {
    std::string s(text);
    const std::size_t first = s.find_first_not_of(' ');
    const std::size_t last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

} // namespace

// Lets the inner resolver do the work and copies its note back, so the effect gets the same answer
// as without recording. The request must go in before the call and the note come out after it.
void RecordingResolver::resolve(float hz) {
    inner.request = request;
    inner.resolve(hz);
    note = inner.note;
    lastHz = hz;
    lastNote = note;
    ++calls;
}

PluginHost::~PluginHost() {
    if (effect != nullptr) {
        if (running) {
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        }
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    // The facade's code lives in the module, so it is deleted before dlclose. This also runs after
    // load() refused the effect, when only effect is null.
    delete facade;
    if (handle != nullptr) {
        dlclose(handle);
    }
}

std::string PluginHost::load(const std::string& modulePath) {
    path = modulePath.empty() ? besideExecutable("Trelm.so") : modulePath;
    // A bare file name would make the loader search the library path; load the named file.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes a missing symbol fail here, with a message from dlerror, instead of at some
    // later call.
    handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return "cannot load the plug-in '" + path + "' (" + (why ? why : "unknown error") +
               "); build it or pass --plugin PATH";
    }
    auto factory = reinterpret_cast<Factory>(dlsym(handle, "getinterface"));
    if (factory == nullptr) {
        return "'" + path + "' exports no getinterface; pass --plugin with the NEW TRELM module";
    }
    facade = factory(hostCallback);
    effect = facade != nullptr ? facade->effect : nullptr;
    if (effect == nullptr || effect->magic != kEffectMagic || effect->object == nullptr ||
        effect->uniqueID != kUniqueId || effect->processDoubleReplacing == nullptr ||
        (effect->flags & effFlagsCanDoubleReplacing) == 0) {
        // Keeps the destructor from dispatching to an effect that failed the checks.
        effect = nullptr;
        return "'" + path +
               "' did not create a NEW TRELM effect; pass --plugin with the right "
               "module";
    }
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    extended = static_cast<Orv_TypeBase*>(effect->object);
    // static_cast tests nothing; the uniqueID comparison above is what justifies treating the
    // object as a Trelm.
    trelm = static_cast<Trelm*>(extended);
    extended->setNoteResolver(&resolver);
    return {};
}

std::string PluginHost::displayFor(int index, float value) const {
    char text[64] = {};
    extended->getParameterDisplayForValue(index, value, text);
    return trim(text);
}

std::string PluginHost::display(int index) const {
    char text[64] = {};
    effect->dispatcher(effect, effGetParamDisplay, index, 0, text, 0.0f);
    return trim(text);
}

std::string PluginHost::configure(const Options& o) {
    // The program comes first so that the single options are laid over it. An option not given
    // leaves its parameter alone, while a given 0.0 is still set.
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
        // An empty name skips the check; a name that is present must come with its value, which is
        // dereferenced here.
        if (!n.name.empty() && displayFor(n.index, *n.value) != n.name) {
            return "the plug-in shows '" + displayFor(n.index, *n.value) + "' for '" + n.name +
                   "'; this tool does not match '" + path + "', rebuild both";
        }
    }
    return {};
}

// Rate and block size are announced before the effect is switched on, so it can prepare for them.
// Later process calls may be shorter than block but must not be longer. running tells the
// destructor to switch the effect off again.
void PluginHost::start(double rate, int block) {
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    effect->dispatcher(effect, effSetBlockSize, 0, block, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    running = true;
}

void PluginHost::process(double* in, double* out, int count) {
    double* ins[1] = {in};
    double* outs[1] = {out};
    effect->processDoubleReplacing(effect, ins, outs, count);
}

EngineState PluginHost::state() const {
    EngineState s;
    // Without a detector the period is 0, which Analysis counts as no note. The resolver's values
    // stay from its last call, perhaps blocks ago, so the period tells whether they still apply.
    s.period = trelm->detector ? trelm->detector->period : 0.0f;
    s.heardHz = resolver.lastHz;
    s.note = resolver.lastNote;
    s.semitones = trelm->semitones;
    s.ratio = trelm->ratio;
    return s;
}

} // namespace render
