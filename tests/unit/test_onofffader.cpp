#include "dsp/OnOffFader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Gains and effective switch values of a run of blocks, concatenated.
struct Trace {
    std::vector<double> gains;
    std::vector<float> states;
};

void runBlock(OnOffFader& fader, float v, int32_t count, Trace& trace) {
    std::vector<double> gains(static_cast<size_t>(count), -1.0);
    run(fader, v, gains.data(), count);
    ASSERT_NE(fader.switchStates, nullptr);
    ASSERT_EQ(fader.lastCount, count);
    trace.gains.insert(trace.gains.end(), gains.begin(), gains.end());
    trace.states.insert(trace.states.end(), fader.switchStates.get(),
                        fader.switchStates.get() + count);
}

// The expected course of one full switch to newValue with ramps of length L starting at sample 0:
// L samples fading out with the opposite position, L fading in with the new one, then steady.
void expectFullSwitch(const Trace& t, int32_t length, float newValue, float oldPosition) {
    const double inv = 1.0 / static_cast<double>(length);
    ASSERT_GE(t.gains.size(), static_cast<size_t>(2 * length));
    for (size_t i = 0; i < t.gains.size(); ++i) {
        const double k = static_cast<double>(i % static_cast<size_t>(length));
        if (i < static_cast<size_t>(length)) {
            ASSERT_EQ(t.gains[i], (length - k) * inv) << "sample " << i;
            ASSERT_EQ(t.states[i], oldPosition) << "sample " << i;
        } else if (i < static_cast<size_t>(2 * length)) {
            ASSERT_EQ(t.gains[i], k * inv) << "sample " << i;
            ASSERT_EQ(t.states[i], newValue) << "sample " << i;
        } else {
            ASSERT_EQ(t.gains[i], 1.0) << "sample " << i;
            ASSERT_EQ(t.states[i], newValue) << "sample " << i;
        }
    }
}

TEST(OnOffFader, Construction) {
    struct Case {
        double rate;
        int32_t length;
    };
    for (const Case c : {Case{48000.0, 768}, Case{44100.0, 705}, Case{96000.0, 1536}, Case{62.5, 1},
                         Case{22050.0, 352}}) {
        OnOffFader fader(c.rate, 0.25f);
        EXPECT_EQ(fader.fadeLength, c.length) << c.rate;
        EXPECT_EQ(fader.fadeLengthF, static_cast<double>(c.length));
        EXPECT_EQ(fader.fadeTime, 0.016);
        EXPECT_EQ(fader.sampleRate, c.rate);
        EXPECT_EQ(fader.steadyGain, 1.0);
        EXPECT_EQ(fader.rampPos, 0);
        EXPECT_EQ(fader.lastCount, 0);
        EXPECT_EQ(fader.lastSwitch, 0.25f);
        EXPECT_EQ(fader.switchStates, nullptr);
        EXPECT_EQ(fader.fadeState, kSteady);
        const double inv = 1.0 / c.length;
        EXPECT_EQ(fader.rampUp[0], 0.0);
        EXPECT_EQ(fader.rampDown[0], 1.0);
        EXPECT_EQ(fader.rampUp[c.length - 1], (c.length - 1) * inv);
        EXPECT_EQ(fader.rampDown[c.length - 1], inv);
    }
}

// At 48 kHz: 768 samples down from 1.0 to 1/768 in the old position, 768 up from exactly 0.0 in
// the new one, then steady.
TEST(OnOffFader, SwitchOnWithinOneBlock) {
    OnOffFader fader(48000.0, 0.0f);
    Trace t;
    runBlock(fader, 1.0f, 2048, t);
    expectFullSwitch(t, 768, 1.0f, 0.0f);
    EXPECT_EQ(t.gains[767], 1.0 / 768.0);
    EXPECT_EQ(t.gains[768], 0.0);
    EXPECT_EQ(fader.fadeState, kSteady);
}

TEST(OnOffFader, SwitchOffAt44100) {
    OnOffFader fader(44100.0, 1.0f);
    Trace t;
    runBlock(fader, 0.0f, 2048, t);
    expectFullSwitch(t, 705, 0.0f, 1.0f);
}

// A fade continues across blocks although the later blocks carry the unchanged value; any split
// of the blocks, with block lengths changing on the way, gives the same course as one block.
TEST(OnOffFader, FadeSpansBlocks) {
    const std::vector<std::vector<int32_t>> splits = {
        {512, 512, 512, 512}, {1, 767, 1, 1279}, {100, 300, 700, 948}, {768, 768, 512}};
    for (const auto& split : splits) {
        OnOffFader fader(48000.0, 0.0f);
        Trace t;
        for (int32_t count : split) {
            runBlock(fader, 1.0f, count, t);
        }
        ASSERT_EQ(t.gains.size(), 2048u);
        expectFullSwitch(t, 768, 1.0f, 0.0f);
    }
}

// Signal view: applying the fader to a wet and a dry path as the block processing does, switching
// off and on again, the level never steps by more than one ramp step, and the path changes only
// at zero gain.
TEST(OnOffFader, SwitchIsClickFree) {
    OnOffFader fader(44100.0, 1.0f);
    Trace t;
    // Off at sample 512, on again at 2048, after the first switch has finished (1410 samples).
    for (int32_t block = 0; block < 16; ++block) {
        runBlock(fader, block < 2 ? 1.0f : (block < 8 ? 0.0f : 1.0f), 256, t);
    }
    const double wet = -0.5;
    const double dry = 0.8;
    double last = wet;
    for (size_t i = 0; i < t.gains.size(); ++i) {
        const double out = (t.states[i] == 1.0f ? wet : dry) * t.gains[i];
        ASSERT_LE(std::fabs(out - last), 0.8 / 705.0 + 1e-12) << "sample " << i;
        if (i > 0 && t.states[i] != t.states[i - 1]) {
            ASSERT_EQ(t.gains[i], 0.0) << "sample " << i;
        }
        last = out;
    }
}

// 0.5 is not "on": during the fade-out the old position (1.0) holds, then 0.5.
TEST(OnOffFader, HalfSwitchValue) {
    OnOffFader fader(48000.0, 1.0f);
    Trace t;
    runBlock(fader, 0.5f, 2048, t);
    expectFullSwitch(t, 768, 0.5f, 1.0f);
}

// As first designed, a second change while fading out keeps the ramp position; the effective
// value becomes the opposite of the newest value.
TEST(OnOffFader, SecondChangeWhileFadingOutAsFirstDesigned) {
    OnOffFader fader(48000.0, 0.0f);
    fader.referenceDesign = true;
    Trace t;
    runBlock(fader, 1.0f, 300, t);
    EXPECT_EQ(fader.fadeState, kFadingOut);
    EXPECT_EQ(fader.rampPos, 300);
    Trace second;
    runBlock(fader, 0.0f, 2048, second);
    const double inv = 1.0 / 768.0;
    for (int32_t i = 0; i < 468; ++i) {
        ASSERT_EQ(second.gains[i], (768.0 - (300 + i)) * inv) << i;
        ASSERT_EQ(second.states[i], 1.0f) << i;
    }
    for (int32_t i = 468; i < 468 + 768; ++i) {
        ASSERT_EQ(second.gains[i], (i - 468) * inv) << i;
        ASSERT_EQ(second.states[i], 0.0f) << i;
    }
    EXPECT_EQ(second.gains[468 + 768], 1.0);
}

// As first designed, a change while fading in turns back to fading out at the current position
// k: the gain steps from (k - 1) / L to (L - k) / L.
TEST(OnOffFader, SecondChangeWhileFadingInAsFirstDesigned) {
    OnOffFader fader(48000.0, 0.0f);
    fader.referenceDesign = true;
    Trace t;
    runBlock(fader, 1.0f, 1000, t); // 768 out, 232 in
    EXPECT_EQ(fader.fadeState, kFadingIn);
    EXPECT_EQ(fader.rampPos, 232);
    Trace second;
    runBlock(fader, 0.0f, 2048, second);
    const double inv = 1.0 / 768.0;
    EXPECT_EQ(t.gains[999], 231.0 * inv);
    EXPECT_EQ(second.gains[0], (768.0 - 232.0) * inv);
    EXPECT_EQ(second.states[0], 1.0f);
    EXPECT_EQ(second.gains[535], inv);
    EXPECT_EQ(second.gains[536], 0.0);
    EXPECT_EQ(second.states[536], 0.0f);
    EXPECT_EQ(second.gains[536 + 768], 1.0);
}

// A change while fading in fades out from the gain reached: through a wet and a dry path as the
// block processing applies them, the level never steps by more than one ramp step, the path
// changes only at zero gain, and the newest position is steady at full gain in the end. Each
// case switches on, then off again `after` samples into the switch (the fade-in starts at 768).
TEST(OnOffFader, ChangeWhileFadingInIsClickFree) {
    const struct {
        int32_t after;
        int32_t firstGain; // the second change's first gain, in ramp steps
    } cases[] = {{768, 0}, {769, 0}, {770, 1}, {1000, 231}, {1535, 766}};
    const double inv = 1.0 / 768.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        OnOffFader fader(48000.0, 0.0f);
        Trace t;
        runBlock(fader, 1.0f, c.after, t);
        runBlock(fader, 0.0f, 4096, t);
        EXPECT_EQ(t.gains[static_cast<size_t>(c.after)], c.firstGain * inv);
        const double wet = -0.5;
        const double dry = 0.8;
        double last = dry;
        for (size_t i = 0; i < t.gains.size(); ++i) {
            const double out = (t.states[i] == 1.0f ? wet : dry) * t.gains[i];
            ASSERT_LE(std::fabs(out - last), 0.8 * inv + 1e-12) << "sample " << i;
            if (i > 0 && t.states[i] != t.states[i - 1]) {
                ASSERT_EQ(t.gains[i], 0.0) << "sample " << i;
            }
            last = out;
        }
        EXPECT_EQ(t.gains.back(), 1.0);
        EXPECT_EQ(t.states.back(), 0.0f);
        EXPECT_EQ(fader.fadeState, kSteady);
    }
}

// An unchanged value with the fader steady passes every block at gain 1.0, whatever its length.
TEST(OnOffFader, UnchangedValueAnyBlockLength) {
    for (float v : {0.0f, 1.0f, 0.37f}) {
        OnOffFader fader(44100.0, v);
        for (int32_t count : {1, 7, 512, 4096, 64, 64}) {
            Trace t;
            runBlock(fader, v, count, t);
            for (int32_t i = 0; i < count; ++i) {
                ASSERT_EQ(t.gains[i], 1.0);
                ASSERT_EQ(t.states[i], v);
            }
            EXPECT_EQ(fader.fadeState, kSteady);
        }
    }
}

// The table is rebuilt only when the block length changes.
TEST(OnOffFader, SwitchStatesKeptForEqualLengths) {
    OnOffFader fader(48000.0, 1.0f);
    std::vector<double> gains(256);
    run(fader, 1.0f, gains.data(), 256);
    const float* table = fader.switchStates.get();
    run(fader, 0.0f, gains.data(), 256);
    EXPECT_EQ(fader.switchStates.get(), table);
    run(fader, 0.0f, gains.data(), 128);
    EXPECT_EQ(fader.lastCount, 128);
}

// Not a number never equals the last value: every block with it fades.
TEST(OnOffFader, NotANumberCountsAsChange) {
    OnOffFader fader(48000.0, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Trace t;
    runBlock(fader, nan, 100, t);
    EXPECT_EQ(fader.fadeState, kFadingOut);
    runBlock(fader, nan, 100, t);
    EXPECT_EQ(fader.rampPos, 200);
    EXPECT_EQ(t.states[150], 1.0f);
}

// Without ramps (below 62.5 Hz, or a rate that is not a number) a change takes effect at once.
TEST(OnOffFader, NoRampsSwitchAtOnce) {
    for (double rate : {62.0, 1.0, 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN()}) {
        OnOffFader fader(rate, 0.0f);
        EXPECT_EQ(fader.fadeLength, 0) << rate;
        Trace t;
        runBlock(fader, 1.0f, 64, t);
        runBlock(fader, 0.0f, 3, t);
        for (size_t i = 0; i < t.gains.size(); ++i) {
            ASSERT_EQ(t.gains[i], 1.0) << i;
            ASSERT_EQ(t.states[i], i < 64 ? 1.0f : 0.0f) << i;
        }
        EXPECT_EQ(fader.fadeState, kSteady);
    }
}

// No samples: nothing is written; a change still starts its fade.
TEST(OnOffFader, EmptyBlock) {
    OnOffFader fader(48000.0, 0.0f);
    double gain = -1.0;
    run(fader, 1.0f, &gain, 0);
    EXPECT_EQ(gain, -1.0);
    EXPECT_EQ(fader.lastCount, 0);
    EXPECT_EQ(fader.fadeState, kFadingOut);
    EXPECT_EQ(fader.lastSwitch, 1.0f);
    run(fader, 1.0f, &gain, -4);
    EXPECT_EQ(gain, -1.0);
    Trace t;
    runBlock(fader, 1.0f, 2048, t);
    expectFullSwitch(t, 768, 1.0f, 0.0f);
}

} // namespace
