// Pitch detector: follows the period of a monophonic string signal, one sample at a time.
//
// Input: one 64-bit sample per `detect` call. Output: the published average period in samples
// (32-bit), or 0 while the peak-hold envelope of the input is below the gate threshold. The
// detection path low-passes the input twice at 1200 Hz and removes any offset, then times the
// distance between successive zero crossings of similar slope (0.8 to 1.2 times the reference's
// steepness). Runs of 1 to 8 such intervals that repeat within 10 samples form a candidate
// period; the average of the matched lengths is published once they add up to 15 ms of signal,
// and stands until the next publication.
//
// Unless `referenceDesign` is set, each published average passes a PeriodCheck on the detection
// signal, which replaces a whole multiple of the string's period by the period itself; and an
// OnsetDetector watches the envelope for the start of a new note. At an onset the detector
// starts afresh, as after silence: the result is 0, the reference crossing and the candidate are
// dropped, and the new note's period is published as soon as the detection signal has repeated
// after it (PeriodCheck::firstPeriod: two periods of signal), without waiting for the full
// averaging span. The block's onsets are listed in `onsetAt`.
//
// Real-time safety: `detect` allocates nothing, takes no lock and calls only the filters' inline
// steps, trackPeriod and the period check; neither does `detectBlock`, which also copies runs of
// its input into the input's ring (memcpy). Construction allocates the five filters, the
// check's ring, the plain signal's ring and the input's ring; build one Tune per sample rate at
// set-up, off the audio thread.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/OnsetDetector.h"
#include "dsp/PeriodCheck.h"

class IIRFilter;

class Tune {
public:
    // windowSec is kept for the owner; threshold gates the smoothed envelope; rate in Hz.
    Tune(double windowSec, double threshold, int sampleRate);
    virtual ~Tune();
    Tune(const Tune&) = delete;
    Tune& operator=(const Tune&) = delete;

    // Runs one input sample through the detector and returns `period`.
    float detect(double x);

    // Runs n input samples through the detector, writing each sample's result to periods[i]:
    // the same arithmetic in the same order as n calls of `detect`, so the results and the state
    // afterwards are bit for bit those of the calls. The state is held in locals for the block;
    // with the filters as built, the samples between a note's events (no onset, no search or
    // check due, no accepted crossing while a search runs) run in a loop of their own that
    // holds it in registers.
    void detectBlock(const double* x, float* periods, int32_t n);

    IIRFilter* shelfFilter; // high shelf ahead of the envelope follower
    IIRFilter* lowPass1;    // first stage of the detection path
    IIRFilter* lowPass2;    // second stage of the detection path
    IIRFilter* highPass;    // offset removal, third stage of the detection path
    IIRFilter* envFilter;   // envelope smoother
    double averageSec;      // span of signal the published average covers at least, s
    double sampleRate;      // Hz
    double windowSec;       // owner's window length, s; not read by the detector
    int32_t sampleCount;    // samples since the reference crossing was taken
    double envelope;        // smoothed envelope, compared with threshold
    double signal;          // conditioned detection signal of this sample
    double prevSignal;      // conditioned detection signal of the previous sample
    double envHold;         // peak-hold value of the envelope follower
    double slope;           // slope of the latest zero crossing
    double refSlope;        // slope of the reference crossing
    int32_t interval;       // interval handed to trackPeriod
    int32_t awaitingRef;    // 1 while no reference crossing has been taken
    int32_t history[16];    // latest crossing intervals, newest in entry 0
    double decay;           // per-sample decay of envHold
    int32_t candidate;      // current period candidate, samples
    int32_t accum;          // period lengths gathered since the last publication
    float period;           // published average period, samples
    int32_t accumCount;     // number of lengths in accum
    double threshold;       // gate threshold for envelope
    int32_t intervalsLeft;  // intervals before the candidate is matched again; 0: no candidate
    int32_t countLimit;     // largest sampleCount before the reference is dropped
    double slopeRatio;      // acceptance ratio of crossing slopes
    int32_t matchTolerance; // largest difference, samples, between two matching lengths

    // True: the detector exactly as first designed, without the corrections made since.
    bool referenceDesign = false;
    // Corrects each publication by the detection signal, unless referenceDesign is set.
    PeriodCheck periodCheck;

    // Watches the envelope for new notes, unless referenceDesign is set.
    OnsetDetector onsetDetector;
    // The onsets of the last detectBlock (or detect) call: sample positions within it, in
    // order. The refractory time keeps them far fewer than kMaxOnsets in any block the engine
    // runs; any beyond are not listed.
    static constexpr int32_t kMaxOnsets = 256;
    int32_t onsetAt[kMaxOnsets] = {};
    // True where the onset listed is the same note's period taken again (a longer period found
    // at a check): the note has sounded since the onset before.
    bool onsetSameNote[kMaxOnsets] = {};
    int32_t onsetCount = 0;
    // Set at an onset until the new note's first publication: the detection signal is searched
    // for its period every searchStride samples (2 ms), and the first period it bears out is
    // published at once, without waiting for the averaging span.
    bool quickPublish = false;
    // After the first publication, until kVerifySec into the note: the input is checked every
    // other search stride for a longer period it bears out markedly better than the one
    // published (PeriodCheck::longerPeriod): the first may have followed the string's second
    // partial, which can outgrow the fundamental early in the attack, or a body resonance
    // ringing in it. A longer period that is neither the note before's (nor a whole multiple or
    // fraction of it) nor three or more of the first period (the common period of two strings)
    // is published at once and listed as an onset, so that the voice restarts on it; later
    // publications of half of it are taken back to it (PeriodCheck::wholePeriod). A period the
    // input no longer repeats after at all at a check (its least difference within 2 % above
    // kNoPeriod, near the 1 of unrelated stretches; the first may have followed a resonance of
    // the attack that died away) is none: 0 is published and listed as an onset, so that the
    // voice falls silent again rather than sing a wrong note, and the search resumes. Where a
    // string may ring under the note (the period is a whole multiple of one of notesBefore),
    // a whole fraction of it that names another note and that the input bears out nearly as
    // well (PeriodCheck::harmonicFraction) is the note on that string's harmonic: published at
    // once and listed as an onset in the same way.
    static constexpr double kVerifySec = 0.08;
    static constexpr double kNoPeriod = 0.9;
    bool verifying = false;
    int32_t verifySpan;
    int32_t sinceOnset = 0;  // samples above the gate since the onset
    float notePeriod = 0.0f; // the period published for the note since its onset; 0: none yet
    float noteBefore = 0.0f; // the period standing when the note began; 0: none
    // The periods of the notes that may still ring under the newest, newest first: those that
    // stood at its onset and the onsets before since the gate last closed.
    static constexpr int32_t kNotesKept = 4;
    float notesBefore[kNotesKept] = {};
    int32_t notesKept = 0;
    int32_t nextSearch = 0; // sinceOnset of the next search
    int32_t searchStride;
    // The detection signal before the note that stood is taken out of it: the plain signal's
    // ring, as long as the check's. While a note follows another, the detection signal is the plain
    // one less itself combLag samples earlier (the period of the note before); 0: the plain signal.
    // Where that leaves less than kCombKeeps of the energy (the new note is the one before or
    // its octave), the plain signal is taken at the next search.
    static constexpr double kCombKeeps = 0.1;
    // Once the new note's period is found, the comb stays for the note's life where it takes out
    // a good part of the plain signal (what it leaves is below kCombStays times the plain
    // signal's energy; with the note before gone it leaves about twice as much): the note before
    // rings on and would otherwise outweigh the new one in the detection signal.
    static constexpr double kCombStays = 1.4;
    // Nor does it stay where the plain signal already repeats after the new note's period
    // (difference at most kPlainHolds): there the note before no longer disturbs it.
    static constexpr double kPlainHolds = 0.05;
    // A pluck can be taken twice: its first samples break the standing period, and its level
    // rises a moment later. A second onset within kSameAttackSec of the first, while the search
    // for the new note's period runs and no period stands, is the same attack: the comb stays
    // on the note before, which still rings under the new one.
    static constexpr double kSameAttackSec = 0.003;
    std::unique_ptr<double[]> rawStorage;
    double rawSpare = 0.0;
    double* rawRing;
    // The input itself, as long as the check's ring and at the same positions, written at every
    // sample (the first searches after an onset judge short lags over windows that reach back
    // before it): the searches look at it before the detection signal, whose low-pass leaves the
    // thump of an attack as strong as the note. Null when it could not be allocated (the searches
    // then take the detection signal); writes then go to the one spare sample.
    std::unique_ptr<double[]> wideStorage;
    double wideSpare = 0.0;
    double* wideRing;
    int32_t wideMask;
    int32_t combLag = 0;
    int32_t combSpan = 0;     // samples combed since the onset, up to the ring's length
    int32_t combSearches = 0; // searches since the onset with the plain signal showing nothing
    double combEnergy = 0.0;
    double rawEnergy = 0.0;

    // True when construction got all five filters; a Tune without them must not run.
    bool ready() const;

    // Feeds `interval` into the group search and re-match, and publishes the average; true when
    // it published.
    bool trackPeriod();
    // The period check on a publication of the tracked average (`published` the one standing
    // before it), the check's ring written up to ringPos: a whole multiple taken back to the
    // period, the newest of the notes that may ring, and a half or a third of the note's period
    // taken back to it (on `wide` where given). The result is the note's period from then on.
    float checkedPublication(float tracked, float published, int32_t ringPos, const double* wide);

private:
    friend struct TuneTestAccess;
    // While the note before is combed out: the octave below it where the new note is that (see
    // Tune.cpp), judged on lags up to `longest`; otherwise notePeriod.
    float octaveBelowBefore(int32_t longest, const double* wide) const;
    // At an onset: the period standing (if any) joins the notes that may ring on.
    void rememberNote(float standing);
    // detectBlock for filters of known forms (see Tune.cpp), with or without the period check.
    template <int kBiquads, int kSmoother, bool kChecked>
    void detectBlockAs(const double* x, float* periods, int32_t n);
};
