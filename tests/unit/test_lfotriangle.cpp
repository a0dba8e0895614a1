#include "dsp/lfoTriangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The gains the block processing passes: a plain triangle from 0 to 1.
constexpr double kGain = 0.1;

// A power-of-two sample rate makes the sample period exact, so that dyadic rates give exact
// increments and every phase value below is exactly representable.
constexpr double kDyadicRate = 65536.0;

struct Modulator {
    explicit Modulator(double sampleRate) : lfo(new lfoTriangle(sampleRate)) {}
    std::vector<double> run(double rate, int32_t count, int32_t start = 0) {
        std::vector<double> out(static_cast<size_t>(count > 0 ? count : 0), -7.0);
        lfo->generate(rate, kGain, kGain, count, out.data(), start);
        return out;
    }
    std::unique_ptr<lfoTriangle> lfo;
};

TEST(LfoTriangle, ConstructionState) {
    Modulator m(48000.0);
    EXPECT_EQ(m.lfo->samplePeriod, 1.0 / 48000.0);
    EXPECT_EQ(m.lfo->lastRate, 0.0);
    EXPECT_TRUE(m.lfo->firstCall);
    EXPECT_EQ(m.lfo->phase, 0.0);
    EXPECT_FALSE(m.lfo->falling);
}

// Rate 512 Hz at 65536 Hz moves the phase by 1/64 per sample: the output is an exact triangle
// rising from 0.0 to 1.0 in 64 samples and falling back in 64, turning on the exact ends.
TEST(LfoTriangle, ConstantRateGivesExactTriangle) {
    Modulator m(kDyadicRate);
    const std::vector<double> out = m.run(512.0, 300);
    for (int32_t k = 0; k < 300; ++k) {
        const int32_t inCycle = k % 128;
        const double expected = (inCycle <= 64 ? inCycle : 128 - inCycle) / 64.0;
        ASSERT_EQ(out[k], expected) << "sample " << k;
        ASSERT_EQ(m.lfo->phaseHistory[k], expected) << "sample " << k;
        ASSERT_EQ(m.lfo->fallingHistory[k], inCycle >= 64 ? 1 : 0) << "sample " << k;
    }
}

// The first call does not glide from the constructed rate 0: every sample uses the rate given.
TEST(LfoTriangle, FirstCallHasNoGlideAndStartsAtZero) {
    Modulator m(48000.0);
    const std::vector<double> out = m.run(200.0, 512);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_FALSE(m.lfo->firstCall);
    EXPECT_EQ(m.lfo->lastRate, 200.0);
    const double increment = 200.0 * (1.0 / 48000.0) * 2.0;
    for (int32_t k = 1; k < 100; ++k) { // still rising
        EXPECT_NEAR(m.lfo->phaseHistory[k] - m.lfo->phaseHistory[k - 1], increment, 1e-15);
    }
}

// A realistic rate at 44.1 kHz: the gain stays within 0..1, turns land on exact values, and the
// number of cycles in one second matches the rate.
TEST(LfoTriangle, CycleCountMatchesRate) {
    const double rate = 37.3;
    Modulator m(44100.0);
    const std::vector<double> out = m.run(rate, 44100);
    int32_t cyclesStarted = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        ASSERT_GE(out[k], 0.0);
        ASSERT_LE(out[k], 1.0);
        if (out[k] == 0.0) {
            ++cyclesStarted;
        }
    }
    // Cycles start at samples 0, T, 2T, ... with T = 44100 / 37.3.
    EXPECT_EQ(cyclesStarted, 38);
}

struct TurnCase {
    double phase;
    bool falling;
    double increment; // as a fraction of the sample rate x 2
    double nextOutput;
    bool fallingAfter;
};

class LfoTurn : public ::testing::TestWithParam<TurnCase> {};

// Reaching or passing an end clamps the phase onto it: the next output is exactly 1.0 or 0.0.
TEST_P(LfoTurn, NextSampleLandsExactly) {
    const TurnCase c = GetParam();
    Modulator m(kDyadicRate);
    m.lfo->firstCall = false;
    m.lfo->lastRate = c.increment * kDyadicRate / 2.0;
    m.lfo->phase = c.phase;
    m.lfo->falling = c.falling;
    const std::vector<double> out = m.run(m.lfo->lastRate, 2);
    EXPECT_EQ(out[1], c.nextOutput);
    EXPECT_EQ(m.lfo->phaseHistory[1], c.nextOutput);
    EXPECT_EQ(m.lfo->fallingHistory[1], c.fallingAfter ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Turns, LfoTurn,
                         ::testing::Values(TurnCase{0.75, false, 0.25, 1.0, true},    // reaches 1
                                           TurnCase{0.9, false, 0.25, 1.0, true},     // passes 1
                                           TurnCase{0.25, true, 0.25, 0.0, false},    // reaches 0
                                           TurnCase{0.1, true, 0.25, 0.0, false},     // passes 0
                                           TurnCase{0.5, false, 0.25, 0.75, false})); // no turn

// An increment of 1.5 per sample overshoots every time: the phase alternates between the ends.
TEST(LfoTriangle, ThreeQuartersOfSampleRateAlternatesEnds) {
    const double sampleRate = 48000.0;
    Modulator m(sampleRate);
    const std::vector<double> out = m.run(0.75 * sampleRate, 64);
    for (size_t k = 0; k < out.size(); ++k) {
        ASSERT_EQ(out[k], k % 2 == 0 ? 0.0 : 1.0) << "sample " << k;
    }
}

// Phase above 0.5 takes the upper gain, the rest the lower; large gains clip to a trapezoid.
TEST(LfoTriangle, UnequalGainsShapeTheHalves) {
    lfoTriangle lfo(kDyadicRate);
    lfo.phase = 0.25;
    std::vector<double> lower(1);
    lfo.generate(0.0, 0.2, 0.05, 1, lower.data(), 0);
    EXPECT_EQ(lower[0], 0.375); // v = (0.05 x 10) x -0.5
    lfo.phase = 0.75;
    std::vector<double> upper(1);
    lfo.generate(0.0, 0.2, 0.05, 1, upper.data(), 0);
    EXPECT_EQ(upper[0], 1.0); // v = 2.0 x 0.5, at the clamp
    lfo.phase = 0.5;
    lfo.generate(0.0, 5.0, 0.05, 1, upper.data(), 0);
    EXPECT_EQ(upper[0], 0.5); // centred 0 takes the lower gain
}

// A new rate glides linearly across the call, reaching the new rate at the last sample; the next
// call starts at the new rate without glide.
TEST(LfoTriangle, GlideReachesNewRateAtLastSample) {
    Modulator m(kDyadicRate);
    m.run(256.0, 1); // phase 1/128, lastRate 256
    const double before = m.lfo->phase;
    m.run(512.0, 5);
    // Increments 256, 320, 384, 448, 512 Hz x 2 / 65536.
    const double increments[] = {256.0, 320.0, 384.0, 448.0, 512.0};
    double phase = before;
    for (int32_t j = 0; j < 5; ++j) {
        EXPECT_EQ(m.lfo->phaseHistory[j], phase) << "sample " << j;
        phase += increments[j] * 2.0 / kDyadicRate;
    }
    EXPECT_EQ(m.lfo->phase, phase);
    EXPECT_EQ(m.lfo->lastRate, 512.0);

    const double start = m.lfo->phase;
    m.run(512.0, 4);
    EXPECT_EQ(m.lfo->phase, start + 4.0 / 64.0);
}

// A single sample cannot glide: it uses the previous rate, and the call still sets the new one.
TEST(LfoTriangle, CountOneUsesPreviousRate) {
    Modulator m(kDyadicRate);
    m.run(512.0, 8); // phase 8/64
    const std::vector<double> out = m.run(1024.0, 1);
    EXPECT_EQ(out[0], 8.0 / 64.0);
    EXPECT_EQ(m.lfo->phase, 9.0 / 64.0);
    EXPECT_EQ(m.lfo->lastRate, 1024.0);
    m.run(1024.0, 2);
    EXPECT_EQ(m.lfo->phase, 13.0 / 64.0);
}

// No samples: nothing is written and the phase stays, but the rate is taken over.
TEST(LfoTriangle, NonPositiveCountOnlyTakesRate) {
    for (int32_t count : {0, -5}) {
        Modulator m(kDyadicRate);
        m.lfo->phaseHistory[0] = -1.0;
        double out = -7.0;
        m.lfo->generate(300.0, kGain, kGain, count, &out, 0);
        EXPECT_EQ(out, -7.0);
        EXPECT_EQ(m.lfo->phaseHistory[0], -1.0);
        EXPECT_EQ(m.lfo->phase, 0.0);
        EXPECT_EQ(m.lfo->lastRate, 300.0);
        EXPECT_FALSE(m.lfo->firstCall);
        // The following call glides from 300, not from the constructed 0.
        m.run(300.0, 4);
        EXPECT_NEAR(m.lfo->phase, 4.0 * 300.0 * 2.0 / kDyadicRate, 1e-15);
    }
}

class LfoRewind : public ::testing::TestWithParam<int32_t> {};

// Restoring phase and direction from the records at sample i and generating the rest of the
// block at the same rate reproduces the outputs and records from i on bit for bit.
TEST_P(LfoRewind, SameRateReproducesBlock) {
    const int32_t blockLength = 2048;
    const int32_t i = GetParam();
    Modulator m(44100.0);
    m.run(151.7, blockLength); // no glide: first call
    const std::vector<double> first = m.run(151.7, blockLength);
    const std::vector<double> phases(m.lfo->phaseHistory, m.lfo->phaseHistory + blockLength);
    const std::vector<uint8_t> fallings(m.lfo->fallingHistory, m.lfo->fallingHistory + blockLength);
    const double endPhase = m.lfo->phase;
    const bool endFalling = m.lfo->falling;

    std::vector<double> again = first;
    m.lfo->phase = m.lfo->phaseHistory[i];
    m.lfo->falling = m.lfo->fallingHistory[i] != 0;
    m.lfo->generate(151.7, kGain, kGain, blockLength - i, again.data() + i, i);
    for (int32_t k = i; k < blockLength; ++k) {
        ASSERT_EQ(again[k], first[k]) << "sample " << k;
        ASSERT_EQ(m.lfo->phaseHistory[k], phases[k]) << "sample " << k;
        ASSERT_EQ(m.lfo->fallingHistory[k], fallings[k]) << "sample " << k;
    }
    EXPECT_EQ(m.lfo->phase, endPhase);
    EXPECT_EQ(m.lfo->falling, endFalling);
}

// 0, a rising sample, the sample at a turn (151.7 Hz: about 145 samples per half cycle), the last.
INSTANTIATE_TEST_SUITE_P(Positions, LfoRewind, ::testing::Values(0, 37, 146, 1000, 2047));

// A rewind with a new rate keeps the output of the rewound sample, and glides from the old rate.
TEST(LfoTriangle, RewindWithNewRateKeepsRewoundSample) {
    Modulator m(kDyadicRate);
    m.run(512.0, 16);
    std::vector<double> block = m.run(512.0, 16);
    const double atTen = block[10];
    m.lfo->phase = m.lfo->phaseHistory[10];
    m.lfo->falling = m.lfo->fallingHistory[10] != 0;
    m.lfo->generate(1024.0, kGain, kGain, 6, block.data() + 10, 10);
    EXPECT_EQ(block[10], atTen);
    EXPECT_EQ(m.lfo->phaseHistory[11] - m.lfo->phaseHistory[10], 512.0 * 2.0 / kDyadicRate);
    EXPECT_EQ(m.lfo->lastRate, 1024.0);
}

// Calls reaching outside the records still produce every gain, exactly as an in-range call
// would, store the records that fit and touch nothing else in the object.
TEST(LfoTriangle, OutOfRangePositionsAreNotRecorded) {
    struct Case {
        int32_t start;
        int32_t count;
    };
    const Case cases[] = {{kHistoryLength - 4, 10}, {-3, 6}, {2147483647 - 2, 5}, {-50, 10}};
    for (const Case& c : cases) {
        Modulator reference(44100.0);
        Modulator guarded(44100.0);
        reference.run(523.0, 100);
        guarded.run(523.0, 100);
        const std::vector<double> expected = reference.run(700.0, c.count, 0);
        const std::vector<double> got = guarded.run(700.0, c.count, c.start);
        EXPECT_EQ(got, expected) << "start " << c.start;
        EXPECT_EQ(guarded.lfo->phase, reference.lfo->phase);
        EXPECT_EQ(guarded.lfo->falling, reference.lfo->falling);
        EXPECT_EQ(guarded.lfo->lastRate, reference.lfo->lastRate);
        EXPECT_EQ(guarded.lfo->samplePeriod, reference.lfo->samplePeriod);
        for (int32_t j = 0; j < c.count; ++j) {
            const int64_t position = static_cast<int64_t>(c.start) + j;
            if (position >= 0 && position < kHistoryLength) {
                EXPECT_EQ(guarded.lfo->phaseHistory[position], reference.lfo->phaseHistory[j]);
                EXPECT_EQ(guarded.lfo->fallingHistory[position], reference.lfo->fallingHistory[j]);
            }
        }
    }
}

} // namespace

// A run that does not glide, stepped with its increment computed once, gives the bits of
// `nextGain`: gains, records, phase, direction and index, through many turns, at rates that
// round (48 kHz), that turn at every sample, and of either zero.
TEST(LfoTriangle, SteadyRunStepsAsNextGain) {
    const double rates[] = {0.0, -0.0, 3.7, 612.3, 36000.0, 1e-300, -5.0};
    for (const double rate : rates) {
        SCOPED_TRACE(rate);
        Modulator plain(48000.0);
        Modulator steady(48000.0);
        const int32_t count = 3000;
        std::vector<double> a(count), b(count);
        for (Modulator* m : {&plain, &steady}) {
            m->run(rate, 37); // the next run starts mid-cycle at the same rate: no glide
        }
        lfoTriangle::Run r1 = plain.lfo->startRun(rate, kGain, kGain, count);
        lfoTriangle::Run r2 = steady.lfo->startRun(rate, kGain, kGain, count);
        ASSERT_EQ(r2.delta, 0.0);
        const double increment = lfoTriangle::steadyIncrement(r2);
        for (int32_t k = 0; k < count; ++k) {
            a[static_cast<size_t>(k)] = plain.lfo->nextGain(r1, k);
            b[static_cast<size_t>(k)] = steady.lfo->nextGainSteady(r2, k, increment);
        }
        r2.index += count;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * count), 0);
        EXPECT_EQ(
            std::memcmp(plain.lfo->phaseHistory, steady.lfo->phaseHistory, sizeof(double) * count),
            0);
        EXPECT_EQ(std::memcmp(plain.lfo->fallingHistory, steady.lfo->fallingHistory, count), 0);
        EXPECT_EQ(std::memcmp(&r1.phase, &r2.phase, sizeof r1.phase), 0);
        EXPECT_EQ(r1.falling, r2.falling);
        EXPECT_EQ(r1.index, r2.index);
    }
}

// A plain triangle run whose phase lies in 0 .. 1 skips the shaping's clamp; it must give the
// bits of the steady step, from a phase at either end, at the middle and inside, and for a
// phase that is not a number. A phase outside 0 .. 1 or shaping gains other than the plain
// triangle's take the clamped step.
TEST(LfoTriangle, InRangeRunStepsAsSteady) {
    const double phases[] = {0.0, 1.0, 0.5, 0.3, 0.999999, std::nan("")};
    const double rates[] = {3.7, 612.3, 36000.0};
    for (const double start : phases) {
        for (const double rate : rates) {
            SCOPED_TRACE(testing::Message() << "phase " << start << ", rate " << rate);
            Modulator steady(48000.0);
            Modulator inRange(48000.0);
            for (Modulator* m : {&steady, &inRange}) {
                m->run(rate, 5); // the next run goes on at the same rate: no glide
                m->lfo->phase = start;
                m->lfo->falling = start > 0.6;
            }
            const int32_t count = 2000;
            lfoTriangle::Run r1 = steady.lfo->startRun(rate, kGain, kGain, count);
            lfoTriangle::Run r2 = inRange.lfo->startRun(rate, kGain, kGain, count);
            ASSERT_TRUE(lfoTriangle::staysInRange(r2));
            const double increment = lfoTriangle::steadyIncrement(r1);
            std::vector<double> a(count), b(count);
            for (int32_t k = 0; k < count; ++k) {
                a[static_cast<size_t>(k)] = steady.lfo->nextGainSteady(r1, k, increment);
                b[static_cast<size_t>(k)] = inRange.lfo->nextGainInRange(r2, k, increment);
            }
            EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * count), 0);
            EXPECT_EQ(std::memcmp(steady.lfo->phaseHistory, inRange.lfo->phaseHistory,
                                  sizeof(double) * count),
                      0);
            EXPECT_EQ(std::memcmp(steady.lfo->fallingHistory, inRange.lfo->fallingHistory, count),
                      0);
            EXPECT_EQ(std::memcmp(&r1.phase, &r2.phase, sizeof r1.phase), 0);
            EXPECT_EQ(r1.falling, r2.falling);
        }
    }
    lfoTriangle::Run outside{};
    outside.upperGain = kGain;
    outside.lowerGain = kGain;
    for (const double phase : {-0.25, 1.5}) {
        outside.phase = phase;
        EXPECT_FALSE(lfoTriangle::staysInRange(outside)) << phase;
    }
    outside.phase = 0.5;
    outside.upperGain = 0.2;
    EXPECT_FALSE(lfoTriangle::staysInRange(outside));
}
