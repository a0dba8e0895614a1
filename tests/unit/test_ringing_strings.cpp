// Strings left ringing under the newest note: where the crossings time an older string, or the
// common period of an older string and the newest note, the newest note's period is published
// while the signal bears it out; a publication that the strings still ringing do not explain, or
// that the signal no longer bears out as the note's, passes unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/IIRFilter.h"
#include "dsp/PeriodCheck.h"
#include "support/PluckedString.h"

namespace {

constexpr int kRate = 48000;

double periodOf(double hz) {
    return kRate / hz;
}

std::vector<float> periodsOf(const std::vector<double>& hz) {
    std::vector<float> periods;
    for (double h : hz) {
        periods.push_back(static_cast<float>(periodOf(h)));
    }
    return periods;
}

// The period check fed the detection signal of what it is given: the strings low-passed twice
// at 1200 Hz.
struct CheckedSignal {
    IIRDesign lowPass{kLowPassQ, 1200.0, 0.0, 0.0, 0.7, 0.0, kRate};
    IIRFilter low1{lowPass};
    IIRFilter low2{lowPass};
    PeriodCheck check{kRate};
    // The input itself, at the same positions as the check's ring.
    PeriodCheck input{kRate};
    void write(double x) {
        check.write(low2.process(low1.process(x)));
        input.write(x);
    }

    // One string of the signal: plucked at `atSec` (none where hz is 0), and muted over 8 ms
    // from `muteSec` on (none where negative).
    struct Pluck {
        double hz;
        double atSec;
        double t60;
        double level;
        uint32_t seed;
        double muteSec = -1.0;
    };
    // Writes the strings' sum, in the order given, up to `endSec`.
    void play(const std::vector<Pluck>& plucks, double endSec) {
        std::vector<trelm_test::PluckedString> strings(plucks.size());
        const auto sample = [](double sec) { return static_cast<int32_t>(sec * kRate); };
        for (int32_t i = 0; i < sample(endSec); ++i) {
            double x = 0.0;
            for (std::size_t k = 0; k < plucks.size(); ++k) {
                const Pluck& p = plucks[k];
                if (i == sample(p.atSec) && p.hz > 0.0) {
                    strings[k].pluck(p.hz, kRate, p.t60, p.level, p.seed);
                }
                if (i == sample(p.muteSec)) {
                    strings[k].mute(0.008, kRate);
                }
                x += strings[k].next();
            }
            write(x);
        }
    }
};

struct Ringing {
    const char* name;
    double olderHz;               // plucked first, left to ring; 0: none
    double newestHz;              // plucked 0.4 s later, louder; 0: none
    double publishedHz;           // the publication, as a frequency
    double notePeriodHz;          // the period the newest note has had since its onset
    std::vector<double> beforeHz; // the notes before it, newest first
    double expectedHz;            // what is published
    double newestLevel;           // the newest pluck's peak, the older's being 0.5
};

TEST(RingingStrings, NewestNoteOverTheStringsStillRinging) {
    const Ringing cases[] = {
        // G4 is the third harmonic of C3, two notes back: their common period is C3's.
        {"common period with a string two notes back",
         130.81,
         392.44,
         130.81,
         392.44,
         {277.18, 130.81},
         392.44,
         1.0},
        // A fifth over the note before: the common period is two of the older string's.
        {"common period of a fifth", 130.81, 196.22, 65.41, 196.22, {130.81}, 196.22, 1.0},
        // The crossings follow the older, lower string, unrelated to the newest note.
        {"the older string itself", 146.83, 207.65, 146.83, 207.65, {146.83}, 207.65, 1.0},
        // No older string: a run of three of the note's own periods.
        {"a run of the note's own periods", 0.0, 261.63, 261.63 / 3.0, 261.63, {}, 261.63, 1.0},
        // The newest note is gone from the signal: the older string it was is published.
        {"the newest note no longer sounds", 146.83, 0.0, 146.83, 207.65, {146.83}, 146.83, 1.0},
        // The publication is no string still ringing, nor a run of the note's periods.
        {"unrelated to every string", 146.83, 207.65, 164.81, 207.65, {146.83}, 164.81, 1.0},
        // A low string whose first period was its octave: its true period stays.
        {"a true period under its octave", 0.0, 82.41, 82.41, 164.82, {}, 82.41, 1.0},
        // The older string outweighs a soft newest note: the note's period shows only with the
        // string taken out. The crossings time three of its periods, or the string.
        {"a soft note over a loud string, three of its periods",
         82.41,
         277.18,
         277.18 / 3.0,
         277.18,
         {82.41},
         277.18,
         0.12},
        {"a soft note over a loud string, the string",
         82.41,
         277.18,
         82.41,
         277.18,
         {82.41},
         277.18,
         0.12},
    };
    for (const Ringing& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedSignal signal;
        const PeriodCheck& check = signal.check;
        signal.play({{c.olderHz, 0.0, 6.0, 0.5, 7}, {c.newestHz, 0.4, 1.5, c.newestLevel, 11}},
                    0.55);
        const std::vector<float> before = periodsOf(c.beforeHz);
        const float got = check.newestNote(static_cast<float>(periodOf(c.publishedHz)),
                                           static_cast<float>(periodOf(c.notePeriodHz)),
                                           before.data(), static_cast<int32_t>(before.size()));
        const double expected = periodOf(c.expectedHz);
        EXPECT_NEAR(got, expected, 0.01 * expected);
    }
}

// A note on the harmonic of a string that rings on under it (an octave and a fifth above it, or
// a fifth above its octave): the two repeat together after the string's period, or after two of
// them, and so do the crossings of the detection signal, in which the lower string outweighs the
// note. Where the input bears the note out, its period is published.
TEST(RingingStrings, ANoteOnARingingStringsHarmonicOverTheirCommonPeriod) {
    struct Case {
        const char* name;
        double olderHz;               // plucked first, left to ring
        double newestHz;              // plucked 0.4 s later, louder
        double publishedHz;           // the common period published
        std::vector<double> beforeHz; // the notes before the newest, newest first
        double expectedHz;            // what harmonicFraction gives
    } cases[] = {
        {"an octave and a fifth above the string", 130.81, 392.44, 130.81, {130.81}, 392.44},
        {"a fifth above the string's octave", 98.0, 147.0, 49.0, {98.0}, 147.0},
        // The octaves name the same note: the common period stands.
        {"an octave above the string", 130.81, 261.63, 130.81, {130.81}, 130.81},
        // Nothing rings that the publication is a whole multiple of.
        {"no string listed", 130.81, 392.44, 130.81, {110.0}, 130.81},
        // A low note after its octave: the short lags of a smooth wave repeat, their halves too.
        {"a low note after its octave", 0.0, 82.41, 82.41, {164.81}, 82.41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedSignal signal;
        signal.play({{c.olderHz, 0.0, 6.0, 0.5, 7}, {c.newestHz, 0.4, 1.5, 1.0, 11}}, 0.46);
        const std::vector<float> before = periodsOf(c.beforeHz);
        const float got = signal.check.harmonicFraction(
            static_cast<float>(periodOf(c.publishedHz)), before.data(),
            static_cast<int32_t>(before.size()), signal.input.ring);
        const double expected = periodOf(c.expectedHz);
        EXPECT_NEAR(got, expected, 0.02 * expected);
    }
    // The note's period stands at later publications of the common period too, also where the
    // string rang beyond the notes listed (none here): on the input, not the detection signal.
    CheckedSignal signal;
    signal.play({{130.81, 0.0, 6.0, 0.5, 7}, {392.44, 0.4, 1.5, 1.0, 11}}, 0.5);
    const float common = static_cast<float>(periodOf(130.81));
    const float note = static_cast<float>(periodOf(392.44));
    EXPECT_NEAR(signal.check.newestNote(common, note, nullptr, 0, signal.input.ring), note,
                0.01 * note);
    EXPECT_NEAR(signal.check.newestNote(common, note, nullptr, 0), common, 0.01 * common);
}

// A period break while an older string rings: the newest note sinking under the string still
// repeats once the string is taken out of the signal, a note that replaced it does not.
TEST(RingingStrings, ABreakUnderARingingStringIsNoNewNote) {
    struct Case {
        const char* name;
        double standingHz;            // the note whose period stands
        double thenHz;                // plucked 0.4 s later, the standing note muted; 0: none
        std::vector<double> beforeHz; // the notes before the standing one, newest first
        bool repeats;
    } cases[] = {
        {"the note sinks under the string", 277.18, 0.0, {82.41}, true},
        {"the note sinks under the string, taken out second", 277.18, 0.0, {110.0, 82.41}, true},
        {"a new note replaced it", 277.18, 207.65, {82.41}, false},
        {"no string rings", 277.18, 207.65, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedSignal signal;
        const PeriodCheck& check = signal.check;
        // A loud low string rings on under a soft note that dies away sooner.
        signal.play({{82.41, 0.0, 6.0, 0.5, 7},
                     {c.standingHz, 0.2, 0.5, 0.3, 11, c.thenHz > 0.0 ? 0.6 : -1.0},
                     {c.thenHz, 0.6, 1.5, 0.3, 13}},
                    0.65);
        const std::vector<float> before = periodsOf(c.beforeHz);
        // The signal as it is no longer bears the note out.
        EXPECT_GT(check.differenceAt(static_cast<float>(periodOf(c.standingHz))),
                  PeriodCheck::kRepeats);
        EXPECT_EQ(check.repeatsUnder(static_cast<float>(periodOf(c.standingHz)), before.data(),
                                     static_cast<int32_t>(before.size())),
                  c.repeats);
    }
}

} // namespace
