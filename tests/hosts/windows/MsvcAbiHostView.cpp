// The effect as the maker's host sees it: a host built with Microsoft's C++ compiler against the
// standard VST 2.4 base classes. Compiled by clang for the Microsoft C++ ABI (x86_64- or
// i686-pc-windows-msvc), without headers or runtime, so clang lays the tables out from the
// declarations below as Microsoft's compiler does: one slot per virtual destructor (the deleting
// destructor, which takes a flags word), `__thiscall` member calls on 32-bit. None of the
// project's headers is used: the classes are declared here again, in their published order.
//
// The one entry point, msvcAbiHostView, is called by a small mingw program that loads the DLL;
// every check goes back to it through `report`.

using int32 = int;
using int64 = long long;
using intptr = __INTPTR_TYPE__;

// Declared by hand because no header is included; the C runtime linked in later supplies it.
extern "C" void free(void* memory);
// The compiler marks an object that uses floating point by this symbol; the runtime defines it.
extern "C" int _fltused = 0;

// The deleting destructor of the view's own resolver refers to these; nothing here allocates.
void operator delete(void* memory) noexcept {
    free(memory);
}
// The sized form, which the compiler may pick when it knows the object's size. `decltype(sizeof
// 0)` names size_t without a header.
void operator delete(void* memory, decltype(sizeof 0)) noexcept {
    free(memory);
}

struct AEffect;
using HostCallback = intptr (*)(AEffect*, int32, int32, intptr, void*, float);

// Shared with the DLL as raw memory, so the order and width of the fields are the contract.
// `intptr` and the pointers change size with the target: `dispatcher` lies at offset 8 on 64-bit,
// after padding, and at 4 on 32-bit.
struct AEffect {
    int32 magic;
    intptr (*dispatcher)(AEffect*, int32, int32, intptr, void*, float);
    void (*process)(AEffect*, float**, float**, int32);
    void (*setParameter)(AEffect*, int32, float);
    float (*getParameter)(AEffect*, int32);
    int32 numPrograms;
    int32 numParams;
    int32 numInputs;
    int32 numOutputs;
    int32 flags;
    intptr reserved1;
    intptr reserved2;
    int32 initialDelay;
    int32 realQualities;
    int32 offQualities;
    float ioRatio;
    // Points to the C++ effect object; the view casts it to reach the virtual table behind the
    // record.
    void* object;
    void* user;
    int32 uniqueID;
    int32 version;
    void (*processReplacing)(AEffect*, float**, float**, int32);
    void (*processDoubleReplacing)(AEffect*, double**, double**, int32);
    char future[56];
};

// Implemented on the host's side and called by the effect: slot 0 is the destructor, slot 1
// `resolve`, and the two integers follow the table pointer. The functions have bodies here, unlike
// those of the effect's classes, because the view creates an object of a derived class.
class NoteResolver {
public:
    virtual ~NoteResolver() {}
    virtual void resolve(float /*hz*/) {}
    int32 request = 0;
    int32 note = 0;
};

// Declaration order is slot order: the destructor is slot 0, `dispatcher` 1, `getAeffect` 30,
// `setOfflineQualities` 49. Inserting, removing or moving a virtual shifts the later slots, and
// calls then reach the wrong function. All are pure since the view just calls them on an object
// the DLL made and needs no definitions.
class AudioEffect {
public:
    virtual ~AudioEffect() = 0;
    virtual intptr dispatcher(int32, int32, intptr, void*, float) = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void setSampleRate(float) = 0;
    virtual void setBlockSize(int32) = 0;
    virtual void processReplacing(float**, float**, int32) = 0;
    virtual void processDoubleReplacing(double**, double**, int32) = 0;
    virtual void setParameter(int32, float) = 0;
    virtual float getParameter(int32) = 0;
    virtual void setParameterAutomated(int32, float) = 0;
    virtual int32 getProgram() = 0;
    virtual void setProgram(int32) = 0;
    virtual void setProgramName(char*) = 0;
    virtual void getProgramName(char*) = 0;
    virtual void getParameterLabel(int32, char*) = 0;
    virtual void getParameterDisplay(int32, char*) = 0;
    virtual void getParameterName(int32, char*) = 0;
    virtual intptr getChunk(void**, bool) = 0;
    virtual intptr setChunk(void*, int32, bool) = 0;
    virtual void setUniqueID(int32) = 0;
    virtual void setNumInputs(int32) = 0;
    virtual void setNumOutputs(int32) = 0;
    virtual void canProcessReplacing(bool) = 0;
    virtual void canDoubleReplacing(bool) = 0;
    virtual void programsAreChunks(bool) = 0;
    virtual void setInitialDelay(int32) = 0;
    virtual void* getEditor() = 0;
    virtual AEffect* getAeffect() = 0;
    virtual float getSampleRate() = 0;
    virtual int32 getBlockSize() = 0;
    virtual int32 getMasterVersion() = 0;
    virtual int32 getCurrentUniqueId() = 0;
    virtual void masterIdle() = 0;
    virtual bool isInputConnected(int32) = 0;
    virtual bool isOutputConnected(int32) = 0;
    virtual void dB2string(float, char*, int32) = 0;
    virtual void Hz2string(float, char*, int32) = 0;
    virtual void ms2string(float, char*, int32) = 0;
    virtual void float2string(float, char*, int32) = 0;
    virtual void int2string(int32, char*, int32) = 0;
    virtual void process(float**, float**, int32) = 0;
    virtual float getVu() = 0;
    virtual void hasVu(bool) = 0;
    virtual void hasClip(bool) = 0;
    virtual void canMono(bool) = 0;
    virtual void setRealtimeQualities(int32) = 0;
    virtual void setOfflineQualities(int32) = 0;

    // The data starts right after the table pointer, and these fields are read directly, without
    // accessors, so their order matters as much as that of the slots.
    HostCallback audioMaster;
    void* editor;
    float sampleRate;
    int32 blockSize;
    int32 numPrograms;
    int32 numParams;
    int32 curProgram;
    // Held by value, not by pointer: the record the host receives is this member, and its size
    // decides where the fields of the derived class begin.
    AEffect cEffect;
};

// Continues the same table: `canParameterBeAutomated` is slot 50 and `getChunkFile` slot 151. It
// adds no data, so the fields of the next class follow `cEffect` directly, apart from alignment.
class AudioEffectX : public AudioEffect {
public:
    virtual bool canParameterBeAutomated(int32) = 0;
    virtual bool string2parameter(int32, char*) = 0;
    virtual bool getParameterProperties(int32, void*) = 0;
    virtual bool beginEdit(int32) = 0;
    virtual bool endEdit(int32) = 0;
    virtual bool getProgramNameIndexed(int32, int32, char*) = 0;
    virtual bool beginSetProgram() = 0;
    virtual bool endSetProgram() = 0;
    virtual int32 beginLoadBank(void*) = 0;
    virtual int32 beginLoadProgram(void*) = 0;
    virtual bool ioChanged() = 0;
    virtual double updateSampleRate() = 0;
    virtual int32 updateBlockSize() = 0;
    virtual int32 getInputLatency() = 0;
    virtual int32 getOutputLatency() = 0;
    virtual bool getInputProperties(int32, void*) = 0;
    virtual bool getOutputProperties(int32, void*) = 0;
    virtual bool setSpeakerArrangement(void*, void*) = 0;
    virtual bool getSpeakerArrangement(void**, void**) = 0;
    virtual bool setBypass(bool) = 0;
    virtual bool setPanLaw(int32, float) = 0;
    virtual bool setProcessPrecision(int32) = 0;
    virtual int32 getNumMidiInputChannels() = 0;
    virtual int32 getNumMidiOutputChannels() = 0;
    virtual void* getTimeInfo(int32) = 0;
    virtual int32 getCurrentProcessLevel() = 0;
    virtual int32 getAutomationState() = 0;
    virtual int32 processEvents(void*) = 0;
    virtual int32 startProcess() = 0;
    virtual int32 stopProcess() = 0;
    virtual bool processVariableIo(void*) = 0;
    virtual intptr setTotalSampleToProcess(intptr) = 0;
    virtual bool getHostVendorString(char*) = 0;
    virtual bool getHostProductString(char*) = 0;
    virtual int32 getHostVendorVersion() = 0;
    virtual intptr hostVendorSpecific(int32, intptr, void*, float) = 0;
    virtual int32 canHostDo(char*) = 0;
    virtual int32 getHostLanguage() = 0;
    virtual void isSynth(bool) = 0;
    virtual void noTail(bool) = 0;
    virtual int32 getGetTailSize() = 0;
    virtual void* getDirectory() = 0;
    virtual bool getEffectName(char*) = 0;
    virtual bool getVendorString(char*) = 0;
    virtual bool getProductString(char*) = 0;
    virtual int32 getVendorVersion() = 0;
    virtual intptr vendorSpecific(int32, intptr, void*, float) = 0;
    virtual int32 canDo(char*) = 0;
    virtual int32 getVstVersion() = 0;
    virtual int32 getPlugCategory() = 0;
    virtual int32 getMidiProgramName(int32, void*) = 0;
    virtual int32 getCurrentMidiProgram(int32, void*) = 0;
    virtual int32 getMidiProgramCategory(int32, void*) = 0;
    virtual bool hasMidiProgramsChanged(int32) = 0;
    virtual bool getMidiKeyName(int32, void*) = 0;
    virtual bool updateDisplay() = 0;
    virtual bool sizeWindow(int32, int32) = 0;
    virtual bool openFileSelector(void*) = 0;
    virtual bool closeFileSelector(void*) = 0;
    virtual int32 getNextShellPlugin(char*) = 0;
    virtual bool allocateArrangement(void**, int32) = 0;
    virtual bool deallocateArrangement(void**) = 0;
    virtual bool copySpeaker(void*, void*) = 0;
    virtual bool matchArrangement(void**, void*) = 0;
    virtual bool offlineRead(void*, int32, bool) = 0;
    virtual bool offlineWrite(void*, int32) = 0;
    virtual bool offlineStart(void*, int32, int32) = 0;
    virtual int32 offlineGetCurrentPass() = 0;
    virtual int32 offlineGetCurrentMetaPass() = 0;
    virtual bool offlineNotify(void*, int32, bool) = 0;
    virtual bool offlinePrepare(void*, int32) = 0;
    virtual bool offlineRun(void*, int32) = 0;
    virtual int32 offlineGetNumPasses() = 0;
    virtual int32 offlineGetNumMetaPasses() = 0;
    virtual void wantEvents(int32) = 0;
    virtual int32 tempoAt(int32) = 0;
    virtual int32 getNumAutomatableParameters() = 0;
    virtual int32 getParameterQuantization() = 0;
    virtual int32 getNumCategories() = 0;
    virtual bool copyProgram(int32) = 0;
    virtual bool needIdle() = 0;
    virtual void* getPreviousPlug(int32) = 0;
    virtual void* getNextPlug(int32) = 0;
    virtual void inputConnected(int32, bool) = 0;
    virtual void outputConnected(int32, bool) = 0;
    virtual int32 willProcessReplacing() = 0;
    virtual void wantAsyncOperation(bool) = 0;
    virtual void hasExternalBuffer(bool) = 0;
    virtual int32 reportCurrentPosition() = 0;
    virtual float* reportDestinationBuffer() = 0;
    virtual void setOutputSamplerate(float) = 0;
    virtual void* getInputSpeakerArrangement() = 0;
    virtual void* getOutputSpeakerArrangement() = 0;
    virtual bool openWindow(void*) = 0;
    virtual bool closeWindow(void*) = 0;
    virtual void setBlockSizeAndSampleRate(int32, float) = 0;
    virtual bool getErrorText(char*) = 0;
    virtual void* getIcon() = 0;
    virtual bool setViewPosition(int32, int32) = 0;
    virtual int32 fxIdle() = 0;
    virtual bool keysRequired() = 0;
    virtual bool getChunkFile(void*) = 0;
};

// Adds slots 152 to 157 behind the standard ones, in this order, and two fields behind the record.
// The checks in msvcAbiHostView name these slot numbers, so a wrong count in a class above shows
// up there.
class Orv_TypeBase : public AudioEffectX {
public:
    virtual int32 reservedQuery() = 0;
    virtual void setNoteResolver(NoteResolver*) = 0;
    virtual void getParameterDisplayForValue(int32, float, char*) = 0;
    virtual int32 getExtensionValue() = 0;
    virtual void reservedNotify(int32) = 0;
    virtual void loadProgram(int32) = 0;

    int64 extensionReserved;
    int32 extensionValue;
};

// A separate small object, not a base of the effect: a table with the destructor as its one slot,
// then the pointer to the record. Deleting it calls that slot, so the DLL's own destructor frees
// the memory.
class Orv_TypeIF {
public:
    virtual ~Orv_TypeIF() = 0;
    AEffect* effect;
};

using Factory = Orv_TypeIF* (*)(HostCallback);
using Report = void (*)(bool ok, const char* what);

namespace {

constexpr int32 kEffClose = 1, kEffSetProgram = 2, kEffGetProgram = 3, kEffSetSampleRate = 10,
                kEffSetBlockSize = 11, kEffMainsChanged = 12, kEffGetVendorVersion = 49;
constexpr int32 kMix = 5, kKey = 3;
constexpr int32 kBlock = 512;

// Set at the start of each run and used by `check`, so two runs must not overlap.
Report report;
int failures = 0;

// Passing checks are reported too; a failing one is counted and the run goes on.
void check(bool ok, const char* what) {
    report(ok, what);
    failures += ok ? 0 : 1;
}

// Stops at the first difference or at the end of `a`. The texts are equal just when both have then
// reached their terminator, so "C" does not match "C#".
bool sameText(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The leading characters of a display text, which comes zero-padded.
bool startsWith(const char* text, const char* prefix) {
    while (*prefix != 0 && *text == *prefix) {
        ++text;
        ++prefix;
    }
    // True once the whole prefix is used up: " 5.00" matches " 5.000". A text that ends early
    // fails, because its terminator differs from the next prefix character.
    return *prefix == 0;
}

// Answers 0 to every other request, so the effect has to start up with a host that offers nothing
// but a version.
intptr host(AEffect*, int32 opcode, int32, intptr, void*, float) {
    return opcode == 1 ? 2400 : 0; // the host's interface version
}

// Notes which frequencies the effect asks about, and whether a block is running at the time.
class ViewResolver : public NoteResolver {
public:
    // Plays the host's part of the exchange: the effect sets `request` to 1, and this call clears
    // it and leaves the answer in `note`. If the effect did not set it again, the next call would
    // be counted in `callsWithoutRequest`.
    void resolve(float hz) override {
        ++calls;
        if (!*inBlock) {
            ++callsOutsideBlocks;
        }
        if (request != 1) {
            ++callsWithoutRequest;
        }
        request = 0;
        // `calls` is already incremented, so the first call has calls == 1 and seeds both bounds.
        // Without that, the initial 0 would remain the lowest frequency for good.
        lowestHz = calls == 1 || hz < lowestHz ? hz : lowestHz;
        highestHz = calls == 1 || hz > highestHz ? hz : highestHz;
        note = 10; // A
    }

    // Points at the caller's flag and is read without a null test, so it must be set before the
    // effect can call `resolve`.
    const bool* inBlock = nullptr;
    int32 calls = 0;
    int32 callsOutsideBlocks = 0;
    int32 callsWithoutRequest = 0;
    float lowestHz = 0.0f;
    float highestHz = 0.0f;
};

// One block each, overwritten by every block; `outputIsAudible` therefore judges the latest block
// alone.
double input[kBlock];
double output[kBlock];

// Blocks of a square wave with a period of 200 samples (220.5 Hz at 44100 Hz), through the
// record's process entry or, with `viaTable`, straight through the effect's slot 9.
void processBlocks(AEffect* e, int32 blocks, bool* inBlock, bool viaTable = false) {
    // Static, so the wave runs on across blocks and calls instead of jumping back to the start of
    // a period.
    static int32 phase = 0;
    double* ins[1] = {input};
    double* outs[1] = {output};
    for (int32 b = 0; b < blocks; ++b) {
        for (int32 i = 0; i < kBlock; ++i, ++phase) {
            // Phases 0 to 99 give 0.4, 100 to 199 give -0.4, and 200 starts the next period.
            input[i] = (phase / 100) % 2 == 0 ? 0.4 : -0.4;
        }
        *inBlock = true;
        if (viaTable) {
            // The cast from `void*` adjusts nothing, so `object` must point at the very start of
            // the effect object, where the table pointer lies.
            static_cast<AudioEffect*>(e->object)->processDoubleReplacing(ins, outs, kBlock);
        } else {
            e->processDoubleReplacing(e, ins, outs, kBlock);
        }
        *inBlock = false;
    }
}

// The last block is finite and carries signal.
bool outputIsAudible() {
    double peak = 0.0;
    for (int32 i = 0; i < kBlock; ++i) {
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // rejected as well.
        if (!(output[i] > -4.0 && output[i] < 4.0)) {
            return false;
        }
        // Takes the absolute value by hand, as no math header is available.
        peak = output[i] > peak ? output[i] : (-output[i] > peak ? -output[i] : peak);
    }
    return peak > 0.1;
}

} // namespace

// Runs the checks in an order that matters: defaults are read before anything is set, later checks
// rely on the program loaded earlier, and the effect is closed last. Returns the number of failed
// checks.
extern "C" int msvcAbiHostView(Factory factory, Report reportTo) {
    report = reportTo;
    failures = 0;
    Orv_TypeIF* facade = factory(host);
    check(facade != nullptr && facade->effect != nullptr,
          "the factory answers an interface object that carries a record");
    // Everything below dereferences these two pointers, so the run ends here with the failure
    // already counted.
    if (facade == nullptr || facade->effect == nullptr) {
        return failures;
    }
    AEffect* e = facade->effect;
    auto* ext = static_cast<Orv_TypeBase*>(e->object);

    // Fields, at the offsets the host reads them from.
    check(&ext->cEffect == e, "the record lies inside the effect object after the base fields");
    check(ext->audioMaster == host && ext->editor == nullptr,
          "host callback and editor pointer follow the table pointer");
    check(ext->numPrograms == 16 && ext->numParams == 6 && ext->curProgram == 0,
          "program count, parameter count and current program");
    // Read before any rate is announced, so this is the value the effect starts with.
    check(ext->sampleRate == 44100.0f, "the base's sample rate field");
    check(ext->extensionReserved == 0 && ext->extensionValue == 1,
          "extensionReserved and extensionValue follow the record");

    // The six extended operations, through the table.
    check(ext->reservedQuery() == -1, "reservedQuery (slot 152) answers -1");
    check(ext->getExtensionValue() == 1, "getExtensionValue (slot 155) answers 1");
    // The value is read again both through the table and from the field, so a change to either
    // would show.
    ext->reservedNotify(7);
    check(ext->getExtensionValue() == 1 && ext->extensionValue == 1,
          "reservedNotify (slot 156) changes nothing");

    // Shared by all the text queries below. A call that wrote nothing would leave the previous
    // text, which the next comparison would then reject.
    char text[80] = {};
    ext->getParameterDisplayForValue(kMix, 0.5f, text);
    check(startsWith(text, " 5.00"), "getParameterDisplayForValue (slot 154): Mix 0.5 shows 5.00");
    ext->getParameterDisplayForValue(kKey, 0.0f, text);
    check(sameText(text, "C"), "getParameterDisplayForValue: Key 0.0 shows C");
    // Mix still has its starting value here. Had the display call above stored the 0.5 it was
    // given, this would show it.
    check(e->getParameter(e, kMix) == 0.7f, "getParameterDisplayForValue changes no value");

    // loadProgram makes the program current and applies its values.
    e->dispatcher(e, kEffSetProgram, 0, 3, nullptr, 0.0f);
    e->setParameter(e, kMix, 0.25f); // stored into program 3
    e->dispatcher(e, kEffSetProgram, 0, 0, nullptr, 0.0f);
    // Makes the live Mix differ from the 0.25 stored in program 3; otherwise the check after
    // `loadProgram` could pass without anything having been loaded.
    e->setParameter(e, kMix, 0.9f); // program 0
    ext->loadProgram(3);
    check(e->getParameter(e, kMix) == 0.25f &&
              e->dispatcher(e, kEffGetProgram, 0, 0, nullptr, 0.0f) == 3 && ext->curProgram == 3,
          "loadProgram (slot 157) makes program 3 current and applies its values");

    // Landmarks of the base classes' tables, which the effect overrides or the base answers.
    check(ext->getAeffect() == e, "getAeffect (slot 30)");
    // Here the call goes to the C++ method, which takes no record argument, unlike the function
    // pointer of the same name in the record.
    check(ext->dispatcher(kEffGetVendorVersion, 0, 0, nullptr, 0.0f) == 1000,
          "dispatcher (slot 1) routes the vendor-version request");
    // This value and the program number below come from the `loadProgram(3)` above.
    check(ext->getParameter(kMix) == 0.25f, "getParameter (slot 11)");
    check(ext->getProgram() == 3, "getProgram (slot 13)");
    check(ext->canParameterBeAutomated(kMix), "canParameterBeAutomated (slot 50)");
    // The returned flag is not looked at; the text shows whether the call worked.
    ext->getProgramNameIndexed(0, 3, text);
    check(sameText(text, "Init"), "getProgramNameIndexed (slot 55)");
    check(ext->getGetTailSize() == 0, "tail size (slot 90)");
    check(ext->getEffectName(text) && sameText(text, "NEW TRELM"), "getEffectName (slot 92)");
    check(ext->getVendorString(text) && sameText(text, "Orvane Corporation"),
          "getVendorString (slot 93)");
    check(ext->getVendorVersion() == 1000, "getVendorVersion (slot 95)");
    check(ext->getVstVersion() == 2400, "getVstVersion (slot 98)");
    check(ext->getPlugCategory() == 1, "getPlugCategory (slot 99)");
    check(ext->getCurrentMidiProgram(0, nullptr) == -1, "getCurrentMidiProgram (slot 101)");

    // The host's resolver, attached through the table and asked inside blocks.
    bool inBlock = false;
    // Lives on this function's stack while the effect holds a pointer to it, so it has to be
    // detached before the function returns.
    ViewResolver resolver;
    resolver.inBlock = &inBlock;
    ext->setNoteResolver(&resolver);
    // Rate and block size are announced before the effect is switched on, and blocks are sent
    // after that.
    e->dispatcher(e, kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, kEffSetBlockSize, 0, kBlock, nullptr, 0.0f);
    e->dispatcher(e, kEffMainsChanged, 0, 1, nullptr, 0.0f);
    check(ext->blockSize == kBlock, "the base's block size field");
    // 20 blocks of 512 are 10240 samples, about 0.23 s at 44100 Hz, in which the effect must find
    // the pitch and ask at least once.
    processBlocks(e, 20, &inBlock);
    // Gives the next two checks their meaning: with no calls, their counters would be 0 as well.
    check(resolver.calls > 0, "setNoteResolver (slot 153): the effect asks the host's resolver");
    check(resolver.callsOutsideBlocks == 0, "the resolver is asked inside blocks only");
    check(resolver.callsWithoutRequest == 0, "the effect sets request to 1 before each call");
    // Testing both extremes bounds every call. The range is narrow enough to exclude an octave
    // error, 110.25 or 441 Hz.
    check(resolver.lowestHz > 218.0f && resolver.highestHz < 223.0f,
          "the resolver is asked about the played frequency (220.5 Hz)");
    check(outputIsAudible(), "the blocks produce output");

    // Deleting the interface object (its slot 0, flags 1) leaves the effect working.
    delete facade;
    check(e->dispatcher(e, kEffGetVendorVersion, 0, 0, nullptr, 0.0f) == 1000 &&
              ext->getExtensionValue() == 1,
          "after delete of the interface object the effect still answers");
    // Goes through the table this time, which shows that the effect's own table still works
    // without the interface object. These blocks overwrite `output`, so the next check judges
    // fresh samples.
    processBlocks(e, 4, &inBlock, true);
    check(outputIsAudible(), "processDoubleReplacing (slot 9) after the delete");
    // Detached while the effect is still open, so that it no longer holds a pointer into this
    // stack frame.
    ext->setNoteResolver(nullptr);

    // Switched off first, then closed; neither `e` nor `ext` is used after the close.
    e->dispatcher(e, kEffMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, kEffClose, 0, 0, nullptr, 0.0f);
    return failures;
}
