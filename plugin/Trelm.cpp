#include "plugin/Trelm.h"

#include "dsp/IIRFilter.h"
#include "dsp/OnOffFader.h"
#include "dsp/ToneCurve.h"
#include "dsp/Tune.h"
#include "dsp/lfoTriangle.h"
#include "plugin/params/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
const char* const kEffectName = "NEW TRELM";
const char* const kVendorName = "Orvane Corporation";
constexpr int32_t kVendorVersion = 1000;
constexpr int32_t kVstVersion = 2400;
const char kDefaultProgramName[] = "Init";

// The largest pole radius of a filter: the roots of z^2 - a1 z - a2 for the second-order kinds,
// the pole b0 of the one-pole smoother.
double largestPole(const IIRFilter& f) {
    if (f.order == 0) {
        return std::fabs(f.b0);
    }
    const double disc = f.a1 * f.a1 + 4.0 * f.a2;
    if (disc < 0.0) {
        return std::sqrt(-f.a2);
    }
    const double root = std::sqrt(disc);
    return std::max(std::fabs(f.a1 + root), std::fabs(f.a1 - root)) * 0.5;
}
} // namespace

void ProgramName::set(const char* text) {
    std::size_t i = 0;
    if (text != nullptr) {
        for (; i + 1 < kProgramNameSize && text[i] != '\0'; ++i) {
            bytes[i] = text[i];
        }
    }
    for (; i < kProgramNameSize; ++i) {
        bytes[i] = '\0';
    }
}

void ProgramName::get(char* out) const {
    for (std::size_t i = 0; i + 1 < kProgramNameSize; ++i) {
        out[i] = bytes[i];
    }
    out[kProgramNameSize - 1] = '\0';
}

TrelmProgram::TrelmProgram()
    : onOff(1.0f), gtBs(0.0f), scale(0.6f), key(0.0f), tone(0.6f), mix(0.7f) {
    name.set(kDefaultProgramName);
}

TrelmProgram::~TrelmProgram() = default;

Orv_TypeBase::Orv_TypeBase(audioMasterCallback master, int32_t programCount, int32_t paramCount)
    : AudioEffectX(master, programCount, paramCount), extensionReserved(0), extensionValue(1) {}

Orv_TypeBase::~Orv_TypeBase() = default;

TRELM_CHECK_OWN_DELETING_SLOT(Orv_TypeBase);
TRELM_CHECK_OWN_DELETING_SLOT(Trelm);
TRELM_CHECK_OWN_DELETING_SLOT(EqualTemperedResolver);

Trelm::Trelm(audioMasterCallback master)
    : Orv_TypeBase(master, kNumPrograms, kNumParams), octavesPerCent(1.0 / 1200.0),
      windowSeconds(0.025), detectorThreshold(0.003162), scaleChoices(10), keyChoices(12),
      keyStep(1.0 / 12.0), noteResolver(nullptr) {
    // Out of memory leaves no programs; the factory then answers null rather than an effect.
    programs.reset(new (std::nothrow) TrelmProgram[static_cast<std::size_t>(numPrograms)]);
    if (programs) {
        loadProgram(0);
    }
    addFlags(effFlagsCanDoubleReplacing);
    setNumInputs(1);
    setNumOutputs(1);
    setUniqueID(kUniqueId);
}

Trelm::~Trelm() {
    programs.reset();
    destroyEngine();
}

// Under paramLock: a host may switch the mains on while its audio thread still runs a block, and
// the block reads the delay line.
void Trelm::resume() {
    {
        ScopedParamLock hold(paramLock);
        if (delayLine) {
            std::memset(delayLine.get(), 0, sizeof(double) * static_cast<std::size_t>(delayLength));
        }
    }
    AudioEffectX::resume();
}

// Program names -------------------------------------------------------------------------------

void Trelm::setProgramName(char* name) {
    currentProgram().name.set(name);
}

void Trelm::shownProgramName(int32_t index, char* text) {
    char stored[kProgramNameSize];
    programs[index].name.get(stored);
    // A default name is shown with the program's one-based number: "Init 1" ... "Init 16".
    if (std::memcmp(stored, kDefaultProgramName, sizeof(kDefaultProgramName)) == 0) {
        char numbered[2 * kProgramNameSize];
        std::snprintf(numbered, sizeof numbered, "%s %d", stored, static_cast<int>(index) + 1);
        vstStrncpy(text, numbered, kProgramNameSize);
    } else {
        vstStrncpy(text, stored, kProgramNameSize);
    }
}

void Trelm::getProgramName(char* name) {
    shownProgramName(curProgram, name);
}

// The maker's host gets the stored name ("Init" for a default program); a generic host lists
// the programs by this answer, so it gets the names the current program shows.
bool Trelm::getProgramNameIndexed(int32_t /*category*/, int32_t index, char* text) {
    if (text == nullptr || index < 0 || index >= numPrograms) {
        return false;
    }
    if (genericHost) {
        shownProgramName(index, text);
        return true;
    }
    char stored[kProgramNameSize];
    programs[index].name.get(stored);
    vstStrncpy(text, stored, kProgramNameSize);
    return true;
}

// Identity --------------------------------------------------------------------------------------

bool Trelm::getEffectName(char* name) {
    vstStrncpy(name, kEffectName, kVstMaxEffectNameLen);
    return true;
}

bool Trelm::getVendorString(char* text) {
    vstStrncpy(text, kVendorName, kVstMaxVendorStrLen);
    return true;
}

bool Trelm::getProductString(char* text) {
    vstStrncpy(text, kEffectName, kVstMaxProductStrLen);
    return true;
}

int32_t Trelm::getVendorVersion() {
    return kVendorVersion;
}
int32_t Trelm::getVstVersion() {
    return kVstVersion;
}
int32_t Trelm::getPlugCategory() {
    return kPlugCategEffect;
}
// The maker's host is answered 0. A generic host reads 0 as "unknown", so it is told how long the
// voice can still sound after the input falls silent: the oldest sample the taps can reach
// leaves the delay line after delayLength samples, and the low-pass and the tone sections then
// ring on; their slowest pole sets how long they need to fall by kTailDecayDb (the state can hold
// up to about 64 times the input, the tone gains reach 6, so this leaves such a ring well below
// the least step of a 24-bit sample).
int32_t Trelm::getTailSize() {
    if (!genericHost) {
        return 0;
    }
    constexpr double kTailDecayDb = 200.0;
    // The largest pole the tone curves give (the low section's at Tone 1).
    double slowestPole = 0.998;
    double rate = sampleRate;
    double lineLength = std::floor(rate);
    {
        ScopedParamLock hold(paramLock);
        if (engineReady()) {
            rate = engineRate;
            lineLength = delayLength;
            // Up to 20 kHz the low-pass stands at half the rate, where its double zero cancels its
            // double pole on the unit circle: it passes its input and adds no ring.
            const double lowPassPole = largestPole(*lowPass);
            if (lowPassPole < 1.0) {
                slowestPole = std::max(slowestPole, lowPassPole);
            }
        }
    }
    if (!(rate >= 1.0) || !(slowestPole < 1.0)) {
        return 0;
    }
    const double ring = std::ceil(-kTailDecayDb / (20.0 * std::log10(slowestPole)));
    const double tail = lineLength + ring;
    return tail < 2147483647.0 ? static_cast<int32_t>(tail) : 2147483647;
}
int32_t Trelm::canDo(const char* /*text*/) {
    return 0;
}

// Extended interface ------------------------------------------------------------------------------

int32_t Trelm::reservedQuery() {
    return -1;
}

// Under paramLock, which a block holds while it calls the resolver: once this returns, no call
// of the previous resolver is running or will follow, and the host may delete it.
void Trelm::setNoteResolver(NoteResolver* resolver) {
    ScopedParamLock hold(paramLock);
    noteResolver = resolver;
}

int32_t Trelm::getExtensionValue() {
    return extensionValue;
}

void Trelm::reservedNotify(int32_t /*value*/) {}

void Trelm::loadProgram(int32_t index) {
    if (index < 0 || index >= numPrograms) {
        return;
    }
    // The values are taken before the program becomes current. Each goes through the locked
    // setParameter on its own, so a block may run between two; in the reference design such a
    // block can store the previous program's Scale or Key into the now current record
    // (re-quantising writes the live value back into it), and the taken values then put the
    // program's own back.
    float values[kNumParams];
    for (int32_t i = 0; i < kNumParams; ++i) {
        values[i] = programField(programs[index], i);
    }
    curProgram = index;
    for (int32_t i = 0; i < kNumParams; ++i) {
        setParameter(i, values[i]);
    }
}
