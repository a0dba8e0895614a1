// What each loaded module answers where the maker's host and a generic VST 2.4 host expect
// different things: the parameter-properties record (156 bytes with a trailing filled flag
// against the published 152), the indexed program names and the tail length. Both modules are
// loaded through the platform loader and driven through their AEffect records only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin/OrvTypeIF.h"
#include "support/EngineHarness.h"
#include "support/TestHost.h"

namespace {

// One effect from a loaded module, created through the module's own entry point.
class LoadedEffect {
public:
    explicit LoadedEffect(bool generic) {
        module = dlopen(generic ? TRELM_VST_MODULE_PATH : TRELM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            return;
        }
        if (generic) {
            using Entry = AEffect* (*)(audioMasterCallback);
            auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"));
            effect = entry != nullptr ? entry(testhost::hostCallback) : nullptr;
        } else {
            using Factory = Orv_TypeIF* (*)(audioMasterCallback);
            auto factory = reinterpret_cast<Factory>(dlsym(module, "getinterface"));
            Orv_TypeIF* facade = factory != nullptr ? factory(testhost::hostCallback) : nullptr;
            effect = facade != nullptr ? facade->effect : nullptr;
            delete facade;
        }
    }
    ~LoadedEffect() {
        if (effect != nullptr) {
            dispatch(effClose);
        }
        if (module != nullptr) {
            dlclose(module);
        }
    }
    LoadedEffect(const LoadedEffect&) = delete;
    LoadedEffect& operator=(const LoadedEffect&) = delete;

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    std::string programNameIndexed(int32_t index) {
        char text[64] = {};
        EXPECT_EQ(dispatch(effGetProgramNameIndexed, index, 0, text), 1) << index;
        return text;
    }

    void* module = nullptr;
    AEffect* effect = nullptr;
};

float floatAt(const unsigned char* record, std::size_t offset) {
    float v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}
int32_t intAt(const unsigned char* record, std::size_t offset) {
    int32_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// A generic host passes the published 152-byte record, here on the heap at exactly that size so
// that AddressSanitizer sees any byte written past it; in every build, a second record with a
// guard word after byte 152 must keep its guard. The maker's module fills 156 bytes and sets
// the trailing filled flag.
TEST(GenericHost, ParameterPropertiesFitTheRecordEachHostPasses) {
    const struct {
        int32_t index;
        int32_t flags;
        int32_t maxInteger;
        float stepFloat;
    } params[] = {{kOnOff, 1, 0, 0.0f}, {kGtBs, 1, 0, 0.0f},  {kScale, 2, 9, 0.0f},
                  {kKey, 2, 11, 0.0f},  {kTone, 4, 0, 0.01f}, {kMix, 4, 0, 0.01f}};
    for (bool generic : {true, false}) {
        SCOPED_TRACE(generic ? "TrelmVST" : "Trelm");
        LoadedEffect fx(generic);
        ASSERT_NE(fx.effect, nullptr) << dlerror();
        const std::size_t size = generic ? 152 : 156;
        for (const auto& p : params) {
            SCOPED_TRACE(p.index);
            std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
            std::memset(exact.get(), 0xA5, size);
            ASSERT_EQ(fx.dispatch(effGetParameterProperties, p.index, 0, exact.get()), 1);
            EXPECT_EQ(intAt(exact.get(), 76), p.flags);
            EXPECT_EQ(intAt(exact.get(), 84), p.maxInteger);
            EXPECT_EQ(intAt(exact.get(), 88), p.maxInteger > 0 ? 1 : 0);
            EXPECT_EQ(floatAt(exact.get(), 0), p.stepFloat);
            EXPECT_EQ(exact[12], 0) << "empty label";
            EXPECT_EQ(exact[151], 0) << "the published fields are cleared";
            if (!generic) {
                EXPECT_EQ(exact[152], 1) << "propertiesFilled";
                EXPECT_EQ(exact[153] | exact[154] | exact[155], 0);
            }

            unsigned char guarded[160];
            std::memset(guarded, 0xA5, sizeof guarded);
            ASSERT_EQ(fx.dispatch(effGetParameterProperties, p.index, 0, guarded), 1);
            for (std::size_t i = size; i < sizeof guarded; ++i) {
                EXPECT_EQ(guarded[i], 0xA5) << "byte " << i << " written past the record";
            }
        }
        EXPECT_EQ(fx.dispatch(effGetParameterProperties, kNumParams, 0, nullptr), 0);
    }
}

// A generic host lists the programs by the indexed request and shows the current one by the
// plain request: both give the same numbered default names. The maker's host gets the stored
// name from the indexed request.
TEST(GenericHost, IndexedProgramNamesAreTheNamesShown) {
    for (bool generic : {true, false}) {
        SCOPED_TRACE(generic ? "TrelmVST" : "Trelm");
        LoadedEffect fx(generic);
        ASSERT_NE(fx.effect, nullptr) << dlerror();
        char renamed[] = "Crunch";
        fx.dispatch(effSetProgram, 0, 5);
        fx.dispatch(effSetProgramName, 0, 0, renamed);
        for (int32_t i = 0; i < kNumPrograms; ++i) {
            const std::string expected =
                i == 5 ? "Crunch" : (generic ? "Init " + std::to_string(i + 1) : "Init");
            EXPECT_EQ(fx.programNameIndexed(i), expected);
            if (generic) {
                char shown[64] = {};
                fx.dispatch(effSetProgram, 0, i);
                fx.dispatch(effGetProgramName, 0, 0, shown);
                EXPECT_EQ(std::string(shown), expected) << i;
            }
        }
        char text[64] = "untouched";
        EXPECT_EQ(fx.dispatch(effGetProgramNameIndexed, kNumPrograms, 0, text), 0);
        EXPECT_STREQ(text, "untouched");
    }
}

// The last sample, after the input has fallen silent at `silentFrom`, whose magnitude is above
// 2^-24, counted from `silentFrom`.
long ringAfterSilence(const std::vector<double>& out, std::size_t silentFrom) {
    long last = 0;
    for (std::size_t i = silentFrom; i < out.size(); ++i) {
        if (std::fabs(out[i]) > 0x1p-24) {
            last = static_cast<long>(i - silentFrom) + 1;
        }
    }
    return last;
}

// The tail a generic host is told covers what the voice really rings on after the input falls
// silent, in samples at the rate in force; the maker's host is told 0 as before.
TEST(GenericHost, TailCoversTheVoiceRingingOn) {
    {
        LoadedEffect maker(false);
        ASSERT_NE(maker.effect, nullptr) << dlerror();
        testhost::start(maker.effect, 48000.0f, 512);
        EXPECT_EQ(maker.dispatch(effGetTailSize), 0);
    }
    const float rates[] = {8000.0f, 44100.0f, 96000.0f};
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        LoadedEffect fx(true);
        ASSERT_NE(fx.effect, nullptr) << dlerror();
        testhost::start(fx.effect, rate, 512);
        // Tone 1 puts the low section's pole at its slowest; Mix 1.
        fx.effect->setParameter(fx.effect, kTone, 1.0f);
        fx.effect->setParameter(fx.effect, kMix, 1.0f);
        const long tail = static_cast<long>(fx.dispatch(effGetTailSize));
        EXPECT_GE(tail, static_cast<long>(rate)) << "the delay line holds a second";
        EXPECT_LT(tail, static_cast<long>(rate) + 20000) << "and the rings are short";

        std::vector<double> in = harness::harmonicTone(82.4, rate, 0.6, 0.9);
        const std::size_t silentFrom = in.size();
        in.resize(in.size() + static_cast<std::size_t>(tail) + static_cast<std::size_t>(rate));
        std::vector<double> out(in.size());
        for (std::size_t pos = 0; pos < in.size(); pos += 512) {
            const int32_t n = static_cast<int32_t>(std::min<std::size_t>(512, in.size() - pos));
            double* ins[1] = {in.data() + pos};
            double* outs[1] = {out.data() + pos};
            fx.effect->processDoubleReplacing(fx.effect, ins, outs, n);
        }
        const long ring = ringAfterSilence(out, silentFrom);
        EXPECT_GT(ring, static_cast<long>(rate * 0.005))
            << "the voice rings on past the taps' least delay";
        EXPECT_LE(ring, tail);
    }
}

// A block size below 1 announces nothing: the buffers and the base's field keep the last
// announcement (or the default before any), and a later rate builds buffers of that size.
TEST(GenericHost, BlockSizeBelowOneIsNoAnnouncement) {
    const struct {
        intptr_t before; // 0: none announced before
        intptr_t bad;
        int32_t capacity;
    } cases[] = {{512, 0, 512}, {512, -1, 512}, {0, 0, 1024}, {256, INT_MIN, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before << ", then " << c.bad);
        LoadedEffect fx(true);
        ASSERT_NE(fx.effect, nullptr) << dlerror();
        if (c.before > 0) {
            fx.dispatch(effSetBlockSize, 0, c.before);
        }
        fx.dispatch(effSetBlockSize, 0, c.bad);
        fx.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        fx.dispatch(effMainsChanged, 0, 1);
        const Trelm& t = *testhost::trelmOf(fx.effect);
        EXPECT_EQ(t.blockCapacity, c.capacity);
        EXPECT_EQ(t.blockSize, c.capacity);
    }
}

} // namespace
