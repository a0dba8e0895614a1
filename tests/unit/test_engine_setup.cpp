// Building the engine for a sample rate.
#include <gtest/gtest.h>

#include "dsp/ToneCurve.h"
#include "support/EngineHarness.h"

namespace {
struct RateCase {
    float rate;
    int32_t delayLength;
    double maxPeriod;
    int32_t defaultWindow;
    // Depends on more than the whole window: 48000 and 48000.5 both have window 1200, yet their
    // caps are 1207 and 1208.
    int32_t windowCap;
    double minDelay;
    // Half the default window plus minDelay, for example 1102 * 0.5 + 220.5 = 771.5 at 44100.
    double tapDelayB;
    // This and the next field tell the rate classes apart, as the other ends of those two curves
    // are the same at every rate.
    double lowPoleAtZero;
    double highPoleAtZero;
};
} // namespace

TEST(SampleRateSetup, FieldsForEachRateClass) {
    // The half-hertz rows probe the class border. 48000.5 shares the pole values of 48000, while
    // 47999.5 takes those of 44100, so the rate is not rounded to the nearest hertz first. 96000
    // also takes the 44100 values, so the class is not simply "48000 and above".
    const RateCase cases[] = {
        {48000.0f, 48000, 1200.0, 1200, 1207, 240.0, 840.0, 0.767, 0.968},
        {44100.0f, 44100, 1102.5, 1102, 1109, 220.5, 771.5, 0.749, 0.965},
        {48000.5f, 48000, 48000.5 * 0.025, 1200, 1208, 48000.5 * 0.005,
         1200 * 0.5 + 48000.5 * 0.005, 0.767, 0.968},
        {47999.5f, 47999, 47999.5 * 0.025, 1199, 1207, 47999.5 * 0.005,
         1199 * 0.5 + 47999.5 * 0.005, 0.749, 0.965},
        {96000.0f, 96000, 2400.0, 2400, 2415, 480.0, 1680.0, 0.749, 0.965},
    };
    for (const RateCase& c : cases) {
        auto t = harness::makeEffect(c.rate);
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(t->engineReady());
        EXPECT_EQ(t->engineRate, static_cast<double>(c.rate));
        EXPECT_EQ(t->engineRateF, c.rate);
        EXPECT_EQ(t->delayLength, c.delayLength);
        EXPECT_EQ(t->maxPeriod, c.maxPeriod);
        EXPECT_EQ(t->defaultWindow, c.defaultWindow);
        EXPECT_EQ(t->window, c.defaultWindow);
        EXPECT_EQ(t->prevWindow, c.defaultWindow);
        EXPECT_EQ(t->windowCap, c.windowCap);
        EXPECT_EQ(t->minDelay, c.minDelay);
        // Holds only until audio runs; the set-up leaves tap A at 0, below minDelay.
        EXPECT_EQ(t->tapDelayA, 0.0);
        EXPECT_EQ(t->tapDelayB, c.tapDelayB);
        EXPECT_EQ(t->semitones, 0);
        EXPECT_EQ(t->ratio, 1.0);
        EXPECT_EQ(t->modRate, 0.0);
        // Parameters run from 0 to 1, so -1 can't equal a live value and the first block sees Key,
        // Scale and Tone as changed.
        EXPECT_EQ(t->lastKey, -1.0f);
        EXPECT_EQ(t->lastScale, -1.0f);
        EXPECT_EQ(t->lastTone, -1.0f);
        EXPECT_EQ(t->lastBlockSize, 0);
        EXPECT_EQ(t->writeIndex, 0);
        // The tone curves run between the rate class's ends.
        EXPECT_NEAR(evaluate(*t->toneCurves[0], 0.0f), c.lowPoleAtZero, 1e-6);
        EXPECT_NEAR(evaluate(*t->toneCurves[0], 1.0f), 0.998, 1e-6);
        EXPECT_NEAR(evaluate(*t->toneCurves[1], 0.0f), c.highPoleAtZero, 1e-6);
        EXPECT_NEAR(evaluate(*t->toneCurves[1], 1.0f), 0.0, 1e-6);
        EXPECT_NEAR(evaluate(*t->toneCurves[2], 0.0f), 0.92, 0.01);
        EXPECT_NEAR(evaluate(*t->toneCurves[2], 1.0f), 0.03, 0.01);
        EXPECT_NEAR(evaluate(*t->toneCurves[3], 0.0f), 0.0, 1e-9);
        EXPECT_NEAR(evaluate(*t->toneCurves[3], 1.0f), 6.0, 1e-6);
        for (int32_t i = 0; i < t->delayLength; ++i) {
            ASSERT_EQ(t->delayLine[i], 0.0);
        }
    }
}

// Announcing the current rate again must not rebuild: the modulator stays the same object, and the
// write position and stored audio survive.
TEST(SampleRateSetup, SameRateTwiceChangesNothing) {
    auto t = harness::makeEffect(48000.0f);
    const std::vector<double> tone = harness::harmonicTone(220.0, 48000.0, 0.2);
    harness::process(*t, tone, 512);
    const lfoTriangle* modulator = t->modulator.get();
    const int32_t writeIndex = t->writeIndex;
    const double line100 = t->delayLine[100];
    // Without a nonzero sample here, a cleared delay line would pass the last check too.
    ASSERT_NE(line100, 0.0);
    t->setSampleRate(48000.0f);
    EXPECT_EQ(t->modulator.get(), modulator);
    EXPECT_EQ(t->writeIndex, writeIndex);
    EXPECT_EQ(t->delayLine[100], line100) << "the delay line keeps its contents";
}

TEST(SampleRateSetup, NewRateRebuildsEverything) {
    auto t = harness::makeEffect(44100.0f);
    const std::vector<double> tone = harness::harmonicTone(220.0, 44100.0, 0.5);
    harness::process(*t, tone, 512);
    ASSERT_FALSE(t->faderSyncPending);
    // Makes sure there is a pitch shift to reset; otherwise the checks for 0 semitones and ratio 1
    // would prove nothing.
    ASSERT_NE(t->semitones, 0) << "the first rate harmonized";
    t->setSampleRate(48000.0f);
    EXPECT_EQ(t->delayLength, 48000);
    EXPECT_EQ(t->semitones, 0);
    EXPECT_EQ(t->ratio, 1.0);
    EXPECT_EQ(t->lastBlockSize, 0);
    EXPECT_FALSE(t->faderSyncPending);
    // Runs over the new length, 48000 entries, so both the old audio and the part beyond the
    // former 44100 must read as zero.
    for (int32_t i = 0; i < t->delayLength; ++i) {
        ASSERT_EQ(t->delayLine[i], 0.0);
    }
}

TEST(SampleRateSetup, UnusableRatesPassAudioThroughDry) {
    // Zero, negative, too low, not a number, infinite and far too high. 62 lies just under the
    // 62.5 that the last test uses as its border.
    for (float rate : {0.0f, -48000.0f, 1.0f, 62.0f, std::nanf(""), INFINITY, 1e12f}) {
        SCOPED_TRACE(rate);
        // Each rate starts from a working 48000 engine, so the check below also shows that the
        // earlier engine is not kept in use.
        auto t = harness::makeEffect(48000.0f);
        t->setSampleRate(rate);
        EXPECT_FALSE(t->engineReady());
        std::vector<double> in = harness::harmonicTone(220.0, 48000.0, 0.05);
        // Exact equality: the dry path applies no gain, fade or delay.
        EXPECT_EQ(harness::process(*t, in, 256), in);
        // A usable rate afterwards builds the engine again.
        t->setSampleRate(44100.0f);
        EXPECT_TRUE(t->engineReady());
    }
}

TEST(SampleRateSetup, ProcessBeforeSetUpCopiesTheInput) {
    // Built directly, because the engine must not have been given a sample rate yet.
    Trelm t(harness::host);
    std::vector<double> in = harness::harmonicTone(330.0, 48000.0, 0.02);
    EXPECT_EQ(harness::process(t, in, 128), in);
    // In place as well.
    std::vector<double> buffer = in;
    // The same channel array serves as input and output, so each sample is read and written at one
    // address.
    double* io[1] = {buffer.data()};
    t.processDoubleReplacing(io, io, static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(buffer, in);
}

// The base's sample-rate and block-size fields hold what the host announced, whatever the engine
// made of it; the block buffers follow the announced size, at most the modulator's records.
TEST(SampleRateSetup, BaseFieldsHoldTheAnnouncements) {
    // The announced block sizes come back unchanged, but the capacity is capped: 333 stays 333,
    // while 100000 becomes kHistoryLength.
    const struct {
        float rate;
        int32_t block;
        int32_t capacity;
    } cases[] = {{44100.0f, 333, 333}, {48000.0f, 100000, kHistoryLength}, {10.0f, 64, 64}};
    for (const auto& c : cases) {
        Trelm t(harness::host);
        t.setBlockSize(c.block);
        t.setSampleRate(c.rate);
        EXPECT_EQ(t.getSampleRate(), c.rate);
        EXPECT_EQ(t.getBlockSize(), c.block);
        // At 10 Hz no engine is built, so the expected capacity is 0 and that row's 64 is not
        // used.
        EXPECT_EQ(t.blockCapacity, c.rate >= 62.5f ? c.capacity : 0) << c.rate;
    }
}
