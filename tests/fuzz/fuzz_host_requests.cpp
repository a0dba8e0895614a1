// Drives one effect through its AEffect record with a host-request sequence decoded from the
// fuzzer's bytes: every dispatcher opcode with arbitrary index, value and option (text and record
// requests get buffers of the sizes a host passes, or null), parameter sets with any float bit
// pattern, sample-rate and block-size announcements, 64- and 32-bit blocks of up to 70000 samples
// in place or in separate buffers with NaN, infinite and huge samples, program loads and note
// resolvers attached and detached through the extended interface. The effect is closed at the
// end, never before. Any crash, memory error, leak or undefined behaviour is a finding, and so is
// a non-finite output sample once parameters and input have been sound for a whole block.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/EqualTemperedResolver.h"
#include "plugin/OrvTypeIF.h"
#include "plugin/Trelm.h"

namespace {

// Samples processed per input at most, so that each execution stays short.
constexpr int64_t kSampleBudget = 100000;
constexpr int32_t kMaxBlock = 70000;

// Answers the version query with 2400 and every other host request with 0, so the effect never
// gets a sample rate, block size or pointer from the host through this callback.
extern "C" intptr_t fuzzHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// A resolver that answers whatever note number the input asks for, in range or not.
class ScriptedResolver : public NoteResolver {
public:
    // A non-finite frequency is replaced by -1 before the cast, since converting NaN or infinity
    // to an integer is undefined. The remainder keeps the sign of its operand and the offset is
    // added afterwards: 440 Hz with offset 12 gives 440 % 16 = 8, so note 20, while NaN with
    // offset -4 gives -5.
    void resolve(float hz) override {
        ++calls;
        note = static_cast<int32_t>(std::isfinite(hz) ? hz : -1.0f) % 16 + offset;
    }
    int32_t offset = 0;
    int64_t calls = 0;
};

// Owns one effect for the length of one fuzz input. open() must succeed before step() or close()
// is called, since both use the effect pointer unchecked, and nothing may be called after close().
// The data provider is held by reference and has to outlive the session.
class Session {
public:
    explicit Session(FuzzedDataProvider& data) : in(data) {}

    bool open() {
        Orv_TypeIF* facade = getinterface(fuzzHost);
        if (facade == nullptr) {
            return false;
        }
        // The record has to be read out before the interface object is deleted on the next line.
        effect = facade->effect;
        delete facade; // the effect outlives its interface object
        return effect != nullptr;
    }

    // The effect frees itself on this request, and the pointer is left as it was, so this must be
    // the last use of it.
    void close() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    void step() {
        // Twelve equally likely actions, of which two are dispatcher requests, because that entry
        // point has by far the widest range of inputs.
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
        case 1:
            dispatch();
            break;
        case 2:
            effect->setParameter(effect, parameterIndex(), anyFloat());
            break;
        case 3:
            (void)effect->getParameter(effect, parameterIndex());
            break;
        case 4:
            processDouble();
            break;
        case 5:
            processFloat(true);
            break;
        case 6:
            processFloat(false);
            break;
        case 7:
            ext()->loadProgram(in.ConsumeIntegralInRange<int32_t>(-3, 19));
            break;
        case 8:
            attachResolver();
            break;
        case 9: {
            char text[16];
            // Non-zero filler, so the buffer holds no terminator other than one the effect writes.
            std::memset(text, 0x5A, sizeof text);
            ext()->getParameterDisplayForValue(parameterIndex(), anyFloat(),
                                               in.ConsumeBool() ? text : nullptr);
            break;
        }
        case 10:
            announceRate();
            break;
        default:
            (void)ext()->reservedQuery();
            (void)ext()->getExtensionValue();
            ext()->reservedNotify(in.ConsumeIntegral<int32_t>());
            break;
        }
    }

    int64_t budget = kSampleBudget;

private:
    // Valid only between open() and close(), as it goes through the live effect record.
    Orv_TypeBase* ext() { return static_cast<Orv_TypeBase*>(effect->object); }

    int32_t parameterIndex() {
        // Half the draws stay close to the real indices, starting one below zero, so that valid
        // parameters are hit often; the other half may be any 32-bit number.
        return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-1, 7)
                                : in.ConsumeIntegral<int32_t>();
    }

    // Any bit pattern: NaN, infinities, huge, negative, denormal, or an ordinary 0..1 value.
    float anyFloat() {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f);
        case 1: {
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            float v;
            // Copying the bits reaches NaN payloads and denormals that the provider's own float
            // draws would not give, and avoids reading an integer through a float pointer.
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case 2: {
            static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(),
                                             std::numeric_limits<float>::max(),
                                             std::numeric_limits<float>::denorm_min(),
                                             -0.0f,
                                             1.0f,
                                             0.0f,
                                             -1.0f,
                                             1.0e20f};
            return specials[in.ConsumeIntegralInRange<size_t>(0, std::size(specials) - 1)];
        }
        default:
            return in.ConsumeFloatingPoint<float>();
        }
    }

    float anyRate() {
        // One half of the draws come from the table, a quarter are whole rates from 1 to 384000,
        // and a quarter are any float at all, including NaN, zero and negative rates.
        if (in.ConsumeBool()) {
            static const float common[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f,  8000.0f,
                                           62.5f,    62.4f,    1.0f,     384000.0f, 48000.5f};
            return common[in.ConsumeIntegralInRange<size_t>(0, std::size(common) - 1)];
        }
        return in.ConsumeBool() ? static_cast<float>(in.ConsumeIntegralInRange<int32_t>(1, 384000))
                                : anyFloat();
    }

    void announceRate() {
        // The rate arrives either while the effect is running or between a switch-off and a
        // switch-on. One flag decides both requests, so an effect suspended here is always
        // resumed.
        const bool suspend = in.ConsumeBool();
        if (suspend) {
            effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        }
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, anyRate());
        if (suspend) {
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        }
    }

    void attachResolver() {
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            ext()->setNoteResolver(nullptr);
            break;
        case 1:
            ext()->setNoteResolver(&tempered);
            break;
        default:
            // The session has a single scripted resolver, so if it is already attached the new
            // offset applies from this assignment on, not from the call below.
            scripted.offset = in.ConsumeIntegralInRange<int32_t>(-4, 12);
            ext()->setNoteResolver(&scripted);
            break;
        }
    }

    int32_t blockLength() {
        int32_t n;
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            n = in.ConsumeIntegralInRange<int32_t>(0, 64);
            break;
        case 1:
            n = in.ConsumeIntegralInRange<int32_t>(0, 4096);
            break;
        case 2:
            n = in.ConsumeIntegralInRange<int32_t>(0, kMaxBlock);
            break;
        default:
            n = in.ConsumeIntegralInRange<int32_t>(-3, 0); // empty and negative counts
            break;
        }
        // Cuts the block to what is left of the budget: after one block of 70000 samples, 30000
        // remain, so a second request for 70000 becomes 30000 and later positive requests become
        // 0. The cast cannot overflow, because the budget is smaller than an int32_t here.
        if (n > budget) {
            n = static_cast<int32_t>(budget);
        }
        // Only positive counts are charged; subtracting a negative one would hand budget back.
        budget -= n > 0 ? n : 0;
        return n;
    }

    // Fills the block with a tone, noise or silence and sprinkles in bad samples.
    template <typename T> void fillInput(std::vector<T>& x, int32_t n) {
        // Kinds 0 and 3 both leave silence. Frequency, level and noise seed are drawn whatever the
        // kind, so the kind does not shift how the following bytes are decoded.
        const int kind = in.ConsumeIntegralInRange<int>(0, 3);
        const double hz = in.ConsumeFloatingPointInRange<double>(20.0, 2000.0);
        const double level = in.ConsumeFloatingPointInRange<double>(0.0, 1.0);
        // The xorshift generator below would stay at zero for good if seeded with zero; the set
        // bit rules that out.
        uint32_t noise = in.ConsumeIntegral<uint32_t>() | 1u;
        for (int32_t i = 0; i < n; ++i) {
            double v = 0.0;
            if (kind == 1) {
                v = level * std::sin(phase);
                // The phase is a member, so a tone runs on from one block to the next. The step
                // assumes 48 kHz whatever rate was announced: 1000 Hz takes 48 samples a cycle.
                phase += 2.0 * M_PI * hz / 48000.0;
            } else if (kind == 2) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // Maps the 32-bit state to between -1 and 1: 3221225472 / 2147483648 is 1.5, which
                // becomes 0.5.
                v = level * (static_cast<double>(noise) / 2147483648.0 - 1.0);
            }
            x[static_cast<size_t>(i)] = static_cast<T>(v);
        }
        const int bad = in.ConsumeIntegralInRange<int>(0, 4);
        // Up to four runs, which may overlap. The test on n also protects the draw of the position
        // below, whose range 0 to n - 1 would be inverted for an empty block.
        for (int b = 0; b < bad && n > 0; ++b) {
            static const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity(),
                                              -std::numeric_limits<double>::infinity(),
                                              std::numeric_limits<double>::max(),
                                              -1.0e300,
                                              1.0e30,
                                              std::numeric_limits<double>::denorm_min()};
            const double s =
                specials[in.ConsumeIntegralInRange<size_t>(0, std::size(specials) - 1)];
            const int32_t at = in.ConsumeIntegralInRange<int32_t>(0, n - 1);
            const int32_t run = in.ConsumeIntegralInRange<int32_t>(1, 64);
            for (int32_t i = at; i < n && i < at + run; ++i) {
                x[static_cast<size_t>(i)] = static_cast<T>(s);
            }
        }
    }

    // Recovery oracle: once the parameters have been in 0..1 and the input free of bad samples
    // for a whole block, every output sample of the next such block must be finite.
    bool parametersSound() {
        for (int32_t i = 0; i < kNumParams; ++i) {
            const float v = effect->getParameter(effect, i);
            // Written as a negated range test so that NaN, which fails every comparison, counts as
            // unsound. The values are those the effect reports, not those that were sent.
            if (!(v >= 0.0f && v <= 1.0f)) {
                return false;
            }
        }
        return true;
    }
    template <typename T> static bool clean(const std::vector<T>& x, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            // Negated for the same reason. The bound also turns away finite but huge samples such
            // as 1.0e30, while denormals pass.
            if (!(std::fabs(static_cast<double>(x[static_cast<size_t>(i)])) <= 1.0e4)) {
                return false;
            }
        }
        return true;
    }
    template <typename T> void checkOutput(bool sound, const std::vector<T>& y, int32_t n) {
        // Two sound blocks in a row are needed: after an unsound block the first sound one is let
        // through, giving the effect time to recover, and the second is checked. Aborting makes
        // the fuzzer keep the input as a crash.
        if (sound && soundBefore) {
            for (int32_t i = 0; i < n; ++i) {
                if (!std::isfinite(static_cast<double>(y[static_cast<size_t>(i)]))) {
                    std::fprintf(stderr, "non-finite output %g at %d of %d after sound input\n",
                                 static_cast<double>(y[static_cast<size_t>(i)]), i, n);
                    std::abort();
                }
            }
        }
        soundBefore = sound;
    }

    void processDouble() {
        const int32_t n = blockLength();
        // One element more than needed, so that data() points at real storage even when the count
        // is zero or negative; the count itself goes to the effect unchanged.
        const size_t size = static_cast<size_t>(n > 0 ? n : 0) + 1;
        std::vector<double> x(size), y(size);
        fillInput(x, n);
        // Has to be judged before the call, because processing in place overwrites the input.
        const bool sound = parametersSound() && clean(x, n);
        const bool inPlace = in.ConsumeBool();
        double* ins[1] = {x.data()};
        double* outs[1] = {inPlace ? x.data() : y.data()};
        effect->processDoubleReplacing(effect, ins, outs, n);
        checkOutput(sound, inPlace ? x : y, n);
    }

    void processFloat(bool replacing) {
        const int32_t n = blockLength();
        const size_t size = static_cast<size_t>(n > 0 ? n : 0) + 1;
        std::vector<float> x(size), y(size);
        fillInput(x, n);
        const bool sound = parametersSound() && clean(x, n);
        const bool inPlace = in.ConsumeBool();
        float* ins[1] = {x.data()};
        float* outs[1] = {inPlace ? x.data() : y.data()};
        // Only the replacing call is held to the finite-output check.
        if (replacing) {
            effect->processReplacing(effect, ins, outs, n);
            checkOutput(sound, inPlace ? x : y, n);
        } else {
            effect->process(effect, ins, outs, n);
        }
    }

    // One dispatcher request. Opcodes 0..80 and a few beyond; effClose (1) is sent only at the end,
    // because it deletes the effect.
    void dispatch() {
        int32_t opcode = in.ConsumeIntegralInRange<int32_t>(0, 90);
        // Closing here would leave later steps and close() itself working on a freed effect.
        if (opcode == effClose) {
            opcode = effOpen;
        }
        const int32_t index = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, 20)
                                               : in.ConsumeIntegral<int32_t>();
        intptr_t value = in.ConsumeBool() ? in.ConsumeIntegralInRange<intptr_t>(-2, 20)
                                          : in.ConsumeIntegral<intptr_t>();
        float opt = anyFloat();
        const bool null = in.ConsumeIntegralInRange<int>(0, 7) == 0;

        // Buffers of the sizes a host passes, pre-filled so that a missing terminator shows.
        char text[64];
        std::memset(text, 0x5A, sizeof text);
        alignas(8) unsigned char record[156];
        std::memset(record, 0x5A, sizeof record);
        char hostText[40];
        void* arrangementIn = &record;
        void* arrangementOut = &record;
        void* chunk = nullptr;
        void* ptr = null ? nullptr : text;

        switch (opcode) {
        case effSetProgramName:
        case effCanDo: {
            // A host text of any length up to 39 characters, terminated.
            const std::string s = in.ConsumeRandomLengthString(sizeof hostText - 1);
            // The string has at most 39 characters, so with its terminator it fits the 40 bytes.
            // It may contain zero bytes, in which case the effect sees a shorter text.
            std::memcpy(hostText, s.c_str(), s.size() + 1);
            ptr = null ? nullptr : hostText;
            break;
        }
        case effGetParameterProperties:
        case effGetInputProperties:
        case effGetOutputProperties:
        case effProcessEvents:
        case effVendorSpecific:
        case effGetMidiProgramName:
        case effGetCurrentMidiProgram:
        case effGetMidiProgramCategory:
        case effGetMidiKeyName:
        case effBeginLoadBank:
        case effBeginLoadProgram:
        case effOfflineNotify:
        case effOfflinePrepare:
        case effOfflineRun:
        case effProcessVarIo:
            // These requests take a structure that the effect may read. Zeros make its counts and
            // pointers empty, where the filler pattern would be followed as a wild address.
            std::memset(record, 0, sizeof record);
            ptr = null ? nullptr : record;
            break;
        case effSetSpeakerArrangement:
            std::memset(record, 0, sizeof record);
            // Here the value carries a pointer too, so the arbitrary number drawn above must be
            // replaced by a real address or null. Both arguments name the same record.
            value = in.ConsumeBool() ? reinterpret_cast<intptr_t>(record) : 0;
            ptr = null ? nullptr : record;
            break;
        case effGetSpeakerArrangement:
            // This request passes the address of a pointer on each side, hence the two extra
            // variables.
            value = in.ConsumeBool() ? reinterpret_cast<intptr_t>(&arrangementIn) : 0;
            ptr = null ? nullptr : &arrangementOut;
            break;
        case effGetChunk:
            ptr = null ? nullptr : &chunk;
            break;
        case effSetChunk:
            std::memset(record, 0, sizeof record);
            // The value is the byte count of the chunk and may not exceed the buffer, or an
            // overread would be the harness's doing.
            value = in.ConsumeIntegralInRange<intptr_t>(0, sizeof record);
            ptr = null ? nullptr : record;
            break;
        case effSetBlockSize:
            // Independent of the lengths later processed, so blocks can be longer than announced.
            value = in.ConsumeIntegralInRange<intptr_t>(-2, kMaxBlock);
            break;
        case effSetSampleRate:
            opt = anyRate();
            break;
        case effEditGetRect:
            ptr = null ? nullptr : &chunk; // an ERect** for editor hosts
            break;
        default:
            break;
        }
        // The buffers are locals and die on return. A new opcode whose value is taken as a pointer
        // needs its own case above, since the default value is an arbitrary number.
        effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    FuzzedDataProvider& in;
    AEffect* effect = nullptr;
    // The resolvers live in the session because the effect is handed their addresses; they stay
    // alive until after close().
    EqualTemperedResolver tempered;
    ScriptedResolver scripted;
    double phase = 0.0;
    bool soundBefore = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Session session(in);
    if (!session.open()) {
        return 0;
    }
    int steps = 0;
    // The provider keeps returning defaults once its bytes run out, so a step that starts on the
    // last byte still completes. The step limit bounds inputs made of cheap requests, which the
    // sample budget does not.
    while (in.remaining_bytes() > 0 && steps < 400) {
        session.step();
        ++steps;
    }
    session.close();
    return 0;
}
