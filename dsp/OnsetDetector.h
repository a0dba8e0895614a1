// Onset detector: recognises the start of a new note by a rise of the input's level.
//
// It watches the pitch detector's peak-hold envelope of the input (instant attack, a decay of
// about 170 ms) against a smoothed copy of it (about 15 ms). A plucked string's attack lifts the
// peak-hold at once, while the smoothed copy still stands at the level of what rang before: an
// onset is a peak-hold above kRise times the smoothed copy (6 dB). Within a note the peak-hold
// only falls, or recovers at each period what it lost since the last one (at most about 1.6 dB
// at the lowest bass note), so it stays close to the copy. After an onset the copy starts from
// the new level, and no second onset is taken for kRefractorySec: the first periods of an
// attack may still grow.
//
// A new note need not be louder than the one it follows (a low note after a high one, a string
// still ringing): an onset is also a period that breaks with the standing one. While the detector
// publishes a period P, the normalised difference of the detection signal against itself P
// samples earlier, d = sum (s[n] - s[n - P])^2 / sum (s[n]^2 + s[n - P]^2) over the newest
// period (at least 2.5 ms, at most 20 ms), is kept as running sums of every few samples' terms
// (the detection signal holds nothing above 1.2 kHz). A string's note repeats after
// its period (d below kRepeats, as the period check judges it); once it has, a d above kBreak
// means that what sounds now is no longer that note.
//
// Input: one peak-hold value per sample and whether the detector's gate is open; the detection
// signal's ring and the published period. Output: true at the sample of an onset. Real-time
// safe: no allocation, and no call but the rare rest of the level test (kept out of line so
// that most samples take a single comparison for it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dsp/PeriodCheck.h"

class OnsetDetector {
public:
    explicit OnsetDetector(double sampleRate);

    // One sample: `hold` is the peak-hold envelope, `open` whether the signal is above the gate.
    // The smoothed copy moves every kSmoothEvery samples.
    bool step(double hold, bool open) {
        // The level test alone comes first: it rarely passes, and the rest is decided apart.
        if (hold > riseLevel && takesOnset(open, quiet)) {
            smooth = hold;
            riseLevel = kRise * hold;
            quiet = refractory;
            untilSmooth = kSmoothEvery;
            return true;
        }
        smoothOn(hold);
        return false;
    }

    // The rest of `step` where it takes no onset: the smoothed copy's countdown.
    void smoothOn(double hold) {
        if (--untilSmooth <= 0) {
            untilSmooth = kSmoothEvery;
            smoothStep(hold);
        }
    }
    // The smoothed copy's move at the end of its countdown (which the caller keeps).
    void smoothStep(double hold) {
        // The refractory countdown stops once it has passed: counting on, it would wrap after
        // 2^31 samples without an onset (12 hours at 48 kHz) and refuse onsets as long again.
        quiet = quiet > 0 ? quiet - kSmoothEvery : quiet;
        smooth += coefficient * (hold - smooth);
        riseLevel = kRise * smooth;
    }

    // The rest of the level test, for a peak-hold above kRise times the smoothed copy: an onset
    // where the gate is open and the refractory time has passed.
    __attribute__((noinline, cold)) static bool takesOnset(bool open, int32_t quiet) {
        return open && quiet <= 0;
    }

    // The period-break test on the detection signal `ring` (mask `mask`, newest sample
    // `newest`, just before `pos`); false while no period stands.
    bool periodBreaks(const double* ring, int32_t mask, int32_t pos, double newest) {
        // The count runs while no period stands too, so that most samples take one test;
        // follow restarts it with each new lag.
        if (--untilTerm > 0) {
            return false;
        }
        untilTerm = static_cast<int32_t>(stride);
        return termBreaks(ring, mask, pos, newest);
    }

    // The period-break test at the end of its countdown (which the caller keeps, restarting
    // it at `stride`): the newest term into the sums, and the test on them. The positions are
    // taken wide, to index without widening.
    bool termBreaks(const double* ring, std::ptrdiff_t mask, std::ptrdiff_t pos, double newest) {
        if (lag <= 0) {
            return false;
        }
        const double a = newest;
        const double b = ring[(pos - 1 - lag) & mask];
        diff += (a - b) * (a - b);
        energy += a * a + b * b;
        if (filled < window) {
            filled += stride;
            return false;
        }
        const double oa = ring[(pos - 1 - filled) & mask];
        const double ob = ring[(pos - 1 - filled - lag) & mask];
        diff -= (oa - ob) * (oa - ob);
        energy -= oa * oa + ob * ob;
        if (!(energy > silentEnergy)) {
            return false;
        }
        // d = diff / energy, compared without dividing.
        if (diff < kRepeats * energy) {
            armed = true;
            return false;
        }
        if (armed && diff > kBreak * energy) {
            lag = 0;
            return true;
        }
        return false;
    }

    // The detector published `period`: the test follows it, starting afresh where the lag moves
    // by more than kLagMoves. No period (0) stops it. The sums take every `termStride`-th
    // sample (the detection signal holds nothing above 1.2 kHz).
    void follow(float period, int32_t shortWindow, int32_t longWindow, int32_t longestLag,
                int32_t termStride) {
        const int32_t l = static_cast<int32_t>(static_cast<double>(period) + 0.5);
        if (l <= 0 || l > longestLag) {
            lag = 0;
            return;
        }
        if (lag > 0 && std::abs(l - lag) <= kLagMoves * lag) {
            return;
        }
        lag = l;
        window = l < shortWindow ? shortWindow : (l > longWindow ? longWindow : l);
        stride = termStride > 0 ? termStride : 1;
        // The sums reach back the window rounded up to whole strides, and a lag behind that: at
        // the longest lags, where that would leave the ring (longestLag + longWindow samples
        // behind the newest), the window is rounded down instead.
        const std::ptrdiff_t reach = (window + stride - 1) / stride * stride;
        if (lag + reach > static_cast<std::ptrdiff_t>(longestLag) + longWindow) {
            window = window / stride * stride;
        }
        silentEnergy = kSilentEnergy * window;
        untilTerm = static_cast<int32_t>(stride);
        filled = 0;
        diff = 0.0;
        energy = 0.0;
        armed = false;
    }
    // follow with the period check's lengths: its windows, its longest lag and its term stride.
    void follow(float period, const PeriodCheck& check) {
        follow(period, check.shortWindow, check.longWindow, check.longestLag, check.stride);
    }
    void stopFollowing() { lag = 0; }

    static constexpr double kRise = 2.0;
    static constexpr int32_t kSmoothEvery = 4;
    static constexpr double kRepeats = PeriodCheck::kRepeats;
    static constexpr double kBreak = 0.5;
    static constexpr double kLagMoves = 0.02;
    static constexpr double kSilentEnergy = 1e-12;
    static constexpr double kSmoothSec = 0.015;
    static constexpr double kRefractorySec = 0.03;

    double coefficient; // one-pole coefficient of the smoothed copy, per kSmoothEvery samples
    int32_t refractory; // samples without a second onset
    double smooth = 0.0;
    double riseLevel = 0.0; // kRise x smooth
    int32_t quiet = 0;      // samples until an onset may be taken again (at most 0: now)
    int32_t untilSmooth = kSmoothEvery;
    // The period-break test: the lag followed (0: none), its window, samples summed so far, the
    // running sums, and whether the note has repeated after the lag since it was taken. The
    // lengths are held wide, to index the ring without widening.
    std::ptrdiff_t lag = 0;
    std::ptrdiff_t window = 0;
    double silentEnergy = 0.0; // kSilentEnergy x window: sums at most this are silence
    std::ptrdiff_t filled = 0; // samples the sums cover (a multiple of stride)
    std::ptrdiff_t stride = 1;
    int32_t untilTerm = 1; // samples until the next term (counts on, unread, while lag is 0)
    double diff = 0.0;
    double energy = 0.0;
    bool armed = false;
};
