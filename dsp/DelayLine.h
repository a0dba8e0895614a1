// The pitch shifter's circular delay line as its taps read it: `length` samples, the newest at
// `writeIndex`, read `delay` samples back with linear interpolation between delays d and d + 1
// (delay 0 is the newest sample). Stateless; real-time safe.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// `longest` is length - 1 as a double. Tap delays stay far below the line's length; a delay
// outside 0 .. longest (or not a number) is clamped into it, which only keeps a fault in bounds.
inline double readDelayLine(const double* line, int32_t length, double longest, int32_t writeIndex,
                            double delay) {
    if (!(delay >= 0.0)) {
        delay = 0.0;
    } else if (delay > longest) {
        delay = longest;
    }
    const int32_t d = static_cast<int32_t>(delay);
    if (d < writeIndex) {
        // Both samples lie behind the newest without wrapping: the common case.
        const double* const at = line + (writeIndex - d);
        return at[0] + (at[-1] - at[0]) * (delay - d);
    }
    int32_t j0 = writeIndex - d;
    const int32_t j1 = length + j0 - 1;
    if (j0 < 0) {
        j0 = length + j0;
    }
    return line[j0] + (line[j1] - line[j0]) * (delay - d);
}

#if defined(__SSE2__)
// Both splice taps read and crossfaded, the delays and the gains in the lanes of packed doubles
// (tap A in the low lane): readDelayLine(delay A) * gA + readDelayLine(delay B) * gB, each lane
// the scalar operation, so the result is the same bits.
inline double readDelayLinePacked(const double* line, int32_t length, double longest,
                                  int32_t writeIndex, __m128d delay, __m128d gains) {
    // !(delay >= 0) gives 0, a delay above longest gives longest: minpd(longest, delay) is
    // longest < delay ? longest : delay, that selection exactly.
    delay = _mm_and_pd(delay, _mm_cmpge_pd(delay, _mm_setzero_pd()));
    delay = _mm_min_pd(_mm_set1_pd(longest), delay);
    const __m128i whole = _mm_cvttpd_epi32(delay);
    const __m128d fraction = _mm_sub_pd(delay, _mm_cvtepi32_pd(whole));
    const int32_t d[2] = {_mm_cvtsi128_si32(whole), _mm_cvtsi128_si32(_mm_srli_si128(whole, 4))};
    __m128d v0;
    __m128d v1;
    if (__builtin_expect(d[0] < writeIndex && d[1] < writeIndex, 1)) {
        // Neither read wraps: each tap's two samples lie side by side, the older first.
        const __m128d a = _mm_loadu_pd(line + (writeIndex - d[0] - 1));
        const __m128d b = _mm_loadu_pd(line + (writeIndex - d[1] - 1));
        v0 = _mm_unpackhi_pd(a, b);
        v1 = _mm_unpacklo_pd(a, b);
    } else {
        int32_t j0[2];
        int32_t j1[2];
        for (int t = 0; t < 2; ++t) {
            j0[t] = writeIndex - d[t];
            if (d[t] < writeIndex) {
                j1[t] = j0[t] - 1;
            } else {
                j1[t] = length + j0[t] - 1;
                if (j0[t] < 0) {
                    j0[t] += length;
                }
            }
        }
        v0 = _mm_loadh_pd(_mm_load_sd(line + j0[0]), line + j0[1]);
        v1 = _mm_loadh_pd(_mm_load_sd(line + j1[0]), line + j1[1]);
    }
    const __m128d taps = _mm_add_pd(v0, _mm_mul_pd(_mm_sub_pd(v1, v0), fraction));
    const __m128d weighted = _mm_mul_pd(taps, gains);
    return _mm_cvtsd_f64(weighted) + _mm_cvtsd_f64(_mm_unpackhi_pd(weighted, weighted));
}
#endif

// Both splice taps read and crossfaded: readDelayLine(delayA) * gA + readDelayLine(delayB) * gB,
// with the same rounding at every step. With SSE2 the two taps go side by side in the two lanes
// of packed doubles (each lane the scalar operation, so the result is the same bits); elsewhere
// the two reads run one after the other.
inline double readDelayLinePair(const double* line, int32_t length, double longest,
                                int32_t writeIndex, double delayA, double delayB, double gA,
                                double gB) {
#if defined(__SSE2__)
    return readDelayLinePacked(line, length, longest, writeIndex, _mm_set_pd(delayB, delayA),
                               _mm_set_pd(gB, gA));
#else
    return readDelayLine(line, length, longest, writeIndex, delayA) * gA +
           readDelayLine(line, length, longest, writeIndex, delayB) * gB;
#endif
}
