// The splice pitch shifter's rules, kept apart so they can be checked on their own: the splice
// window for a period, a tap's drift, and one sample of the two taps. Stateless apart from what
// the caller keeps; real-time safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "dsp/DelayLine.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The same one sample at a time: the form used without SSE2, and for the last samples.
inline int32_t firstPeriodChangeScalar(const float* periods, int32_t from, int32_t n,
                                       int32_t periodNow) {
    int32_t i = from;
    for (; i < n; ++i) {
        const float period = periods[i];
        if (period != 0.0f && static_cast<int32_t>(period) != periodNow) {
            break;
        }
    }
    return i;
}

// Where the pitch shifter next updates outside a Scale or Key change: the first sample from
// `from` on whose period estimate is not 0 and has an integer part other than `periodNow`, or n.
// With SSE2 four periods are looked at at once, each lane truncated and compared as the scalar
// form does it (periods lie far inside the int32 range).
inline int32_t firstPeriodChange(const float* periods, int32_t from, int32_t n, int32_t periodNow) {
    int32_t i = from;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128i now = _mm_set1_epi32(periodNow);
    for (; i + 4 <= n; i += 4) {
        const __m128 p = _mm_loadu_ps(periods + i);
        const __m128 set = _mm_cmpneq_ps(p, zero);
        const __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_cvttps_epi32(p), now));
        const int changed = _mm_movemask_ps(_mm_andnot_ps(same, set));
        if (changed != 0) {
            return i + __builtin_ctz(static_cast<unsigned>(changed));
        }
    }
#endif
    return firstPeriodChangeScalar(periods, i, n, periodNow);
}

// The splice window for a period estimate. The two taps restart half a modulator cycle apart,
// so they read the delay line window/2 samples apart: a window that is a multiple of twice the
// integer period p keeps them whole periods apart, and the crossfade joins copies of the wave in
// phase.
//
// The window is the multiple 2p*m closest to the previous window (at least 2p, the smaller of two
// on a tie). Above the cap, an even m is halved; an odd m takes the largest multiple of 2p within
// the cap, or 2p itself when 2p alone exceeds it. Periods longer than maxPeriod take 2p up to four
// times maxPeriod, and the default window beyond that.
//
// `literal` selects the rule as first designed: the multiple halved once above the cap whatever
// m is, and the default window for every period longer than maxPeriod. It leaves the taps an odd
// number of half periods apart for odd m, in antiphase at the fundamental, which cancels it.
inline int32_t chooseWindow(float period, int32_t prevWindow, double maxPeriod,
                            int32_t defaultWindow, int32_t windowCap, bool literal = false) {
    // A period estimate below one sample would give an empty window and an infinite modulator
    // rate; the detector never publishes one, and the window never falls below two samples.
    const auto twoPeriods = [period] { return std::max(2 * static_cast<int32_t>(period), 2); };
    if (static_cast<double>(period) > maxPeriod) {
        if (literal) {
            return defaultWindow;
        }
        // Within four times maxPeriod, 2p fits an int32 at any usable rate.
        if (static_cast<double>(period) <= 4.0 * maxPeriod) {
            const int32_t twoP = twoPeriods();
            if (twoP <= 4.0 * maxPeriod) {
                return twoP;
            }
        }
        return defaultWindow;
    }
    const int32_t twoP = twoPeriods();
    int32_t window = twoP;
    int32_t multiple = 1;
    while (std::abs(window - prevWindow) > std::abs(window + twoP - prevWindow)) {
        window += twoP;
        ++multiple;
    }
    if (window > windowCap) {
        if (literal || multiple % 2 == 0) {
            window = static_cast<int32_t>(window * 0.5);
        } else {
            window = twoP > windowCap ? twoP : twoP * (windowCap / twoP);
        }
    }
    return window;
}

// A tap drifts by r = ratio - 1 samples per sample, but never below minDelay. A step that would
// take it there moves it `wrap` samples further back instead: half the splice window, whole
// periods of the note, where it reads the same point of the wave and goes on shifting. With wrap
// 0 (the rule as first designed) the step is skipped, not clamped, and the tap stands unshifted
// until it restarts; a tap that starts half the default window back, before a longer window's
// first cycle, stands so through much of a low note.
inline double driftTap(double delay, double r, double minDelay, double wrap = 0.0) {
    const double next = delay - r;
    if (next >= minDelay) {
        return next;
    }
    return wrap > 0.0 ? next + wrap : delay;
}

// One sample of the two splice taps on the delay line `line` (`length` samples, `longest` =
// length - 1): a tap whose crossfade gain is exactly zero restarts at `restart` (tap A under gain
// g, tap B under 1 - g); x is written at `w`; both taps are read and crossfaded; both drift by r,
// not below minDelay (see driftTap for `wrap`); `w` advances and wraps. Answers the crossfaded
// taps.
inline double spliceTapStep(double* line, int32_t length, double longest, double minDelay, double g,
                            double x, double& tapA, double& tapB, int32_t& w, double restart,
                            double r, double wrap = 0.0) {
    const double h = 1.0 - g;
    if (g == 0.0) {
        tapA = restart;
    }
    if (h == 0.0) {
        tapB = restart;
    }
    line[w] = x;
    const double v = readDelayLinePair(line, length, longest, w, tapA, tapB, g, h);
    tapA = driftTap(tapA, r, minDelay, wrap);
    tapB = driftTap(tapB, r, minDelay, wrap);
    if (++w == length) {
        w = 0;
    }
    return v;
}

// spliceTapStep for the samples from .. to-1 of a block with one restart delay, drift and wrap:
// sample i takes its crossfade gain from gain(i), called once per sample in order, and its input
// from voice[i], where its crossfaded taps are left. With SSE2 the two delays stay in the lanes
// of packed doubles from sample to sample (each lane the scalar step): a restart or a step that
// would go below minDelay, both rare, take a branch of their own.
template <typename Gain>
inline void spliceTapsRunWith(double* line, int32_t length, double longest, double minDelay,
                              Gain&& gain, double* voice, int32_t from, int32_t to, double& tapA,
                              double& tapB, int32_t& w, double restart, double r, double wrap) {
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    const __m128d restartDelay = _mm_set1_pd(restart);
    const __m128d drift = _mm_set1_pd(r);
    const __m128d least = _mm_set1_pd(minDelay);
    __m128d taps = _mm_set_pd(tapB, tapA);
    int32_t at = w;
    for (int32_t i = from; i < to; ++i) {
        const double g = gain(i);
        const double h = 1.0 - g;
        const __m128d weights = _mm_set_pd(h, g);
        const __m128d restarts = _mm_cmpeq_pd(weights, zero);
        if (__builtin_expect(_mm_movemask_pd(restarts) != 0, 0)) {
            taps = _mm_or_pd(_mm_and_pd(restarts, restartDelay), _mm_andnot_pd(restarts, taps));
        }
        line[at] = voice[i];
        const double v = readDelayLinePacked(line, length, longest, at, taps, weights);
        const __m128d next = _mm_sub_pd(taps, drift);
        const __m128d kept = _mm_cmpge_pd(next, least);
        if (__builtin_expect(_mm_movemask_pd(kept) == 3, 1)) {
            taps = next;
        } else {
            // driftTap in each lane: below minDelay, wrap further back, or (wrap 0) stand.
            const __m128d other = wrap > 0.0 ? _mm_add_pd(next, _mm_set1_pd(wrap)) : taps;
            taps = _mm_or_pd(_mm_and_pd(kept, next), _mm_andnot_pd(kept, other));
        }
        if (++at == length) {
            at = 0;
        }
        voice[i] = v;
    }
    w = at;
    tapA = _mm_cvtsd_f64(taps);
    tapB = _mm_cvtsd_f64(_mm_unpackhi_pd(taps, taps));
#else
    for (int32_t i = from; i < to; ++i) {
        const double g = gain(i);
        voice[i] = spliceTapStep(line, length, longest, minDelay, g, voice[i], tapA, tapB, w,
                                 restart, r, wrap);
    }
#endif
}

// The same with the gains read from gains[from .. to-1].
inline void spliceTapsRun(double* line, int32_t length, double longest, double minDelay,
                          const double* gains, double* voice, int32_t from, int32_t to,
                          double& tapA, double& tapB, int32_t& w, double restart, double r,
                          double wrap = 0.0) {
    spliceTapsRunWith(
        line, length, longest, minDelay, [gains](int32_t i) { return gains[i]; }, voice, from, to,
        tapA, tapB, w, restart, r, wrap);
}
