// The splice pitch shifter's stateless rules: the window for a period, a tap's drift, one sample
// of the two taps, and the delay line read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/DelayLine.h"
#include "dsp/SpliceRules.h"

namespace {

// The next pitch update outside a Scale or Key change: a period whose integer part moves, with
// 0 (no pitch) and a fraction within the same integer passed over; the four-at-once scan must
// find the same sample as the one-at-a-time form wherever the change falls (each lane, the tail)
// and wherever the scan starts.
TEST(SplicePeriodScan, FindsTheFirstChangeOfIntegerPeriod) {
    const float held[] = {240.0f, 240.5f, 240.99998f, 0.0f};
    const struct {
        float value;
        bool moves;
    } changes[] = {{241.0f, true}, {239.99998f, true}, {1.0f, true},  {3000.25f, true},
                   {0.0f, false},  {240.75f, false},   {-0.0f, false}};
    for (const auto& c : changes) {
        for (int32_t length : {0, 1, 3, 4, 5, 8, 13, 64}) {
            for (int32_t at = 0; at <= length; ++at) { // at == length: no change in the block
                std::vector<float> periods(static_cast<std::size_t>(length));
                for (int32_t k = 0; k < length; ++k) {
                    periods[static_cast<std::size_t>(k)] = held[k % 4];
                }
                if (at < length) {
                    periods[static_cast<std::size_t>(at)] = c.value;
                }
                for (int32_t from = 0; from <= std::min(length, 6); ++from) {
                    SCOPED_TRACE(testing::Message() << c.value << " at " << at << " of " << length
                                                    << " from " << from);
                    const int32_t expected = c.moves && at < length && at >= from ? at : length;
                    EXPECT_EQ(firstPeriodChangeScalar(periods.data(), from, length, 240), expected);
                    EXPECT_EQ(firstPeriodChange(periods.data(), from, length, 240), expected);
                }
            }
        }
    }
}

// Windows at 48 kHz (maxPeriod 1200, defaultWindow 1200, windowCap 1207), previous window 1200
// unless stated: the rule as first designed, and the rule that keeps the taps whole periods apart.
TEST(SpliceWindow, RuleAt48k) {
    const struct {
        float period;
        int32_t prevWindow;
        int32_t literal;
        int32_t sound;
        const char* why;
    } cases[] = {
        {109.0f, 1200, 654, 654, "1308 = 6 x 2p, halved"},
        {300.5f, 1200, 1200, 1200, "2p x 2"},
        {400.0f, 1200, 800, 800, "tie of 800 and 1600: the smaller"},
        {600.0f, 1200, 1200, 1200, "2p itself"},
        {150.0f, 1200, 1200, 1200, "2p x 4"},
        {1.0f, 1200, 1200, 1200, "2p x 600"},
        {218.0f, 1200, 654, 872, "A3: 1308 = 3 x 2p, odd; the largest multiple within the cap"},
        {520.0f, 1200, 1040, 1040, "2p itself, within the cap"},
        {700.0f, 1200, 700, 1400, "2p alone exceeds the cap"},
        {1200.0f, 1200, 1200, 2400, "2p alone exceeds the cap"},
        {1250.0f, 1200, 1200, 2500, "above maxPeriod: 2p"},
        {2400.0f, 1200, 1200, 4800, "2p = 4 x maxPeriod still"},
        {2401.0f, 1200, 1200, 1200, "2p above 4 x maxPeriod: defaultWindow"},
        {1.0e30f, 1200, 1200, 1200, "absurd period: defaultWindow"},
        {100.0f, 1000, 1000, 1000, "closest to another previous window"},
        {100.0f, 50, 200, 200, "at least 2p"},
        {300.0f, 4800, 2400, 2400, "8 x 2p: even, halved once"},
        {500.0f, 4800, 2500, 1000, "5 x 2p: 1000 is the largest within the cap"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseWindow(c.period, c.prevWindow, 1200.0, 1200, 1207, true), c.literal)
            << c.period << " literal: " << c.why;
        const int32_t sound = chooseWindow(c.period, c.prevWindow, 1200.0, 1200, 1207, false);
        EXPECT_EQ(sound, c.sound) << c.period << ": " << c.why;
        // Whole periods between the taps, wherever the period is served.
        const int32_t p = static_cast<int32_t>(c.period);
        if (c.period <= 2400.0f) {
            EXPECT_EQ(sound % (2 * p), 0) << c.period;
        }
    }
}

TEST(SpliceTaps, DriftStopsShortOfMinDelay) {
    EXPECT_EQ(driftTap(240.3, 0.5, 240.0), 240.3);
    EXPECT_EQ(driftTap(250.0, 0.5, 240.0), 249.5);
    EXPECT_EQ(driftTap(240.5, 0.5, 240.0), 240.0);
    EXPECT_EQ(driftTap(300.0, -0.25, 240.0), 300.25) << "a ratio below 1 lengthens";
    // With a wrap (half the splice window, whole periods) the step that would pass minDelay
    // moves the tap that much further back instead, and it goes on drifting.
    EXPECT_EQ(driftTap(240.3, 0.5, 240.0, 600.0), 839.8);
    EXPECT_EQ(driftTap(250.0, 0.5, 240.0, 600.0), 249.5) << "no wrap while the step fits";
    EXPECT_EQ(driftTap(240.3, 0.5, 240.0, 0.0), 240.3) << "no wrap: the rule as first designed";
}

// A 48000-sample line holding its own positions, newest at 5: positions and weights at the wrap.
TEST(DelayLine, ReadPositionsAndWeightsAtTheWrap) {
    std::vector<double> line(48000);
    for (std::size_t i = 0; i < line.size(); ++i) {
        line[i] = static_cast<double>(i);
    }
    auto read = [&](int32_t writeIndex, double delay) {
        return readDelayLine(line.data(), 48000, 47999.0, writeIndex, delay);
    };
    EXPECT_DOUBLE_EQ(read(5, 10.25), 47995 * 0.75 + 47994 * 0.25);
    EXPECT_DOUBLE_EQ(read(5, 5.5), 0 * 0.5 + 47999 * 0.5);
    EXPECT_EQ(read(5, 0.0), 5.0) << "delay 0 is the sample just written";
    EXPECT_DOUBLE_EQ(read(5, 2.5), 3.0 * 0.5 + 2.0 * 0.5);
    EXPECT_EQ(read(0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(read(0, 1.0), 47999.0);
    // A delay outside the line stays inside it.
    EXPECT_EQ(read(5, 1e9), read(5, 47999.0));
    EXPECT_EQ(read(5, -3.0), read(5, 0.0));
    EXPECT_EQ(read(5, std::nan("")), read(5, 0.0));
}

// Both taps read at once give the two single reads crossfaded, bit for bit, wherever the taps
// stand: together, apart, either side of the wrap, outside the line, not a number.
TEST(DelayLine, PairReadIsTheTwoReadsCrossfaded) {
    std::vector<double> line(48000);
    for (std::size_t i = 0; i < line.size(); ++i) {
        line[i] = std::sin(0.001 * static_cast<double>(i * i % 9973)) - 0.25;
    }
    line[7] = -0.0;
    const double nan = std::nan("");
    const struct {
        int32_t writeIndex;
        double delayA, delayB, gainA;
    } cases[] = {
        {3000, 240.0, 840.0, 0.3},  {3000, 840.0, 240.0, 0.7},  {5, 10.25, 5.5, 0.5},
        {5, 5.5, 10.25, 0.25},      {0, 0.0, 1.0, 1.0},         {0, 1.0, 0.0, 0.0},
        {47999, 47998.5, 0.5, 0.9}, {5, 1e9, -3.0, 0.6},        {5, nan, 47999.0, 0.4},
        {9, 2.0, 2.0, 1.0 / 3.0},   {100, 93.0, 92.75, 1e-300}, {7, 0.0, 47999.0, -0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.writeIndex << " " << c.delayA << " " << c.delayB);
        const double gainB = 1.0 - c.gainA;
        const double pair = readDelayLinePair(line.data(), 48000, 47999.0, c.writeIndex, c.delayA,
                                              c.delayB, c.gainA, gainB);
        const double single =
            readDelayLine(line.data(), 48000, 47999.0, c.writeIndex, c.delayA) * c.gainA +
            readDelayLine(line.data(), 48000, 47999.0, c.writeIndex, c.delayB) * gainB;
        EXPECT_EQ(std::memcmp(&pair, &single, sizeof pair), 0) << pair << " " << single;
    }
}

// The two taps as a pitch shifter: with a fixed gain each tap reads the input delayed by its
// delay, which shrinks by r per sample, so a sine comes out at (1 + r) times its frequency; a tap
// restarts only in a sample in which its own gain is zero.
TEST(SpliceTaps, StepShiftsAndRestartsAtZeroGain) {
    std::vector<double> line(4800, 0.0);
    const double minDelay = 24.0;
    double tapA = 500.0;
    double tapB = 900.0;
    int32_t w = 0;
    // Gain 1 (tap A only): tap B restarts at once, tap A drifts by r = 0.25 per sample.
    const double r = 0.25;
    const double hz = 200.0;
    const double rate = 4800.0;
    std::vector<double> out;
    for (int i = 0; i < 1600; ++i) {
        const double x = std::sin(2.0 * M_PI * hz * i / rate);
        out.push_back(
            spliceTapStep(line.data(), 4800, 4799.0, minDelay, 1.0, x, tapA, tapB, w, 700.0, r));
        EXPECT_EQ(tapB, 700.0 - r) << "tap B restarted at its zero gain, then drifted";
    }
    EXPECT_DOUBLE_EQ(tapA, 500.0 - 1600 * r);
    // Tap A's delay at sample i is 500 - r i: it reads x(i - 500 + r i), a sine at 1.25 x 200 Hz.
    for (int i = 600; i < 1600; ++i) {
        const double expected = std::sin(2.0 * M_PI * hz * (i - (500.0 - r * i)) / rate);
        EXPECT_NEAR(out[static_cast<std::size_t>(i)], expected, 1e-2) << i; // linear interpolation
    }
    // A gain strictly between 0 and 1 restarts neither tap.
    const double a = tapA;
    const double b = tapB;
    spliceTapStep(line.data(), 4800, 4799.0, minDelay, 0.5, 0.0, tapA, tapB, w, 700.0, 0.0);
    EXPECT_EQ(tapA, a);
    EXPECT_EQ(tapB, b);
    EXPECT_EQ(w, 1601);
}

} // namespace

namespace {

// The taps' run over a stretch of samples keeps both delays in packed lanes from sample to
// sample; it must give the bits of spliceTapStep one sample at a time: the voice, both delays and
// the write position, through restarts at either gain's zero, steps below the least delay (moved
// back by the wrap, or standing with wrap 0), drift either way, reads that wrap around the line's
// end, and delays outside the line that the read clamps.
TEST(SpliceTaps, RunGivesTheBitsOfTheStepOneSampleAtATime) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        double tapA, tapB, restart, r, wrap, minDelay;
        int32_t length, w;
    } cases[] = {
        {"voice above, wrap back", 40.0, 75.0, 90.0, 0.26, 64.0, 24.0, 4800, 4700},
        {"voice above, literal stand", 30.0, 25.5, 90.0, 0.26, 0.0, 24.0, 4800, 10},
        {"voice below, drift back", 24.0, 60.0, 24.0, -0.21, 50.0, 24.0, 4800, 4790},
        {"short line, reads wrap", 12.5, 3.25, 20.0, 0.5, 8.0, 2.0, 64, 3},
        {"delays outside the line", -3.0, 90.0, 200.0, 0.3, 10.0, 1.0, 64, 60},
        {"a delay not a number", nan, 9.0, 20.0, 0.1, 4.0, 2.0, 64, 0},
    };
    const int32_t n = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> gains(n), input(n);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t k = i % 50; // a ramp that reaches both ends: restarts of either tap
            gains[static_cast<size_t>(i)] = k < 25 ? k / 24.0 : (49 - k) / 24.0;
            input[static_cast<size_t>(i)] = std::sin(0.05 * i) + 0.01 * (i % 7);
        }
        std::vector<double> lineA(static_cast<size_t>(c.length)), lineB;
        for (int32_t i = 0; i < c.length; ++i) {
            lineA[static_cast<size_t>(i)] = std::cos(0.3 * i);
        }
        lineB = lineA;
        const double longest = c.length - 1;

        std::vector<double> stepped = input;
        double a1 = c.tapA, b1 = c.tapB;
        int32_t w1 = c.w;
        for (int32_t i = 0; i < n; ++i) {
            stepped[static_cast<size_t>(i)] = spliceTapStep(
                lineA.data(), c.length, longest, c.minDelay, gains[static_cast<size_t>(i)],
                input[static_cast<size_t>(i)], a1, b1, w1, c.restart, c.r, c.wrap);
        }
        std::vector<double> run = input;
        double a2 = c.tapA, b2 = c.tapB;
        int32_t w2 = c.w;
        spliceTapsRun(lineB.data(), c.length, longest, c.minDelay, gains.data(), run.data(), 0, n,
                      a2, b2, w2, c.restart, c.r, c.wrap);

        EXPECT_EQ(std::memcmp(stepped.data(), run.data(), sizeof(double) * n), 0);
        EXPECT_EQ(std::memcmp(lineA.data(), lineB.data(), sizeof(double) * lineA.size()), 0);
        EXPECT_EQ(std::memcmp(&a1, &a2, sizeof a1), 0);
        EXPECT_EQ(std::memcmp(&b1, &b2, sizeof b1), 0);
        EXPECT_EQ(w1, w2);
    }
}

} // namespace
