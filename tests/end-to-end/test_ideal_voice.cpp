// The harmony benchmark's ideal voice, the yardstick for the effect's attacks: heard from two
// periods of each played note after its sound start, faded in and out as the effect's voice gate
// fades, silent between the next note's sound start and its two periods; and the sound start it
// is measured from.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bench/harmony/Measure.h"

namespace {

constexpr int kRate = 48000;

// E2 then A2, half a second each, one stopping the other.
harmony::Phrase twoNotes() {
    return harmony::makePhrase("ideal", "ideal", 25, false, {40, 45}, 500, 0);
}

TEST(IdealVoice, HeardFromTwoPeriodsAfterEachSoundStart) {
    const harmony::Phrase p = twoNotes();
    const std::vector<double> ones(static_cast<size_t>(kRate), 1.0);
    const double start = 0.008;
    const std::vector<double> v = harmony::idealVoice(ones, p, kRate, 2.0, start);
    ASSERT_EQ(v.size(), ones.size());
    const double onA = p.notes[0].onMs * 1e-3;
    const double onB = p.notes[1].onMs * 1e-3;
    const double knownA = onA + start + 2.0 / harmony::midiHz(40); // 24.3 ms after the start
    const double knownB = onB + start + 2.0 / harmony::midiHz(45); // 18.2 ms after it
    const struct {
        double sec;
        double gain;
    } cases[] = {
        {onA + start, 0.0},                             // the first note sounds, not yet known
        {knownA - 0.001, 0.0},                          //
        {knownA + 0.5 * VoiceGate::kRiseSec, 0.5},      // fading in
        {knownA + VoiceGate::kRiseSec + 0.001, 1.0},    // heard
        {onB + start - 0.001, 1.0},                     // up to the next note's sound start
        {onB + start + 0.5 * VoiceGate::kFadeSec, 0.5}, // fading out
        {onB + start + VoiceGate::kFadeSec + 0.001, 0.0},
        {knownB - 0.001, 0.0},
        {knownB + VoiceGate::kRiseSec + 0.001, 1.0},
    };
    for (const auto& c : cases) {
        const size_t i = static_cast<size_t>(std::lround(c.sec * kRate));
        EXPECT_NEAR(v[i], c.gain, 0.01) << "at " << c.sec * 1e3 << " ms";
    }
}

TEST(IdealVoice, FromTheStartIsTheRenderItself) {
    const harmony::Phrase p = twoNotes();
    std::vector<double> x(static_cast<size_t>(kRate));
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = std::sin(0.01 * static_cast<double>(i));
    }
    EXPECT_EQ(harmony::idealVoice(x, p, kRate, 0.0, 0.008), x);
}

TEST(IdealVoice, SoundStartIsWhereTheFirstNoteRises) {
    const harmony::Phrase p = twoNotes();
    std::vector<double> x(static_cast<size_t>(kRate), 0.0);
    const size_t on = static_cast<size_t>(p.notes[0].onMs * kRate / 1000);
    const size_t rises = on + static_cast<size_t>(0.005 * kRate);
    for (size_t i = rises; i < x.size(); ++i) {
        x[i] = 0.5 * std::sin(2.0 * M_PI * 82.41 * static_cast<double>(i - rises) / kRate + 0.3);
    }
    EXPECT_NEAR(harmony::soundStartSec(x, p, kRate), 0.005, 2.0 / kRate);
    EXPECT_EQ(harmony::soundStartSec(std::vector<double>(x.size(), 0.0), p, kRate), 0.0);
}

} // namespace
