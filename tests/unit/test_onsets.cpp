// New notes: the detector's onsets on plucked strings, its first period of a new note, and the
// added voice across a note change, judged by what reaches the output (its spectrum), not by
// the gate's state.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/OnsetDetector.h"
#include "dsp/PeriodCheck.h"
#include "dsp/Tune.h"
#include "dsp/VoiceGate.h"
#include "plugin/Trelm.h"
#include "support/EngineHarness.h"
#include "support/PluckedString.h"
#include "support/Spectrum.h"

namespace {

constexpr double kRate = 48000.0;

// Two notes on strings: the first plucked at 0, the second at `at` seconds; the first is muted
// over 8 ms from then on (a new note on the same string), or left to ring.
struct TwoNotes {
    double firstHz;
    double secondHz;
    double secondLevel; // peak of the second pluck, the first's being 0.5
    bool ringing;
    double firstT60 = 3.0; // seconds to die away by 60 dB
    double secondT60 = 3.0;
};

std::vector<double> twoNotes(const TwoNotes& c, double at, double seconds) {
    trelm_test::PluckedString first;
    trelm_test::PluckedString second;
    first.pluck(c.firstHz, kRate, c.firstT60, 0.5, 7);
    const std::size_t start = static_cast<std::size_t>(at * kRate);
    std::vector<double> x(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i == start) {
            if (!c.ringing) {
                first.mute(0.008, kRate);
            }
            second.pluck(c.secondHz, kRate, c.secondT60, c.secondLevel, 11);
        }
        x[i] = first.next() + (i >= start ? second.next() : 0.0);
    }
    return x;
}

// The detector over x, sample by sample: every onset position and every period.
struct Detected {
    std::vector<std::size_t> onsets;
    std::vector<float> periods;
};

Detected detect(const std::vector<double>& x, bool referenceDesign) {
    Tune tune(0.025, 0.003162, static_cast<int>(kRate));
    tune.referenceDesign = referenceDesign;
    Detected d;
    d.periods.resize(x.size());
    // Blocks of 256, as the engine runs it.
    for (std::size_t pos = 0; pos < x.size(); pos += 256) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(256, x.size() - pos));
        tune.detectBlock(x.data() + pos, d.periods.data() + pos, n);
        for (int32_t k = 0; k < tune.onsetCount; ++k) {
            d.onsets.push_back(pos + static_cast<std::size_t>(tune.onsetAt[k]));
        }
    }
    return d;
}

// The added voice (output minus input) of x through the effect, on at Mix 1, "3th" in C, in
// blocks of 256.
std::vector<double> thirdUpInC(const std::vector<double>& x, bool referenceDesign) {
    auto effect = harness::makeEffect(static_cast<float>(kRate), 256);
    effect->referenceDesign = referenceDesign;
    effect->setParameter(kOnOff, 1.0f);
    effect->setParameter(kMix, 1.0f);
    effect->setParameter(kScale, 0.65f);   // "3th"
    effect->setParameter(kKey, 0.5f / 12); // C
    const std::vector<double> y = harness::process(*effect, x, 256);
    std::vector<double> v(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        v[i] = y[i] - x[i];
    }
    return v;
}

std::size_t ms(double milliseconds) {
    return static_cast<std::size_t>(milliseconds * 1e-3 * kRate);
}

// A new note is recognised once, soon after it starts, whether it is louder than what rang
// before (a rise of the level) or not (its period breaks with the standing one); nothing else
// in the phrase counts as one. The design as written has no onsets.
TEST(Onsets, EachNewNoteOnceAndNothingElse) {
    struct Case {
        const char* name;
        TwoNotes notes;
        double withinMs; // the second note's onset at most this long after its pluck
    } cases[] = {
        {"louder, a fourth up", {164.81, 220.0, 0.5, false}, 3.0},
        {"louder, an octave down", {329.63, 164.81, 0.5, false}, 3.0},
        {"softer, a fifth down (period breaks)", {220.0, 146.83, 0.12, false}, 15.0},
        {"the first left ringing", {110.0, 164.81, 0.5, true}, 3.0},
        {"bass, E1 after A1", {55.0, 41.2, 0.5, false}, 25.0},
        // As the second sinks under the first, its period no longer shows in the signal as it
        // is: that is no new note.
        {"softer over a string left ringing, dying sooner",
         {82.41, 277.18, 0.3, true, 6.0, 1.0},
         3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double at = 0.6;
        const std::vector<double> x = twoNotes(c.notes, at, 1.2);
        const Detected d = detect(x, false);
        ASSERT_EQ(d.onsets.size(), 2u);
        EXPECT_LE(d.onsets[0], ms(3.0));
        EXPECT_GE(d.onsets[1], ms(at * 1e3));
        EXPECT_LE(d.onsets[1], ms(at * 1e3 + c.withinMs));
        EXPECT_TRUE(detect(x, true).onsets.empty());
    }
}

// The share of samples from `fromMs` to `toMs` after `at` seconds whose period lies within 1 %
// of `hz`'s.
double shareOn(const std::vector<float>& periods, double at, double fromMs, double toMs,
               double hz) {
    const double period = kRate / hz;
    int on = 0;
    int all = 0;
    for (std::size_t i = ms(at * 1e3 + fromMs); i < ms(at * 1e3 + toMs); ++i) {
        ++all;
        on += std::fabs(periods[i] - period) <= 0.01 * period ? 1 : 0;
    }
    return all > 0 ? static_cast<double>(on) / all : 0.0;
}

// The first sample from `from` on whose period lies within 2 % of `period`; periods.size()
// where none does.
std::size_t firstOn(const std::vector<float>& periods, std::size_t from, double period) {
    for (std::size_t i = from; i < periods.size(); ++i) {
        if (std::fabs(periods[i] - period) <= 0.02 * period) {
            return i;
        }
    }
    return periods.size();
}

// A note plucked on the harmonic of a string left ringing (an octave and a fifth above it):
// every period of the note is a fraction of the string's, so the signal repeats after the
// string's period whether the note sounds or not, and below 1.2 kHz the string outweighs it.
// The detector follows the note while the input bears it out. Before, it fell back to the string
// within 120 ms (each note was followed in 28 % of its next 250 ms), which names E for the B3
// and C for the G4: a wrong harmony.
TEST(Onsets, ANoteOnTheHarmonicOfAStringLeftRinging) {
    const struct {
        const char* name;
        TwoNotes notes;
    } cases[] = {
        {"B3 over E2", {82.41, 246.94, 0.7, true, 6.0, 3.0}},
        {"G4 over C3", {130.81, 392.0, 0.7, true, 6.0, 3.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double at = 0.6;
        const Detected d = detect(twoNotes(c.notes, at, 1.0), false);
        EXPECT_GE(shareOn(d.periods, at, 50.0, 300.0, c.notes.secondHz), 0.9);
    }
}

// A pluck taken twice: its first samples break the standing period and its level rises a moment
// later, two onsets 1.3 ms apart (forced here through the level test, so that both come where
// the sampled steel string put them). The second is the same attack: the comb on the string
// left ringing stays, and the new note is found on the signal without that string. Before, the
// second onset dropped the comb, and D4 over a ringing A2 (as loud, at its attack) was first
// published at 42 ms as five of its periods, the common period of the two.
TEST(Onsets, ThePluckTakenTwiceKeepsTheStringLeftRingingOut) {
    const TwoNotes notes{110.0, 293.66, 0.4, true, 6.0, 3.0};
    const double at = 0.6;
    const std::vector<double> x = twoNotes(notes, at, 1.0);
    Tune tune(0.025, 0.003162, static_cast<int>(kRate));
    std::vector<float> periods(x.size());
    std::vector<std::size_t> onsets;
    std::size_t pos = 0;
    const auto run = [&](std::size_t to) {
        while (pos < to) {
            const int32_t n = static_cast<int32_t>(std::min<std::size_t>(16, to - pos));
            tune.detectBlock(x.data() + pos, periods.data() + pos, n);
            for (int32_t k = 0; k < tune.onsetCount; ++k) {
                onsets.push_back(pos + static_cast<std::size_t>(tune.onsetAt[k]));
            }
            pos += static_cast<std::size_t>(n);
        }
    };
    // The level test passes at the next sample.
    const auto levelRises = [&] {
        tune.onsetDetector.riseLevel = 0.0;
        tune.onsetDetector.quiet = 0;
    };
    const std::size_t start = ms(at * 1e3);
    run(start);
    ASSERT_GT(tune.period, 0.0f) << "no period stood before the pluck";
    const int32_t string = static_cast<int32_t>(static_cast<double>(tune.period) + 0.5);
    levelRises();
    run(start + 64);
    levelRises();
    run(start + 80);
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_EQ(tune.combLag, string);
    run(x.size());
    std::size_t first = start;
    while (first < x.size() && periods[first] == 0.0f) {
        ++first;
    }
    ASSERT_LT(first, x.size());
    EXPECT_NEAR(periods[first], kRate / notes.secondHz, 0.01 * kRate / notes.secondHz);
    EXPECT_LE(first, start + ms(15.0));
    EXPECT_GE(shareOn(periods, at, 50.0, 300.0, notes.secondHz), 0.9);
}

// A note an octave below the one before, on a string whose fundamental is weak and whose third
// partial is its strongest (as on sampled nylon and clean electric guitars): the comb on the note
// before, one of its periods, takes out every even partial of the new note, and what is left
// repeats nearly as well after a third of the note's period, a fifth above its octave (D4 for a
// G2), which names another note. The detector settles on the note's own period once the signal
// the comb leaves repeats markedly better after it, and the crossings timing the third partial
// keep it. Before, it published the third for the whole note (0 % on the note's period). A fifth
// above a string left ringing, the other note whose periods fit whole into the octave below the
// string, stays the fifth: there the comb leaves the new note alone.
TEST(Onsets, ANoteAnOctaveBelowWithAWeakFundamental) {
    const double at = 0.5;
    // Partials 1 to 8 of the new note, as sampled guitars give them: the third the strongest, or
    // the even ones, which the note before repeats after its own period.
    using Partials = std::array<double, 8>;
    const Partials thirdStrongest = {0.08, 0.5, 1.0, 0.35, 0.25, 0.2, 0.12, 0.08};
    const Partials evenStrongest = {0.1, 1.0, 0.12, 0.6, 0.06, 0.3, 0.05, 0.2};
    const auto note = [&](double hz, const Partials& partials, std::vector<double>& x,
                          std::size_t from) {
        const double decay = std::log(1000.0) / 3.0; // 60 dB in 3 s
        for (std::size_t i = from; i < x.size(); ++i) {
            const double t = static_cast<double>(i - from) / kRate;
            const double attack = std::min(1.0, t / 0.002);
            double s = 0.0;
            for (std::size_t k = 0; k < partials.size(); ++k) {
                const double w = 2.0 * M_PI * hz * static_cast<double>(k + 1);
                s += partials[k] * std::sin(w * t + 0.7 * static_cast<double>(k));
            }
            x[i] += 0.25 * attack * std::exp(-decay * t) * s;
        }
    };
    const struct {
        const char* name;
        double firstHz;
        bool ringing;
        double secondHz;
        const Partials& partials;
    } cases[] = {
        {"G2 after G3", 196.0, false, 98.0, thirdStrongest},
        {"E2 after E3", 164.81, false, 82.41, thirdStrongest},
        {"C3 after C4", 261.63, false, 130.81, thirdStrongest},
        {"G#2 after G#3, even partials strongest", 207.65, false, 103.83, evenStrongest},
        {"D4 over a G3 left ringing", 196.0, true, 293.66, thirdStrongest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The note before as twoNotes plays it, its own second string silent: the new note is
        // added on top.
        std::vector<double> x = twoNotes({c.firstHz, c.secondHz, 0.0, c.ringing}, at, 1.0);
        note(c.secondHz, c.partials, x, ms(at * 1e3));
        const Detected d = detect(x, false);
        EXPECT_GE(shareOn(d.periods, at, 150.0, 450.0, c.secondHz), 0.9);
    }
}

// Hours without a new note (a held drone, or silence with the host running) leave the refractory
// countdown where it was once passed: a rise of the level after them is still an onset. The
// countdown is set as 2^31 samples of counting on would have left it; a note stands at 0.01.
TEST(Onsets, StillTakenAfterHoursWithoutOne) {
    OnsetDetector onsets(kRate);
    onsets.quiet = INT32_MIN + 3;
    onsets.smooth = 0.01;
    onsets.riseLevel = OnsetDetector::kRise * onsets.smooth;
    for (int32_t i = 0; i < 480; ++i) {
        ASSERT_FALSE(onsets.step(0.01, true)) << "sample " << i;
    }
    EXPECT_TRUE(onsets.step(0.05, true));
}

// The period-break test at the longest lag it follows, at rates whose window is not a whole
// number of its term strides (44.1 kHz: 882 samples, terms every 4): its oldest term must still
// lie in the ring. A signal that repeats exactly after the lag for two seconds, then noise that
// does not: the break comes within a window of the change, and never before it.
TEST(Onsets, PeriodBreakAtTheLongestLag) {
    for (const int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        PeriodCheck check(rate);
        OnsetDetector onsets(rate);
        ASSERT_TRUE(check.ready());
        const int32_t lag = check.longestLag;
        onsets.follow(static_cast<float>(lag), check.shortWindow, check.longWindow,
                      check.longestLag, check.stride);
        ASSERT_EQ(onsets.lag, lag);
        std::vector<double> cycle(static_cast<std::size_t>(lag));
        uint32_t seed = 12345;
        const auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        };
        for (double& v : cycle) {
            v = noise();
        }
        const int32_t change = 2 * rate;
        int32_t breakAt = -1;
        for (int32_t n = 0; n < change + 2 * check.longWindow && breakAt < 0; ++n) {
            const double s = n < change ? cycle[static_cast<std::size_t>(n % lag)] : noise();
            check.write(s);
            if (onsets.periodBreaks(check.ring, check.mask, check.writePos, s)) {
                breakAt = n;
            }
        }
        EXPECT_GE(breakAt, change);
        EXPECT_LE(breakAt, change + check.longWindow);
    }
}

// A resonance that rings in a low string's attack and dies within a few of its own periods (a
// decaying burst over the pluck): the first period the detector finds is the burst's, which the
// string does not bear out. It gives way within a few periods, and from then on the string's own
// period stands, where the check for a longer period alone would wait for the crossings.
TEST(Onsets, AFirstPeriodTheStringDoesNotBearOutGivesWay) {
    const struct {
        double burstHz;
        double stringHz;
    } cases[] = {{300.0, 110.0}, {900.0, 82.41}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.burstHz) + " Hz over " + std::to_string(c.stringHz));
        trelm_test::PluckedString before;
        trelm_test::PluckedString string;
        before.pluck(146.83, kRate, 3.0, 0.5, 7);
        const std::size_t at = ms(500);
        std::vector<double> x(ms(800));
        for (std::size_t i = 0; i < x.size(); ++i) {
            double burst = 0.0;
            if (i == at) {
                before.mute(0.008, kRate);
                string.pluck(c.stringHz, kRate, 3.0, 0.5, 11);
            }
            if (i >= at) {
                const double t = static_cast<double>(i - at) / kRate;
                burst = 0.8 * std::exp(-t / 0.006) * std::sin(2.0 * M_PI * c.burstHz * t);
            }
            x[i] = before.next() + (i >= at ? string.next() : 0.0) + burst;
        }
        const Detected d = detect(x, false);
        const double period = kRate / c.stringHz;
        const auto isString = [&](float p) { return std::fabs(p - period) <= 0.03 * period; };
        bool other = false;
        for (std::size_t i = at; i < at + ms(30); ++i) {
            other = other || (d.periods[i] != 0.0f && !isString(d.periods[i]));
        }
        EXPECT_TRUE(other) << "the burst's period was never published: the case tests nothing";
        for (std::size_t i = at + ms(45); i < at + ms(250); ++i) {
            ASSERT_TRUE(isString(d.periods[i])) << "at " << (i - at) * 1000.0 / kRate
                                                << " ms: " << d.periods[i] << ", not " << period;
        }
    }
}

// A steady note with vibrato, and one that decays, hold no onset after their first.
TEST(Onsets, NoneWithinANote) {
    const std::vector<std::vector<double>> notes = {
        harness::harmonicTone(196.0, kRate, 1.5, 0.3, 0.01),
        trelm_test::pluckedString(82.41, kRate, 2.0, 1.5),
        trelm_test::pluckedString(41.2, kRate, 2.0, 3.0),
    };
    for (const std::vector<double>& x : notes) {
        const Detected d = detect(x, false);
        ASSERT_FALSE(d.onsets.empty());
        EXPECT_EQ(d.onsets.size(), 1u) << "second onset at sample " << d.onsets.back();
    }
}

// After an onset the detector publishes 0 until it knows the new note, then the new note's
// period, about two periods into it and well before the design as written moves on; a low bass
// note needs about two of its periods. It stays on the new note, also where the old one rings
// on under it.
TEST(Onsets, FirstPeriodOfTheNewNoteComesAfterTwoOfItsPeriods) {
    struct Case {
        TwoNotes notes;
        double latestMs;
    } cases[] = {
        {{164.81, 220.0, 0.5, false}, 14.0},
        {{220.0, 329.63, 0.5, false}, 10.0},
        {{329.63, 130.81, 0.5, false}, 20.0},
        {{55.0, 41.2, 0.5, false}, 60.0},
        // An octave, and an octave and a fifth, above the note before: whole periods of the new
        // note fit in the old one's.
        {{146.83, 293.66, 0.5, false}, 12.0},
        {{110.0, 330.0, 0.5, false}, 12.0},
        // A newer, louder note over a decaying one: the old string rings on under it.
        {{110.0, 164.81, 0.5, true}, 14.0},
        {{196.0, 261.63, 0.5, true}, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.notes.firstHz) + " then " + std::to_string(c.notes.secondHz) +
                     (c.notes.ringing ? ", ringing" : ""));
        const double at = 0.6;
        const std::vector<double> x = twoNotes(c.notes, at, 1.0);
        const double truePeriod = kRate / c.notes.secondHz;
        const auto firstRight = [&](const Detected& d) {
            return firstOn(d.periods, ms(at * 1e3), truePeriod) - ms(at * 1e3);
        };
        const Detected now = detect(x, false);
        const Detected written = detect(x, true);
        const std::size_t sooner = firstRight(now);
        EXPECT_LE(sooner, ms(c.latestMs));
        EXPECT_LT(sooner, firstRight(written));
        // Between the onset and that sample nothing else is published.
        for (std::size_t i = now.onsets.back(); i < ms(at * 1e3) + sooner; ++i) {
            ASSERT_EQ(now.periods[i], 0.0f) << "sample " << i;
        }
        // And the period stays the new note's.
        for (std::size_t i = ms(at * 1e3) + sooner; i < x.size(); ++i) {
            ASSERT_NEAR(now.periods[i], truePeriod, 0.02 * truePeriod) << "sample " << i;
        }
    }
}

// A loud string stopped, and the next one's tone coming up in two steps 5 ms later: at 0.45 of
// its level for its first 10 to 12 ms, then at its full level, a quarter of the stopped
// string's (as a sampled bass's often does). The stopped string gives an onset at once and the
// search for the new note's period starts; the rise gives a second onset. The search goes on
// from the first, so that the period follows about three periods after the tone's start rather
// than that long after the rise.
TEST(Onsets, ATonesRiseAfterItsStartDoesNotStartTheSearchOver) {
    struct Case {
        double firstHz;
        double secondHz;
        double softMs;
        double latestMs; // first right period, after the tone's start (before: 25 to 41 ms)
    } cases[] = {
        {146.83, 110.0, 10.0, 27.0},
        {220.0, 146.83, 10.0, 23.0},
        {110.0, 82.41, 12.0, 36.0},
        {196.0, 130.81, 10.0, 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstHz) + " then " + std::to_string(c.secondHz));
        trelm_test::PluckedString first;
        trelm_test::PluckedString second;
        first.pluck(c.firstHz, kRate, 3.0, 0.8, 7);
        const std::size_t stop = ms(600.0);
        const std::size_t tone = stop + ms(5.0);
        std::vector<double> x(ms(1200.0));
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (i == stop) {
                first.mute(0.008, kRate);
            }
            if (i == tone) {
                second.pluck(c.secondHz, kRate, 3.0, 0.2, 11);
            }
            const double gain = i < tone ? 0.0 : (i < tone + ms(c.softMs) ? 0.45 : 1.0);
            x[i] = first.next() + (i >= tone ? gain * second.next() : 0.0);
        }
        const Detected d = detect(x, false);
        std::size_t onsets = 0;
        for (std::size_t at : d.onsets) {
            onsets += at >= stop && at < tone + ms(c.softMs) + ms(5.0) ? 1 : 0;
        }
        EXPECT_EQ(onsets, 2u);
        const double truePeriod = kRate / c.secondHz;
        const std::size_t right = firstOn(d.periods, tone, truePeriod);
        EXPECT_LE(right - tone, ms(c.latestMs));
        for (std::size_t i = right; i < x.size(); ++i) {
            ASSERT_NEAR(d.periods[i], truePeriod, 0.02 * truePeriod) << "sample " << i;
        }
    }
}

// A high note whose attack thumps well below it (a body resonance, not a partial of the note,
// decaying over some 15 ms): the detection signal's low-pass leaves the thump as strong as the
// note, so that it repeats after no lag for a while; the input itself shows the note's period
// within some 20 ms of the onset.
TEST(Onsets, FirstPeriodThroughTheThumpOfAnAttack) {
    const double hz[] = {554.37, 440.0, 659.26};
    for (double f : hz) {
        SCOPED_TRACE(std::to_string(f) + " Hz");
        const double at = 0.3;
        std::vector<double> x(ms(600.0));
        for (std::size_t i = ms(at * 1e3); i < x.size(); ++i) {
            const double t = static_cast<double>(i - ms(at * 1e3)) / kRate;
            const double w = 2.0 * M_PI * f * t;
            const double note = std::exp(-t / 0.8) * (0.1 * std::sin(w) + 0.3 * std::sin(2 * w));
            const double thump = 0.12 * std::exp(-t / 0.015) * std::sin(2.0 * M_PI * 237.0 * t);
            x[i] = note + thump;
        }
        const Detected d = detect(x, false);
        const double truePeriod = kRate / f;
        EXPECT_LE(firstOn(d.periods, ms(at * 1e3), truePeriod), ms(at * 1e3 + 22.0));
    }
}

// The gate's gain: 3 ms down from an onset, held at 0, 6 ms up once opened.
TEST(VoiceGate, FadesOutAndBackIn) {
    VoiceGate gate(kRate);
    const int32_t fade = static_cast<int32_t>(VoiceGate::kFadeSec * kRate);
    const int32_t rise = static_cast<int32_t>(VoiceGate::kRiseSec * kRate);
    EXPECT_FALSE(gate.busy());
    gate.onset();
    EXPECT_TRUE(gate.busy());
    // The gain of each sample, then the step: after `fade` samples it stands at 0.
    EXPECT_EQ(gate.next(), 1.0);
    for (int32_t i = 1; i < fade; ++i) {
        const double g = gate.next();
        EXPECT_GT(g, 0.0);
        EXPECT_LT(g, 1.0);
    }
    EXPECT_EQ(gate.gain, 0.0);
    EXPECT_FALSE(gate.readyToRestart(0.0)); // no period yet
    gate.confirm();
    EXPECT_FALSE(gate.readyToRestart(2.0 * fade)); // too little of the note in the line
    EXPECT_TRUE(gate.readyToRestart(fade));
    gate.open();
    EXPECT_EQ(gate.next(), 0.0);
    for (int32_t i = 1; i < rise; ++i) {
        const double g = gate.next();
        EXPECT_GT(g, 0.0);
        EXPECT_LT(g, 1.0);
    }
    EXPECT_EQ(gate.gain, 1.0);
    EXPECT_FALSE(gate.busy());

    // The note's period taken again 10 ms into the note: the gain falls as at an onset, and the
    // taps may restart once it is 0, on the note that the line has held since the onset.
    const int32_t lag = static_cast<int32_t>(0.01 * kRate);
    for (int32_t i = 0; i < lag; ++i) {
        gate.next();
    }
    gate.periodAgain();
    for (int32_t i = 0; i < fade; ++i) {
        gate.next();
    }
    EXPECT_EQ(gate.gain, 0.0);
    EXPECT_FALSE(gate.readyToRestart(0.0)); // the period is not confirmed yet
    gate.confirm();
    EXPECT_TRUE(gate.readyToRestart(lag + fade));
}

// Through the effect: a third up in C, C3 then G3 on one string (both a major third up). From
// the second pluck on, the voice carries none of the wrong notes (the first note's harmony E3,
// the first note itself, the new note unshifted) louder than 20 dB below the new note's harmony
// (B3), as it sounds in that frame or once settled, whichever is louder. Measured in 50 ms
// frames of the voice (output minus input), every 10 ms over the first 150 ms from 5 ms after
// the pluck (the onset is recognised within a few samples of it and the voice faded out 3 ms
// later). The design as written carries them at the start.
TEST(Onsets, NoWrongNoteVoiceDuringAnAttack) {
    const double at = 0.6;
    const std::vector<double> x = twoNotes({130.81, 196.0, 0.5, false}, at, 1.2);
    const double wrong[] = {164.81, 130.81, 196.0};
    const double newHarmony = 246.94;
    const std::size_t frame = ms(50.0);
    // The loudest wrong note of any frame against the harmony heard then; and where the voice
    // settles.
    struct Voice {
        double worstWrong = 0.0;
        double settledHz = 0.0;
    };
    const auto voiceOf = [&](bool referenceDesign) {
        const std::vector<double> v = thirdUpInC(x, referenceDesign);
        Voice r;
        r.settledHz =
            trelm_test::peakFrequency(v, ms(at * 1e3 + 200.0), ms(100.0), kRate, 100.0, 400.0);
        const double settled =
            trelm_test::dftMagnitude(v, ms(at * 1e3 + 300.0), frame, newHarmony, kRate);
        for (std::size_t s = ms(at * 1e3 + 5.0); s < ms(at * 1e3 + 150.0); s += ms(10.0)) {
            const double heard =
                std::fmax(settled, trelm_test::dftMagnitude(v, s, frame, newHarmony, kRate));
            for (double hz : wrong) {
                r.worstWrong = std::fmax(r.worstWrong,
                                         trelm_test::dftMagnitude(v, s, frame, hz, kRate) / heard);
            }
        }
        return r;
    };
    const Voice now = voiceOf(false);
    EXPECT_NEAR(now.settledHz, newHarmony, 2.0);
    EXPECT_LT(now.worstWrong, 0.1);
    // The design as written lands there too, after a wrong note.
    const Voice written = voiceOf(true);
    EXPECT_NEAR(written.settledHz, newHarmony, 2.0);
    EXPECT_GT(written.worstWrong, 0.1);
}

// After a note change the voice a third above the new note holds its pitch through the first
// splices: the taps restart whole periods apart, so that the first crossfade joins copies of
// the wave in phase instead of gliding the voice by a fraction of a semitone for a whole
// modulator cycle. Measured on the voice (output minus input) in 40 ms frames every 10 ms from
// 40 to 200 ms after the new pluck.
TEST(Onsets, VoiceHoldsItsPitchThroughTheFirstSplices) {
    const struct {
        TwoNotes notes;
        double harmonyHz; // a third up in C
    } cases[] = {
        {{130.81, 110.0, 0.5, false}, 130.81}, // A2 -> C3
        {{110.0, 146.83, 0.5, false}, 174.61}, // D3 -> F3
        {{196.0, 164.81, 0.5, false}, 196.0},  // E3 -> G3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.notes.secondHz) + " Hz");
        const double at = 0.6;
        const std::vector<double> v = thirdUpInC(twoNotes(c.notes, at, 1.0), false);
        for (double t = 40.0; t <= 200.0; t += 10.0) {
            const double hz = trelm_test::peakFrequency(v, ms(at * 1e3 + t), ms(40.0), kRate,
                                                        0.8 * c.harmonyHz, 1.25 * c.harmonyHz);
            EXPECT_NEAR(1200.0 * std::log2(hz / c.harmonyHz), 0.0, 20.0) << "at " << t << " ms";
        }
    }
}

} // namespace

// The check's difference is the same, bit for bit, wherever the ring's write position stands:
// the same signal written so that the summed runs of samples wrap around the ring's end or lie
// inside it.
TEST(PeriodCheck, DifferenceDoesNotDependOnWhereTheRingWraps) {
    struct Sum {
        double lag;
        int32_t window;
        int32_t terms;
    };
    const Sum sums[] = {
        {100.0, 480, 128}, {37.0, 120, 16}, {2000.4, 960, 16}, {1.0, 8, 16}, {299.6, 300, 7}};
    const auto signal = [](int32_t n) {
        return std::sin(0.011 * n) + 0.3 * std::sin(0.37 * n) + 0.01 * ((n * 7919) % 13);
    };
    PeriodCheck first(48000);
    ASSERT_TRUE(first.ready());
    const int32_t length = first.mask + 1;
    std::vector<double> expected;
    for (const int32_t at : {0, 1, 5, 300, length / 2, length - 961, length - 1}) {
        PeriodCheck check(48000);
        // Written so that the newest `length` samples are signal(0 .. length - 1) and the
        // write position is `at`.
        for (int32_t n = -at; n < length; ++n) {
            check.write(signal(n));
        }
        ASSERT_EQ(check.writePos, at);
        for (std::size_t k = 0; k < std::size(sums); ++k) {
            const double d = check.difference(sums[k].lag, sums[k].window, nullptr, sums[k].terms);
            if (at == 0) {
                expected.push_back(d);
            } else {
                EXPECT_EQ(d, expected[k]) << "write position " << at << ", lag " << sums[k].lag;
            }
        }
    }
}
