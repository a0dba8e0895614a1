// One block's road through the engine: pitch updates, splice taps, tone stage, mix and fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "dsp/OnOffFader.h"
#include "dsp/SpliceRules.h"
#include "dsp/Tune.h"
#include "dsp/lfoTriangle.h"
#include "support/EngineHarness.h"
#include "support/TestHost.h"

namespace {

// Counts its calls and answers a fixed note (or the equal-tempered one).
class CountingResolver : public NoteResolver {
public:
    void resolve(float hz) override {
        ++calls;
        lastHz = hz;
        EXPECT_EQ(request, 1);
        note = fixedNote != 0 ? fixedNote : EqualTemperedResolver::noteOf(hz);
    }
    int calls = 0;
    float lastHz = 0.0f;
    int32_t fixedNote = 0;
};

// The periods the engine's detector will see for the same input, from a twin detector.
std::vector<float> periodsOf(const std::vector<double>& in, int32_t rate) {
    Tune twin(0.025, 0.003162, rate);
    std::vector<float> periods(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        periods[i] = twin.detect(in[i]);
    }
    return periods;
}

} // namespace

TEST(BlockProcessing, BeforeTheFirstPitchTheVoiceIsTheDelayedInput) {
    auto t = harness::makeEffect(48000.0f);
    CountingResolver resolver;
    t->setNoteResolver(&resolver);
    // An impulse below the gate: no pitch, so tap A carries no weight and tap B, 840 samples
    // back, passes the input unshifted.
    std::vector<double> in(4096, 0.0);
    in[0] = 1e-4;
    harness::process(*t, in, 4096);
    EXPECT_EQ(resolver.calls, 0);
    EXPECT_EQ(t->tapDelayA, 240.0) << "tap A restarts at minDelay at every sample";
    EXPECT_EQ(t->tapDelayB, 840.0);
    for (int32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(t->crossfadeGain[i], 0.0);
    }
}

TEST(BlockProcessing, ResolverIsAskedOnlyWhenTheIntegerPeriodChanges) {
    auto t = harness::makeEffect(48000.0f);
    CountingResolver resolver;
    t->setNoteResolver(&resolver);
    const std::vector<double> in = harness::harmonicTone(196.0, 48000.0, 1.0);
    const std::vector<float> periods = periodsOf(in, 48000);

    // First block of 512 re-derives Scale and Key (last values are -1 after set-up), so every
    // sample with a period asks; later blocks ask only where the integer period changes.
    const int32_t block = 512;
    int expected = 0;
    int32_t last = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (periods[i] == 0.0f) {
            continue;
        }
        const int32_t p = static_cast<int32_t>(periods[i]);
        if (i < static_cast<std::size_t>(block) || p != last) {
            ++expected;
        }
        last = p;
    }
    harness::process(*t, in, block);
    EXPECT_GT(expected, 0);
    EXPECT_EQ(resolver.calls, expected);
    EXPECT_FLOAT_EQ(resolver.lastHz, 48000.0f / periods.back());
}

TEST(BlockProcessing, ScaleChangeAsksAtEverySampleWithAPeriod) {
    auto t = harness::makeEffect(48000.0f);
    CountingResolver resolver;
    t->setNoteResolver(&resolver);
    const std::vector<double> in = harness::harmonicTone(196.0, 48000.0, 0.6);
    const std::vector<float> periods = periodsOf(in, 48000);
    const std::size_t head = 24000;
    harness::process(*t, std::vector<double>(in.begin(), in.begin() + head), 1000);

    t->setParameter(kScale, 0.15f);
    resolver.calls = 0;
    const std::size_t blockLength = 4096;
    std::vector<double> block(in.begin() + head, in.begin() + head + blockLength);
    harness::process(*t, block, static_cast<int32_t>(blockLength));
    int withPeriod = 0;
    for (std::size_t i = head; i < head + blockLength; ++i) {
        withPeriod += periods[i] != 0.0f ? 1 : 0;
    }
    ASSERT_GT(withPeriod, 4000);
    EXPECT_EQ(resolver.calls, withPeriod);
    EXPECT_EQ(t->scaleIndex, 1);
    EXPECT_LT(t->semitones, 0);
}

TEST(BlockProcessing, WithoutAResolverTheBuiltInOneHarmonizes) {
    auto t = harness::makeEffect(48000.0f);
    harness::process(*t, harness::harmonicTone(220.0, 48000.0, 0.5), 512);
    // A (note 10) in C with "3th", the default Scale, is three semitones up: C.
    EXPECT_EQ(t->scaleIndex, 6);
    EXPECT_EQ(t->semitones, 3);
    CountingResolver resolver;
    resolver.fixedNote = 1;
    t->setNoteResolver(&resolver);
    t->setParameter(kKey, 0.01f); // force an update at every sample of the next block
    harness::process(*t, harness::harmonicTone(220.0, 48000.0, 0.05), 512);
    EXPECT_GT(resolver.calls, 0);
    EXPECT_EQ(t->semitones, 4) << "the attached resolver's note is used";
    t->setNoteResolver(nullptr);
    t->setParameter(kKey, 0.02f);
    harness::process(*t, harness::harmonicTone(220.0, 48000.0, 0.05), 512);
    EXPECT_EQ(t->semitones, 3) << "detaching returns to the built-in resolver";
}

TEST(BlockProcessing, CrossfadeGainsRestartTheSilentTap) {
    auto t = harness::makeEffect(48000.0f);
    const std::vector<double> in = harness::harmonicTone(220.0, 48000.0, 0.5);
    // Watch each block: wherever the crossfade gain is exactly 0 tap A restarted in that sample,
    // exactly 1 tap B. With a voice above, restarts go to window + minDelay.
    std::size_t restartsA = 0;
    std::size_t restartsB = 0;
    for (std::size_t pos = 0; pos + 256 <= in.size(); pos += 256) {
        std::vector<double> block(in.begin() + pos, in.begin() + pos + 256);
        harness::process(*t, block, 256);
        for (int i = 0; i < 256; ++i) {
            restartsA += t->crossfadeGain[i] == 0.0 ? 1 : 0;
            restartsB += t->crossfadeGain[i] == 1.0 ? 1 : 0;
        }
    }
    EXPECT_GT(t->semitones, 0);
    EXPECT_GT(restartsA, 0u);
    EXPECT_GT(restartsB, 0u);
    // Both taps stay within one window and a bit of the restart point.
    const double top = t->window + t->minDelay;
    EXPECT_GE(t->tapDelayA, t->minDelay);
    EXPECT_LE(t->tapDelayA, top + 1.0);
    EXPECT_GE(t->tapDelayB, t->minDelay);
    EXPECT_LE(t->tapDelayB, top + 1.0);
}

TEST(BlockProcessing, MixGlidesAcrossTheBlock) {
    // Two identical effects, one with Mix held at 1: Mix scales only the output, so the held
    // one shows the wet signal that the other scales by its gliding Mix.
    auto gliding = harness::makeEffect(48000.0f);
    auto held = harness::makeEffect(48000.0f);
    const std::vector<double> in = harness::harmonicTone(220.0, 48000.0, 0.3);
    gliding->setParameter(kMix, 0.0f);
    held->setParameter(kMix, 1.0f);
    harness::process(*gliding, in, 1000);
    harness::process(*held, in, 1000);

    gliding->setParameter(kMix, 0.8f);
    const std::vector<double> x = {0.1, -0.2, 0.05};
    const std::vector<double> a = harness::process(*gliding, x, 3);
    const std::vector<double> b = harness::process(*held, x, 3);
    const double target = static_cast<double>(0.8f);
    const double expectedMix[3] = {0.0, target * 0.5, target};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a[i] - x[i], (b[i] - x[i]) * expectedMix[i], 1e-12) << i;
    }
    EXPECT_EQ(gliding->lastMix, static_cast<double>(0.8f));

    // A block of one sample uses the last values; the new value applies from the next block.
    gliding->setParameter(kMix, 0.2f);
    const std::vector<double> one = {0.3};
    const double a1 = harness::process(*gliding, one, 1)[0];
    const double b1 = harness::process(*held, one, 1)[0];
    EXPECT_NEAR(a1 - 0.3, (b1 - 0.3) * static_cast<double>(0.8f), 1e-12);
    EXPECT_EQ(gliding->lastMix, static_cast<double>(0.2f));
}

// An empty block takes the live values. The reference design's glide across it ends at the new
// tone coefficients at once; otherwise the glide of fixed length has not started moving.
TEST(BlockProcessing, EmptyBlockTakesTheLiveValues) {
    for (bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "reference design" : "corrected design");
        auto t = harness::makeEffect(48000.0f);
        t->referenceDesign = reference;
        harness::process(*t, std::vector<double>(256, 0.0), 256);
        ASSERT_EQ(t->lastBlockSize, 256);
        const double lowPoleBefore = t->lowPoleLast;
        t->setParameter(kTone, 0.2f);
        t->setParameter(kMix, 0.4f);
        double dummy = 0.0;
        double* io[1] = {&dummy};
        t->processDoubleReplacing(io, io, 0);
        EXPECT_EQ(t->lastBlockSize, 0);
        EXPECT_EQ(t->lastTone, 0.2f);
        EXPECT_EQ(t->lastMix, static_cast<double>(0.4f));
        if (reference) {
            EXPECT_EQ(t->lowPoleLast, t->lowPoleTarget);
            EXPECT_EQ(t->highGainLast, t->highGainTarget);
        } else {
            EXPECT_EQ(t->lowPoleLast, lowPoleBefore);
            EXPECT_EQ(t->toneGlideLeft, 240);
        }
        t->processDoubleReplacing(io, io, -5);
        EXPECT_EQ(t->lastBlockSize, 0) << "a negative count is an empty block";
    }
}

// A block with an output channel but no input: the output is silence, not what the host's buffer
// held, in both process calls, before and after set-up, in one piece or several.
TEST(BlockProcessing, OutputWithoutInputIsSilence) {
    const struct {
        const char* what;
        bool wide;
        bool nullArray;
        bool started;
        int32_t count;
    } cases[] = {
        {"64-bit, null input channel", true, false, true, 256},
        {"64-bit, null input array", true, true, true, 256},
        {"64-bit, longer than announced", true, false, true, 1500},
        {"64-bit, before set-up", true, false, false, 256},
        {"32-bit, null input channel", false, false, true, 256},
        {"32-bit, null input array", false, true, true, 256},
        {"32-bit, longer than announced", false, false, true, 1500},
        {"32-bit, before set-up", false, false, false, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testhost::Effect effect;
        AEffect* e = effect.get();
        if (c.started) {
            testhost::start(e, 48000.0f, 512);
        }
        const std::size_t n = static_cast<std::size_t>(c.count);
        std::vector<double> wide(n, 0.75);
        std::vector<float> narrow(n, 0.75f);
        double* wideIns[1] = {nullptr};
        float* narrowIns[1] = {nullptr};
        double* wideOuts[1] = {wide.data()};
        float* narrowOuts[1] = {narrow.data()};
        if (c.wide) {
            e->processDoubleReplacing(e, c.nullArray ? nullptr : wideIns, wideOuts, c.count);
            EXPECT_EQ(std::count(wide.begin(), wide.end(), 0.0), c.count);
        } else {
            e->processReplacing(e, c.nullArray ? nullptr : narrowIns, narrowOuts, c.count);
            EXPECT_EQ(std::count(narrow.begin(), narrow.end(), 0.0f), c.count);
        }
    }
}

// A host may pass a block of no samples with null channel arrays. Such a block still takes the
// parameter values, as one with channels does: a Scale change before it reaches the engine at
// that block, not one block later, and the output after it is the same. Through the host's
// process entries, 64- and 32-bit.
TEST(BlockProcessing, EmptyBlockWithoutChannelsRunsLikeOneWithChannels) {
    enum class Call { kDouble, kFloat };
    const struct {
        const char* what;
        Call call;
        bool nullArrays;
        bool nullChannels;
        int32_t count;
    } cases[] = {
        {"64-bit, null arrays", Call::kDouble, true, true, 0},
        {"64-bit, null channels", Call::kDouble, false, true, 0},
        {"64-bit, null arrays, negative count", Call::kDouble, true, true, -3},
        {"32-bit, null arrays", Call::kFloat, true, true, 0},
        {"32-bit, null channels", Call::kFloat, false, true, 0},
        {"32-bit, channels", Call::kFloat, false, false, 0},
    };
    const std::vector<double> in = harness::harmonicTone(220.0, 48000.0, 0.5, 0.3, 0.002);
    // Plays a note, changes Scale, makes the empty block, then plays on: 3 samples, then more.
    auto play = [&](AEffect* e, const std::function<void()>& emptyBlock) {
        testhost::start(e, 48000.0f, 512);
        std::vector<double> out(in.size());
        auto block = [&](std::size_t from, std::size_t n) {
            double* ins[1] = {const_cast<double*>(in.data()) + from};
            double* outs[1] = {out.data() + from};
            e->processDoubleReplacing(e, ins, outs, static_cast<int32_t>(n));
        };
        block(0, 12000);
        e->setParameter(e, kScale, 0.85f);
        emptyBlock();
        EXPECT_EQ(testhost::trelmOf(e)->lastScale, 0.85f) << "the change reaches this block";
        block(12000, 3);
        block(12003, in.size() - 12003);
        return out;
    };
    testhost::Effect reference;
    const std::vector<double> expected = play(reference.get(), [&] {
        double sample = 0.0;
        double* io[1] = {&sample};
        reference->processDoubleReplacing(reference.get(), io, io, 0);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testhost::Effect effect;
        AEffect* e = effect.get();
        const std::vector<double> out = play(e, [&] {
            double wide = 0.0;
            float narrow = 0.0f;
            double* wideChannels[1] = {c.nullChannels ? nullptr : &wide};
            float* narrowChannels[1] = {c.nullChannels ? nullptr : &narrow};
            if (c.call == Call::kDouble) {
                double** arrays = c.nullArrays ? nullptr : wideChannels;
                e->processDoubleReplacing(e, arrays, arrays, c.count);
            } else {
                float** arrays = c.nullArrays ? nullptr : narrowChannels;
                e->processReplacing(e, arrays, arrays, c.count);
            }
        });
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), sizeof(double) * out.size()), 0);
    }
}

TEST(BlockProcessing, InPlaceEqualsSeparateArrays) {
    auto a = harness::makeEffect(44100.0f);
    auto b = harness::makeEffect(44100.0f);
    const std::vector<double> in = harness::harmonicTone(146.8, 44100.0, 0.5);
    const std::vector<double> separate = harness::process(*a, in, 333);
    std::vector<double> buffer = in;
    for (std::size_t pos = 0; pos < buffer.size(); pos += 333) {
        double* io[1] = {buffer.data() + pos};
        b->processDoubleReplacing(
            io, io, static_cast<int32_t>(std::min<std::size_t>(333, buffer.size() - pos)));
    }
    EXPECT_EQ(buffer, separate);
}

TEST(BlockProcessing, SwitchedOffOutputIsTheInputTimesTheFaderGain) {
    auto t = harness::makeEffect(48000.0f);
    const std::vector<double> in = harness::harmonicTone(220.0, 48000.0, 0.5);
    harness::process(*t, std::vector<double>(in.begin(), in.begin() + 12000), 512);
    t->setParameter(kOnOff, 0.0f);
    const std::size_t n = 2048;
    std::vector<double> block(in.begin() + 12000, in.begin() + 12000 + n);
    const std::vector<double> out = harness::process(*t, block, static_cast<int32_t>(n));
    // 768 samples fading out with the effect still on, then the dry input fading in.
    for (std::size_t i = 768; i < n; ++i) {
        const double gain = i < 1536 ? (i - 768) * (1.0 / 768.0) : 1.0;
        ASSERT_EQ(out[i], gain * block[i]) << i;
    }
    EXPECT_EQ(out[768], 0.0);
}

TEST(BlockProcessing, LongBlocksEqualBlocksOf48000) {
    auto a = harness::makeEffect(48000.0f);
    auto b = harness::makeEffect(48000.0f);
    std::vector<double> in = harness::harmonicTone(110.0, 48000.0, 100000.0 / 48000.0);
    in.resize(100000);
    // A first short block settles Scale and Key, so the long block asks for notes only where the
    // period changes.
    harness::process(*a, std::vector<double>(64, 0.0), 64);
    harness::process(*b, std::vector<double>(64, 0.0), 64);
    const std::vector<double> whole = harness::process(*a, in, 100000);
    std::vector<double> pieces(in.size());
    const std::size_t cuts[] = {0, 48000, 96000, 100000};
    for (int c = 0; c < 3; ++c) {
        double* ins[1] = {in.data() + cuts[c]};
        double* outs[1] = {pieces.data() + cuts[c]};
        b->processDoubleReplacing(ins, outs, static_cast<int32_t>(cuts[c + 1] - cuts[c]));
    }
    EXPECT_EQ(whole, pieces);
}

TEST(BlockProcessing, FlushToZeroOnlyDuringTheBlock) {
    auto t = harness::makeEffect(48000.0f);
    const uint32_t before = FlushToZeroScope::controlWord();
    harness::process(*t, harness::harmonicTone(220.0, 48000.0, 0.05), 512);
    EXPECT_EQ(FlushToZeroScope::controlWord(), before);
}
