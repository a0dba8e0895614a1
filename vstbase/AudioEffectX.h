// The VST 2.x extension of the base: identity, capability and the newer requests. Every answer
// here is the neutral one (false, 0 or -1); the effect overrides what it supports.
//
// Like AudioEffect, it declares its 102 new virtual operations in the order and number the
// maker's host counts (its overrides of dispatcher and resume take no new slot), so that the
// operations of a class derived from it start at position 152. It adds no fields.
#pragma once

#include "vstbase/AudioEffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    TRELM_DERIVED_DESTRUCTOR(AudioEffectX);

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                        float opt) override;
    void resume() override;

    // Parameters and programs.
    virtual bool canParameterBeAutomated(int32_t /*index*/) { return false; }
    virtual bool string2parameter(int32_t /*index*/, char* /*text*/) { return false; }
    virtual bool getParameterProperties(int32_t /*index*/, VstParameterProperties* /*p*/) {
        return false;
    }
    virtual bool beginEdit(int32_t /*index*/) { return false; }
    virtual bool endEdit(int32_t /*index*/) { return false; }
    virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, char* /*text*/) {
        return false;
    }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual int32_t beginLoadBank(void* /*patch*/) { return 0; }
    virtual int32_t beginLoadProgram(void* /*patch*/) { return 0; }

    // Host notifications the effect could send; this base sends none.
    virtual bool ioChanged() { return false; }
    virtual double updateSampleRate() { return sampleRate; }
    virtual int32_t updateBlockSize() { return blockSize; }
    virtual int32_t getInputLatency() { return 0; }
    virtual int32_t getOutputLatency() { return 0; }

    // Connections and arrangements.
    virtual bool getInputProperties(int32_t /*index*/, void* /*properties*/) { return false; }
    virtual bool getOutputProperties(int32_t /*index*/, void* /*properties*/) { return false; }
    virtual bool setSpeakerArrangement(void* /*input*/, void* /*output*/) { return false; }
    virtual bool getSpeakerArrangement(void** input, void** output);
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual bool setPanLaw(int32_t /*type*/, float /*value*/) { return false; }
    virtual bool setProcessPrecision(int32_t /*precision*/) { return false; }
    virtual int32_t getNumMidiInputChannels() { return 0; }
    virtual int32_t getNumMidiOutputChannels() { return 0; }

    // Time, events and processing.
    virtual void* getTimeInfo(int32_t /*filter*/) { return nullptr; }
    virtual int32_t getCurrentProcessLevel() { return 0; }
    virtual int32_t getAutomationState() { return 0; }
    virtual int32_t processEvents(void* /*events*/) { return 0; }
    virtual int32_t startProcess() { return 0; }
    virtual int32_t stopProcess() { return 0; }
    virtual bool processVariableIo(void* /*varIo*/) { return false; }
    virtual intptr_t setTotalSampleToProcess(intptr_t value) { return value; }

    // Host identity; this base asks the host nothing.
    virtual bool getHostVendorString(char* /*text*/) { return false; }
    virtual bool getHostProductString(char* /*text*/) { return false; }
    virtual int32_t getHostVendorVersion() { return 0; }
    virtual intptr_t hostVendorSpecific(int32_t /*lArg*/, intptr_t /*lArg2*/, void* /*ptr*/,
                                        float /*opt*/) {
        return 0;
    }
    virtual int32_t canHostDo(char* /*text*/) { return 0; }
    virtual int32_t getHostLanguage() { return 0; }

    // Effect identity and capabilities.
    virtual void isSynth(bool state) { setFlag(effFlagsIsSynth, state); }
    virtual void noTail(bool /*state*/) {}
    virtual int32_t getTailSize() { return 0; }
    virtual void* getDirectory() { return nullptr; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual intptr_t vendorSpecific(int32_t /*lArg*/, intptr_t /*lArg2*/, void* /*ptr*/,
                                    float /*opt*/) {
        return 0;
    }
    virtual int32_t canDo(const char* /*text*/) { return 0; }
    virtual int32_t getVstVersion() { return 2400; }
    virtual int32_t getPlugCategory() { return 0; }

    // MIDI programs and keys.
    virtual int32_t getMidiProgramName(int32_t /*channel*/, void* /*name*/) { return 0; }
    virtual int32_t getCurrentMidiProgram(int32_t /*channel*/, void* /*name*/) { return -1; }
    virtual int32_t getMidiProgramCategory(int32_t /*channel*/, void* /*category*/) { return 0; }
    virtual bool hasMidiProgramsChanged(int32_t /*channel*/) { return false; }
    virtual bool getMidiKeyName(int32_t /*channel*/, void* /*keyName*/) { return false; }

    // Editor and file-selector requests to the host; there is no editor.
    virtual bool updateDisplay() { return false; }
    virtual bool sizeWindow(int32_t /*width*/, int32_t /*height*/) { return false; }
    virtual bool openFileSelector(void* /*selector*/) { return false; }
    virtual bool closeFileSelector(void* /*selector*/) { return false; }

    virtual int32_t getNextShellPlugin(char* /*name*/) { return 0; }

    // Speaker-arrangement helpers.
    virtual bool allocateArrangement(void** /*arrangement*/, int32_t /*channels*/) { return false; }
    virtual bool deallocateArrangement(void** /*arrangement*/) { return false; }
    virtual bool copySpeaker(void* /*to*/, void* /*from*/) { return false; }
    virtual bool matchArrangement(void** /*to*/, void* /*from*/) { return false; }

    // Offline processing.
    virtual bool offlineRead(void* /*offline*/, int32_t /*option*/, bool /*readSource*/) {
        return false;
    }
    virtual bool offlineWrite(void* /*offline*/, int32_t /*option*/) { return false; }
    virtual bool offlineStart(void* /*audioFiles*/, int32_t /*numAudioFiles*/,
                              int32_t /*numNewAudioFiles*/) {
        return false;
    }
    virtual int32_t offlineGetCurrentPass() { return 0; }
    virtual int32_t offlineGetCurrentMetaPass() { return 0; }
    virtual bool offlineNotify(void* /*ptr*/, int32_t /*numAudioFiles*/, bool /*start*/) {
        return false;
    }
    virtual bool offlinePrepare(void* /*ptr*/, int32_t /*count*/) { return false; }
    virtual bool offlineRun(void* /*ptr*/, int32_t /*count*/) { return false; }
    virtual int32_t offlineGetNumPasses() { return 0; }
    virtual int32_t offlineGetNumMetaPasses() { return 0; }

    // Obsolete operations, still slots.
    virtual void wantEvents(int32_t /*filter*/) {}
    virtual int32_t tempoAt(int32_t /*position*/) { return 0; }
    virtual int32_t getNumAutomatableParameters() { return 0; }
    virtual int32_t getParameterQuantization() { return 0; }
    virtual int32_t getNumCategories() { return 1; }
    virtual bool copyProgram(int32_t /*destination*/) { return false; }
    virtual bool needIdle() { return false; }
    virtual void* getPreviousPlug(int32_t /*input*/) { return nullptr; }
    virtual void* getNextPlug(int32_t /*output*/) { return nullptr; }
    virtual void inputConnected(int32_t /*index*/, bool /*state*/) {}
    virtual void outputConnected(int32_t /*index*/, bool /*state*/) {}
    virtual int32_t willProcessReplacing() { return 0; }
    virtual void wantAsyncOperation(bool /*state*/) {}
    virtual void hasExternalBuffer(bool /*state*/) {}
    virtual int32_t reportCurrentPosition() { return 0; }
    virtual float* reportDestinationBuffer() { return nullptr; }
    virtual void setOutputSamplerate(float /*rate*/) {}
    virtual void* getInputSpeakerArrangement() { return nullptr; }
    virtual void* getOutputSpeakerArrangement() { return nullptr; }
    virtual bool openWindow(void* /*window*/) { return false; }
    virtual bool closeWindow(void* /*window*/) { return false; }
    virtual void setBlockSizeAndSampleRate(int32_t size, float rate) {
        blockSize = size;
        sampleRate = rate;
    }
    virtual bool getErrorText(char* /*text*/) { return false; }
    virtual void* getIcon() { return nullptr; }
    virtual bool setViewPosition(int32_t /*x*/, int32_t /*y*/) { return false; }
    virtual int32_t fxIdle() { return 0; }
    virtual bool keysRequired() { return false; }
    virtual bool getChunkFile(void* /*path*/) { return false; }
};
