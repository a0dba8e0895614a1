#include "dsp/Tune.h"

#include "dsp/IIRFilter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Null when out of memory: construction never throws, and ready() tells.
IIRFilter* makeFilter(int16_t kind, double freq, double q, double gainDb, double rate) {
    IIRDesign d{kind, freq, 0.0, 0.0, q, gainDb, rate};
    return new (std::nothrow) IIRFilter(d);
}

// True when a and b are within 3 % of a whole multiple (2 to 4 times) one of the other.
bool wholeMultiples(float a, float b) {
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    const double m = std::floor(hi / lo + 0.5);
    return m >= 2.0 && m <= 4.0 && std::fabs(hi - m * lo) <= PeriodCheck::kSameLength * hi;
}

// True when a and b are within 3 % of each other: the same note.
bool sameLength(float a, float b) {
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <=
           PeriodCheck::kSameLength * std::max(static_cast<double>(a), static_cast<double>(b));
}

// True when `longer`, a period that the signal bears out markedly better than the note's
// first one, is the string's own: not the note before (nor a whole multiple or fraction of
// it), which may ring on, nor three or more of the note's periods, the common period of it and
// another string. (The notes before that one are not asked: on damped strings their multiples
// and fractions would leave few lags.) Except the octave below a note published on the note
// before's own period: an octave below that one, whose odd partials do not repeat after half
// its period (the taps would cancel its fundamental there).
bool stringBelow(float longer, float note, float before) {
    if (before > 0.0f && sameLength(note, before) && sameLength(longer, 2.0f * before)) {
        return true;
    }
    if (before > 0.0f &&
        (std::fabs(longer - before) <= 0.03f * longer || wholeMultiples(longer, before))) {
        return false;
    }
    const double ratio = static_cast<double>(longer) / static_cast<double>(note);
    const double k = std::floor(ratio + 0.5);
    return !(k >= 3.0 && std::fabs(ratio - k) <= 0.03 * ratio);
}

// The detection path's four biquads as two pairs that step side by side: the shelf with the
// first low-pass, which both take the input, and the second low-pass with the offset removal,
// which take the first low-pass's output and the second low-pass's own output of the step before.
// With SSE2 each pair runs in the lanes of packed doubles, each lane the step of
// IIRFilter::biquadStep, and the first pair's outputs pass to the second without leaving the
// registers; elsewhere the four run one after the other. Either way each filter gives the bits it
// gives when run alone.
#if defined(__SSE2__)
class DetectionPairs {
public:
    // `low2Out` is the second low-pass's latest output, which the offset removal takes next.
    template <int kForm>
    DetectionPairs(const IIRFilterLocal<kForm>& shelf, const IIRFilterLocal<kForm>& low1,
                   const IIRFilterLocal<kForm>& low2, const IIRFilterLocal<kForm>& high,
                   double low2Out)
        : fb0(_mm_set_pd(low1.b0, shelf.b0)), fb1(_mm_set_pd(low1.b1, shelf.b1)),
          fb2(_mm_set_pd(low1.b2, shelf.b2)), fa1(_mm_set_pd(low1.a1, shelf.a1)),
          fa2(_mm_set_pd(low1.a2, shelf.a2)), fs1(_mm_set_pd(low1.s1, shelf.s1)),
          fs2(_mm_set_pd(low1.s2, shelf.s2)), bb0(_mm_set_pd(low2.b0, high.b0)),
          bb1(_mm_set_pd(low2.b1, high.b1)), bb2(_mm_set_pd(low2.b2, high.b2)),
          ba1(_mm_set_pd(low2.a1, high.a1)), ba2(_mm_set_pd(low2.a2, high.a2)),
          bs1(_mm_set_pd(low2.s1, high.s1)), bs2(_mm_set_pd(low2.s2, high.s2)),
          by(_mm_set_pd(low2Out, 0.0)) {}

    // The shelf and the first low-pass on x, the second low-pass on the first's output, and the
    // offset removal on the second low-pass's output of the step before: the shelf's output
    // into `shelved`, the offset removal's into `detected`.
    void step(double x, double& shelved, double& detected) {
        const __m128d xx = _mm_set1_pd(x);
        const __m128d fy = _mm_add_pd(_mm_mul_pd(fb0, xx), fs1);
        fs1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(fa1, fy), _mm_mul_pd(fb1, xx)), fs2);
        fs2 = _mm_add_pd(_mm_mul_pd(fa2, fy), _mm_mul_pd(fb2, xx));
        // The second pair takes the offset removal in its low lane, so that the detection
        // signal leaves without a shuffle: the second low-pass's output into the low lane, the
        // first's into the high one.
        const __m128d bx = _mm_shuffle_pd(by, fy, 3);
        by = _mm_add_pd(_mm_mul_pd(bb0, bx), bs1);
        bs1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(ba1, by), _mm_mul_pd(bb1, bx)), bs2);
        bs2 = _mm_add_pd(_mm_mul_pd(ba2, by), _mm_mul_pd(bb2, bx));
        shelved = _mm_cvtsd_f64(fy);
        detected = _mm_cvtsd_f64(by);
    }

    double low2Out() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(by, by)); }

    // The state words back into the four filters.
    template <int kForm>
    void split(IIRFilterLocal<kForm>& shelf, IIRFilterLocal<kForm>& low1,
               IIRFilterLocal<kForm>& low2, IIRFilterLocal<kForm>& high) const {
        shelf.s1 = _mm_cvtsd_f64(fs1);
        low1.s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(fs1, fs1));
        shelf.s2 = _mm_cvtsd_f64(fs2);
        low1.s2 = _mm_cvtsd_f64(_mm_unpackhi_pd(fs2, fs2));
        high.s1 = _mm_cvtsd_f64(bs1);
        low2.s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(bs1, bs1));
        high.s2 = _mm_cvtsd_f64(bs2);
        low2.s2 = _mm_cvtsd_f64(_mm_unpackhi_pd(bs2, bs2));
    }

private:
    __m128d fb0, fb1, fb2, fa1, fa2, fs1, fs2;
    __m128d bb0, bb1, bb2, ba1, ba2, bs1, bs2;
    __m128d by; // the offset removal's and the second low-pass's outputs of the latest step
};
#else
class DetectionPairs {
public:
    template <int kForm>
    DetectionPairs(const IIRFilterLocal<kForm>& shelf, const IIRFilterLocal<kForm>& low1,
                   const IIRFilterLocal<kForm>& low2, const IIRFilterLocal<kForm>& high,
                   double low2Out)
        : shelfNow(shelf), low1Now(low1), low2Now(low2), highNow(high), latest(low2Out) {}

    void step(double x, double& shelved, double& detected) {
        shelved = shelfNow.process(x);
        const double lowered = low1Now.process(x);
        detected = highNow.process(latest);
        latest = low2Now.process(lowered);
    }

    double low2Out() const { return latest; }

    template <int kForm>
    void split(IIRFilterLocal<kForm>& shelf, IIRFilterLocal<kForm>& low1,
               IIRFilterLocal<kForm>& low2, IIRFilterLocal<kForm>& high) const {
        shelf.s1 = shelfNow.s1;
        shelf.s2 = shelfNow.s2;
        low1.s1 = low1Now.s1;
        low1.s2 = low1Now.s2;
        low2.s1 = low2Now.s1;
        low2.s2 = low2Now.s2;
        high.s1 = highNow.s1;
        high.s2 = highNow.s2;
    }

private:
    IIRFilterLocal<1> shelfNow, low1Now, low2Now, highNow;
    double latest;
};
#endif

// The detector's loop between the events of a note, as a function of its own so that its state
// stays in registers. kMode is the state it runs in, which does not change here: kSteady, no
// search or check; kChecking, the check for a longer period between its runs (verifying);
// kSearching, the search for a new note's period between its runs (quickPublish); kComb, the
// comb on. It takes each sample from `at` on through the steps that the full loop
// (Tune::detectBlockAs) takes for it in that state, in the same order and with the same
// arithmetic, up to the first that needs more:
// - a peak-hold that takes an onset, a crossing whose slope is accepted while a search runs
//   (otherwise the run tracks the period itself), the next search or check, or the gate closing
//   on the comb or the check: left to the full loop before any of the sample's state changes
//   (RunEnd::sampleLeft);
// - a period break, left to the full loop after the onset tests (RunEnd::periodBreak);
// - the sample before the block's last, whose filter step the full loop takes, one after which
//   the level test may pass without a new peak (see levelRises), or the count's reset: the
//   sample's step is then complete (RunEnd::sampleDone).
// The sample's filter step is done on entry, and on leaving at a sample left or a period break.
enum class RunEnd { sampleLeft, periodBreak, sampleDone };
enum RunMode { kSteady, kChecking, kSearching };
struct RunStop {
    int32_t at;
    RunEnd left;
};
// What the run reads and does not change.
struct QuietSetting {
    const double* x;
    float* periods;
    int32_t last; // the block's last sample, which the run leaves to the full loop
    double holdDecay;
    double gate;
    double ratio;
    int32_t limit;
    double* ring;
    double* raw;
    double* wideWrite;
    int32_t wideAt;
    int32_t ringMask;
};
// The full loop's state, which the run copies into its own locals and writes back.
struct QuietState {
    DetectionPairs& pairs;
    double& shelvedNext;
    IIRFilterLocal<0>& env;
    double& hold;
    double& envelopeNow;
    double& signalNow;
    double& previous;
    double& slopeNow;
    double& reference;
    int32_t& count;
    int32_t& awaiting;
    int32_t& ringPos;
    float& published;
    OnsetDetector& onsets;
};

// Not inlined, so that the full loop's state stays out of its registers. GCC's straight-line
// vectoriser would pack its scalars in pairs and spend more on moving them than it saves; the
// arithmetic is the same either way.
#if defined(__GNUC__) && !defined(__clang__)
#define TRELM_QUIET_RUN __attribute__((noinline, optimize("no-tree-slp-vectorize")))
#else
#define TRELM_QUIET_RUN __attribute__((noinline))
#endif
template <int kMode, bool kComb>
TRELM_QUIET_RUN RunStop quietRun(Tune& tune, const QuietSetting& c, const QuietState& r,
                                 int32_t at) {
    constexpr bool kSearch = kMode != kSteady; // the count to the next search or check
    const double* const x = c.x;
    float* const periods = c.periods;
    // The run's last sample: the one before the block's last, whose filter step the full loop
    // takes.
    const std::ptrdiff_t endAt = c.last - 1;
    const double holdDecay = c.holdDecay;
    const double gate = c.gate;
    const double ratio = c.ratio;
    const int32_t limit = c.limit;
    double* const ring = c.ring;
    double* const raw = c.raw;
    double* const wideWrite = c.wideWrite;
    // The rings' positions and masks wide, to index without widening.
    const std::ptrdiff_t wideAt = c.wideAt;
    const std::ptrdiff_t ringMask = c.ringMask;
    const int32_t lag = tune.combLag;
    const int32_t searchAt = tune.nextSearch;
    double rawEnergy = tune.rawEnergy;
    double combEnergy = tune.combEnergy;
    int32_t combSpan = tune.combSpan;

    DetectionPairs pairs = r.pairs;
    double shelvedNext = r.shelvedNext;
    IIRFilterLocal<0> env = r.env;
    double hold = r.hold;
    // The smoother's state word is its latest output, the envelope: one local holds both.
    double& envelopeNow = env.s1;
    double signalNow = r.signalNow;
    double previous = r.previous;
    double slopeNow = r.slopeNow;
    double reference = r.reference;
    int32_t count = r.count;
    int32_t awaiting = r.awaiting;
    std::ptrdiff_t ringPos = r.ringPos;
    float published = r.published;
    OnsetDetector onsets = r.onsets;

    std::ptrdiff_t i = at; // wide, to index without widening
    // The next search or check is due at the sample above the gate that brings the count of
    // samples above the gate since the onset (tune.sinceOnset) to searchAt. dueAt is that sample
    // while the gate stays open; each sample below the gate moves it on by one. Where the run
    // ends, the count follows from it.
    std::ptrdiff_t dueAt = i + searchAt - 1 - tune.sinceOnset;
    // The crossing count runs by one at every sample above the gate once the reference is
    // taken (step 1, awaiting 0): after sample j it is countFrom + step * j until a crossing, the
    // gate or its reset (above limit, at resetAt) changes it. The samples whose count is not
    // looked at pass without a step of their own.
    int32_t step = 1 - awaiting;
    int32_t countFrom = static_cast<int32_t>(count - step * (i - 1));
    std::ptrdiff_t resetAt = 0;
    // The first of resetAt and the run's last sample; a sample after which the run ends.
    std::ptrdiff_t stopAt = 0;
    // The onset detector's two countdowns (the smoothed copy's move, the period-break test's
    // term) as the samples they fall on, and the first of them and stopAt: most samples take
    // one comparison for all three.
    std::ptrdiff_t smoothAt = i + std::max(onsets.untilSmooth, 1) - 1;
    std::ptrdiff_t termAt = i + std::max(onsets.untilTerm, 1) - 1;
    std::ptrdiff_t nextAt = 0;
    const auto plan = [&] {
        resetAt = step != 0 ? limit - countFrom + 1 : (countFrom > limit ? INT32_MIN : INT32_MAX);
        stopAt = std::min(resetAt, endAt);
        nextAt = std::min(std::min(smoothAt, termAt), stopAt);
    };
    plan();
    // The published period stands for every sample from fillFrom on; the samples are written
    // where it changes and where the run ends.
    std::ptrdiff_t fillFrom = i;
    const auto fill = [&](std::ptrdiff_t end) {
        for (std::ptrdiff_t j = fillFrom; j < end; ++j) {
            periods[j] = published;
        }
        fillFrom = end;
    };
    // The input enters its ring in runs, copied where the run ends and before a publication's
    // check reads it: the samples from wideFrom on, at the ring's own positions from widePos on
    // (the input's mask is the ring's, or 0 for the spare, which takes the last).
    std::ptrdiff_t wideFrom = i;
    std::ptrdiff_t widePos = ringPos & wideAt;
    const auto copyInput = [&](std::ptrdiff_t end) {
        if (end > wideFrom && wideAt == 0) {
            wideWrite[0] = x[end - 1];
        }
        for (std::ptrdiff_t n = wideAt != 0 ? end - wideFrom : 0; n > 0;) {
            // Up to the ring's end at a time.
            const std::ptrdiff_t run = std::min(n, wideAt + 1 - widePos);
            std::memcpy(wideWrite + widePos, x + end - n,
                        sizeof(double) * static_cast<std::size_t>(run));
            widePos = (widePos + run) & wideAt;
            n -= run;
        }
        wideFrom = std::max(wideFrom, end);
    };
    // The sample's detection signal into the ring, for a sample whose level test takes no
    // onset; its input follows in the input's run (where the period-break test then breaks,
    // the full loop writes the same samples there again).
    const auto enter = [&](double signalHere) {
        if (kComb) {
            raw[ringPos] = signalNow;
            if (kMode == kSearching) {
                rawEnergy += signalNow * signalNow;
                combEnergy += signalHere * signalHere;
                combSpan += combSpan <= ringMask ? 1 : 0;
            }
            signalNow = signalHere;
        }
        ring[ringPos] = signalNow;
        ringPos = (ringPos + 1) & ringMask;
    };
    // The onset detector's steps due at the sample entered (OnsetDetector::smoothOn and
    // periodBreaks, their countdowns kept here): false at a period break.
    const auto onsetSteps = [&] {
        if (i == smoothAt) {
            smoothAt = i + OnsetDetector::kSmoothEvery;
            onsets.smoothStep(hold);
        }
        bool breaks = false;
        if (i == termAt) {
            termAt = i + onsets.stride;
            breaks = onsets.termBreaks(ring, ringMask, ringPos, signalNow);
        }
        nextAt = std::min(std::min(smoothAt, termAt), stopAt);
        return !breaks;
    };
    // A crossing whose slope is accepted, with no search running: the interval into the
    // period's tracking, and a publication through the period check, as in the full loop.
    const auto track = [&] {
        tune.interval = static_cast<int32_t>(count);
        tune.period = published;
        // The period check reads the input up to this sample.
        copyInput(i + 1);
        if (tune.trackPeriod()) {
            tune.period =
                tune.checkedPublication(tune.period, published, static_cast<int32_t>(ringPos),
                                        kMode == kChecking ? tune.wideRing : nullptr);
        }
        fill(i);
        published = tune.period;
        // The period-break test follows the publication; its countdown as the detector keeps
        // it after this sample's steps, and back.
        onsets.untilTerm = static_cast<int32_t>(termAt - i);
        onsets.follow(published, tune.periodCheck);
        termAt = i + onsets.untilTerm;
    };
    // The level test's onset: the peak-hold above its threshold and the refractory time passed
    // (OnsetDetector::step), above the gate. Between the smoothed copy's moves the peak-hold
    // passes the threshold only where it takes the rectified sample: while it decays it stays
    // below what it was. So the test runs on entry, where the peak-hold takes the sample, and
    // after each move of the copy and each sample below the gate, for the peak-hold as it
    // stands; where it passes there, the run ends after the sample (RunEnd::sampleDone), and
    // the next run tests the next sample.
    const auto levelRises = [&] { return hold > onsets.riseLevel && onsets.quiet <= 0; };
    // Below the gate, the count and the period stand at 0 once set so.
    bool closed = false;
    RunEnd left = RunEnd::sampleLeft;
    // A sample that passes the level test on entry is left at once.
    const bool enters = gate > envelopeNow || !levelRises();
    // Without a search or check, every sample the run takes above the gate enters the rings,
    // and first: nothing before reads them (the comb's input is read before). Without the comb,
    // so does every sample below it.
    constexpr bool kEntersFirst = kMode == kSteady && !kComb;
    constexpr bool kEntersAbove = kMode == kSteady;
    while (enters) {
        const double signalHere = kComb ? signalNow - raw[(ringPos - lag) & ringMask] : signalNow;
        if (kEntersFirst) {
            enter(signalHere);
        }
        if (!(gate > envelopeNow)) {
            // Above the gate.
            if (kEntersAbove && !kEntersFirst) {
                enter(signalHere);
            }
            if (kSearch && i >= dueAt) {
                left = RunEnd::sampleLeft;
                break;
            }
            if (previous * signalHere < 0.0) {
                const double slopeHere = signalHere - previous;
                const bool accepted =
                    slopeHere * reference > 0.0 &&
                    (2.0 - ratio) * std::fabs(reference) >= std::fabs(slopeHere) &&
                    std::fabs(slopeHere) >= ratio * std::fabs(reference);
                if (accepted && kMode == kSearching) {
                    left = RunEnd::sampleLeft;
                    break;
                }
                if (!kEntersAbove) {
                    enter(signalHere);
                }
                if (!onsetSteps()) {
                    left = RunEnd::periodBreak;
                    break;
                }
                count = static_cast<int32_t>(countFrom + step * (i - 1));
                slopeNow = slopeHere;
                if (accepted) {
                    track();
                    reference = slopeNow;
                    count = 0;
                } else if (slopeNow * reference > 0.0) {
                    if (std::fabs(slopeNow) > std::fabs(reference)) {
                        reference = slopeNow;
                        count = 0;
                    }
                } else {
                    if (awaiting == 1) {
                        reference = slopeNow;
                        awaiting = 0;
                    }
                    if (std::fabs(slopeNow) > std::fabs(reference)) {
                        reference = slopeNow;
                        count = 0;
                    }
                }
                count += 1 - awaiting;
                if (count > limit) {
                    slopeNow = 0.0;
                    reference = 0.0;
                    awaiting = 1;
                    count = 0;
                }
                step = 1 - awaiting;
                countFrom = static_cast<int32_t>(count - step * i);
                plan();
                closed = false;
                previous = signalNow;
                if (i == endAt || levelRises()) {
                    left = RunEnd::sampleDone;
                    break;
                }
            } else {
                if (!kEntersAbove) {
                    enter(signalHere);
                }
                if (i >= nextAt) {
                    if (i == smoothAt) {
                        smoothAt = i + OnsetDetector::kSmoothEvery;
                        onsets.smoothStep(hold);
                        if (levelRises()) {
                            stopAt = i; // the run ends after this sample
                        }
                    }
                    if (i == termAt) {
                        termAt = i + onsets.stride;
                        if (onsets.termBreaks(ring, ringMask, ringPos, signalNow)) {
                            left = RunEnd::periodBreak;
                            break;
                        }
                    }
                    if (i >= stopAt) {
                        // The count's reset, the block's end or the level test: the run ends
                        // after this sample (after a reset too, which is rare).
                        if (i >= resetAt) {
                            slopeNow = 0.0;
                            reference = 0.0;
                            awaiting = 1;
                            step = 0;
                            countFrom = 0;
                        }
                        previous = signalNow;
                        left = RunEnd::sampleDone;
                        break;
                    }
                    nextAt = std::min(std::min(smoothAt, termAt), stopAt);
                }
                previous = signalNow;
            }
        } else {
            // Below the gate, as in the full loop. The comb and the check stop there: the state
            // changes.
            if (kComb || kMode == kChecking) {
                left = RunEnd::sampleLeft;
                break;
            }
            if (!kEntersFirst) {
                enter(signalHere);
            }
            if (!onsetSteps()) {
                left = RunEnd::periodBreak;
                break;
            }
            dueAt += 1;
            onsets.stopFollowing();
            if (kMode == kSearching) {
                tune.verifying = false;
            }
            tune.notesKept = 0;
            slopeNow = 0.0;
            reference = 0.0;
            awaiting = 1;
            if (!closed) {
                // The first sample below the gate since the count or the period last changed.
                fill(i);
                published = 0.0f;
                step = 0;
                countFrom = 0;
                plan();
                closed = true;
            }
            previous = signalNow;
            if (i == endAt || levelRises()) {
                left = RunEnd::sampleDone;
                break;
            }
        }
        ++i;
        // The filter step of sample i, as the full loop takes it for a sample before the last.
        const double shelved = shelvedNext;
        double detected;
        pairs.step(x[i + 1], shelvedNext, detected);
        const double e = std::fabs(shelved);
        signalNow = 4.0 * detected;
        if (hold > e) {
            hold = holdDecay * hold;
            env.process(hold);
        } else {
            hold = e;
            env.process(hold);
            if (!(gate > envelopeNow) && levelRises()) {
                break;
            }
        }
    }
    // The count after the run's last complete sample.
    const int32_t done = static_cast<int32_t>(left == RunEnd::sampleDone ? i : i - 1);
    fill(done + 1);
    count = countFrom + step * done;
    // The countdowns as the onset detector keeps them, after the last sample it took (the one
    // left at a period break too).
    const std::ptrdiff_t stepped = left == RunEnd::sampleLeft ? i - 1 : i;
    copyInput(stepped + 1);
    onsets.untilSmooth = static_cast<int32_t>(smoothAt - stepped);
    onsets.untilTerm = static_cast<int32_t>(termAt - stepped);

    if (kSearch) {
        tune.sinceOnset = static_cast<int32_t>(done + searchAt - dueAt);
    }
    if (kComb && kMode == kSearching) {
        tune.rawEnergy = rawEnergy;
        tune.combEnergy = combEnergy;
        tune.combSpan = combSpan;
    }
    r.pairs = pairs;
    r.shelvedNext = shelvedNext;
    r.env = env;
    r.hold = hold;
    r.envelopeNow = envelopeNow;
    r.signalNow = signalNow;
    r.previous = previous;
    r.slopeNow = slopeNow;
    r.reference = reference;
    r.count = count;
    r.awaiting = awaiting;
    r.ringPos = static_cast<int32_t>(ringPos);
    r.published = published;
    r.onsets = onsets;
    return {static_cast<int32_t>(i), left};
}

#undef TRELM_QUIET_RUN

// The run for the state the detector is in.
template <bool kComb>
RunStop quietRunFor(Tune& tune, const QuietSetting& c, const QuietState& r, int32_t at) {
    return tune.quickPublish ? quietRun<kSearching, kComb>(tune, c, r, at)
           : tune.verifying  ? quietRun<kChecking, kComb>(tune, c, r, at)
                             : quietRun<kSteady, kComb>(tune, c, r, at);
}

} // namespace

Tune::Tune(double windowSec, double threshold, int sampleRate)
    : shelfFilter(makeFilter(kHighShelf1, 11700.0, 1.0, -16.2, static_cast<double>(sampleRate))),
      lowPass1(makeFilter(kLowPassQ, 1200.0, 0.7, 0.0, static_cast<double>(sampleRate))),
      lowPass2(makeFilter(kLowPassQ, 1200.0, 0.7, 0.0, static_cast<double>(sampleRate))),
      highPass(makeFilter(kHighPass1, 7.0, 1.0, 0.0, static_cast<double>(sampleRate))),
      envFilter(makeFilter(kOnePole, 60.0, 1.0, 0.0, static_cast<double>(sampleRate))),
      averageSec(0.015), sampleRate(static_cast<double>(sampleRate)), windowSec(windowSec),
      sampleCount(0), envelope(0.0), signal(0.0), prevSignal(0.0), envHold(0.0), slope(0.0),
      refSlope(1.0), interval(0), awaitingRef(1), history{},
      decay(std::pow(0.999877925962096, 48000.0 / sampleRate)), candidate(0), accum(0),
      period(0.0f), accumCount(0), threshold(threshold), intervalsLeft(0),
      countLimit(static_cast<int32_t>(sampleRate * 0.05)), slopeRatio(0.8), matchTolerance(10),
      periodCheck(sampleRate), onsetDetector(static_cast<double>(sampleRate)),
      searchStride(std::max(static_cast<int32_t>(sampleRate * 0.002), 1)),
      rawStorage(periodCheck.ready()
                     ? new (std::nothrow) double[static_cast<std::size_t>(periodCheck.mask + 1)]()
                     : nullptr),
      rawRing(rawStorage != nullptr ? rawStorage.get() : &rawSpare),
      wideStorage(periodCheck.ready()
                      ? new (std::nothrow) double[static_cast<std::size_t>(periodCheck.mask + 1)]()
                      : nullptr),
      wideRing(wideStorage.get()), wideMask(wideStorage != nullptr ? periodCheck.mask : 0) {
    verifySpan = static_cast<int32_t>(kVerifySec * this->sampleRate);
}

bool Tune::ready() const {
    return shelfFilter != nullptr && lowPass1 != nullptr && lowPass2 != nullptr &&
           highPass != nullptr && envFilter != nullptr;
}

Tune::~Tune() {
    delete shelfFilter;
    delete lowPass1;
    delete lowPass2;
    delete highPass;
    delete envFilter;
}

// One sample is a block of one: the step lives in one place, detectBlockAs.
float Tune::detect(double x) {
    float result = 0.0f;
    if (referenceDesign) {
        detectBlockAs<-1, -1, false>(&x, &result, 1);
    } else {
        detectBlockAs<-1, -1, true>(&x, &result, 1);
    }
    return result;
}

void Tune::detectBlock(const double* x, float* periods, int32_t n) {
    // The filters as built: four biquads and the smoother. A filter re-designed to another kind
    // takes the form that looks at its order in every step.
    const bool asBuilt = shelfFilter->order != 0 && lowPass1->order != 0 && lowPass2->order != 0 &&
                         highPass->order != 0 && envFilter->order == 0;
    if (asBuilt && referenceDesign) {
        detectBlockAs<1, 0, false>(x, periods, n);
    } else if (asBuilt) {
        detectBlockAs<1, 0, true>(x, periods, n);
    } else if (referenceDesign) {
        detectBlockAs<-1, -1, false>(x, periods, n);
    } else {
        detectBlockAs<-1, -1, true>(x, periods, n);
    }
}

template <int kBiquads, int kSmoother, bool kChecked>
void Tune::detectBlockAs(const double* x, float* periods, int32_t n) {
    // The detector's step, on locals for the length of the block: envelope follower, detection
    // signal, gate, crossing test and slope acceptance. trackPeriod reads and writes only its
    // own fields and `period`, so `period` is stored before it runs and read back after. With
    // the check, every detection signal sample enters its ring, and a publication is corrected
    // against the period standing before it.
    IIRFilterLocal<kBiquads> shelf(*shelfFilter);
    IIRFilterLocal<kBiquads> low1(*lowPass1);
    IIRFilterLocal<kBiquads> low2(*lowPass2);
    IIRFilterLocal<kBiquads> high(*highPass);
    IIRFilterLocal<kSmoother> env(*envFilter);
    const double holdDecay = decay;
    const double gate = threshold;
    const double ratio = slopeRatio;
    const int32_t limit = countLimit;
    int32_t count = sampleCount;
    double envelopeNow = envelope;
    double signalNow = signal;
    double previous = prevSignal;
    double hold = envHold;
    double slopeNow = slope;
    double reference = refSlope;
    int32_t awaiting = awaitingRef;
    float published = period;
    double* const ring = periodCheck.ring;
    double* const raw = rawRing;
    double* const wide = wideRing;
    double* const wideWrite = wide != nullptr ? wide : &wideSpare;
    const int32_t wideAt = wideMask;
    const int32_t ringMask = periodCheck.mask;
    int32_t ringPos = periodCheck.writePos;
    OnsetDetector onsets = onsetDetector;
    onsetCount = 0;

    // Filters known to be biquads run in pairs that step side by side (DetectionPairs), a sample
    // ahead of the crossing logic: each sample's shelf output, and the second low-pass output
    // the offset removal takes, are ready from the step before; the last sample's offset
    // removal steps alone.
    double shelvedNext = 0.0;
    double low2Next = 0.0;
    if (kBiquads == 1 && n > 0) {
        double lowered = 0.0;
        IIRFilterPair front(shelf, low1);
        front.process(x[0], x[0], shelvedNext, lowered);
        front.split(shelf, low1);
        low2Next = low2.process(lowered);
    }
    DetectionPairs pairs(shelf, low1, low2, high, low2Next);
    // The crossings start afresh, and the intervals and their history with them.
    const auto restartCrossings = [&] {
        slopeNow = 0.0;
        reference = 0.0;
        awaiting = 1;
        count = 0;
        intervalsLeft = 0;
        accum = 0;
        accumCount = 0;
        for (int32_t& h : history) {
            h = 0;
        }
    };

    // Sample i joins the block's onsets (any beyond kMaxOnsets are not listed), `sameNote` where
    // it takes the note's period again.
    const auto listOnset = [&](int32_t i, bool sameNote) {
        if (onsetCount < kMaxOnsets) {
            onsetSameNote[onsetCount] = sameNote;
            onsetAt[onsetCount++] = i;
        }
    };
    // No period stands: 0 is published and the search for the note's period starts, the
    // crossings afresh; the period check and the break test forget the period that stood.
    const auto searchAfresh = [&] {
        published = 0.0f;
        restartCrossings();
        quickPublish = true;
        periodCheck.forget();
        onsets.stopFollowing();
    };

    for (int32_t i = 0; i < n; ++i) {
        double shelved;
        double detected;
        if (kBiquads == 1) {
            shelved = shelvedNext;
            if (i + 1 < n) {
                pairs.step(x[i + 1], shelvedNext, detected);
            } else {
                pairs.split(shelf, low1, low2, high);
                detected = high.process(pairs.low2Out());
            }
        } else {
            const double in = x[i];
            shelved = shelf.process(in);
            detected = high.process(low2.process(low1.process(in)));
        }
        const double e = std::fabs(shelved);
        if (hold > e) {
            hold = holdDecay * hold;
        } else {
            hold = e;
        }
        envelopeNow = env.process(hold);

        signalNow = 4.0 * detected;
        bool periodBreaks = false;
        bool tested = false;
        if constexpr (kBiquads == 1 && kSmoother == 0 && kChecked) {
            if (i + 1 < n) {
                const QuietSetting setting{x,     periods, n - 1, holdDecay, gate,   ratio,
                                           limit, ring,    raw,   wideWrite, wideAt, ringMask};
                QuietState state{pairs,     shelvedNext, env,       hold,      envelopeNow,
                                 signalNow, previous,    slopeNow,  reference, count,
                                 awaiting,  ringPos,     published, onsets};
                const RunStop stop = combLag > 0 ? quietRunFor<true>(*this, setting, state, i)
                                                 : quietRunFor<false>(*this, setting, state, i);
                i = stop.at;
                if (stop.left == RunEnd::sampleDone) {
                    continue;
                }
                periodBreaks = stop.left == RunEnd::periodBreak;
                tested = periodBreaks;
            }
        }
        if (kChecked && !tested) {
            // Against the note before, still ringing: the signal less itself one of that
            // note's periods earlier, which leaves what is new.
            if (combLag > 0) {
                const double plainNow = signalNow;
                raw[ringPos] = plainNow;
                signalNow -= raw[(ringPos - combLag) & ringMask];
                // The energies and the span serve only the searches for the new note's period;
                // the next onset clears them.
                if (quickPublish) {
                    rawEnergy += plainNow * plainNow;
                    combEnergy += signalNow * signalNow;
                    combSpan += combSpan <= ringMask ? 1 : 0;
                }
            }
            ring[ringPos] = signalNow;
            ringPos = (ringPos + 1) & ringMask;
        }

        // Both tests run at every sample, since each keeps its own state.
        const bool levelRises = kChecked && !tested && onsets.step(hold, !(gate > envelopeNow));
        if (kChecked && !tested) {
            periodBreaks = onsets.periodBreaks(ring, ringMask, ringPos, signalNow);
        }
        if (periodBreaks && !levelRises && notesKept > 0) {
            // While older strings may ring, a break can be the note sinking under one of them:
            // where the note still repeats with one taken out, it is no new note, and the test
            // starts again on its period.
            periodCheck.writePos = ringPos;
            if (periodCheck.repeatsUnder(published, notesBefore, notesKept)) {
                periodBreaks = false;
                onsets.follow(published, periodCheck);
            }
        }
        // Back to the plain signal since the onset, the crossings starting afresh on it.
        const auto plainAgain = [&] {
            for (int32_t j = 1; j <= combSpan; ++j) {
                ring[(ringPos - j) & ringMask] = raw[(ringPos - j) & ringMask];
            }
            combLag = 0;
            signalNow = raw[(ringPos - 1) & ringMask];
            restartCrossings();
        };
        if (levelRises || periodBreaks) {
            // A new note: start afresh, as after silence, and drop the candidate.
            listOnset(i, false);
            const bool sameAttack = quickPublish && !(published > 0.0f) && combLag > 0 &&
                                    static_cast<double>(sinceOnset) < kSameAttackSec * sampleRate;
            // The tone of a note whose attack began with a click, or with the string before
            // stopped, can rise only a moment after the onset that the click or the stop gave:
            // while the search for the new note's period runs and nothing stands, the search
            // goes on from where it was (its lags reach back to the onset before), on the plain
            // signal; the voice gate starts afresh as at any onset.
            const bool searchGoesOn = quickPublish && !(published > 0.0f) && !sameAttack;
            if (searchGoesOn && combLag > 0) {
                plainAgain();
            }
            noteBefore = published;
            rememberNote(published);
            notePeriod = 0.0f;
            // The note that stood rings on under the new one, perhaps: take it out of the
            // detection signal from here on (the comb on it stays through the same attack
            // taken again).
            if (!sameAttack) {
                const int32_t lag = static_cast<int32_t>(static_cast<double>(published) + 0.5);
                // The plain signal's ring is kept only while a note is combed; otherwise the
                // check's ring holds the plain signal, of which it takes the last period.
                const bool combs = raw != &rawSpare && lag >= 2 && lag <= limit;
                if (combs && combLag == 0) {
                    for (int32_t j = 1; j <= lag; ++j) {
                        raw[(ringPos - j) & ringMask] = ring[(ringPos - j) & ringMask];
                    }
                }
                combLag = combs ? lag : 0;
                combEnergy = 0.0;
                rawEnergy = 0.0;
                combSpan = 0;
                combSearches = 0;
            }
            searchAfresh();
            if (searchGoesOn) {
                nextSearch = sinceOnset;
            } else {
                sinceOnset = 0;
                nextSearch = 0;
            }
        }

        if (kChecked) {
            // The input enters its ring at every sample: the first searches after an onset
            // judge short lags over windows that reach back before it.
            wideWrite[(ringPos - 1) & wideAt] = x[i];
        }
        // A note found an octave below the combed one: followed on the plain signal from here
        // on, which holds its even partials (in what the comb leaves, the crossings time
        // fragments).
        const auto plainIfBelow = [&](float found) {
            if (combLag > 0 && sameLength(found, 2.0f * static_cast<float>(combLag))) {
                plainAgain();
            }
        };
        // Set where a check withdraws the period: the search resumes at the next sample.
        bool withdrawn = false;
        if (kChecked && verifying && !quickPublish && !(gate > envelopeNow) &&
            ++sinceOnset >= nextSearch) {
            // The note published may have followed something else than the string: its second
            // partial, or a body resonance ringing in the attack. Check once the signal holds
            // three of its periods, for a longer one up to three times it that the signal bears
            // out markedly better; without one, for none where the input no longer repeats after
            // it at all. From the first publication on, where strings may ring under the note,
            // for a whole fraction of it that the input bears out: the note on a ringing
            // string's harmonic, published as the common period of the two.
            nextSearch = sinceOnset + 2 * searchStride;
            if (!(notePeriod > 0.0f) || sinceOnset > verifySpan) {
                verifying = false;
            } else {
                periodCheck.writePos = ringPos;
                const bool threePeriods = sinceOnset >= static_cast<int32_t>(3.0f * notePeriod);
                float found = notePeriod;
                if (threePeriods) {
                    const int32_t reach = static_cast<int32_t>(3.0f * notePeriod) + 1;
                    found = periodCheck.longerPeriod(
                        notePeriod, std::min(std::min(sinceOnset / 2, limit), reach), wide);
                    if (found != notePeriod && !stringBelow(found, notePeriod, noteBefore)) {
                        found = notePeriod;
                    }
                    if (found == notePeriod && combLag > 0) {
                        found = octaveBelowBefore(std::min(sinceOnset / 2, limit), wide);
                    }
                }
                if (found == notePeriod) {
                    found = periodCheck.harmonicFraction(notePeriod, notesBefore, notesKept, wide);
                }
                if (found != notePeriod) {
                    plainIfBelow(found);
                    published = found;
                    notePeriod = found;
                    verifying = false;
                    listOnset(i, true);
                    onsets.follow(published, periodCheck);
                } else if (threePeriods) {
                    // How well the input still bears the note's period out (2 is no measure:
                    // silence, or a lag the check does not judge).
                    const double atNote = periodCheck.differenceNear(notePeriod, wide);
                    if (atNote > kNoPeriod && atNote < 2.0) {
                        // No period after all: silence, and the search again.
                        listOnset(i, false);
                        searchAfresh();
                        notePeriod = 0.0f;
                        verifying = false;
                        withdrawn = true;
                        nextSearch = sinceOnset + 1;
                    }
                }
            }
        }
        if (kChecked && quickPublish && !withdrawn && !(gate > envelopeNow)) {
            // After an onset: look for the new note's period in the input every searchStride
            // samples, over lags up to half of what the note has sounded.
            if (++sinceOnset >= nextSearch) {
                // Every 2 ms, and no more often than every sixteenth of what has sounded: a low
                // note's period takes longer to show.
                nextSearch = sinceOnset + std::max(searchStride, sinceOnset / 16);
                if (combLag > 0 && combEnergy < kCombKeeps * rawEnergy) {
                    // The new note is the one before or its octave: taking the one before out
                    // takes the new one out too.
                    plainAgain();
                }
                const int32_t longest = std::min(sinceOnset / 2, limit);
                // The input shows a new note's period first where the attack's thump is strong
                // below it; the detection signal, where its first periods are noisy above it.
                const auto plainPeriod = [&](const double* detection) {
                    return wide != nullptr ? periodCheck.firstPeriod(longest, wide, detection)
                                           : periodCheck.firstPeriod(longest, detection);
                };
                periodCheck.writePos = ringPos;
                float found = 0.0f;
                if (combLag > 0) {
                    // A period of the plain signal that is not a whole multiple or fraction of
                    // the note before's is the new note's, and the plain signal serves from
                    // here on; so is that same period (the note played again, or ringing on:
                    // the same note either way). A multiple may be the common period of the
                    // two, or the string ringing on under a note an octave below: the signal
                    // without it decides. A whole fraction is a note an octave or more above the
                    // one before, which the comb would take out with it (the note before's
                    // period holds whole periods of it): the plain signal repeats after it only
                    // where the new note outweighs the one before, so it is the new note's.
                    // Where the plain signal shows no period yet, the signal without the note
                    // before is searched at every other search only.
                    const float plain = plainPeriod(raw);
                    const float before = static_cast<float>(combLag);
                    const bool multiple = plain > 0.0f && wholeMultiples(plain, before);
                    const bool fraction = multiple && plain < before;
                    if (plain > 0.0f && (!multiple || fraction)) {
                        found = plain;
                        // The comb stays where the note before still rings under the new
                        // one, disturbing it in the plain signal, and the signal without it
                        // still holds the new note.
                        if (fraction || sameLength(plain, before) ||
                            !(combEnergy < kCombStays * rawEnergy) || !periodCheck.repeats(plain) ||
                            periodCheck.differenceAt(plain, raw) <= kPlainHolds) {
                            plainAgain();
                        }
                    } else if (plain > 0.0f || (combSearches++ & 1) != 0) {
                        found = periodCheck.firstPeriod(longest);
                    }
                } else {
                    found = plainPeriod(nullptr);
                }
                if (found > 0.0f) {
                    // The search judged its lags on a few terms each: the period measured
                    // again on full sums, on the input where the plain signal serves.
                    found = periodCheck.refined(found, longest, combLag == 0 ? wide : nullptr);
                    plainIfBelow(found);
                    published = found;
                    notePeriod = found;
                    quickPublish = false;
                    verifying = true;
                    onsets.follow(published, periodCheck);
                }
            }
        }

        if (gate > envelopeNow) {
            if (kChecked) {
                onsets.stopFollowing();
                combLag = 0;
                verifying = false;
                notesKept = 0;
            }
            slopeNow = 0.0;
            reference = 0.0;
            published = 0.0f;
            awaiting = 1;
            count = 0;
            previous = signalNow;
            periods[i] = published;
            continue;
        }

        if (previous * signalNow < 0.0) {
            slopeNow = signalNow - previous;
            if (slopeNow * reference > 0.0) {
                if ((2.0 - ratio) * std::fabs(reference) >= std::fabs(slopeNow) &&
                    std::fabs(slopeNow) >= ratio * std::fabs(reference)) {
                    interval = count;
                    period = published;
                    if (trackPeriod() && kChecked) {
                        period = checkedPublication(period, published, ringPos,
                                                    verifying ? wide : nullptr);
                        // A new note's first period from the crossings is checked as one from
                        // the search is.
                        verifying = verifying || (quickPublish && period > 0.0f);
                        quickPublish = false;
                    }
                    published = period;
                    if (kChecked) {
                        onsets.follow(published, periodCheck);
                    }
                    reference = slopeNow;
                    count = 0;
                } else if (std::fabs(slopeNow) > std::fabs(reference)) {
                    reference = slopeNow;
                    count = 0;
                }
            } else {
                if (awaiting == 1) {
                    reference = slopeNow;
                    awaiting = 0;
                }
                if (std::fabs(slopeNow) > std::fabs(reference)) {
                    reference = slopeNow;
                    count = 0;
                }
            }
        }

        // awaiting is 1 or 0: the count runs once the reference is taken.
        count += 1 - awaiting;
        if (count > limit) {
            slopeNow = 0.0;
            reference = 0.0;
            awaiting = 1;
            count = 0;
        }

        previous = signalNow;
        periods[i] = published;
    }

    shelf.storeState(*shelfFilter);
    low1.storeState(*lowPass1);
    low2.storeState(*lowPass2);
    high.storeState(*highPass);
    env.storeState(*envFilter);
    sampleCount = count;
    envelope = envelopeNow;
    signal = signalNow;
    prevSignal = previous;
    envHold = hold;
    slope = slopeNow;
    refSlope = reference;
    awaitingRef = awaiting;
    period = published;
    if (kChecked) {
        periodCheck.writePos = ringPos;
        onsetDetector = onsets;
    }
}

// A new note an octave below the note before: the comb on that note, one of its periods, takes
// out every even partial of the new one, and in what is left the crossings and the search time the
// strongest odd partial (the third, on a string whose fundamental is weak), a fifth above the
// note's octave. That period fits whole into the octave below the note before, as a fifth above
// the note before would too while it rings on: only the signal the comb leaves tells the two
// apart, repeating markedly better after the octave below where the note's own fundamental and
// other odd partials sound, not at all better where a note a fifth above sounds alone. The octave
// below is the note's where that holds and the input repeats after it; otherwise notePeriod.
// `longest` is the longest lag the note's signal allows (half of what it has sounded).
float Tune::octaveBelowBefore(int32_t longest, const double* wide) const {
    const float before = sameLength(noteBefore, static_cast<float>(combLag))
                             ? noteBefore
                             : static_cast<float>(combLag);
    const float below = 2.0f * before;
    // Both sums reach a lag and a window of about the octave below back, within the note.
    const int32_t reach = static_cast<int32_t>(1.03f * below) + 1;
    if (!(below > 1.1f * notePeriod) || reach > longest) {
        return notePeriod;
    }
    const double atNote = periodCheck.differenceNear(notePeriod);
    const double atBelow = periodCheck.differenceNear(below);
    const bool better =
        atBelow <= PeriodCheck::kRepeats && atBelow < PeriodCheck::kWholeBetter * atNote - 0.01;
    return better && periodCheck.differenceNear(below, wide) <= PeriodCheck::kRepeats ? below
                                                                                      : notePeriod;
}

float Tune::checkedPublication(float tracked, float published, int32_t ringPos,
                               const double* wide) {
    periodCheck.writePos = ringPos;
    float p = periodCheck.correct(tracked, published);
    const float checked = p;
    p = periodCheck.newestNote(p, notePeriod, notesBefore, notesKept, wideRing);
    // A period that only the crossings give, while the one standing still repeats markedly
    // better: not a new note (no onset came), and the standing period stays. Where newestNote
    // changed the publication (strings ringing under the note), its answer stands.
    if (p == checked && periodCheck.standingHolds(p, published)) {
        p = published;
    }
    // A half or a third of the note's period: the crossings timed its second or third partial.
    for (int32_t times = 2; times <= 3; ++times) {
        if (notePeriod > 0.0f &&
            std::fabs(static_cast<float>(times) * p - notePeriod) <= 0.03f * notePeriod) {
            p = periodCheck.wholePeriod(p, wide, times);
            break;
        }
    }
    notePeriod = p;
    return p;
}

void Tune::rememberNote(float standing) {
    if (standing > 0.0f) {
        for (int32_t j = kNotesKept - 1; j > 0; --j) {
            notesBefore[j] = notesBefore[j - 1];
        }
        notesBefore[0] = standing;
        notesKept = std::min(notesKept + 1, kNotesKept);
    }
}

bool Tune::trackPeriod() {
    history[0] = interval;
    bool published = false;

    if (intervalsLeft <= 0) {
        // No candidate: look for g newest intervals whose sum repeats the g before them.
        for (int32_t g = 1; g <= 8; ++g) {
            int32_t a = 0;
            int32_t b = 0;
            for (int32_t i = 0; i < g; ++i) {
                a += history[i];
                b += history[g + i];
            }
            if (std::abs(a - b) <= matchTolerance) {
                accum = b;
                candidate = a;
                accumCount = 1;
                intervalsLeft = g;
                for (int32_t i = 1; i < 16; ++i) {
                    history[i] = 0;
                }
                break;
            }
        }
    } else {
        intervalsLeft -= 1;
        if (intervalsLeft == 0) {
            // A whole group has passed: match the candidate against the newest 1..8 intervals.
            bool matched = false;
            int32_t s = 0;
            for (int32_t k = 1; k <= 8; ++k) {
                s += history[k - 1];
                if (std::abs(candidate - s) <= matchTolerance) {
                    accum += s;
                    accumCount += 1;
                    candidate = s;
                    intervalsLeft = k;
                    for (int32_t i = 0; i < 16; ++i) {
                        history[i] = 0;
                    }
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                accum = 0;
                accumCount = 0;
                intervalsLeft = 0;
            }
        } else if (std::abs(candidate - history[0]) <= matchTolerance) {
            // Inside a group: a single interval of the candidate's length closes it early.
            accum += history[0];
            candidate = history[0];
            accumCount += 1;
            intervalsLeft = 1;
            for (int32_t i = 0; i < 16; ++i) {
                history[i] = 0;
            }
        }
    }

    if (intervalsLeft != 0) {
        accum += candidate;
        accumCount += 1;
        if (accum >= static_cast<int32_t>(sampleRate * averageSec)) {
            period = static_cast<float>(accum) / static_cast<float>(accumCount);
            accum = candidate;
            accumCount = 1;
            published = true;
        }
    }

    for (int32_t i = 15; i >= 1; --i) {
        history[i] = history[i - 1];
    }
    return published;
}
