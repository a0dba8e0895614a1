// Base class of a VST 2.4 effect: owns the AEffect record the host holds, keeps the host
// callback, and routes the record's C entry points to virtual operations. It knows nothing of
// what the effect does.
#pragma once

#include "vstbase/AEffect.h"
#include "vstbase/Platform.h"

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Host request entry: called by the host on any thread. Answers the VST convention values.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt);

    virtual void open() {}
    virtual void close() {}

    virtual void setProgram(int32_t program);
    virtual int32_t getProgram() { return curProgram; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name);

    virtual void getParameterLabel(int32_t /*index*/, char* /*label*/) {}
    virtual void getParameterDisplay(int32_t /*index*/, char* /*text*/) {}
    virtual void getParameterName(int32_t /*index*/, char* /*text*/) {}

    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(int32_t size) { blockSize = size; }
    virtual void suspend() {}
    virtual void resume() {}

    virtual void setParameter(int32_t /*index*/, float /*value*/) {}
    virtual float getParameter(int32_t /*index*/) { return 0.0f; }

    // The obsolete accumulating entry writes nothing.
    virtual void process(float** /*inputs*/, float** /*outputs*/, int32_t /*sampleFrames*/) {}
    virtual void processReplacing(float** /*inputs*/, float** /*outputs*/,
                                  int32_t /*sampleFrames*/) {}
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/,
                                        int32_t /*sampleFrames*/) {}

    virtual intptr_t getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
    virtual intptr_t setChunk(void* /*data*/, intptr_t /*size*/, bool /*isPreset*/) { return 0; }

    AEffect* getAeffect() { return &cEffect; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }

    // Number of programs and parameters the record was built with.
    int32_t getNumPrograms() const { return numPrograms; }
    int32_t getNumParams() const { return numParams; }

    float sampleRate = 44100.0f; // the base's own fields; the effect keeps its own rate
    int32_t blockSize = 1024;

protected:
    void setNumInputs(int32_t n) { cEffect.numInputs = n; }
    void setNumOutputs(int32_t n) { cEffect.numOutputs = n; }
    void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
    void addFlags(int32_t flags) { cEffect.flags |= flags; }

    audioMasterCallback audioMaster;
    int32_t numPrograms;
    int32_t numParams;
    Relaxed<int32_t> curProgram{0}; // written by the control side, read by the audio thread
    AEffect cEffect;
};

// Copies at most maxLen - 1 characters of src into dst and terminates it; dst holds maxLen bytes.
void vstStrncpy(char* dst, const char* src, std::size_t maxLen);
