// Base class of a VST 2.4 effect: owns the AEffect record the host holds, keeps the host
// callback, and routes the record's C entry points to virtual operations. It knows nothing of
// what the effect does.
//
// The maker's host reaches operations of the effect's derived classes by their position in the
// object's table of virtual operations, counted as a program built with Microsoft's compiler
// against the standard base classes counts them, and it reads the fields by offset. So this class
// declares its 50 virtual operations (the destructor's slot first, then 49) and its fields in
// exactly that order and number; operations the effect has no use for are there as slots with
// harmless bodies. Fields: the table pointer, the host callback, the editor, sample rate, block
// size, the program and parameter counts, the current program, then the AEffect record (offsets
// 8, 16, 24, 28, 32, 36, 40 and 48 on 64-bit targets; 4, 8, 12, 16, 20, 24, 28 and 32 on 32-bit
// ones).
#pragma once

#include "vstbase/AEffect.h"
#include "vstbase/HostDestructor.h"
#include "vstbase/Platform.h"

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    TRELM_ROOT_DESTRUCTOR(AudioEffect);

    // Host request entry: called by the host on any thread. Answers the VST convention values.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(int32_t size) { blockSize = size; }

    virtual void processReplacing(float** /*inputs*/, float** /*outputs*/,
                                  int32_t /*sampleFrames*/) {}
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/,
                                        int32_t /*sampleFrames*/) {}

    virtual void setParameter(int32_t /*index*/, float /*value*/) {}
    virtual float getParameter(int32_t /*index*/) { return 0.0f; }
    // Sets the value and tells the host, as a change made by the effect itself.
    virtual void setParameterAutomated(int32_t index, float value);

    virtual int32_t getProgram() { return curProgram; }
    virtual void setProgram(int32_t program);
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* name);

    virtual void getParameterLabel(int32_t /*index*/, char* /*label*/) {}
    virtual void getParameterDisplay(int32_t /*index*/, char* /*text*/) {}
    virtual void getParameterName(int32_t /*index*/, char* /*text*/) {}

    virtual intptr_t getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
    virtual intptr_t setChunk(void* /*data*/, int32_t /*size*/, bool /*isPreset*/) { return 0; }

    // Record set-up, usually called by the derived class's constructor.
    virtual void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
    virtual void setNumInputs(int32_t n) { cEffect.numInputs = n; }
    virtual void setNumOutputs(int32_t n) { cEffect.numOutputs = n; }
    virtual void canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }
    virtual void canDoubleReplacing(bool state) { setFlag(effFlagsCanDoubleReplacing, state); }
    virtual void programsAreChunks(bool state) { setFlag(effFlagsProgramChunks, state); }
    virtual void setInitialDelay(int32_t delay) { cEffect.initialDelay = delay; }

    virtual void* getEditor() { return editor; }
    virtual AEffect* getAeffect() { return &cEffect; }
    virtual float getSampleRate() { return sampleRate; }
    virtual int32_t getBlockSize() { return blockSize; }

    // Host queries; this base asks the host nothing and answers neutrally.
    virtual int32_t getMasterVersion() { return 0; }
    virtual int32_t getCurrentUniqueId() { return 0; }
    virtual void masterIdle() {}
    virtual bool isInputConnected(int32_t /*input*/) { return true; }
    virtual bool isOutputConnected(int32_t /*output*/) { return true; }

    // The number-formatting slots; they write an empty text. Named apart from the standard names
    // so that they do not hide the effect's own free-standing float2string.
    virtual void formatDecibels(float value, char* text, int32_t maxLen);
    virtual void formatHertz(float value, char* text, int32_t maxLen);
    virtual void formatMilliseconds(float value, char* text, int32_t maxLen);
    virtual void formatFloat(float value, char* text, int32_t maxLen);
    virtual void formatInteger(int32_t value, char* text, int32_t maxLen);

    // Obsolete operations, still slots. The accumulating process entry writes nothing.
    virtual void process(float** /*inputs*/, float** /*outputs*/, int32_t /*sampleFrames*/) {}
    virtual float getVu() { return 0.0f; }
    virtual void hasVu(bool /*state*/) {}
    virtual void hasClip(bool /*state*/) {}
    virtual void canMono(bool /*state*/) {}
    virtual void setRealtimeQualities(int32_t qualities) { cEffect.realQualities = qualities; }
    virtual void setOfflineQualities(int32_t qualities) { cEffect.offQualities = qualities; }

    audioMasterCallback getAudioMaster() const { return audioMaster; }

    // Number of programs and parameters the record was built with.
    int32_t getNumPrograms() const { return numPrograms; }
    int32_t getNumParams() const { return numParams; }

protected:
    void addFlags(int32_t flags) { cEffect.flags |= flags; }
    void setFlag(int32_t flag, bool state) {
        cEffect.flags = state ? (cEffect.flags | flag) : (cEffect.flags & ~flag);
    }

    audioMasterCallback audioMaster;
    void* editor = nullptr; // no editor

public:
    float sampleRate = 44100.0f; // the base's own fields; the effect keeps its own rate
    int32_t blockSize = 1024;

protected:
    int32_t numPrograms;
    int32_t numParams;
    Relaxed<int32_t> curProgram{0}; // written by the control side, read by the audio thread
    AEffect cEffect;
};

// Copies at most maxLen - 1 characters of src into dst and terminates it; dst holds maxLen bytes.
void vstStrncpy(char* dst, const char* src, std::size_t maxLen);
