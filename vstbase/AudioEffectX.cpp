/*
 * Adds the later VST 2 requests on top of the base dispatcher. Each request handled here is
 * unpacked into a call to a member operation, and yes-or-no answers become 1 or 0; any other
 * opcode falls through to AudioEffect. Switching the effect on reaches resume by that fallback,
 * and this is where the host may be asked for MIDI.
 */
#include "vstbase/AudioEffectX.h"

AudioEffectX::AudioEffectX(audioMasterCallback master, int32_t programs, int32_t params)
    : AudioEffect(master, programs, params) {}

AudioEffectX::~AudioEffectX() = default;

// A derived class that overrides this must call it to keep the MIDI request. The synth flag is
// tested first, so canDo is asked only when it is clear, and only an answer of exactly 1 counts.
void AudioEffectX::resume() {
    // Only a synthesiser or an effect that takes MIDI tells the host it wants MIDI events.
    if ((cEffect.flags & effFlagsIsSynth) != 0 || canDo("receiveVstMidiEvent") == 1) {
        if (audioMaster != nullptr) {
            audioMaster(&cEffect, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
        }
    }
}

// Clears whichever host pointers were supplied before refusing, so a host that ignores the result
// finds null instead of a stale address.
bool AudioEffectX::getSpeakerArrangement(void** input, void** output) {
    if (input != nullptr) {
        *input = nullptr;
    }
    if (output != nullptr) {
        *output = nullptr;
    }
    return false;
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effProcessEvents:
        return processEvents(ptr);
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return text != nullptr && string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The arguments change places: index 3 with value 0 becomes getProgramNameIndexed(0, 3,
        // text).
        return text != nullptr && getProgramNameIndexed(static_cast<int32_t>(value), index, text)
                   ? 1
                   : 0;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, ptr) ? 1 : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, ptr) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effOfflineNotify:
        return offlineNotify(ptr, static_cast<int32_t>(value), index != 0) ? 1 : 0;
    case effOfflinePrepare:
        return offlinePrepare(ptr, static_cast<int32_t>(value)) ? 1 : 0;
    case effOfflineRun:
        return offlineRun(ptr, static_cast<int32_t>(value)) ? 1 : 0;
    case effProcessVarIo:
        return processVariableIo(ptr) ? 1 : 0;
    case effSetSpeakerArrangement:
        // Two pointers are needed but the request has one pointer argument, so the first travels
        // as an integer in value.
        return setSpeakerArrangement(reinterpret_cast<void*>(value), ptr) ? 1 : 0;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        // No buffer length is passed on, so the operation must keep within kVstMaxEffectNameLen,
        // 32 bytes with the terminator; the vendor and product strings below have 64 each.
        return text != nullptr && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
        return text != nullptr && getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return text != nullptr && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        // The answer goes back as it is, not reduced to 1 or 0, so a negative reply survives.
        return text != nullptr ? canDo(text) : 0;
    case effGetTailSize:
        return getTailSize();
    case effGetParameterProperties:
        // No record size comes with the request. The published record ends at byte 152, where
        // propertiesFilled begins, so these arguments do not tell the operation whether that last
        // word is present.
        return ptr != nullptr &&
                       getParameterProperties(index, static_cast<VstParameterProperties*>(ptr))
                   ? 1
                   : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effGetMidiProgramName:
        // Unlike the text requests, the MIDI name requests pass ptr on untested, so their
        // operations must cope with null.
        return getMidiProgramName(index, ptr);
    case effGetCurrentMidiProgram:
        return getCurrentMidiProgram(index, ptr);
    case effGetMidiProgramCategory:
        return getMidiProgramCategory(index, ptr);
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return getMidiKeyName(index, ptr) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effGetSpeakerArrangement:
        // Both arguments are pointers to the host's arrangement pointers.
        return getSpeakerArrangement(reinterpret_cast<void**>(value), static_cast<void**>(ptr)) ? 1
                                                                                                : 0;
    case effShellGetNextPlugin:
        return text != nullptr ? getNextShellPlugin(text) : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetTotalSampleToProcess:
        return setTotalSampleToProcess(value);
    case effSetPanLaw:
        return setPanLaw(static_cast<int32_t>(value), opt) ? 1 : 0;
    case effBeginLoadBank:
        // Returned unconverted, as for effBeginLoadProgram, so the operation can give more than
        // two answers.
        return beginLoadBank(ptr);
    case effBeginLoadProgram:
        return beginLoadProgram(ptr);
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<int32_t>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // The qualified name calls the base version directly; an unqualified call would come back
        // here without end. For effClose the object no longer exists when this returns, so nothing
        // may follow that uses a member.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}
