#include "plugin/Trelm.h"

#include "dsp/IIRFilter.h"
#include "dsp/OnOffFader.h"
#include "dsp/ToneCurve.h"
#include "dsp/Tune.h"
#include "dsp/lfoTriangle.h"
#include "plugin/params/Parameters.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
const char* const kEffectName = "NEW TRELM";
const char* const kVendorName = "Orvane Corporation";
constexpr int32_t kVendorVersion = 1000;
constexpr int32_t kVstVersion = 2400;
const char kDefaultProgramName[] = "Init";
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

void Trelm::getProgramName(char* name) {
    char stored[kProgramNameSize];
    currentProgram().name.get(stored);
    // A default name is shown with the program's one-based number: "Init 1" ... "Init 16".
    if (std::memcmp(stored, kDefaultProgramName, sizeof(kDefaultProgramName)) == 0) {
        char numbered[2 * kProgramNameSize];
        std::snprintf(numbered, sizeof numbered, "%s %d", stored, static_cast<int>(curProgram) + 1);
        vstStrncpy(name, numbered, kProgramNameSize);
    } else {
        vstStrncpy(name, stored, kProgramNameSize);
    }
}

bool Trelm::getProgramNameIndexed(int32_t /*category*/, int32_t index, char* text) {
    if (text == nullptr || index < 0 || index >= numPrograms) {
        return false;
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
int32_t Trelm::getTailSize() {
    return 0;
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
    // setParameter on its own, so a block may run between two; such a block can store the
    // previous program's Scale or Key into the now current record (re-quantising writes the live
    // value back into it), and the taken values then put the program's own back.
    float values[kNumParams];
    for (int32_t i = 0; i < kNumParams; ++i) {
        values[i] = programField(programs[index], i);
    }
    curProgram = index;
    for (int32_t i = 0; i < kNumParams; ++i) {
        setParameter(i, values[i]);
    }
}
