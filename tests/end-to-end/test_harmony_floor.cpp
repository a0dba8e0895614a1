// A sampled bass (General MIDI picked bass, rendered by fluidsynth) harmonized a fifth up in G
// through the exported factory and the 64-bit process call: the added voice, tracked by the
// benchmark's own YIN, must lie within 50 cents of the expected note in at least 95 % of the
// steady-note frames. The low notes are where taps half a period apart cancel the voice, so the
// phrase keeps to the lowest octave and a half, where the design as written fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "bench/harmony/Measure.h"
#include "bench/harmony/Synth.h"

namespace {

constexpr int kRate = 48000;
constexpr int kPickedBass = 35;

struct Floor : ::testing::Test {
    static void SetUpTestSuite() {
        // E1, G1, A1, C2, D2, A2, one second each.
        phrase = harmony::makePhrase("floor-picked-bass", "picked bass", kPickedBass, true,
                                     {33, 28, 38, 31, 45, 36}, 1000, 200);
        error = harmony::renderPhrase("harmony-renders", phrase.name, phrase.program, phrase.notes,
                                      kRate, render);
    }
    static harmony::CaseResult measure(bool referenceDesign) {
        const harmony::IntervalCase fifthInG{8, 7};
        const harmony::Harmonized h =
            harmony::harmonize(render.samples, kRate, fifthInG, true, referenceDesign);
        return harmony::analyse(phrase, fifthInG, kRate, h, render.samples);
    }
    static std::string perNote(const harmony::CaseResult& r) {
        std::string s;
        for (const harmony::NoteResult& n : r.notes) {
            s += " midi " + std::to_string(n.midi) + ": " + std::to_string(n.framesRight) + "/" +
                 std::to_string(n.frames) + ";";
        }
        return s;
    }

    static harmony::Phrase phrase;
    static harmony::Rendered render;
    static std::string error;
};

harmony::Phrase Floor::phrase;
harmony::Rendered Floor::render;
std::string Floor::error;

TEST_F(Floor, SampledBassFifthUpKeepsTheVoiceOnPitch) {
    ASSERT_EQ(error, "");
    const harmony::CaseResult r = measure(false);
    ASSERT_EQ(r.error, "");
    ASSERT_GT(r.frames, 400);
    EXPECT_GE(r.framesPercent(), 95.0) << "frames right per note:" << perNote(r);
}

// The same measurement sees the fault of the design as written, so a pass above is not the
// tracker finding the expected pitch in anything.
TEST_F(Floor, DesignAsWrittenMissesIt) {
    ASSERT_EQ(error, "");
    const harmony::CaseResult r = measure(true);
    ASSERT_EQ(r.error, "");
    EXPECT_LT(r.framesPercent(), 80.0) << "frames right per note:" << perNote(r);
}

} // namespace

namespace {

// A sampled nylon guitar played one note after another, each stopping the last (E2, A3, E4, E3,
// A4), a third up in C at 44.1 kHz: over the first 150 ms of each note the voice is audible on a
// wrong note in few of the benchmark tracker's frames, where the design as written carries the
// previous note's harmony and the new note unshifted.
struct Attack : ::testing::Test {
    static void SetUpTestSuite() {
        phrase = harmony::makePhrase("floor-nylon-legato", "nylon guitar", 25, false,
                                     {40, 57, 64, 52, 69}, 700, 0);
        error = harmony::renderPhrase("harmony-renders", phrase.name, phrase.program, phrase.notes,
                                      44100, render);
    }
    static harmony::CaseResult measure(bool referenceDesign) {
        const harmony::IntervalCase thirdInC{6, 0};
        const harmony::Harmonized h =
            harmony::harmonize(render.samples, 44100, thirdInC, false, referenceDesign);
        return harmony::analyse(phrase, thirdInC, 44100, h, render.samples);
    }

    static harmony::Phrase phrase;
    static harmony::Rendered render;
    static std::string error;
};

harmony::Phrase Attack::phrase;
harmony::Rendered Attack::render;
std::string Attack::error;

TEST_F(Attack, NewNotesCarryNoWrongNote) {
    ASSERT_EQ(error, "");
    const harmony::CaseResult now = measure(false);
    const harmony::CaseResult written = measure(true);
    ASSERT_EQ(now.error, "");
    ASSERT_GT(now.attackFrames, 100);
    EXPECT_LE(now.attackWrongPercent(), 10.0);
    EXPECT_GE(written.attackWrongPercent(), 15.0);
    // And the voice still lands: most attack frames right, every steady one.
    EXPECT_GE(now.attackRightPercent(), 70.0);
    EXPECT_GE(now.framesPercent(), 98.0);
}

// A phrase of the sampled General MIDI instrument, rendered at 44.1 kHz, a third up in C through
// the current design, as the benchmark measures it.
harmony::CaseResult thirdUpInC(const harmony::Phrase& phrase) {
    harmony::Rendered render;
    const std::string error = harmony::renderPhrase("harmony-renders", phrase.name, phrase.program,
                                                    phrase.notes, 44100, render);
    if (!error.empty()) {
        harmony::CaseResult failed;
        failed.error = error;
        return failed;
    }
    const harmony::IntervalCase thirdInC{6, 0};
    const harmony::Harmonized h = harmony::harmonize(render.samples, 44100, thirdInC, false, false);
    return harmony::analyse(phrase, thirdInC, 44100, h, render.samples);
}

// A steel-string B2 between an F#3 and an F#2, each stopping the last, a third up in C at
// 44.1 kHz: late in the B2 the crossings time a period that is neither the note nor a harmonic
// of it while the note still repeats. The voice holds the note, without a gap.
TEST(HeldNote, StrayCrossingsLeaveNoGapInTheVoice) {
    const harmony::CaseResult r = thirdUpInC(harmony::makePhrase(
        "floor-steel-held", "steel-string guitar", 26, false, {54, 47, 42}, 700, 0));
    ASSERT_EQ(r.error, "");
    for (const harmony::NoteResult& n : r.notes) {
        EXPECT_EQ(n.gaps, 0) << "note " << n.midi;
    }
    EXPECT_GE(r.framesPercent(), 98.0);
}

// Low nylon notes whose attack rings the body (a resonance near 230 Hz, louder than the string
// for its first 20 ms or so), each stopping the last, a third up in C at 44.1 kHz: the voice
// may start on the resonance's period, but gives way to the string's within a few of its
// periods, so that each note settles within 60 ms and carries few wrong frames.
TEST(BodyResonance, LowNylonNotesSettleOnTheString) {
    const harmony::CaseResult r = thirdUpInC(harmony::makePhrase(
        "floor-nylon-low", "nylon guitar", 25, false, {45, 43, 41, 42}, 700, 0));
    ASSERT_EQ(r.error, "");
    for (std::size_t n = 1; n < r.notes.size(); ++n) {
        SCOPED_TRACE("note " + std::to_string(r.notes[n].midi));
        EXPECT_LE(r.notes[n].settleMs, 60.0);
        EXPECT_LE(r.notes[n].attackWrong, 3);
    }
}

// Octave leaps on sampled guitars (each note stopping the last), a third up in C at 44.1 kHz. A
// note an octave below the one before loses its even partials with the note before taken out of
// the signal; where its third partial outweighs its fundamental (the clean electric guitar) what
// is left repeats nearly as well after a third of its period, a fifth higher, which names another
// note; where its even partials outweigh the odd ones (the nylon guitar's G#2) the signal repeats
// nearly as well after the note before's period, half its own, on which the taps cancel its
// fundamental. Before, the clean electric guitar's voice sang the wrong harmony through much of
// the B2 and the C3 (85 % of steady frames right, the note named in 85 % of blocks, 11 % of
// attack frames on a wrong note), and the nylon guitar's an octave too high through the attacks
// of the G#2 and the A2 (14 % of attack frames on a wrong note).
TEST(OctaveLeaps, EachNoteSettlesOnItsOwnPeriod) {
    const struct {
        const char* name;
        int program;
        std::vector<int> notes;
    } cases[] = {
        {"floor-clean-octaves", 28, {60, 48, 60, 59, 47, 59}},
        {"floor-nylon-octaves", 25, {56, 44, 56, 57, 45, 57}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const harmony::CaseResult r =
            thirdUpInC(harmony::makePhrase(c.name, c.name, c.program, false, c.notes, 700, 0));
        ASSERT_EQ(r.error, "");
        EXPECT_GE(r.framesPercent(), 98.0);
        EXPECT_GE(r.namedPercent(), 95.0);
        EXPECT_LE(r.attackWrongPercent(), 8.0);
    }
}

// A low fingered bass note stopping a higher one (FluidR3's A1 after F3, A#1 after B2, at
// 44.1 kHz): the string before breaks off at once, which is an onset, while the new string's
// tone only rises above what rang before some 27 ms later, which is another. The search for the
// new note's period runs on from the first: the engine's period is the new note's within 66 ms
// of the note-on (before, the second onset started the search over, and it took 76 to 80 ms).
TEST(LateTone, ALowBassNoteFoundFromItsFirstOnset) {
    const harmony::Phrase phrase = harmony::makePhrase("floor-fingered-late", "fingered bass", 34,
                                                       true, {53, 33, 47, 34}, 1000, 0);
    harmony::Rendered render;
    ASSERT_EQ(harmony::renderPhrase("harmony-renders", phrase.name, phrase.program, phrase.notes,
                                    44100, render),
              "");
    const int block = 16;
    const harmony::Harmonized h =
        harmony::harmonize(render.samples, 44100, harmony::IntervalCase{6, 0}, true, false, block);
    ASSERT_EQ(h.error, "");
    for (const std::size_t n : {std::size_t{1}, std::size_t{3}}) {
        const harmony::PhraseNote& note = phrase.notes[n];
        SCOPED_TRACE("note " + std::to_string(note.midi));
        const double period = 44100.0 / harmony::midiHz(note.midi);
        const double onset = note.onMs * 1e-3 * 44100.0;
        std::size_t b = static_cast<std::size_t>(onset) / block;
        while (b < h.periods.size() && std::fabs(h.periods[b] - period) > 0.03 * period) {
            ++b;
        }
        EXPECT_LE((static_cast<double>(b * block) - onset) / 44.1, 66.0);
    }
}

} // namespace
