// Bad input must not poison the engine: after a burst of NaN, infinite or absurdly large input
// samples, or after parameter values that are NaN, infinite or far outside 0..1, the output is
// finite again within one second of audio once the input (or the parameters) are sound again, and
// a steady tone is harmonized as before. Sample rates the engine cannot serve leave the audio dry
// and crash nothing. Everything goes through the host's entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "support/EngineHarness.h"
#include "support/Spectrum.h"
#include "support/TestHost.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// A2 with a slight vibrato; with the default program (Scale "3th", Key C) the added voice is the
// C three semitones above.
constexpr double kToneHz = 110.0;
const double kVoiceHz = kToneHz * std::pow(2.0, 3.0 / 12.0);

std::vector<double> run(AEffect* e, std::vector<double> in, int32_t block = 512) {
    std::vector<double> out(in.size());
    for (std::size_t pos = 0; pos < in.size(); pos += static_cast<std::size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(block, in.size() - pos));
        double* ins[1] = {in.data() + pos};
        double* outs[1] = {out.data() + pos};
        e->processDoubleReplacing(e, ins, outs, n);
    }
    return out;
}

// Samples after `from` until the last non-finite output sample has passed (0: finite from `from`).
std::size_t samplesUntilFinite(const std::vector<double>& out, std::size_t from) {
    std::size_t last = from;
    for (std::size_t i = from; i < out.size(); ++i) {
        if (!std::isfinite(out[i])) {
            last = i + 1;
        }
    }
    return last - from;
}

// Whether the last third of a second of `out` carries the added voice: the strongest component
// of output minus input lies at the voice's pitch and is not weak.
::testing::AssertionResult voicePresent(const std::vector<double>& in,
                                        const std::vector<double>& out) {
    std::vector<double> voice(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        voice[i] = out[i] - in[i];
    }
    const std::size_t count = 16384;
    const std::size_t begin = voice.size() - count;
    const double hz = trelm_test::peakFrequency(voice, begin, count, kRate, 80.0, 200.0);
    const double level = trelm_test::dftMagnitude(voice, begin, count, hz, kRate) /
                         trelm_test::dftMagnitude(in, begin, count, kToneHz, kRate);
    if (std::fabs(hz - kVoiceHz) > kVoiceHz * 0.01 || !(level > 0.1)) {
        return ::testing::AssertionFailure()
               << "voice peak at " << hz << " Hz, level " << level << " of the tone";
    }
    return ::testing::AssertionSuccess();
}

class Robustness : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(fx.get(), nullptr);
        testhost::dispatch(fx.get(), effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        testhost::dispatch(fx.get(), effMainsChanged, 0, 1);
    }
    std::vector<double> tone(double seconds) const {
        return harness::harmonicTone(kToneHz, kRate, seconds, 0.3, 0.002);
    }
    testhost::Effect fx;
};

TEST_F(Robustness, ReferenceToneIsHarmonized) {
    const std::vector<double> in = tone(2.0);
    const std::vector<double> out = run(fx.get(), in);
    EXPECT_EQ(fx.trelm().semitones, 3);
    EXPECT_TRUE(voicePresent(in, out));
    EXPECT_EQ(samplesUntilFinite(out, 0), 0u);
}

// A burst of bad samples inside a steady tone. The engine takes each such sample as 0.0 for its
// detector and delay line while the dry path passes it on, so the output is bad exactly where the
// input is, and the voice carries on.
TEST_F(Robustness, RecoversFromBadInputSamples) {
    struct Burst {
        const char* what;
        double value;
        std::size_t length;
    };
    const Burst bursts[] = {{"NaN", kNan, 64},         {"+inf", kInf, 64},
                            {"-inf", -kInf, 1},        {"largest double", 1.7e308, 16},
                            {"1e300", -1.0e300, 2000}, {"1e30", 1.0e30, 480},
                            {"long NaN", kNan, 48000}, {"NaN sample", kNan, 1}};
    for (const Burst& b : bursts) {
        testhost::Effect effect;
        AEffect* e = effect.get();
        testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        std::vector<double> in = tone(4.0);
        const std::size_t start = static_cast<std::size_t>(1.0 * kRate);
        for (std::size_t i = start; i < start + b.length; ++i) {
            in[i] = b.value;
        }
        const std::vector<double> out = run(e, in);
        const std::size_t end = start + b.length;
        const std::size_t recovery = samplesUntilFinite(out, end);
        std::printf("[ recovery ] %-14s burst of %6zu: finite %zu samples (%.1f ms) after it\n",
                    b.what, b.length, recovery, 1000.0 * recovery / kRate);
        EXPECT_LE(recovery, static_cast<std::size_t>(kRate)) << b.what;
        for (std::size_t i = 0; i < start; ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << b.what << " before the burst, at " << i;
        }
        EXPECT_EQ(effect.trelm().semitones, 3) << b.what;
        EXPECT_TRUE(voicePresent(tone(4.0), out)) << b.what << ": the added voice is back";
        EXPECT_TRUE(std::isfinite(effect.trelm().lowState)) << b.what;
        EXPECT_TRUE(std::isfinite(effect.trelm().highState)) << b.what;
    }
}

// The 32-bit call shares the engine and the rule.
TEST_F(Robustness, RecoversFromBadSamplesInThe32BitCall) {
    const std::vector<double> wide = tone(3.0);
    std::vector<float> in(wide.begin(), wide.end()), out(in.size());
    for (std::size_t i = 48000; i < 48100; ++i) {
        in[i] = i % 2 != 0 ? kNanF : kInfF;
    }
    AEffect* e = fx.get();
    for (std::size_t pos = 0; pos < in.size(); pos += 256) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(256, in.size() - pos));
        float* ins[1] = {in.data() + pos};
        float* outs[1] = {out.data() + pos};
        e->processReplacing(e, ins, outs, n);
    }
    const std::vector<double> outWide(out.begin(), out.end());
    EXPECT_LE(samplesUntilFinite(outWide, 48100), static_cast<std::size_t>(kRate));
    EXPECT_TRUE(voicePresent(std::vector<double>(in.begin(), in.end()), outWide));
}

// A bad parameter value is stored and shown as it is; once the host sets a value in 0..1 again the
// output is finite within one second and the tone is harmonized again.
TEST_F(Robustness, RecoversFromBadParameterValues) {
    const float bad[] = {kNanF, kInfF, -kInfF, 1.0e30f, 3.0f, -2.0f};
    const float good[kNumParams] = {1.0f, 0.0f, 0.6f, 0.0f, 0.6f, 0.7f};
    for (int32_t index = 0; index < kNumParams; ++index) {
        for (float value : bad) {
            testhost::Effect effect;
            AEffect* e = effect.get();
            testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
            (void)run(e, tone(0.25));
            e->setParameter(e, index, value);
            const float stored = e->getParameter(e, index);
            EXPECT_TRUE(std::memcmp(&stored, &value, sizeof value) == 0) << "stored unchanged";
            (void)run(e, tone(0.25));
            e->setParameter(e, index, good[index]);
            const std::vector<double> in = tone(2.0);
            const std::vector<double> out = run(e, in);
            const std::size_t recovery = samplesUntilFinite(out, 0);
            EXPECT_LE(recovery, static_cast<std::size_t>(kRate))
                << "parameter " << index << " = " << value;
            EXPECT_EQ(samplesUntilFinite(out, static_cast<std::size_t>(kRate)), 0u)
                << "parameter " << index << " = " << value;
            EXPECT_EQ(effect.trelm().semitones, 3) << "parameter " << index << " = " << value;
            EXPECT_TRUE(voicePresent(in, out)) << "parameter " << index << " = " << value;
        }
    }
}

// Tone far outside 0..1 cannot make the tone stage unstable: the output stays finite while such a
// value is set and after it, also through one long block whose tone coefficients glide from the
// bad value's to the good one's. The stored value stays as set.
TEST_F(Robustness, ToneOutsideItsRangeKeepsTheOutputFinite) {
    const float bad[] = {100.0f, -100.0f, 3.0f, -2.0f, 1.0e30f, kNanF, kInfF};
    const float rates[] = {8000.0f, 48000.0f};
    for (float rate : rates) {
        for (float value : bad) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, Tone " << value);
            testhost::Effect effect;
            AEffect* e = effect.get();
            testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
            const auto note = [rate](double seconds) {
                return harness::harmonicTone(kToneHz, rate, seconds, 0.3, 0.002);
            };
            (void)run(e, note(0.25));
            e->setParameter(e, kTone, value);
            const std::vector<double> whileSet = run(e, note(0.5));
            EXPECT_EQ(samplesUntilFinite(whileSet, 0), 0u);
            const float stored = e->getParameter(e, kTone);
            EXPECT_TRUE(std::memcmp(&stored, &value, sizeof value) == 0) << "stored unchanged";
            e->setParameter(e, kTone, 0.9f);
            const std::vector<double> in = note(44511.0 / 8000.0);
            const std::vector<double> after = run(e, in, static_cast<int32_t>(in.size()));
            EXPECT_EQ(samplesUntilFinite(after, 0), 0u);
        }
    }
}

// NaN displays as the last choice of each switch and choice list; Tone and Mix as the formatter
// makes of it. Nothing here may read or write past the 9 bytes of a display text.
TEST_F(Robustness, BadValuesAreDisplayed) {
    AEffect* e = fx.get();
    const char* const expected[] = {"off", "Guitar", "6th", "B"};
    for (int32_t index = 0; index < 4; ++index) {
        e->setParameter(e, index, kNanF);
        EXPECT_EQ(fx.text(effGetParamDisplay, index), expected[index]);
    }
    for (float value : {kNanF, kInfF, -kInfF, 1.0e30f, -1.0e30f}) {
        for (int32_t index : {kTone, kMix}) {
            char text[16];
            std::memset(text, 'x', sizeof text);
            e->setParameter(e, index, value);
            testhost::dispatch(e, effGetParamDisplay, index, 0, text);
            EXPECT_EQ(text[8], '\0');
            EXPECT_EQ(text[9], 'x') << "wrote past the ninth byte";
        }
    }
}

// Rates the engine cannot serve: no crash, audio passes through unchanged in both calls, and the
// next usable rate builds the engine again.
TEST_F(Robustness, UnusableSampleRatesPassAudioThroughDry) {
    const float rates[] = {0.0f,  -48000.0f, kNanF,  kInfF,   -kInfF,
                           62.4f, 1.0f,      4.1e6f, 1.0e30f, std::numeric_limits<float>::max()};
    AEffect* e = fx.get();
    const std::vector<double> in = tone(0.2);
    for (float rate : rates) {
        testhost::dispatch(e, effMainsChanged, 0, 0);
        testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
        testhost::dispatch(e, effMainsChanged, 0, 1);
        EXPECT_FALSE(fx.trelm().engineReady()) << rate;
        EXPECT_EQ(run(e, in), in) << rate;
        std::vector<float> inF(in.begin(), in.end()), outF(inF.size());
        float* ins[1] = {inF.data()};
        float* outs[1] = {outF.data()};
        e->processReplacing(e, ins, outs, static_cast<int32_t>(inF.size()));
        EXPECT_EQ(outF, inF) << rate;

        testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        EXPECT_TRUE(fx.trelm().engineReady()) << "after " << rate;
    }
    const std::vector<double> again = tone(2.0);
    const std::vector<double> out = run(e, again);
    EXPECT_EQ(fx.trelm().semitones, 3);
    EXPECT_TRUE(voicePresent(again, out));
}

// The lowest and highest rates the engine serves build and process without fault.
TEST_F(Robustness, ExtremeUsableRatesProcess) {
    AEffect* e = fx.get();
    for (float rate : {62.5f, 63.0f, 100.0f, 8000.0f, 384000.0f, 4.0e6f}) {
        testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
        ASSERT_TRUE(fx.trelm().engineReady()) << rate;
        const std::vector<double> in = harness::harmonicTone(kToneHz * rate / kRate + 1.0, rate,
                                                             std::min(1.0, 60000.0 / rate));
        const std::vector<double> out = run(e, in, 300);
        EXPECT_EQ(samplesUntilFinite(out, 0), 0u) << rate;
    }
}

} // namespace
