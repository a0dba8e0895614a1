// Arpeggios left to ring on a sampled steel-string guitar (General MIDI 26, rendered by
// fluidsynth at 44.1 kHz), harmonized a third up in C through the exported factory and the 64-bit
// process call. A note on the harmonic of a string still ringing (G4 over C3, D3 over G2) repeats
// with it after the string's period or two of it, and the crossings time that common period: the
// note named must be the newest one's all the same.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bench/harmony/Measure.h"
#include "bench/harmony/Synth.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSteelString = 26;
constexpr int kBlock = 64;

TEST(RingingArpeggio, ANoteOnARingingStringsHarmonicIsNamedItself) {
    struct Case {
        const char* name;
        std::vector<int> notes;
        std::size_t newest; // the note on a ringing string's harmonic
    } cases[] = {
        // C major up and down: the G4 coming down sounds over C3, C4 and C5.
        {"ringing-arpeggio-c", {48, 52, 55, 60, 64, 67, 72, 67, 64, 60}, 7},
        // G major: D3 over G2 and B2, whose common period with it is G1's.
        {"ringing-arpeggio-g", {43, 47, 50, 55, 59}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const harmony::Phrase phrase = harmony::makePhrase(c.name, "steel-string guitar",
                                                           kSteelString, false, c.notes, 700, 0);
        harmony::Rendered render;
        ASSERT_EQ(harmony::renderPhrase("harmony-renders", phrase.name, phrase.program,
                                        phrase.notes, kRate, render, false),
                  "");
        const harmony::Harmonized h = harmony::harmonize(
            render.samples, kRate, harmony::IntervalCase{6, 0}, false, false, kBlock);
        ASSERT_EQ(h.error, "");
        // From 150 ms after the note-on to the next note's, in blocks.
        const harmony::PhraseNote& note = phrase.notes[c.newest];
        const std::size_t from =
            static_cast<std::size_t>((note.onMs + 150) * kRate / 1000) / kBlock;
        const std::size_t to = static_cast<std::size_t>(note.offMs * kRate / 1000) / kBlock;
        ASSERT_LT(to, h.named.size());
        std::size_t named = 0;
        for (std::size_t b = from; b < to; ++b) {
            named += h.named[b] == note.midi % 12 + 1 ? 1 : 0;
        }
        EXPECT_GE(static_cast<double>(named), 0.9 * static_cast<double>(to - from))
            << named << " of " << (to - from) << " blocks";
    }
}

} // namespace
