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

struct Ringing {
    const char* name;
    double olderHz;               // plucked first, left to ring; 0: none
    double newestHz;              // plucked 0.4 s later, louder; 0: none
    double publishedHz;           // the publication, as a frequency
    double notePeriodHz;          // the period the newest note has had since its onset
    std::vector<double> beforeHz; // the notes before it, newest first
    double expectedHz;            // what is published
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
         392.44},
        // A fifth over the note before: the common period is two of the older string's.
        {"common period of a fifth", 130.81, 196.22, 65.41, 196.22, {130.81}, 196.22},
        // The crossings follow the older, lower string, unrelated to the newest note.
        {"the older string itself", 146.83, 207.65, 146.83, 207.65, {146.83}, 207.65},
        // No older string: a run of three of the note's own periods.
        {"a run of the note's own periods", 0.0, 261.63, 261.63 / 3.0, 261.63, {}, 261.63},
        // The newest note is gone from the signal: the older string it was is published.
        {"the newest note no longer sounds", 146.83, 0.0, 146.83, 207.65, {146.83}, 146.83},
        // The publication is no string still ringing, nor a run of the note's periods.
        {"unrelated to every string", 146.83, 207.65, 164.81, 207.65, {146.83}, 164.81},
        // A low string whose first period was its octave: its true period stays.
        {"a true period under its octave", 0.0, 82.41, 82.41, 164.82, {}, 82.41},
    };
    for (const Ringing& c : cases) {
        SCOPED_TRACE(c.name);
        PeriodCheck check(kRate);
        // The check holds the detection signal: the strings low-passed twice at 1200 Hz.
        IIRDesign lowPass{kLowPassQ, 1200.0, 0.0, 0.0, 0.7, 0.0, kRate};
        IIRFilter low1(lowPass);
        IIRFilter low2(lowPass);
        trelm_test::PluckedString older;
        trelm_test::PluckedString newest;
        if (c.olderHz > 0.0) {
            older.pluck(c.olderHz, kRate, 6.0, 0.5, 7);
        }
        const int32_t at = static_cast<int32_t>(0.4 * kRate);
        const int32_t end = static_cast<int32_t>(0.55 * kRate);
        for (int32_t i = 0; i < end; ++i) {
            if (i == at && c.newestHz > 0.0) {
                newest.pluck(c.newestHz, kRate, 1.5, 1.0, 11);
            }
            check.write(low2.process(low1.process(older.next() + newest.next())));
        }
        std::vector<float> before;
        for (double hz : c.beforeHz) {
            before.push_back(static_cast<float>(periodOf(hz)));
        }
        const float got = check.newestNote(static_cast<float>(periodOf(c.publishedHz)),
                                           static_cast<float>(periodOf(c.notePeriodHz)),
                                           before.data(), static_cast<int32_t>(before.size()));
        const double expected = periodOf(c.expectedHz);
        EXPECT_NEAR(got, expected, 0.01 * expected);
    }
}

} // namespace
