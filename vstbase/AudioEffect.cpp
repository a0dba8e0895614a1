/*
 * Joins the C record a host holds to the C++ object behind it. The constructor fills the record
 * with the entry functions below and a pointer to the object; each entry recovers that object
 * through effectOf and forwards the call to a virtual operation, so derived classes change
 * behaviour by overriding. Numbered requests go through dispatcher, which unpacks the generic
 * arguments into typed calls. The record is a member of the object and lives exactly as long as it
 * does, which matters for the close request.
 */
#include "vstbase/AudioEffect.h"

#include <cstring>

namespace {

// Gives null both for a null record and for one whose object field is null; the entries then do
// nothing or answer zero.
AudioEffect* effectOf(AEffect* e) {
    return e != nullptr ? static_cast<AudioEffect*>(e->object) : nullptr;
}

void writeEmpty(char* text, int32_t maxLen) {
    if (text != nullptr && maxLen > 0) {
        text[0] = '\0';
    }
}

extern "C" {

// A close request destroys the effect, and with it the record e points to, before dispatcher
// returns, so neither may be used after this call.
intptr_t dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                       float opt) {
    AudioEffect* effect = effectOf(e);
    return effect != nullptr ? effect->dispatcher(opcode, index, value, ptr, opt) : 0;
}

void processEntry(AEffect* e, float** inputs, float** outputs, int32_t sampleFrames) {
    if (AudioEffect* effect = effectOf(e)) {
        effect->process(inputs, outputs, sampleFrames);
    }
}

void processReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t sampleFrames) {
    if (AudioEffect* effect = effectOf(e)) {
        effect->processReplacing(inputs, outputs, sampleFrames);
    }
}

void processDoubleReplacingEntry(AEffect* e, double** inputs, double** outputs,
                                 int32_t sampleFrames) {
    if (AudioEffect* effect = effectOf(e)) {
        effect->processDoubleReplacing(inputs, outputs, sampleFrames);
    }
}

void setParameterEntry(AEffect* e, int32_t index, float value) {
    if (AudioEffect* effect = effectOf(e)) {
        effect->setParameter(index, value);
    }
}

float getParameterEntry(AEffect* e, int32_t index) {
    AudioEffect* effect = effectOf(e);
    return effect != nullptr ? effect->getParameter(index) : 0.0f;
}

} // extern "C"

} // namespace

// A null src gives an empty string, and bytes after the terminator keep their old contents. With
// maxLen 8 and a nine-letter src, seven letters are copied and the terminator lands in dst[7].
void vstStrncpy(char* dst, const char* src, std::size_t maxLen) {
    if (dst == nullptr || maxLen == 0) {
        return;
    }
    std::size_t i = 0;
    if (src != nullptr) {
        for (; i + 1 < maxLen && src[i] != '\0'; ++i) {
            dst[i] = src[i];
        }
    }
    dst[i] = '\0';
}

AudioEffect::AudioEffect(audioMasterCallback master, int32_t programs, int32_t params)
    : audioMaster(master), numPrograms(programs), numParams(params) {
    // Must come before the assignments below: it zeroes the fields they leave out, such as the
    // initial delay, the reserved words and the future bytes.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    cEffect.process = processEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = effFlagsCanReplacing;
    cEffect.ioRatio = 1.0f;
    // Stored as an AudioEffect pointer, the same type effectOf casts back to; a void pointer made
    // from another class type need not convert back to the right address.
    cEffect.object = this;
    cEffect.uniqueID = fourCharCode('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEntry;
    // The entry is filled in, but effFlagsCanDoubleReplacing stays clear until
    // canDoubleReplacing(true) is called.
    cEffect.processDoubleReplacing = processDoubleReplacingEntry;
}

AudioEffect::~AudioEffect() = default;

void AudioEffect::setParameterAutomated(int32_t index, float value) {
    // The value is stored before the host is told, so a host that reads the parameter back from
    // inside the callback reaches the effect after the change.
    setParameter(index, value);
    if (audioMaster != nullptr) {
        audioMaster(&cEffect, audioMasterAutomate, index, 0, nullptr, value);
    }
}

void AudioEffect::formatDecibels(float /*value*/, char* text, int32_t maxLen) {
    writeEmpty(text, maxLen);
}
void AudioEffect::formatHertz(float /*value*/, char* text, int32_t maxLen) {
    writeEmpty(text, maxLen);
}
void AudioEffect::formatMilliseconds(float /*value*/, char* text, int32_t maxLen) {
    writeEmpty(text, maxLen);
}
void AudioEffect::formatFloat(float /*value*/, char* text, int32_t maxLen) {
    writeEmpty(text, maxLen);
}
void AudioEffect::formatInteger(int32_t /*value*/, char* text, int32_t maxLen) {
    writeEmpty(text, maxLen);
}

void AudioEffect::setProgram(int32_t program) {
    if (program >= 0 && program < numPrograms) {
        curProgram = program;
    }
}

void AudioEffect::getProgramName(char* name) {
    if (name != nullptr) {
        name[0] = '\0';
    }
}

// String requests with a null pointer are skipped and still answer 0.
intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        // Runs while the object is still whole; after the deletion below, no member may be
        // touched.
        close();
        // Through the destructor's table slot, so that the whole effect goes, whatever its class.
        deleteThroughTable(this);
        return 0;
    case effSetProgram:
        // Only a valid index moves the current program; anything else is ignored.
        if (value >= 0 && value < numPrograms) {
            // The range test is made on the full-width value. On a 64-bit target 4294967296 would
            // narrow to 0 and select the first program if it were cast first.
            setProgram(static_cast<int32_t>(value));
        }
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (text != nullptr) {
            setProgramName(text);
        }
        return 0;
    case effGetProgramName:
        if (text != nullptr) {
            getProgramName(text);
        }
        return 0;
    case effGetParamLabel:
        if (text != nullptr) {
            getParameterLabel(index, text);
        }
        return 0;
    case effGetParamDisplay:
        if (text != nullptr) {
            getParameterDisplay(index, text);
        }
        return 0;
    case effGetParamName:
        if (text != nullptr) {
            getParameterName(index, text);
        }
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<int32_t>(value));
        return 0;
    case effMainsChanged:
        if (value == 0) {
            suspend();
        } else {
            resume();
        }
        return 0;
    case effIdentify:
        return kEffectIdentify;
    case effGetChunk:
        // Here ptr is the place where getChunk puts its data pointer, while for effSetChunk it is
        // the data itself, with the size in value. A nonzero index means one preset instead of the
        // whole bank.
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return ptr != nullptr ? setChunk(ptr, static_cast<int32_t>(value), index != 0) : 0;
    default:
        // Editor requests and everything unknown: no editor, nothing to answer.
        return 0;
    }
}
