/*
 * Drives one effect module through a fixed sequence of host calls and records its answers as text
 * lines and raw 64-bit samples, so that two runs can be compared. runTrelmScript checks the two
 * entry points, takes one effect through the identity, program and parameter sections, then plays
 * a generated melody through a fresh effect at 44100 Hz and another at 48000 Hz. The sections
 * report through `line` and `expect`, which share a text stream and a failure count that
 * runTrelmScript must set first. The host callbacks share call counters, reset before a factory
 * call so that the logged numbers belong to that call.
 */
#include "host/windows/TrelmScript.h"

#include <xmmintrin.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/NoteResolver.h"
#include "plugin/Trelm.h"

namespace {

// Everything below uses only the four basic operations of IEEE arithmetic and exact conversions,
// never the C runtime's mathematics functions, so the input signal and the note answers are the
// same bits on every platform and any difference in the output comes from the effect alone.

constexpr double kPi = 3.141592653589793;
// Bit 15 of the SSE control register (MXCSR): while it is set, results too small for a normal
// number become zero.
constexpr uint32_t kFlushToZero = 0x8000;

// Shared by all sections and reset by runTrelmScript, so two runs must not overlap.
int failures = 0;
std::FILE* textOut = nullptr;

// `textOut` must be set before the first call. The newline is a single byte if the caller opens
// the stream in binary mode, as the Linux host does with "wb", which keeps logs from different
// platforms comparable.
void line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(textOut, format, args);
    va_end(args);
    std::fputc('\n', textOut);
}

// A failure goes to stderr and into the log, but the run continues: a caller that cannot go on,
// for instance with a null interface, has to test for that itself and return.
void expect(bool condition, const char* what) {
    if (!condition) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what);
        line("FAILED: %s", what);
    }
}

// Copying the bytes is the well-defined way to read a float's representation; a pointer cast would
// break the aliasing rules.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A float as its exact bit pattern and, for the reader, rounded to six decimals.
void floatLine(const char* label, float value) {
    line("%s = %08x (%.6f)", label, static_cast<unsigned>(bitsOf(value)),
         static_cast<double>(value));
}

// cos and sin of a small angle (|x| < 0.5) by their Taylor series in Horner form.
double smallCos(double x) {
    const double x2 = x * x;
    double t = 1.0;
    // Works from the innermost term outwards: k = 14 contributes x^14/14! and k = 2 the factor
    // x²/2. The largest angle makeInput asks for is the octave of 587.33 Hz at 44100 Hz, about
    // 0.167, well inside the stated range.
    for (int k = 14; k >= 2; k -= 2) {
        t = 1.0 - x2 / (static_cast<double>(k) * static_cast<double>(k - 1)) * t;
    }
    return t;
}

// Same scheme as smallCos with x factored out: k runs from 15 down to 3, so the last term kept is
// x^15/15!.
double smallSin(double x) {
    const double x2 = x * x;
    double t = 1.0;
    for (int k = 15; k >= 3; k -= 2) {
        t = 1.0 - x2 / (static_cast<double>(k) * static_cast<double>(k - 1)) * t;
    }
    return x * t;
}

// A plucked note: fundamental and octave from two recursive oscillators under one decaying
// envelope, with a little noise from an integer generator.
struct Note {
    double hz;
    double seconds;
};

// Low E of a bass up to the high range of a guitar, then a repeated note and a fast tail.
constexpr Note kMelody[] = {
    {82.41, 0.30}, {110.0, 0.25},  {146.83, 0.25}, {196.0, 0.25},  {246.94, 0.25}, {329.63, 0.25},
    {440.0, 0.25}, {587.33, 0.25}, {164.81, 0.30}, {164.81, 0.20}, {392.0, 0.25},  {123.47, 0.30},
};

// The result is one channel: 50 ms of silence, 3.1 s of notes, a 4000-sample tail and 50 ms of
// silence. At 44100 Hz that is 2205 + 136710 + 4000 + 2205 = 145120 samples, about 3.29 s, long
// enough for the last entry of kChanges at 3.10 s to be reached.
std::vector<double> makeInput(double rate) {
    std::vector<double> x;
    // 50 ms of silence first: no pitch, the gate closed.
    x.assign(static_cast<std::size_t>(rate / 20.0), 0.0);
    // The fixed seed makes the noise the same in each run. The generator is not restarted between
    // notes.
    uint32_t noise = 12345u;
    for (const Note& note : kMelody) {
        const int count = static_cast<int>(note.seconds * rate);
        const double w1 = 2.0 * kPi * note.hz / rate;
        const double w2 = 2.0 * w1;
        // The oscillators use sin((n+1)w) = 2cos(w)·sin(nw) - sin((n-1)w). Started with a0 = 0 and
        // a1 = sin(w1), a0 holds sin(i·w1) at sample i, so a sample costs one multiplication and
        // one subtraction per oscillator and no library sine.
        const double c1 = 2.0 * smallCos(w1);
        const double c2 = 2.0 * smallCos(w2);
        double a0 = 0.0;
        double a1 = smallSin(w1);
        double b0 = 0.0;
        double b1 = smallSin(w2);
        double envelope = 0.6;
        // The envelope falls to about 1/e of its value in 0.4 s. At 44100 Hz the factor is 1 -
        // 1/17640, so a note of 0.25 s that starts at 0.6 ends near 0.32.
        const double decay = 1.0 - 1.0 / (0.4 * rate);
        for (int i = 0; i < count; ++i) {
            // Unsigned overflow wraps modulo 2^32 by definition, so the sequence does not depend
            // on the compiler.
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 give a value from 0 to just under 1, which becomes
            // noise from -0.001 to just under 0.001.
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.002;
            x.push_back(envelope * (0.75 * a0 + 0.25 * b0) + n);
            const double a2 = c1 * a1 - a0;
            const double b2 = c2 * b1 - b0;
            a0 = a1;
            a1 = a2;
            b0 = b1;
            b1 = b2;
            envelope *= decay;
        }
    }
    // A tail that decays by 0.8 per sample, through the subnormal range, then silence.
    double tail = 0.3;
    // The factor is negative, so the sign alternates: 0.3, -0.24, 0.192 and so on. The size drops
    // below the smallest normal double after roughly 3170 samples. With subnormals kept and
    // rounding to nearest it then sticks at two units of the smallest subnormal instead of
    // reaching zero, so the remaining samples feed the effect subnormal input.
    for (int i = 0; i < 4000; ++i) {
        x.push_back(tail);
        tail *= -0.8;
    }
    x.insert(x.end(), static_cast<std::size_t>(rate / 20.0), 0.0);
    return x;
}

// Note answers by comparison with the equal-tempered boundaries of the octave above middle C
// (A4 = 440 Hz), after moving the frequency into that octave by exact doubling and halving. It
// also notes what the engine promises about the call: flush-to-zero is on while it runs.
class ScriptResolver : public NoteResolver {
public:
    // Runs inside processDoubleReplacing on the script's own thread, so plain counters are enough;
    // audioSection reads them after the last block.
    void resolve(float hz) override {
        ++calls;
        if ((_mm_getcsr() & kFlushToZero) == 0) {
            ++callsWithoutFlushToZero;
        }
        if (request != 1) {
            ++callsWithoutRequest;
        }
        note = noteOf(hz);
        // noteOf answers 0 to 12, which is exactly the range of the 13 counters.
        ++histogram[note];
    }

    // Returns 1 for C to 12 for B, or 0 for no note. For 82.41 Hz, two doublings give 329.64,
    // which lies between kBoundary[4] and kBoundary[5], so k is 4 and the answer 5, E. 440 Hz
    // needs no shift, stops at k = 9 and gives 10, A.
    static int32_t noteOf(float hz) {
        static const double kBoundary[13] = {
            254.17759331190004, 269.2917795270242,  285.30470202322215, 302.2698024407796,
            320.2437002252812,  339.28638158974695, 359.46139971304194, 380.8360868427029,
            403.4817790100553,  427.4740541075866,  452.89298412313644, 479.82340237271336,
            508.3551866238001};
        double f = hz;
        // Written as a negated range so that NaN is refused too. The guard also keeps the loops
        // below finite: doubling zero or a negative number would never reach the first boundary,
        // and halving infinity would never get under the last.
        if (!(f > 1.0 && f < 1.0e6)) {
            return 0;
        }
        while (f < kBoundary[0]) {
            f *= 2.0;
        }
        // The last boundary is twice the first, an octave higher, so halving a value at or above
        // it lands in the table's octave and does not undo the loop above.
        while (!(f < kBoundary[12])) {
            f *= 0.5;
        }
        int32_t k = 0;
        // Stopping at k = 11 keeps the read of kBoundary[k + 1] inside the table and the answer at
        // 12 or below.
        while (k < 11 && !(f < kBoundary[k + 1])) {
            ++k;
        }
        return k + 1;
    }

    int calls = 0;
    int callsWithoutFlushToZero = 0;
    int callsWithoutRequest = 0;
    int histogram[13] = {};
};

// Both callbacks below count here. The numbers are logged right after the factory returns, so
// later calls from the effect do not show in them.
int hostCalls = 0;
int versionCalls = 0;

// The ordinary host of the script: it reports version 2400 and answers 0 to any other request, so
// the effect gets no further help from it.
extern "C" intptr_t scriptHost(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/,
                               intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
    ++hostCalls;
    if (opcode == audioMasterVersion) {
        ++versionCalls;
        return 2400;
    }
    return 0;
}

// Answers 0 even to the version query. loadSection uses it to check that the factory then hands
// out no interface.
extern "C" intptr_t versionlessHost(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/,
                                    intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
    ++hostCalls;
    if (opcode == audioMasterVersion) {
        ++versionCalls;
    }
    return 0;
}

// The effect record is passed to its own function pointer as first argument, as this C-style
// interface requires. The defaults let a call name just the arguments its opcode uses.
intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                  void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// The cast is not checked at run time: it is valid only while `object` carries an Orv_TypeBase
// pointer.
Orv_TypeBase* extendedOf(AEffect* e) {
    return static_cast<Orv_TypeBase*>(e->object);
}

// 0x7f is a control code that ordinary text does not contain. An effect that wrote this very byte
// at the end of its answer would be logged as having written less.
constexpr unsigned char kUnwritten = 0x7f;

// A text request into a buffer filled with a marker, reporting the text, the answer and how many
// bytes the effect wrote, so that a write past the promised size shows up.
void textRequest(AEffect* e, const char* label, int32_t opcode, int32_t index = 0,
                 intptr_t value = 0) {
    unsigned char buffer[128];
    std::memset(buffer, kUnwritten, sizeof buffer);
    const intptr_t answer = dispatch(e, opcode, index, value, buffer);
    int written = 0;
    // Finds the last changed byte rather than counting changes, so the terminator is included: a
    // three-letter text gives 4. Gaps inside the range count as written.
    for (int i = 0; i < static_cast<int>(sizeof buffer); ++i) {
        if (buffer[i] != kUnwritten) {
            written = i + 1;
        }
    }
    // Done after the count, so that it does not distort it. It ends the string for printing if the
    // effect wrote no terminator.
    buffer[sizeof buffer - 1] = 0;
    const char* text = reinterpret_cast<const char*>(buffer);
    line("%s: answer %lld, bytes written %d, text \"%s\"", label, static_cast<long long>(answer),
         written, written > 0 ? text : "");
}

// Asks for the text of a value through the extended interface without storing it. parameterSection
// calls it next to effGetParamDisplay, so the log shows the answers of both routes for the same
// number.
void displayForValue(Orv_TypeBase* ext, int32_t index, float value) {
    char buffer[64];
    std::memset(buffer, kUnwritten, sizeof buffer);
    ext->getParameterDisplayForValue(index, value, buffer);
    buffer[sizeof buffer - 1] = 0;
    line("displayForValue(%d, %08x) = \"%s\"", index, static_cast<unsigned>(bitsOf(value)), buffer);
}

void parameterValues(AEffect* e, const char* when) {
    for (int32_t i = 0; i < kNumParams; ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "%s getParameter(%d)", when, i);
        floatLine(label, e->getParameter(e, i));
    }
}

void loadSection(TrelmFactory getinterfaceEntry, TrelmFactory orvTypeIfEntry) {
    line("[load]");
    expect(getinterfaceEntry != nullptr && orvTypeIfEntry != nullptr, "both names found");
    expect(getinterfaceEntry == orvTypeIfEntry, "getinterface and OrvTypeIF are one function");
    line("getinterface and OrvTypeIF are one function: %s",
         getinterfaceEntry == orvTypeIfEntry ? "yes" : "no");

    hostCalls = versionCalls = 0;
    // The counters were cleared just above, so the log shows how many questions the factory asks
    // before it gives up on this host.
    Orv_TypeIF* none = getinterfaceEntry(versionlessHost);
    expect(none == nullptr, "a host without a version gets no interface");
    line("versionless host: interface %s, host calls %d, version queries %d",
         none == nullptr ? "null" : "set", hostCalls, versionCalls);
}

void identitySection(AEffect* e) {
    line("[identity]");
    line("magic %08x, programs %d, params %d, inputs %d, outputs %d, flags %08x",
         static_cast<unsigned>(e->magic), e->numPrograms, e->numParams, e->numInputs, e->numOutputs,
         static_cast<unsigned>(e->flags));
    line("initialDelay %d, uniqueID %08x, version %d, ioRatio %08x", e->initialDelay,
         static_cast<unsigned>(e->uniqueID), e->version, static_cast<unsigned>(bitsOf(e->ioRatio)));
    // The entry points are logged as 1 or 0, because their addresses would differ from one load to
    // the next.
    line("entries: dispatcher %d, process %d, setParameter %d, getParameter %d, "
         "processReplacing %d, processDoubleReplacing %d",
         e->dispatcher != nullptr, e->process != nullptr, e->setParameter != nullptr,
         e->getParameter != nullptr, e->processReplacing != nullptr,
         e->processDoubleReplacing != nullptr);
    expect(e->magic == kEffectMagic, "magic VstP");
    expect(e->uniqueID == kUniqueId, "unique identifier");

    textRequest(e, "effGetEffectName", effGetEffectName);
    textRequest(e, "effGetVendorString", effGetVendorString);
    textRequest(e, "effGetProductString", effGetProductString);
    const int32_t numbers[] = {
        effGetVendorVersion,      effGetVstVersion, effGetPlugCategory, effGetTailSize,
        effGetCurrentMidiProgram, effIdentify,      effGetChunk,        effSetBypass,
        effProcessEvents};
    // These requests go out with zero arguments and a null pointer; the answers are logged for
    // comparison and no expectation is attached.
    for (int32_t opcode : numbers) {
        line("dispatcher(%d) = %lld", opcode, static_cast<long long>(dispatch(e, opcode)));
    }
    const char* canDos[] = {"receiveVstEvents", "bypass", "plugAsChannelInsert", ""};
    for (const char* text : canDos) {
        line("canDo(\"%s\") = %lld", text,
             static_cast<long long>(dispatch(e, effCanDo, 0, 0, const_cast<char*>(text))));
    }
    line("effSetTotalSampleToProcess(12345) = %lld",
         static_cast<long long>(dispatch(e, effSetTotalSampleToProcess, 0, 12345)));
    // Both pointers start out non-null, so "null" in the log means that the effect cleared them
    // and "set" may mean that it left them alone.
    int marker = 0;
    void* in = &marker;
    void* out = &marker;
    const intptr_t answer =
        dispatch(e, effGetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out);
    line("effGetSpeakerArrangement = %lld, input %s, output %s", static_cast<long long>(answer),
         in == nullptr ? "null" : "set", out == nullptr ? "null" : "set");
    // Runs one past the last parameter on purpose, to record the answer to an index out of range.
    for (int32_t i = 0; i <= kNumParams; ++i) {
        line("effCanBeAutomated(%d) = %lld", i,
             static_cast<long long>(dispatch(e, effCanBeAutomated, i)));
    }
}

void programSection(AEffect* e) {
    line("[programs]");
    Orv_TypeBase* ext = extendedOf(e);
    for (int32_t p = 0; p < kNumPrograms; ++p) {
        dispatch(e, effSetProgram, 0, p);
        char label[64];
        std::snprintf(label, sizeof label, "program %d: effGetProgram %lld, effGetProgramName", p,
                      static_cast<long long>(dispatch(e, effGetProgram)));
        textRequest(e, label, effGetProgramName);
    }
    // The upper bound is inclusive, so the last request names a program that does not exist.
    for (int32_t p = 0; p <= kNumPrograms; ++p) {
        char label[64];
        std::snprintf(label, sizeof label, "effGetProgramNameIndexed(%d)", p);
        textRequest(e, label, effGetProgramNameIndexed, p, 0);
    }

    // Names that differ from the default in any way are shown unchanged.
    dispatch(e, effSetProgram, 0, 3);
    const char* names[] = {"Lead Third", "init", "Init ", "Init"};
    for (const char* name : names) {
        dispatch(e, effSetProgramName, 0, 0, const_cast<char*>(name));
        char label[64];
        std::snprintf(label, sizeof label, "program 3 named \"%s\"", name);
        textRequest(e, label, effGetProgramName);
    }
    textRequest(e, "effGetProgramNameIndexed(3)", effGetProgramNameIndexed, 3, 0);

    // The host's program change moves the index only; loadProgram applies the values.
    dispatch(e, effSetProgram, 0, 7);
    // The edits are made while program 7 is current. The first dump shows the values after the
    // index has moved to 2, the second those that program 2 loads, and the third what program 7
    // holds after the edits.
    e->setParameter(e, kTone, 0.25f);
    e->setParameter(e, kMix, 0.9f);
    dispatch(e, effSetProgram, 0, 2);
    parameterValues(e, "after effSetProgram(2)");
    ext->loadProgram(2);
    parameterValues(e, "after loadProgram(2)");
    ext->loadProgram(7);
    parameterValues(e, "after loadProgram(7)");
    line("effGetProgram after loadProgram(7) = %lld",
         static_cast<long long>(dispatch(e, effGetProgram)));
    // Leaves program 0 loaded, so that parameterSection starts from a known program.
    ext->loadProgram(0);
}

void parameterSection(AEffect* e) {
    line("[parameters]");
    Orv_TypeBase* ext = extendedOf(e);
    // Several values sit in close pairs, such as 0.0049 and 0.005 or 0.4999 and 0.5, to show where
    // a display changes. 0.9f + 1e-7f rounds to the second float above 0.9f. 1e-8 would print as
    // 0.000000, which is why the labels carry the bit pattern.
    const float values[] = {0.0f,  1e-8f,        0.004f, 0.0049f, 0.005f,  0.05f, 0.0999f, 0.1f,
                            0.15f, 0.25f,        0.333f, 0.4999f, 0.5f,    0.6f,  0.75f,   0.8f,
                            0.9f,  0.9f + 1e-7f, 0.95f,  0.999f,  0.9999f, 1.0f};
    for (int32_t i = 0; i < kNumParams; ++i) {
        char label[64];
        std::snprintf(label, sizeof label, "effGetParamName(%d)", i);
        textRequest(e, label, effGetParamName, i);
        std::snprintf(label, sizeof label, "effGetParamLabel(%d)", i);
        textRequest(e, label, effGetParamLabel, i);
        for (float v : values) {
            // Must come before the request below: effGetParamDisplay is given an index but no
            // value, so it can describe just what is stored.
            e->setParameter(e, i, v);
            std::snprintf(label, sizeof label, "param %d = %08x: effGetParamDisplay", i,
                          static_cast<unsigned>(bitsOf(v)));
            textRequest(e, label, effGetParamDisplay, i);
            displayForValue(ext, i, v);
        }

        // The 16 spare bytes take a write that runs a little past the record, so that it is
        // counted and reported instead of damaging the stack.
        unsigned char record[kParameterPropertiesSize + 16];
        std::memset(record, kUnwritten, sizeof record);
        const intptr_t answer = dispatch(e, effGetParameterProperties, i, 0, record);
        int written = 0;
        for (int b = 0; b < static_cast<int>(sizeof record); ++b) {
            if (record[b] != kUnwritten) {
                written = b + 1;
            }
        }
        VstParameterProperties p;
        // Copied out because a byte buffer need not be aligned for the structure. Fields the
        // effect left alone still hold the marker and appear in the log as 7f7f7f7f, or 2139062143
        // for an integer.
        std::memcpy(&p, record, sizeof p);
        p.label[sizeof p.label - 1] = 0;
        line("properties(%d): answer %lld, bytes %d, flags %d, steps %08x %08x %08x, label \"%s\", "
             "integers %d..%d step %d large %d, filled %d",
             i, static_cast<long long>(answer), written, p.flags,
             static_cast<unsigned>(bitsOf(p.stepFloat)),
             static_cast<unsigned>(bitsOf(p.smallStepFloat)),
             static_cast<unsigned>(bitsOf(p.largeStepFloat)), p.label, p.minInteger, p.maxInteger,
             p.stepInteger, p.largeStepInteger, p.propertiesFilled);
        expect(written <= static_cast<int>(kParameterPropertiesSize),
               "properties stay inside the 156-byte record");
    }
    // Needs no marker fill, since just the answer to the out-of-range index is logged.
    unsigned char record[kParameterPropertiesSize];
    line("properties(%d): answer %lld", kNumParams,
         static_cast<long long>(dispatch(e, effGetParameterProperties, kNumParams, 0, record)));

    line("reservedQuery = %d, getExtensionValue = %d", ext->reservedQuery(),
         ext->getExtensionValue());
    ext->reservedNotify(5);
    ext->loadProgram(0);
    parameterValues(e, "after loadProgram(0)");
}

// Parameter changes the host makes between blocks, at these times in seconds.
struct Change {
    double at;
    int32_t index; // a parameter index, or -1 - program for loadProgram
    float value;
};

// Must stay sorted by time, because the loop in audioSection looks at the next entry alone.
// Entries with equal times are applied in table order. An index of -1 - 4 is -5, which the loop
// turns back into program 4; its value is not used.
constexpr Change kChanges[] = {
    {0.40, kMix, 1.0f},    {0.70, kTone, 0.2f},  {0.95, kScale, 0.35f}, {0.95, kKey, 0.42f},
    {1.20, kGtBs, 1.0f},   {1.40, kOnOff, 0.0f}, {1.55, kOnOff, 1.0f},  {1.80, kTone, 0.95f},
    {2.00, kScale, 0.05f}, {2.20, -1 - 4, 0.0f}, {2.40, kScale, 0.9f},  {2.40, kKey, 0.95f},
    {2.60, kMix, 0.3f},    {2.60, kTone, 0.45f}, {2.80, kScale, 0.55f}, {3.00, kKey, 0.2f},
    {3.10, kOnOff, 0.0f},
};

// Block sizes the host cycles through, including a block of one and a block of none.
constexpr int32_t kBlockSizes[] = {256, 64, 1, 300, 0, 1024, 37, 512, 128, 2, 700};

// Plays the whole input through a new effect at one rate and appends the output to `audio`. If the
// factory gives nothing usable, the failure is counted and the section ends without samples.
void audioSection(TrelmFactory factory, double rate, std::FILE* audio) {
    line("[audio %d Hz]", static_cast<int>(rate));
    hostCalls = versionCalls = 0;
    Orv_TypeIF* facade = factory(scriptHost);
    expect(facade != nullptr && facade->effect != nullptr, "factory answers an interface");
    if (facade == nullptr || facade->effect == nullptr) {
        return;
    }
    // Has to be read before the interface object is deleted on the next lines.
    AEffect* e = facade->effect;
    // The interface object goes first; the effect stays usable through its record.
    deleteThroughTable(facade); // through its table, as a host deletes it
    line("factory: host calls %d, version queries %d", hostCalls, versionCalls);

    // The effect keeps using this object while blocks run, so it has to live until effClose at the
    // end of the function.
    ScriptResolver resolver;
    extendedOf(e)->setNoteResolver(&resolver);
    dispatch(e, effOpen);
    // Rate and block size are announced before effMainsChanged switches the effect on, since the
    // engine's set-up is meant to run while it is suspended. 1024 is the largest entry of
    // kBlockSizes and also the length of `block`; a longer entry would need both raised.
    dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    dispatch(e, effSetBlockSize, 0, 1024);
    dispatch(e, effMainsChanged, 0, 1);

    const std::vector<double> input = makeInput(rate);
    std::vector<double> output(input.size(), 0.0);
    std::vector<double> block(1024);
    const int total = static_cast<int>(input.size());
    int pos = 0;
    int blocks = 0;
    int inPlaceBlocks = 0;
    int restoredAfter = 0;
    std::size_t nextChange = 0;
    while (pos < total) {
        const double now = pos / rate;
        // Changes take effect between blocks, at the first block that starts at or after their
        // time. At 44100 Hz the change at 0.40 s is due at sample 17640, but the blocks around it
        // start at 17444 and 18144, so it is applied at 18144.
        while (nextChange < sizeof kChanges / sizeof kChanges[0] &&
               kChanges[nextChange].at <= now) {
            const Change& c = kChanges[nextChange++];
            if (c.index < 0) {
                extendedOf(e)->loadProgram(-1 - c.index);
            } else {
                e->setParameter(e, c.index, c.value);
            }
        }
        // The index counts blocks, not samples, so the empty block still moves the cycle on and
        // the loop cannot stall on it.
        int32_t n = kBlockSizes[blocks % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
        if (n > total - pos) {
            n = total - pos;
        }
        const unsigned before = _mm_getcsr();
        // One block in three runs in place. As 3 and the 11 block sizes share no factor, 33 full
        // blocks take each table entry through this branch once and through the other twice.
        if (blocks % 3 == 2) {
            // In place: the output channel is the input channel.
            std::memcpy(block.data(), input.data() + pos,
                        sizeof(double) * static_cast<std::size_t>(n));
            double* channel[1] = {block.data()};
            e->processDoubleReplacing(e, channel, channel, n);
            std::memcpy(output.data() + pos, block.data(),
                        sizeof(double) * static_cast<std::size_t>(n));
            ++inPlaceBlocks;
        } else {
            // The cast is needed because the interface takes non-const channels. The comparison
            // with `input` after the loop relies on the effect leaving these samples unchanged.
            double* ins[1] = {const_cast<double*>(input.data() + pos)};
            double* outs[1] = {output.data() + pos};
            e->processDoubleReplacing(e, ins, outs, n);
        }
        // Compares the whole register, so exception flags raised during the block have to be put
        // back as well as the flush-to-zero bit.
        if (_mm_getcsr() == before) {
            ++restoredAfter;
        }
        pos += n;
        ++blocks;
    }
    dispatch(e, effMainsChanged, 0, 0);

    int nonFinite = 0;
    int differing = 0;
    for (int i = 0; i < total; ++i) {
        const double y = output[static_cast<std::size_t>(i)];
        // y - y is 0 for a finite number and NaN for an infinity or a NaN, so the negated test
        // catches both without a library call.
        if (!(y - y == 0.0)) {
            ++nonFinite;
        }
        if (y != input[static_cast<std::size_t>(i)]) {
            ++differing;
        }
    }
    line("samples %d, blocks %d (in place %d), control register restored after %d blocks", total,
         blocks, inPlaceBlocks, restoredAfter);
    line("note requests %d, without flush-to-zero %d, without request flag %d", resolver.calls,
         resolver.callsWithoutFlushToZero, resolver.callsWithoutRequest);
    for (int k = 0; k <= 12; ++k) {
        if (resolver.histogram[k] != 0) {
            line("note %d answered %d times", k, resolver.histogram[k]);
        }
    }
    line("output: non-finite samples %d, samples that differ from the input %d", nonFinite,
         differing);
    expect(restoredAfter == blocks, "each block restores the control register");
    expect(resolver.calls > 0, "the pitch is followed");
    expect(resolver.callsWithoutFlushToZero == 0, "blocks run with flush-to-zero");
    expect(nonFinite == 0, "output is finite");
    // Catches an effect that merely passes audio through, which would leave no sample different.
    // At 44100 Hz more than 36280 of the 145120 samples must differ.
    expect(differing > total / 4, "the added voice is heard");

    // Raw doubles in the machine's byte order, with no header: the 48000 Hz run follows directly
    // after the 44100 Hz one.
    std::fwrite(output.data(), sizeof(double), output.size(), audio);
    dispatch(e, effClose);
}

} // namespace

// Returns the number of failed expectations, 0 for a clean run; the Linux host turns it into its
// exit code. The caller opens both streams and closes them afterwards.
int runTrelmScript(TrelmFactory getinterfaceEntry, TrelmFactory orvTypeIfEntry,
                   const ScriptOutputs& out) {
    failures = 0;
    textOut = out.text;
    loadSection(getinterfaceEntry, orvTypeIfEntry);
    if (getinterfaceEntry == nullptr) {
        return failures;
    }

    hostCalls = versionCalls = 0;
    Orv_TypeIF* facade = getinterfaceEntry(scriptHost);
    expect(facade != nullptr, "factory answers an interface");
    if (facade == nullptr) {
        return failures;
    }
    line("factory: host calls %d, version queries %d", hostCalls, versionCalls);
    AEffect* e = facade->effect;
    deleteThroughTable(facade); // through its table, as a host deletes it
    // This effect gets no note resolver, sample rate or audio: it serves the three query sections
    // and is closed before the audio runs create their own.
    dispatch(e, effOpen);
    identitySection(e);
    programSection(e);
    parameterSection(e);
    dispatch(e, effClose);

    audioSection(getinterfaceEntry, 44100.0, out.audio);
    // Goes through the second exported name, so that both entry points create an effect that
    // processes audio.
    audioSection(orvTypeIfEntry, 48000.0, out.audio);
    line("[end] failures %d", failures);
    return failures;
}
