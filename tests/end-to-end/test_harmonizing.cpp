// End to end: a sustained note in, and the added voice (output minus dry, divided by Mix) sits at
// the interval the harmony table gives, measured by the test's own spectrum peak.
//
// The notes carry a slight vibrato, as a played string does, so the period estimate moves and
// the splice window settles as it would on an instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/EngineHarness.h"
#include "support/Spectrum.h"

namespace {
struct MusicalCase {
    const char* what;
    int playedMidi;
    int keyIndex;
    int scaleIndex;
    int semitones;
    float rate;
    double vibrato = 0.002;
};
} // namespace

TEST(Harmonizing, AddedVoiceSitsAtTheDiatonicInterval) {
    const MusicalCase cases[] = {
        {"A3 in C, 3th: C4", 57, 0, 6, 3, 48000.0f},
        {"A3 in C, -5th: D3", 57, 0, 1, -7, 48000.0f},
        {"E3 in C, m3th: G3", 52, 0, 5, 3, 48000.0f},
        {"C3 in C, 3th: E3", 48, 0, 6, 4, 44100.0f},
        {"G3 in G, 6th: E4", 55, 7, 9, 9, 44100.0f},
        {"bass E2 in E, 5th: B2", 40, 4, 8, 7, 48000.0f},
        {"bass G2 in C, -4th: D2", 43, 0, 2, -5, 44100.0f},
        {"bass A2 in C, 3th: C3", 45, 0, 6, 3, 48000.0f},
        // Windows that the rule as first designed leaves an odd number of half periods long, so
        // the taps cancel the voice's fundamental: a steady A3 (three periods), the lowest octave
        // of a bass (one period), and notes longer than the detector's longest period.
        {"steady A3 in C, 3th: C4", 57, 0, 6, 3, 48000.0f, 0.0},
        {"steady A3 in C, 3th: C4", 57, 0, 6, 3, 44100.0f, 0.0},
        {"bass E1 in G, 5th: B1", 28, 7, 8, 7, 48000.0f},
        {"bass G1 in G, 5th: D2", 31, 7, 8, 7, 44100.0f},
        {"bass D#2 in E, 3th: F#2", 39, 4, 6, 3, 48000.0f},
        {"five-string B0 in G, 5th: F#1", 23, 7, 8, 7, 48000.0f},
        {"five-string C#1 in D, 6th: A1", 25, 2, 9, 8, 44100.0f},
    };
    for (const MusicalCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = harness::makeEffect(c.rate);
        const float mix = 0.7f;
        t->setParameter(kScale, (c.scaleIndex + 0.5f) / 10.0f);
        t->setParameter(kKey, (c.keyIndex + 0.5f) / 12.0f);
        t->setParameter(kMix, mix);
        const double played = harness::noteHz(c.playedMidi);
        const std::vector<double> in = harness::harmonicTone(played, c.rate, 2.0, 0.3, c.vibrato);
        const std::vector<double> out = harness::process(*t, in, 512);
        EXPECT_EQ(t->semitones, c.semitones);

        std::vector<double> voice(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            voice[i] = (out[i] - in[i]) / mix;
        }
        const std::size_t count = 16384; // the last third of a second
        const double expected = played * std::pow(2.0, c.semitones / 12.0);
        const double measured =
            trelm_test::peakFrequency(voice, voice.size() - count, count, c.rate, 20.0, 1000.0);
        EXPECT_NEAR(measured, expected, expected * 0.01)
            << "played " << played << " Hz, expected the voice at " << expected << " Hz";
    }
}

// The first note after set-up, a low one: the splice taps start half the default window apart,
// and the first window is far longer. As first designed one tap then stands at its least delay,
// unshifted, through much of the note; wrapping it back by whole periods keeps the voice at the
// interval from the first pitch on.
TEST(Harmonizing, FirstLowNoteAfterSetUpIsShiftedAtOnce) {
    const double rate = 48000.0;
    const double played = harness::noteHz(23);                  // B0
    const double expected = played * std::pow(2.0, 3.0 / 12.0); // "3th" in C: D1
    const std::vector<double> in = harness::harmonicTone(played, rate, 1.0, 0.3, 0.002);
    for (bool reference : {false, true}) {
        auto t = harness::makeEffect(static_cast<float>(rate));
        t->referenceDesign = reference;
        t->setParameter(kScale, 0.65f);
        t->setParameter(kMix, 1.0f);
        const std::vector<double> out = harness::process(*t, in, 256);
        std::vector<double> voice(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            voice[i] = out[i] - in[i];
        }
        // 150 to 450 ms: after the first pitch, within the first splice cycle.
        const std::size_t begin = static_cast<std::size_t>(0.15 * rate);
        const std::size_t count = static_cast<std::size_t>(0.3 * rate);
        const double atInterval = trelm_test::dftMagnitude(voice, begin, count, expected, rate);
        const double unshifted = trelm_test::dftMagnitude(voice, begin, count, played, rate);
        std::fprintf(stderr, "%s: at the interval %.3g, unshifted %.3g\n",
                     reference ? "as first designed" : "now", atInterval, unshifted);
        if (reference) {
            EXPECT_LT(atInterval, 2.0 * unshifted) << "as first designed the tap stands";
        } else {
            EXPECT_GT(atInterval, 4.0 * unshifted);
        }
    }
}
