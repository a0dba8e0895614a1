// The effect object: program bank, live parameter values, identity towards the host, the
// extended interface the maker's host calls, and the engine state that sample-rate set-up builds
// and block processing advances. Every field is public so that tools and tests can inspect it.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/VoiceGate.h"
#include "engine/EqualTemperedResolver.h"
#include "engine/NoteResolver.h"
#include "vstbase/AudioEffectX.h"
#include "vstbase/Platform.h"

class IIRFilter;
class Tune;
class lfoTriangle;
struct ToneCurve;
struct OnOffFader;

enum : int32_t { kOnOff = 0, kGtBs = 1, kScale = 2, kKey = 3, kTone = 4, kMix = 5, kNumParams = 6 };
constexpr int32_t kNumPrograms = 16;
constexpr int32_t kUniqueId = 0x4D4E5054;
constexpr std::size_t kProgramNameSize = 24;

// The design as first written is the reference that outputs are compared with. Builds configured
// with TRELM_REFERENCE_DESIGN select it by default.
#ifdef TRELM_REFERENCE_DESIGN
constexpr bool kReferenceDesignDefault = true;
#else
constexpr bool kReferenceDesignDefault = false;
#endif

// A program name that one host thread may rename while another reads it. Each byte is a relaxed
// atomic, so a reader racing a rename gets some mix of the two names, always terminated, and
// neither thread waits.
class ProgramName {
public:
    ProgramName() = default;
    // Stores at most kProgramNameSize - 1 characters and a terminator.
    void set(const char* text);
    // Copies the kProgramNameSize stored bytes into out, the last one always a terminator.
    void get(char* out) const;

private:
    Relaxed<char> bytes[kProgramNameSize];
};

// One program: the six parameter values and a name. Values are written under paramLock and read
// without it, so they are relaxed atomics of the same size.
class TrelmProgram {
public:
    TrelmProgram();
    virtual ~TrelmProgram();

    Relaxed<float> onOff;
    Relaxed<float> gtBs;
    Relaxed<float> scale;
    Relaxed<float> key;
    Relaxed<float> tone;
    Relaxed<float> mix;
    ProgramName name;
};

// The maker's extended interface. Its six operations follow every virtual operation of
// AudioEffectX, in this order, at table positions 152 to 157 as the maker's host counts them; its
// fields follow AudioEffect's (offsets 240 and 248 on 64-bit targets, 176 and 184 on 32-bit
// ones). The host calls them through the AEffect record's `object`.
class Orv_TypeBase : public AudioEffectX {
public:
    Orv_TypeBase(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    TRELM_DERIVED_DESTRUCTOR(Orv_TypeBase);

    virtual int32_t reservedQuery() = 0;
    virtual void setNoteResolver(NoteResolver* resolver) = 0;
    virtual void getParameterDisplayForValue(int32_t index, float value, char* text) = 0;
    virtual int32_t getExtensionValue() = 0;
    virtual void reservedNotify(int32_t value) = 0;
    virtual void loadProgram(int32_t index) = 0;

    int64_t extensionReserved;
    int32_t extensionValue;
};

// The effect. One object per plug-in instance holds everything: the programs and parameters, and
// the engine's whole state as fields that set-up builds for a sample rate and block processing
// advances, so that nothing is shared between instances and tools and tests can inspect it.
//
// Locking: one lock, paramLock. setParameter takes it for each single change (loadProgram for
// each of its six); a process call holds it for each block it runs, from before the processor's
// flush-to-zero mode is set to after it is restored, so parameter values never change inside a
// block; the note resolver is called with it held, and setNoteResolver exchanges it under the
// lock, so that once it returns the previous resolver is neither running nor called again.
// Set-up (setSampleRate, setBlockSize) builds outside it and swaps what it built in under it;
// resume clears the delay line under it. Reads (getParameter, names, displays, properties,
// identity, program names) take no lock: the values they read are relaxed atomics, so a read
// races no write.
class Trelm : public Orv_TypeBase {
public:
    explicit Trelm(audioMasterCallback audioMaster);
    TRELM_DERIVED_DESTRUCTOR(Trelm);

    // Control side (any host thread), no lock unless stated.
    void resume() override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;

    // Parameters. setParameter takes paramLock; the reads take none.
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    void getParameterName(int32_t index, char* text) override;
    void getParameterLabel(int32_t index, char* text) override;
    void getParameterDisplay(int32_t index, char* text) override;
    bool getParameterProperties(int32_t index, VstParameterProperties* properties) override;
    bool canParameterBeAutomated(int32_t index) override;

    // Identity and capabilities.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t getVendorVersion() override;
    int32_t getVstVersion() override;
    int32_t getPlugCategory() override;
    int32_t getTailSize() override;
    int32_t canDo(const char* text) override;

    // Set-up: host control thread, meant to run while suspended; swaps under paramLock.
    void setSampleRate(float rate) override;
    // Audio thread; holds paramLock for each block.
    void processDoubleReplacing(double** inputs, double** outputs, int32_t sampleFrames) override;
    // Audio thread: the same engine for 32-bit hosts, which widens each sample where it reads
    // it and rounds each output sample where it writes it.
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
    // Set-up, like setSampleRate: sizes the block buffers.
    void setBlockSize(int32_t size) override;

    // Extended interface.
    int32_t reservedQuery() override;
    void setNoteResolver(NoteResolver* resolver) override;
    void getParameterDisplayForValue(int32_t index, float value, char* text) override;
    int32_t getExtensionValue() override;
    void reservedNotify(int32_t value) override;
    void loadProgram(int32_t index) override;

    // Interval selection: audio thread, under paramLock.
    void updateScaleIndex(float value);
    void updateKeyIndex(float value);
    void updateInterval(int32_t note);

    TrelmProgram& currentProgram() { return programs[curProgram]; }

    // The name a host is shown for program `index`: a default name with its one-based number
    // ("Init 1" ... "Init 16"), any other name as stored. Writes kProgramNameSize bytes at most.
    void shownProgramName(int32_t index, char* text);

    // Constants of the design, set at construction. -------------------------------------------
    double octavesPerCent;
    double windowSeconds;
    double detectorThreshold;
    int32_t scaleChoices;
    int32_t keyChoices;
    double keyStep;

    // Control state: the lock, the programs and the values the host sets. ----------------------
    ParamLock paramLock;
    std::unique_ptr<TrelmProgram[]> programs;
    Relaxed<float> liveKey;
    Relaxed<float> liveScale;
    Relaxed<float> liveTone;
    Relaxed<float> liveMix;
    Relaxed<float> liveOnOff;
    Relaxed<float> liveGtBs;
    Relaxed<NoteResolver*> noteResolver;
    // The resolver used while the host has attached none.
    EqualTemperedResolver builtinResolver;
    // Set by construction only: the first block takes On/Off without a fade.
    bool faderSyncPending = true;
    // Selects the design as first written where it gives a wrong note or a click: the splice
    // window rule, the taps' drift past their least delay, the detector's publication, the note
    // naming and the on/off fader's restart.
    // Off, the engine uses the corrected rules; on, its output is the reference that comparisons
    // are made with. Read at the start of each block.
    bool referenceDesign = kReferenceDesignDefault;
    // Selects the literal modulator re-run at each pitch update (rewind, then regenerate the
    // rest of the block) instead of producing the crossfade gains as the sample loop reaches
    // them. Both give the same bits; the literal form is the reference the tests compare with.
    bool literalModulatorRerun = false;
    // Set by the generic VST 2.4 entry before the host sees the effect: the effect then answers
    // as the published interface has it where the maker's host expects otherwise. The
    // parameter-properties record is the published 152 bytes (no trailing word), the indexed
    // program names are numbered like the current one, and the tail is the time the voice rings
    // on after the input falls silent.
    bool genericHost = false;

    // Per sample rate: built by set-up. ---------------------------------------------------------
    double engineRate = -1.0;
    float engineRateF = 0.0f;
    int32_t delayLength = 0;
    double maxPeriod = 0.0;
    int32_t defaultWindow = 0;
    int32_t windowCap = 0;
    double minDelay = 0.0;
    double lowPoleRangeA = 0.0;
    double lowPoleRangeB = 0.0;
    double highPoleRangeA = 0.0;
    double highPoleRangeB = 0.0;
    std::unique_ptr<Tune> detector;
    std::unique_ptr<lfoTriangle> modulator;
    std::unique_ptr<ToneCurve> toneCurves[4];
    std::unique_ptr<IIRFilter> lowPass;
    std::unique_ptr<OnOffFader> fader;
    std::unique_ptr<double[]> delayLine;

    // Per block: what the previous block left, compared and glided from. ------------------------
    float lastKey = -1.0f;
    float lastScale = -1.0f;
    float lastTone = -1.0f;
    double lastMix = 0.0;
    int32_t scaleIndex = 0;
    int32_t keyIndex = 0;
    double lowPoleTarget = 0.0;
    double highPoleTarget = 0.0;
    double lowGainTarget = 0.0;
    double highGainTarget = 0.0;
    double lowPoleLast = 0.0;
    double highPoleLast = 0.0;
    double lowGainLast = 0.0;
    double highGainLast = 0.0;
    // Samples left of the tone coefficients' glide towards their targets; 0 once reached. The
    // glide lasts kToneGlideSeconds whatever the block lengths (the reference design glides
    // across each block instead).
    int32_t toneGlideLeft = 0;
    int32_t lastBlockSize = 0;
    // The detector's period at the last sample of the previous block; 0 for no pitch.
    float lastBlockPeriod = 0.0f;

    // Silences the voice from a new note's onset until the taps read the new note; rebuilt by
    // the block when the rate changes. Unused under referenceDesign.
    VoiceGate voiceGate;

    // Per sample: the running state of the taps and the tone stage. ----------------------------
    int32_t writeIndex = 0;
    double tapDelayA = 0.0;
    double tapDelayB = 0.0;
    double lowState = 0.0;
    double highState = 0.0;
    // The tone stage's input and high-section output of the previous sample, from which the high
    // section's state is re-derived while its pole moves.
    double tonePrevIn = 0.0;
    double highPrevOut = 0.0;

    // Per pitch update: the window and the interval the voice sings. ---------------------------
    int32_t window = 0;
    int32_t prevWindow = 0;
    int32_t lastPeriod = 0;
    int32_t semitones = 0;
    double ratio = 1.0;
    double modRate = 0.0;

    // Block buffers, sized at set-up for the announced block size. -----------------------------
    std::unique_ptr<double[]> faderGain;
    std::unique_ptr<double[]> crossfadeGain;
    // The detector's period estimate of each sample of the block, computed ahead of the sample
    // loop.
    std::unique_ptr<float[]> periodBuffer;
    // The crossfaded taps of each sample of the block, before the low-pass and the tone stage.
    std::unique_ptr<double[]> voiceBuffer;
    // Samples every block buffer holds (those above and the fader's switch states): the announced
    // block size, at most kHistoryLength; 0 while there are none. Longer host blocks are
    // processed in pieces of it.
    int32_t blockCapacity = 0;

    // True once set-up has built every processing object for a usable rate.
    bool engineReady() const;

    // The block buffers' capacity for an announced block size.
    static int32_t blockCapacityFor(int32_t announced);

private:
    struct BlockBuffers;
    struct EngineParts;
    // Both process calls: the host's channels, taken in pieces of at most blockCapacity samples.
    template <typename Sample>
    void processChannels(Sample** inputs, Sample** outputs, int32_t sampleFrames);
    // One block of at most blockCapacity samples of 64-bit or 32-bit samples; the caller holds
    // paramLock.
    template <typename Sample> void processBlock(const Sample* in, Sample* out, int32_t n);
    void reserveBlockBuffers(int32_t announced);
    void swapBlockBuffers(BlockBuffers& buffers);
    void swapEngine(EngineParts& parts);
    void destroyEngine();
};
