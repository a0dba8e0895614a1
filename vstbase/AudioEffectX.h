// The VST 2.x extension of the base: identity, capability and the newer requests. Every answer
// here is the neutral one (false, 0 or -1); the effect overrides what it supports.
#pragma once

#include "vstbase/AudioEffect.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    ~AudioEffectX() override;

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                        float opt) override;
    void resume() override;

    virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, char* /*text*/) {
        return false;
    }
    virtual bool canParameterBeAutomated(int32_t /*index*/) { return false; }
    virtual bool string2parameter(int32_t /*index*/, char* /*text*/) { return false; }
    virtual bool getParameterProperties(int32_t /*index*/, VstParameterProperties* /*p*/) {
        return false;
    }
    virtual bool getInputProperties(int32_t /*index*/, void* /*properties*/) { return false; }
    virtual bool getOutputProperties(int32_t /*index*/, void* /*properties*/) { return false; }
    virtual int32_t getPlugCategory() { return 0; }
    virtual bool processVariableIo(void* /*varIo*/) { return false; }
    virtual bool offlineNotify(void* /*ptr*/, int32_t /*numAudioFiles*/, bool /*start*/) {
        return false;
    }
    virtual bool offlinePrepare(void* /*ptr*/, int32_t /*count*/) { return false; }
    virtual bool offlineRun(void* /*ptr*/, int32_t /*count*/) { return false; }
    virtual bool setSpeakerArrangement(void* /*input*/, void* /*output*/) { return false; }
    virtual bool getSpeakerArrangement(void** input, void** output);
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual int32_t getVendorVersion() { return 0; }
    virtual intptr_t vendorSpecific(int32_t /*lArg*/, intptr_t /*lArg2*/, void* /*ptr*/,
                                    float /*opt*/) {
        return 0;
    }
    virtual int32_t canDo(const char* /*text*/) { return 0; }
    virtual int32_t getTailSize() { return 0; }
    virtual int32_t getVstVersion() { return 2400; }
    virtual int32_t processEvents(void* /*events*/) { return 0; }
    virtual int32_t getMidiProgramName(int32_t /*channel*/, void* /*name*/) { return 0; }
    virtual int32_t getCurrentMidiProgram(int32_t /*channel*/, void* /*name*/) { return -1; }
    virtual int32_t getMidiProgramCategory(int32_t /*channel*/, void* /*category*/) { return 0; }
    virtual bool hasMidiProgramsChanged(int32_t /*channel*/) { return false; }
    virtual bool getMidiKeyName(int32_t /*channel*/, void* /*keyName*/) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual int32_t getNextShellPlugin(char* /*name*/) { return 0; }
    virtual int32_t startProcess() { return 0; }
    virtual int32_t stopProcess() { return 0; }
    virtual intptr_t setTotalSampleToProcess(intptr_t value) { return value; }
    virtual bool setPanLaw(int32_t /*type*/, float /*value*/) { return false; }
    virtual int32_t beginLoadBank(void* /*patch*/) { return 0; }
    virtual int32_t beginLoadProgram(void* /*patch*/) { return 0; }
    virtual bool setProcessPrecision(int32_t /*precision*/) { return false; }
    virtual int32_t getNumMidiInputChannels() { return 0; }
    virtual int32_t getNumMidiOutputChannels() { return 0; }
};
