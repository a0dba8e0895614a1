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
    void write(double x) { check.write(low2.process(low1.process(x))); }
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
        trelm_test::PluckedString older;
        trelm_test::PluckedString newest;
        if (c.olderHz > 0.0) {
            older.pluck(c.olderHz, kRate, 6.0, 0.5, 7);
        }
        const int32_t at = static_cast<int32_t>(0.4 * kRate);
        const int32_t end = static_cast<int32_t>(0.55 * kRate);
        for (int32_t i = 0; i < end; ++i) {
            if (i == at && c.newestHz > 0.0) {
                newest.pluck(c.newestHz, kRate, 1.5, c.newestLevel, 11);
            }
            signal.write(older.next() + newest.next());
        }
        const std::vector<float> before = periodsOf(c.beforeHz);
        const float got = check.newestNote(static_cast<float>(periodOf(c.publishedHz)),
                                           static_cast<float>(periodOf(c.notePeriodHz)),
                                           before.data(), static_cast<int32_t>(before.size()));
        const double expected = periodOf(c.expectedHz);
        EXPECT_NEAR(got, expected, 0.01 * expected);
    }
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
        trelm_test::PluckedString string;
        trelm_test::PluckedString standing;
        trelm_test::PluckedString then;
        string.pluck(82.41, kRate, 6.0, 0.5, 7);
        const int32_t at = static_cast<int32_t>(0.2 * kRate);
        const int32_t change = static_cast<int32_t>(0.6 * kRate);
        const int32_t end = static_cast<int32_t>(0.65 * kRate);
        for (int32_t i = 0; i < end; ++i) {
            if (i == at) {
                standing.pluck(c.standingHz, kRate, 0.5, 0.3, 11);
            }
            if (i == change && c.thenHz > 0.0) {
                standing.mute(0.008, kRate);
                then.pluck(c.thenHz, kRate, 1.5, 0.3, 13);
            }
            signal.write(string.next() + standing.next() + then.next());
        }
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
