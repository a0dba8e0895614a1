#include "dsp/Tune.h"

#include "dsp/IIRFilter.h"
#include "support/PluckedString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

struct TuneTestAccess {
    static void feed(Tune& t, int32_t interval) {
        t.interval = interval;
        t.trackPeriod();
    }
};

namespace {

constexpr double kThreshold = 0.003162;

// The tests here pin the detector as first designed (its crossing logic, groups and
// publication), so they run it with the reference switch on unless they say otherwise; the
// period check on top of it has tests of its own.
std::unique_ptr<Tune> makeTune(int rate = 48000, double threshold = kThreshold,
                               bool reference = true) {
    auto t = std::make_unique<Tune>(0.025, threshold, rate);
    t->referenceDesign = reference;
    return t;
}

std::vector<double> sine(double hz, double amplitude, double rate, int count) {
    std::vector<double> out(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        out[static_cast<size_t>(n)] = amplitude * std::sin(2.0 * M_PI * hz * n / rate);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Construction

TEST(Tune, ConstructionState) {
    auto t = makeTune(48000);
    EXPECT_EQ(t->averageSec, 0.015);
    EXPECT_EQ(t->sampleRate, 48000.0);
    EXPECT_EQ(t->windowSec, 0.025);
    EXPECT_EQ(t->threshold, kThreshold);
    EXPECT_EQ(t->refSlope, 1.0);
    EXPECT_EQ(t->awaitingRef, 1);
    EXPECT_EQ(t->sampleCount, 0);
    EXPECT_EQ(t->period, 0.0f);
    EXPECT_EQ(t->intervalsLeft, 0);
    EXPECT_EQ(t->decay, 0.999877925962096);
    EXPECT_EQ(t->countLimit, 2400);
    EXPECT_EQ(t->slopeRatio, 0.8);
    EXPECT_EQ(t->matchTolerance, 10);
    for (int32_t h : t->history) {
        EXPECT_EQ(h, 0);
    }
    EXPECT_EQ(t->shelfFilter->prevKind, kHighShelf1);
    EXPECT_EQ(t->lowPass1->prevKind, kLowPassQ);
    EXPECT_EQ(t->lowPass2->prevKind, kLowPassQ);
    EXPECT_EQ(t->highPass->prevKind, kHighPass1);
    EXPECT_EQ(t->envFilter->prevKind, kOnePole);
}

// The release per second is the same at every rate.
TEST(Tune, RateDependentConstants) {
    for (int rate : {22050, 44100, 48000, 96000}) {
        auto t = makeTune(rate);
        EXPECT_NEAR(std::pow(t->decay, rate), std::pow(0.999877925962096, 48000.0), 1e-12) << rate;
        EXPECT_EQ(t->countLimit, static_cast<int32_t>(rate * 0.05)) << rate;
    }
    EXPECT_EQ(makeTune(44100)->countLimit, 2205);
}

// ---------------------------------------------------------------------------------------------
// trackPeriod sequences

class TrackPeriod : public ::testing::Test {
protected:
    void feed(std::initializer_list<int32_t> intervals) {
        for (int32_t i : intervals) {
            TuneTestAccess::feed(*t, i);
        }
    }
    std::unique_ptr<Tune> t = makeTune(48000);
};

TEST_F(TrackPeriod, NearlySteadyIntervals) {
    feed({100});
    EXPECT_EQ(t->intervalsLeft, 0);
    EXPECT_EQ(t->history[1], 100);
    feed({102});
    EXPECT_EQ(t->candidate, 102);
    EXPECT_EQ(t->accum, 202);
    EXPECT_EQ(t->accumCount, 2);
    EXPECT_EQ(t->intervalsLeft, 1);
    feed({101});
    EXPECT_EQ(t->candidate, 101);
    EXPECT_EQ(t->accum, 404);
    EXPECT_EQ(t->accumCount, 4);
    feed({99});
    EXPECT_EQ(t->candidate, 99);
    EXPECT_EQ(t->period, 0.0f);
    feed({100});
    EXPECT_EQ(t->period, 802.0f / 8.0f);
    EXPECT_EQ(t->accum, 100);
    EXPECT_EQ(t->accumCount, 1);
}

TEST_F(TrackPeriod, AlternatingIntervalsFormAGroupOfTwo) {
    feed({60, 40, 60});
    EXPECT_EQ(t->intervalsLeft, 0);
    feed({40});
    EXPECT_EQ(t->candidate, 100);
    EXPECT_EQ(t->intervalsLeft, 2);
    feed({60, 40, 60});
    EXPECT_EQ(t->period, 0.0f);
    feed({40});
    EXPECT_EQ(t->period, 100.0f);
    EXPECT_EQ(t->candidate, 100);
    EXPECT_EQ(t->accum, 100);
    EXPECT_EQ(t->accumCount, 1);
    // The group keeps being re-matched and re-published.
    feed({60, 40, 60, 40, 60, 40, 60, 40});
    EXPECT_EQ(t->period, 100.0f);
    EXPECT_EQ(t->intervalsLeft, 2);
}

TEST_F(TrackPeriod, SmallFirstIntervalPairsWithAnEmptyEntry) {
    feed({7});
    EXPECT_EQ(t->candidate, 7);
    EXPECT_EQ(t->accum, 7);
    EXPECT_EQ(t->accumCount, 2);
    EXPECT_EQ(t->intervalsLeft, 1);
}

TEST_F(TrackPeriod, FailedRematchDropsTheCandidate) {
    feed({100, 100});
    ASSERT_EQ(t->intervalsLeft, 1);
    feed({150});
    EXPECT_EQ(t->intervalsLeft, 0);
    EXPECT_EQ(t->accum, 0);
    EXPECT_EQ(t->accumCount, 0);
    EXPECT_EQ(t->candidate, 100); // left as it was; no candidate is held
    // With no candidate, the next intervals start a new search.
    feed({151});
    EXPECT_EQ(t->candidate, 151);
    EXPECT_EQ(t->intervalsLeft, 1);
}

// A period split into three crossings re-matches as a sum of three intervals.
TEST_F(TrackPeriod, GroupOfThree) {
    feed({30, 50, 70, 30, 50});
    EXPECT_EQ(t->intervalsLeft, 0);
    feed({70});
    EXPECT_EQ(t->candidate, 150);
    EXPECT_EQ(t->intervalsLeft, 3);
    for (int i = 0; i < 6; ++i) {
        feed({30, 50, 70});
    }
    EXPECT_EQ(t->period, 150.0f);
}

// Inside a group, one interval of the candidate's length closes the group at once.
TEST_F(TrackPeriod, SingleIntervalMatchesInsideAGroup) {
    feed({60, 40, 60, 40});
    ASSERT_EQ(t->intervalsLeft, 2);
    feed({95});
    EXPECT_EQ(t->candidate, 95);
    EXPECT_EQ(t->intervalsLeft, 1);
    EXPECT_EQ(t->history[1], 0); // cleared, then shifted
}

// The publication threshold is the truncated sample count of 15 ms.
TEST(TrackPeriodRate, PublishesAtTruncatedSpan) {
    auto t = makeTune(44100);
    // 331 + 330 = 661 samples after the second run (accum 331 + 330, count 2).
    TuneTestAccess::feed(*t, 331);
    TuneTestAccess::feed(*t, 330);
    EXPECT_EQ(t->period, 330.5f);
    auto u = makeTune(48000);
    TuneTestAccess::feed(*u, 360);
    TuneTestAccess::feed(*u, 359);
    EXPECT_EQ(u->period, 0.0f);
    TuneTestAccess::feed(*u, 361);
    EXPECT_EQ(u->period, static_cast<float>(359 + 360 + 361 + 361) / 4.0f);
}

// ---------------------------------------------------------------------------------------------
// Crossing logic, with the detection path made an exact identity (a 0 dB peak filter from a
// clear state passes every sample unchanged) and the gate held open (threshold 0), so that each
// input sample sets signal = 4 x exactly.

class Crossings : public ::testing::Test {
protected:
    void SetUp() override {
        t = makeTune(48000, 0.0);
        for (IIRFilter* f : {t->lowPass1, t->lowPass2, t->highPass}) {
            IIRDesign d{kPeak, 1000.0, 0.0, 0.0, 1.0, 0.0, 48000.0};
            f->design(d);
        }
    }
    void run(std::initializer_list<double> xs) {
        for (double x : xs) {
            last = t->detect(x);
        }
    }
    void hold(double x, int count) {
        for (int i = 0; i < count; ++i) {
            last = t->detect(x);
        }
    }
    std::unique_ptr<Tune> t;
    float last = -1.0f;
};

TEST_F(Crossings, IdentityPath) {
    run({0.25, -0.125});
    EXPECT_EQ(t->signal, -0.5);
    EXPECT_EQ(t->prevSignal, -0.5);
}

TEST_F(Crossings, FallingCrossingTakesTheReference) {
    run({0.5});
    EXPECT_EQ(t->awaitingRef, 1);
    run({-0.5});
    EXPECT_EQ(t->refSlope, -4.0);
    EXPECT_EQ(t->awaitingRef, 0);
    EXPECT_EQ(t->sampleCount, 1);
    hold(-0.5, 9);
    EXPECT_EQ(t->sampleCount, 10);
}

// Right after construction the reference steepness is 1.0: a rising crossing of that slope is
// accepted and hands an interval of 0 to the tracker.
TEST_F(Crossings, RisingCrossingAgainstInitialReference) {
    run({-0.125, 0.125});
    EXPECT_EQ(t->interval, 0);
    EXPECT_EQ(t->candidate, 0);
    EXPECT_EQ(t->intervalsLeft, 1);
    EXPECT_EQ(t->refSlope, 1.0);
    EXPECT_EQ(t->awaitingRef, 1);
    EXPECT_EQ(t->sampleCount, 0);
}

TEST_F(Crossings, ZeroSampleIsNoCrossing) {
    run({0.5, 0.0, -0.5, 0.0, 0.5});
    EXPECT_EQ(t->awaitingRef, 1);
    EXPECT_EQ(t->refSlope, 1.0);
}

// A square wave has one falling crossing per period; its intervals are the period exactly.
TEST_F(Crossings, SquareWavePeriod) {
    float first = 0.0f;
    int firstAt = -1;
    for (int n = 0; n < 4000; ++n) {
        const float p = t->detect((n % 100) < 50 ? 0.5 : -0.5);
        if (p != 0.0f && firstAt < 0) {
            first = p;
            firstAt = n;
        }
    }
    EXPECT_EQ(first, 100.0f);
    EXPECT_EQ(t->period, 100.0f);
    EXPECT_GT(firstAt, 0);
    EXPECT_LT(firstAt, 1000);
}

struct SlopeCase {
    double x;          // magnitude of the crossing's two samples (slope is -8 x)
    bool accepted;     // interval handed to trackPeriod
    bool newReference; // steeper, not accepted: becomes the reference
};

// Reference slope -5; the crossing's slope must lie within 0.8 and 1.2 times that, inclusive.
TEST_F(Crossings, SlopeAcceptanceBounds) {
    const SlopeCase cases[] = {
        {0.5, true, false},      // slope -4 = 0.8 x
        {0.75, true, false},     // slope -6 = 1.2 x
        {0.625, true, false},    // equal
        {0.46875, false, false}, // slope -3.75: too shallow, ignored
        {0.78125, false, true},  // slope -6.25: steeper, new reference
    };
    for (const SlopeCase& c : cases) {
        SetUp();
        run({0.625, -0.625}); // reference slope -5
        ASSERT_EQ(t->refSlope, -5.0);
        hold(-0.625, 20);
        run({-0.0001, 0.0001}); // gentle rising crossing, opposite and not steeper
        hold(c.x, 30);
        run({-c.x});
        const int32_t count = t->sampleCount;
        if (c.accepted) {
            EXPECT_EQ(t->interval, 53) << c.x;
            EXPECT_EQ(t->refSlope, -8.0 * c.x) << c.x;
            EXPECT_EQ(count, 1) << c.x;
        } else if (c.newReference) {
            EXPECT_EQ(t->interval, 0) << c.x;
            EXPECT_EQ(t->refSlope, -8.0 * c.x) << c.x;
            EXPECT_EQ(count, 1) << c.x;
        } else {
            EXPECT_EQ(t->interval, 0) << c.x;
            EXPECT_EQ(t->refSlope, -5.0) << c.x;
            EXPECT_EQ(count, 54) << c.x;
        }
    }
}

// A steeper crossing of the opposite direction reverses the tracked direction.
TEST_F(Crossings, SteeperOppositeCrossingReverses) {
    run({0.25, -0.25}); // reference -2
    hold(-0.25, 5);
    run({0.25}); // rising, slope +2: not steeper, nothing changes
    EXPECT_EQ(t->refSlope, -2.0);
    EXPECT_EQ(t->sampleCount, 7);
    run({-0.25}); // falling, accepted
    EXPECT_EQ(t->interval, 7);
    run({1.0}); // rising with slope +5
    EXPECT_EQ(t->refSlope, 5.0);
    EXPECT_EQ(t->sampleCount, 1);
}

TEST_F(Crossings, CountLimitDropsTheReference) {
    run({0.5, -0.5});
    hold(-0.5, 2399);
    EXPECT_EQ(t->sampleCount, 2400);
    EXPECT_EQ(t->awaitingRef, 0);
    run({-0.5});
    EXPECT_EQ(t->sampleCount, 0);
    EXPECT_EQ(t->awaitingRef, 1);
    EXPECT_EQ(t->refSlope, 0.0);
    // The next crossing, whatever its direction, takes the reference.
    run({0.5});
    EXPECT_EQ(t->refSlope, 4.0);
    EXPECT_EQ(t->awaitingRef, 0);
}

TEST_F(Crossings, CountLimitKeepsThePeriod) {
    for (int n = 0; n < 2000; ++n) {
        t->detect((n % 100) < 50 ? 0.5 : -0.5);
    }
    ASSERT_EQ(t->period, 100.0f);
    const int32_t candidate = t->candidate;
    hold(-0.5, 3000);
    EXPECT_EQ(last, 100.0f);
    EXPECT_EQ(t->candidate, candidate);
    EXPECT_GT(t->intervalsLeft, 0);
}

// ---------------------------------------------------------------------------------------------
// Gate and real signals, with the detector as built.

TEST(TuneGate, SilenceGivesZero) {
    auto t = makeTune();
    for (int n = 0; n < 48000; ++n) {
        ASSERT_EQ(t->detect(0.0), 0.0f);
    }
    EXPECT_EQ(t->awaitingRef, 1);
}

TEST(TuneGate, WeakSignalGivesZero) {
    auto t = makeTune();
    for (double x : sine(220.0, 0.002, 48000.0, 48000)) {
        ASSERT_EQ(t->detect(x), 0.0f);
    }
    EXPECT_LT(t->envelope, kThreshold);
}

// The envelope smoother passes less than 1 % of a step on its first sample.
TEST(TuneGate, SingleLoudSampleDoesNotOpenTheGate) {
    auto t = makeTune();
    t->detect(0.3);
    EXPECT_LT(t->envelope, kThreshold);
    EXPECT_EQ(t->refSlope, 0.0);
    for (int n = 0; n < 4800; ++n) {
        ASSERT_EQ(t->detect(0.0), 0.0f);
    }
}

class TuneSignalBoth : public ::testing::TestWithParam<bool> {};

// A sine has no shorter period than its own: the check leaves it as the design publishes it.
TEST_P(TuneSignalBoth, Sine440At48k) {
    auto t = makeTune(48000, kThreshold, GetParam());
    const double truePeriod = 48000.0 / 440.0;
    int firstAt = -1;
    int publications = 0;
    float prev = 0.0f;
    const std::vector<double> x = sine(440.0, 0.5, 48000.0, 48000);
    for (size_t n = 0; n < x.size(); ++n) {
        const float p = t->detect(x[n]);
        if (p != 0.0f) {
            if (firstAt < 0) {
                firstAt = static_cast<int>(n);
            }
            ASSERT_NEAR(p, truePeriod, 0.5) << n;
        }
        if (p != prev) {
            ++publications;
        }
        prev = p;
    }
    EXPECT_GE(firstAt, 0);
    EXPECT_LT(firstAt, 1000);
    EXPECT_GT(publications, 1);
}

INSTANTIATE_TEST_SUITE_P(Designs, TuneSignalBoth, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Reference" : "Checked";
                         });

// Closing the gate zeroes the result at once but keeps the candidate, so that the same note
// coming back is matched again at its first accepted crossing.
TEST(TuneGate, ClosingKeepsTheCandidate) {
    auto t = makeTune(48000);
    for (double x : sine(440.0, 0.5, 48000.0, 9600)) {
        t->detect(x);
    }
    ASSERT_NE(t->period, 0.0f);
    const int32_t candidate = t->candidate;
    ASSERT_GT(t->intervalsLeft, 0);

    bool closed = false;
    for (int n = 0; n < 48000 && !closed; ++n) {
        const bool openBefore = !(t->threshold > t->envelope);
        const float p = t->detect(0.0);
        if (t->threshold > t->envelope) {
            EXPECT_TRUE(openBefore);
            EXPECT_EQ(p, 0.0f);
            closed = true;
        } else {
            EXPECT_NE(p, 0.0f);
        }
    }
    ASSERT_TRUE(closed);
    EXPECT_EQ(t->candidate, candidate);
    EXPECT_GT(t->intervalsLeft, 0);
    for (int n = 0; n < 4800; ++n) {
        ASSERT_EQ(t->detect(0.0), 0.0f);
    }
    EXPECT_EQ(t->candidate, candidate);

    // The note returns: the candidate is still the reference length for the re-match.
    int firstAt = -1;
    const std::vector<double> x = sine(440.0, 0.5, 48000.0, 4800);
    for (size_t n = 0; n < x.size(); ++n) {
        const float p = t->detect(x[n]);
        if (p != 0.0f && firstAt < 0) {
            firstAt = static_cast<int>(n);
            EXPECT_NEAR(p, 48000.0 / 440.0, 0.5);
        }
    }
    EXPECT_GE(firstAt, 0);
    EXPECT_LT(firstAt, 1000);
}

// Below twice the shelf frequency the shelf is designed at half the rate; the detector still
// runs and finds a low string.
TEST_P(TuneSignalBoth, LowSampleRate) {
    auto t = makeTune(22050, kThreshold, GetParam());
    const std::vector<double> x = trelm_test::pluckedString(110.0, 22050.0, 1.0);
    float p = 0.0f;
    for (double v : x) {
        p = t->detect(v);
        ASSERT_TRUE(std::isfinite(p));
        ASSERT_TRUE(std::isfinite(t->envelope));
    }
    EXPECT_NEAR(p, 22050.0 / 110.0, 2.0);
}

} // namespace
