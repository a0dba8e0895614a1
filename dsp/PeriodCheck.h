// Period check: holds the last stretch of the pitch detector's conditioned signal and corrects a
// freshly published period by what that signal bears out.
//
// A lag L repeats when the normalised difference
// d(L) = sum (s[n] - s[n - L])^2 / sum (s[n]^2 + s[n - L]^2) over the newest window is at most
// kRepeats. A published period P is replaced by its shortest whole fraction P/k
// (k = 2 ... kMaxDivisor) that repeats about as well as P itself while half of it does not
// (d(P/2k) at least kHalfDiffers, which keeps a smooth low note from passing for a short lag):
// crossings of a string rich in harmonics can time a run of several periods. All lags are judged
// over one window as long as P (2.5 to 20 ms). A publication that does not repeat at all is no
// period: the crossings of a string whose upper partials outgrow the fundamental can time
// fragments of one, or runs of fragments. It gives way to the period standing while the signal
// repeats after that one, better than after a semitone more or less, and at least as well as
// after any fraction of the publication.
// Anything else is published as it is.
//
// Input: `write`, one detection-signal sample per detector sample. Output: `correct`, run at a
// publication. Real-time safety: the ring (at least 90 ms of signal) is allocated at
// construction, without throwing; if that fails the check does nothing (every publication
// passes unchanged). `write` and `correct` allocate nothing, take no lock and call nothing.
// `correct` costs at most about 2 x kMaxDivisor + 4 sums over one window, taken at every fourth
// sample at 48 kHz, once per publication (every 15 ms or more).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

class PeriodCheck {
public:
    explicit PeriodCheck(int sampleRate);
    PeriodCheck(const PeriodCheck&) = delete;
    PeriodCheck& operator=(const PeriodCheck&) = delete;

    // The detector's loop keeps the write position in a local and hands it back here.
    inline void write(double s) {
        ring[static_cast<std::size_t>(writePos)] = s;
        writePos = (writePos + 1) & mask;
    }

    // The period to publish for the average `published`, with `standing` the period published
    // before it (0 when none stands). The newest sample is the one written last.
    float correct(float published, float standing);

    // True when the newest stretch of signal repeats after `period` (over a window as long as
    // the period): a first estimate that the signal bears out.
    bool repeats(float period) const;

    // The normalised difference after `period` over a window as long as the period, on `signal`
    // (another ring of the same length and write position; null: the check's own); 2 where the
    // period lies outside the lags the check judges.
    double differenceAt(float period, const double* signal = nullptr) const;

    // The least normalised difference after a lag within kFirstOff of `period`, each over a
    // window as long as the period, on `signal` (null: the check's own ring): how well the
    // signal still bears out a period measured to within 2 %. 2 where the period lies outside
    // the lags the check judges.
    double differenceNear(float period, const double* signal = nullptr) const;

    // The first period of a new note: the shortest lag, from shortestLag up to `longestLag`,
    // after which the newest stretch of signal repeats, as a pitch tracker of the
    // difference-function kind finds it: the difference at each lag, judged over a window as
    // long as the lag (2.5 to 20 ms, so that a short period is judged on the newest few periods,
    // past the noise of the attack), is divided by its mean over the shorter lags, so that a
    // smooth tone does not pass for a short lag; the first lag below kFirstDip, followed down to
    // the bottom of its dip and refined between whole lags, is the period if the signal repeats
    // after it (kFirstDip). 0 when none does. The lags are tried on a grid about half a
    // semitone apart, and whole lags only around the dip: some 150 differences of kSearchTerms
    // terms up to 50 ms. The caller keeps longestLag at most half of what the note has sounded.
    float firstPeriod(int32_t longestLag, const double* signal = nullptr) const;
    // firstPeriod on `first`, or where that finds none, on `second` (null: the check's own
    // ring): the result of the two calls in turn.
    float firstPeriod(int32_t longestLag, const double* first, const double* second) const;

    // A first period measured again on full sums: the search judges its lags on kSearchTerms
    // terms each, which can put the bottom of a bright note's dip some percent off. Where the
    // newest stretch of `signal` (null: the check's own ring) does not repeat after `period` on
    // the full sums (difference above kRepeats, over a window as long as the period), the whole
    // lag within kRefineSpan of it with the least difference, refined between whole lags by a
    // parabola, where the signal repeats after that one; otherwise `period`. Lags stay below
    // `longestLag`.
    float refined(float period, int32_t longestLag, const double* signal = nullptr) const;

    // The note's whole period where `period` is a `times`-th of it (a half by default): the
    // newest stretch of `signal` repeats after `times` periods (within a sample) markedly better
    // than after the period itself, at its best within kFirstOff (kWholeBetter): a string whose
    // second partial outgrows the fundamental early in its attack, or whose third partial the
    // crossings time. Otherwise `period`. The signal must hold 2 x `times` periods of the note;
    // some 4 % of its period plus 4 sums of kTerms terms.
    float wholePeriod(float period, const double* signal = nullptr, int32_t times = 2) const;

    // A longer period than `period`, up to `longestLag`, after which the newest stretch of
    // `signal` repeats markedly better than after `period` itself (kWholeBetter): a first
    // estimate that followed something else than the string (a body resonance ringing in the
    // attack, or the string's second partial) gives way to the string. The lags are tried on
    // the first-period search's grid, the best refined among the whole lags around it and
    // judged, like `period` at its best within kFirstOff, over a window as long as itself.
    // Otherwise `period`.
    float longerPeriod(float period, int32_t longestLag, const double* signal = nullptr) const;

    // The newest note against the strings still ringing under it. A publication that is not
    // the period the note has had since its onset (`notePeriod`), within kSameNote, but is the
    // period of one of the notes before (`notesBefore`, `count` of them, newest first) or a whole
    // multiple of one (up to kMaxDivisor times), has timed an older string or the common period
    // of two: where the signal still bears out the note's own period (difference at most
    // kBorneOut, and below that of a semitone to either side), that is published. A publication
    // that is a whole multiple (2 to kMaxDivisor times) of the note's period alone has timed a run
    // of its periods: the note's period is published where it repeats as the period check judges
    // a fraction (difference at most kRepeats, its half at least kHalfDiffers, and the semitone
    // dip). Where the publication is such a multiple, its quotient is published (the finer
    // measure); any other publication passes unchanged.
    //
    // Where an older string outweighs the newest note in the signal, the note's period can fail
    // those tests on the signal as it is: each of the notes before (not a whole multiple of the
    // note's period within 5 %, which the comb would take out with it) is then taken out of the
    // signal in turn, as the signal less itself one of that note's periods earlier, and the
    // note's period is published where what is left bears it out by the same tests.
    //
    // A note whose period is a whole fraction of an older string's (an octave, or an octave and
    // a fifth, above it) sounds on that string's harmonic: no comb takes the string out without
    // the note, and in the detection signal, which holds nothing above 1.2 kHz, the lower string
    // outweighs it. There any publication other than the note's period gives way to it where
    // the input (`input`, a ring of the same length and write position; null: none) still bears
    // the note out (onHarmonic, within kOnHarmonic).
    //
    // A publication three or more of the note's periods long (within 3 %) is a run of them, or
    // the crossings of the note and a string that rang before the notes listed: where the input
    // still bears the note out (borneOutOn the publication's finer measure of it, P/k), that
    // measure is published.
    float newestNote(float published, float notePeriod, const float* notesBefore, int32_t count,
                     const double* input = nullptr) const;
    // True where `period` is a whole fraction (2 or more times, within 5 %) of one of `notes`
    // (`count` of them) and `input` still bears it out (borneOutOn).
    bool onHarmonic(double period, const float* notes, int32_t count, const double* input) const;
    // True where `input` (null: false) bears `period` out: its difference after the period at
    // most kOnHarmonic, and below that of a semitone to either side (each over a window as long
    // as the period). Three sums of kTerms terms.
    bool borneOutOn(double period, const double* input) const;
    // A note on an older string's harmonic that rings under it, published as the common period
    // of the two: `period` (within 3 % of a whole multiple, 1 to kMaxDivisor times, of one of
    // `notesBefore`, `count` of them) gives way to its shortest whole fraction P/k (k = 7, 6, 5
    // or 3: the octaves name the same note) after which `input` (a ring of the same length and
    // write position; null: none) repeats nearly as well as after P. The least differences
    // within kFirstOff: P's at most kRepeats; the fraction's at most kOnHarmonic and
    // kFractionNear times P's (or kFirstDip, where the two strings are tuned so exactly that P
    // repeats all but perfectly), and below that of a semitone to either side; its half's at least
    // kHalfDiffers (a smooth low note repeats after a short lag too). Otherwise `period`. Up to
    // 17 such least differences.
    float harmonicFraction(float period, const float* notesBefore, int32_t count,
                           const double* input) const;
    // True where the newest stretch of signal still repeats after `period` once one of
    // `notes` (`count` of them, as newestNote takes them) is taken out of it: what does not
    // repeat is at most kStillRepeats of the plain signal's energy over the same terms (over a
    // window as long as the period). A note sinking under an older string that rings on, rather
    // than a new note: what a new note brings does not repeat after the old period whichever
    // string is taken out. Some 128 terms for each note.
    bool repeatsUnder(float period, const float* notes, int32_t count) const;

    // True where `standing`, the period published before, still repeats (at most
    // kStillRepeats) and markedly better than `publication`, which is neither that period
    // (within 3 %) nor a whole multiple or fraction of it: the crossings timed something else
    // than a new note, which would break the standing period's repeats. Two sums.
    bool standingHolds(float publication, float standing) const;

    // Drops what the last publications left (the divisor reused): a new note starts.
    void forget() {
        lastDivisor = 0;
        reuses = 0;
        lastPublished = 0.0f;
    }

    // Normalised difference of the newest `window` samples against those `lag` samples earlier
    // (lag rounded to the nearest sample): 0 for a signal that repeats exactly, about 1 for
    // unrelated stretches, 2 for a signal in antiphase; 2 when the window holds no signal.
    // `signal` is another ring of the same length and write position; null: the check's own.
    // At most `terms` terms are summed.
    double difference(double lag, int32_t window, const double* signal = nullptr,
                      int32_t terms = kTerms) const;
    // Two differences at once, into at0 and at1: each bit for bit what `difference` gives.
    void differences(double lag0, int32_t window0, double lag1, int32_t window1, double& at0,
                     double& at1, const double* signal = nullptr, int32_t terms = kTerms) const;

    static constexpr double kRepeats = 0.2;
    static constexpr double kStillRepeats = 0.1;
    static constexpr double kFirstDip = 0.1;
    static constexpr double kFirstOff = 0.02;
    static constexpr double kRefineSpan = 0.08;
    static constexpr double kWholeBetter = 0.5; // the whole period's difference below this share
    static constexpr int32_t kGridParts = 32;
    static constexpr int32_t kSearchTerms = 16;
    static constexpr double kSameNote = 0.015;
    // Periods within this share of each other (or of a whole multiple of each other) are taken as
    // one length: a new note's first measure may be that far off.
    static constexpr double kSameLength = 0.03;
    static constexpr double kBorneOut = 0.5;
    static constexpr double kOnHarmonic = 0.3;
    static constexpr double kFractionNear = 1.5;
    static constexpr double kSemitone = 1.0594630943592953; // 2^(1/12)
    static constexpr double kHalfDiffers = 0.5;
    static constexpr int32_t kMaxDivisor = 12;
    static constexpr int32_t kTerms = 128; // most terms of one sum
    static constexpr int32_t kReuses = 3;  // publications in a row that reuse the last divisor

    // True when the ring was allocated; otherwise the check passes every publication unchanged.
    bool ready() const { return storage != nullptr; }

    std::unique_ptr<double[]> storage; // the ring's samples; null if they could not be allocated
    double spare = 0.0;                // the one-sample ring written while storage is null
    double* ring;                      // the detection signal, newest before writePos
    int32_t mask;                      // ring length - 1 (a power of two)
    int32_t writePos = 0;              // next position written
    int32_t shortestLag;               // shortest sub-period tried (1600 Hz)
    int32_t shortWindow;               // 2.5 ms: the least window a lag is judged over
    int32_t longWindow;                // 20 ms: the longest
    int32_t longestLag;                // longest lag the ring holds with a long window behind it
    int32_t stride;                    // least distance between the terms of a sum (about 12 kHz)
    float lastPublished = 0.0f;        // the publication checked last
    int32_t lastDivisor = 0;           // its divisor; 0: none to reuse
    int32_t reuses = 0;                // publications since that took its divisor

private:
    // The terms of one difference: the newest sample's position and the one a lag before it,
    // the distance between terms and how many, and whether neither run wraps around the ring.
    struct Terms {
        int32_t now;
        int32_t then;
        int32_t step;
        int32_t count;
        int32_t window;
        bool flat;
    };
    Terms termsOf(double lag, int32_t window, int32_t terms) const;
    // The search's grid (lags a kGridParts-th of the lag apart, and no closer than an eighth of
    // the shortest lag) and the terms of its differences, from the check's lengths taken once.
    struct SearchGrid {
        int32_t shortWindow;
        int32_t longWindow;
        int32_t stride;
        int32_t mask;
        int32_t now;
        int32_t finest;
        int32_t after(int32_t lag) const { return lag + std::max(lag / kGridParts, finest); }
        // The terms of a search's difference at a whole lag (kSearchTerms over windowFor(lag)).
        Terms terms(int32_t lag) const;
    };
    SearchGrid searchGrid() const;
    // The normalised difference over t's terms of the ring s, its two sums in their order.
    double sum(const double* s, const Terms& t) const;
    // Two, or four, differences of s at once, and one difference of two rings s0 and s1 at
    // once: in the lanes of packed doubles, each lane bit for bit what `sum` gives.
    void sumPair(const double* s, const Terms& t0, const Terms& t1, double& at0, double& at1) const;
    void sumFour(const double* s, const Terms* t, double* at) const;
    void sumSignals(const double* s0, const double* s1, const Terms& t, double& at0,
                    double& at1) const;
    // sumSignals at two lags: at[0] and at[1] for t0, at[2] and at[3] for t1.
    void sumSignalsPair(const double* s0, const double* s1, const Terms& t0, const Terms& t1,
                        double* at) const;
    // The first period where the search's grid dips at `lag` (the grid point before it at
    // `previous`): the dip's bottom, refined, or 0 where it does not dip far enough.
    float dipBottom(int32_t lag, int32_t previous, int32_t last, const double* signal) const;
    bool dipsAt(int32_t lag, int32_t previous, double d, double& running) const;
    // The search on `s` from the grid's `lag` on, `previous` the grid point before it and
    // `running` the sum up to there: the first period, or 0 when none.
    float searchOn(const double* s, int32_t lag, int32_t previous, double running,
                   int32_t last) const;
    int32_t windowFor(double lag) const;
    // The normalised difference after `lag` over `window` of the ring less itself `comb`
    // samples earlier, divided by the combed signal's energy (kPlainEnergy false) or by the
    // plain signal's over the same terms (true); 2 where that energy is 0.
    template <bool kPlainEnergy>
    double combedDifference(double lag, int32_t window, double comb) const;
    // True where a note of period `comb` can be taken out of the ring for differences after
    // lags up to `lag` (a semitone above it) over `window`: it is not a whole multiple of the
    // lag (within 5 %), and the terms stay within the ring.
    bool combsApart(double lag, int32_t window, double comb) const;
    // The difference after p at its best within kFirstOff, over `window`.
    double bestWithinFirstOff(double p, int32_t window, const double* signal) const;
    // A longer lag's difference `at` that repeats and lies markedly below `atPeriod`'s.
    static bool markedlyBetter(double at, double atPeriod) {
        return at <= kRepeats && at < kWholeBetter * atPeriod - 0.01;
    }
    // True when no difference (never below 0) is markedly better than `atPeriod`; then none is
    // for any lower atPeriod either.
    static bool leavesNoneBetter(double atPeriod) { return kWholeBetter * atPeriod - 0.01 <= 0.0; }
};
