#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

#include "dsp/DelayLine.h"
#include "dsp/IIRFilter.h"
#include "dsp/OnOffFader.h"
#include "dsp/SpliceRules.h"
#include "dsp/ToneCurve.h"
#include "dsp/ToneStage.h"
#include "dsp/Tune.h"
#include "dsp/VoiceGate.h"
#include "dsp/lfoTriangle.h"
#include "plugin/Trelm.h"

namespace {
constexpr double kSpliceGain = 0.1; // with the modulator's x10 this is a plain triangle

// How long the tone coefficients take to reach the values of a new Tone, whatever the lengths
// of the blocks the glide spans.
constexpr double kToneGlideSeconds = 0.005;

// Input samples the engine's state takes as silence: not a number, infinite, or more than 80 dB
// above full scale. The dry path passes them on unchanged; the detector and the delay line see
// 0.0, so that a burst of bad samples cannot poison their state for good.
constexpr double kLargestEngineSample = 1.0e4;
inline double engineSample(double x) {
    return std::fabs(x) <= kLargestEngineSample ? x : 0.0;
}

// The input as the engine takes it into `x`, then the detector's period for each sample of it.
template <typename Sample>
void detectPeriods(Tune& detector, const Sample* in, double* x, float* periods, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        x[i] = engineSample(static_cast<double>(in[i]));
    }
    detector.detectBlock(x, periods, n);
}

// The modulator's gains for the samples from `from` on, up to the first sample that makes a
// pitch update; returns that sample, or n. Outside a block after a Scale or Key change
// (kEverySample false) that is a period whose integer part is not `periodNow`. After such a
// change every sample with a period updates, but the state stands for the period `standing`
// (NaN for none; the caller found so), where an update that follows a sample of that period
// changes nothing, so the run goes on through those; `before` is the period of the sample ahead
// of `from`.
// Every run of the engine has its constant shaping gains, which this copy of the run states so
// that the shaping folds. Not inlined: on its own the run stays in registers, where in the
// caller's loop the calls of a pitch update would put it on the stack.
template <bool kEverySample, typename Gain>
inline int32_t gainsUntil(const float* periods, double* gains, int32_t from, int32_t n,
                          int32_t periodNow, float standing, float before, Gain gain) {
    int32_t i = from;
    if (!kEverySample) {
        const int32_t end = firstPeriodChange(periods, from, n, periodNow);
        for (; i < end; ++i) {
            gains[i] = gain(i);
        }
        return i;
    }
    float previous = before;
    for (; i < n; ++i) {
        const float period = periods[i];
        if (period != 0.0f && !(period == standing && previous == standing)) {
            break;
        }
        previous = period;
        gains[i] = gain(i);
    }
    return i;
}
template <bool kEverySample>
__attribute__((noinline)) int32_t
gainsUntilUpdate(lfoTriangle& lfo, lfoTriangle::Run& run, const float* periods, double* gains,
                 int32_t from, int32_t n, int32_t periodNow, float standing, float before) {
    lfoTriangle::Run r = run;
    r.upperGain = kSpliceGain;
    r.lowerGain = kSpliceGain;
    int32_t i = 0;
    if (r.delta == 0.0 && lfoTriangle::staysInRange(r)) {
        const double increment = lfoTriangle::steadyIncrement(r);
        i = gainsUntil<kEverySample>(
            periods, gains, from, n, periodNow, standing, before,
            [&](int32_t k) { return lfo.nextGainInRange(r, k, increment); });
        r.index += static_cast<double>(i - from);
    } else if (r.delta == 0.0) {
        const double increment = lfoTriangle::steadyIncrement(r);
        i = gainsUntil<kEverySample>(
            periods, gains, from, n, periodNow, standing, before,
            [&](int32_t k) { return lfo.nextGainSteady(r, k, increment); });
        r.index += static_cast<double>(i - from);
    } else {
        i = gainsUntil<kEverySample>(periods, gains, from, n, periodNow, standing, before,
                                     [&](int32_t k) { return lfo.nextGain(r, k); });
    }
    run = r;
    return i;
}
// The delay line and the two taps as the taps' loop runs them, with the restart delay, drift and
// wrap in force.
struct TapRun {
    double* line;
    int32_t length;
    double longest;
    double minDelay;
    double tapA;
    double tapB;
    int32_t w;
    double restart;
    double drift;
    double wrap;
};

#if defined(__SSE2__)
// How many of the next `count` samples the taps may run with nothing to check but a restart:
// both taps and the restart delay lie above the least delay (and 0) and within the line, and
// for that many samples their drift can take neither below the least delay, nor to a delay at
// or behind the write position (so no read wraps), nor the write position to the line's end.
// Each drift step rounds by at most half a unit in the last place of a delay, which over a
// block's samples stays far below `slack`; the span also stops two steps short. 0 when any of
// it cannot be shown (a value not a number among them).
inline int32_t uncheckedTapSpan(const TapRun& t, int32_t count) {
    const double a = t.tapA;
    const double b = t.tapB;
    const double s = t.restart;
    const double r = t.drift;
    const double least = t.minDelay > 0.0 ? t.minDelay : 0.0;
    if (!(a > least && b > least && s > least && a <= t.longest && b <= t.longest &&
          s <= t.longest && std::isfinite(r))) {
        return 0;
    }
    const double lo = std::min(std::min(a, b), s);
    const double hi = std::max(std::max(a, b), s);
    const double behind = static_cast<double>(t.w) - 1.0; // the longest delay read unwrapped
    const double slack = 1e-6 * (hi + 1.0);
    double span = std::min(static_cast<double>(count), static_cast<double>(t.length - t.w));
    if (r > 0.0) {
        // Falling delays: the lowest may not reach the least delay; the highest stays put.
        if (!(hi < behind)) {
            return 0;
        }
        span = std::min(span, std::floor((lo - least - slack) / r) - 2.0);
    } else if (r < 0.0) {
        // Rising delays: the highest may reach neither the write position nor the line's end.
        const double room = std::min(t.longest, behind) - hi - slack;
        span = std::min(span, std::floor(room / -r) - 2.0);
    } else if (!(hi < behind)) {
        return 0;
    }
    return span > 0.0 ? static_cast<int32_t>(span) : 0;
}

// The two lanes of `back` (the negated whole delays of taps A and B) as address offsets; on
// x86-64 with one move of both lanes to a general register.
inline void backOffsets(__m128i back, intptr_t& a, intptr_t& b) {
#if defined(__x86_64__)
    const int64_t both = _mm_cvtsi128_si64(back);
    a = static_cast<int32_t>(both & 0xffffffff);
    b = both >> 32;
#else
    a = _mm_cvtsi128_si32(back);
    b = _mm_cvtsi128_si32(_mm_shuffle_epi32(back, 1));
#endif
}

// One sample of an unchecked span: `in` enters the line at `at`, which then moves on; both taps
// read the line with linear interpolation at their negated whole delays (trunc(-d) is -trunc(d),
// and the fraction is the delay plus its negated whole part, which is the delay minus its whole
// part exactly), are weighted by `weights` and summed; both delays drift. Returns the voice.
inline double uncheckedTapStep(double*& at, __m128d& taps, __m128d weights, __m128d sign,
                               __m128d drift, double in) {
    *at = in;
    const __m128i back = _mm_cvttpd_epi32(_mm_xor_pd(taps, sign));
    const __m128d fraction = _mm_add_pd(taps, _mm_cvtepi32_pd(back));
    intptr_t backA;
    intptr_t backB;
    backOffsets(back, backA, backB);
    // Each tap's two samples side by side, the older first.
    const __m128d pairA = _mm_loadu_pd(at + backA - 1);
    const __m128d pairB = _mm_loadu_pd(at + backB - 1);
    const __m128d v0 = _mm_unpackhi_pd(pairA, pairB);
    const __m128d v1 = _mm_unpacklo_pd(pairA, pairB);
    const __m128d read = _mm_add_pd(v0, _mm_mul_pd(_mm_sub_pd(v1, v0), fraction));
    const __m128d weighted = _mm_mul_pd(read, weights);
    taps = _mm_sub_pd(taps, drift);
    ++at;
    return _mm_cvtsd_f64(weighted) + _mm_cvtsd_f64(_mm_unpackhi_pd(weighted, weighted));
}

// spliceTapsRunWith's packed loop for a span that uncheckedTapSpan allows, with the modulator's
// in-range gains (nextGainInRange) made in the loop: the read's clamp leaves every delay as it
// is, no read wraps, no drift step goes below the least delay and the write position reaches
// the line's end at most after the last sample, so only the restart is tested; each sample's
// read, crossfade and drift are uncheckedTapStep's.
// The phase moves by a signed increment (p - i is p + (-i) exactly; the caller never passes an
// increment that is not a number), and turns where it reaches 1 or 0. A phase within kInside .. 1,
// below 1, gives a gain above 0 and below 1 (p - 0.5 is then at least 2^-50 - 0.5 exactly, and
// at most 0.5 - 2^-53), so that neither tap restarts: such samples skip the restart test and
// the turn, and every other sample takes both.
constexpr double kInside = 0x1p-50;
inline void uncheckedTapRun(lfoTriangle& lfo, lfoTriangle::Run& r, double increment, double* gains,
                            double* voice, int32_t from, int32_t to, TapRun& t) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d restartDelay = _mm_set1_pd(t.restart);
    const __m128d drift = _mm_set1_pd(t.drift);
    __m128d taps = _mm_set_pd(t.tapB, t.tapA);
    double* at = t.line + t.w;
    double* const phases = lfo.phaseHistory;
    uint8_t* const fallings = lfo.fallingHistory;
    double phase = r.phase;
    bool falling = r.falling;
    double move = falling ? -increment : increment;
    const auto turn = [&] {
        if (phase >= 1.0) {
            phase = 1.0;
            falling = true;
            move = -increment;
        } else if (phase <= 0.0) {
            phase = 0.0;
            falling = false;
            move = increment;
        }
    };
    // One sample: its gain from the phase, recorded; the restart test where `test` holds; the
    // taps' step.
    const auto sample = [&](int32_t k, auto test) {
        phases[k] = phase;
        fallings[k] = falling ? 1 : 0;
        const double g = (phase - 0.5) + 0.5;
        phase = phase + move;
        gains[k] = g;
        const double h = 1.0 - g;
        const __m128d weights = _mm_set_pd(h, g);
        if (decltype(test)::value) {
            const __m128d restarts = _mm_cmpeq_pd(weights, zero);
            if (_mm_movemask_pd(restarts) != 0) {
                taps = _mm_or_pd(_mm_and_pd(restarts, restartDelay), _mm_andnot_pd(restarts, taps));
            }
        }
        voice[k] = uncheckedTapStep(at, taps, weights, sign, drift, voice[k]);
    };
    for (int32_t k = from; k < to;) {
        sample(k, std::true_type());
        turn();
        ++k;
        // The samples whose phase provably stays inside run without testing it: each move
        // rounds by at most 2^-54 (the phase is below 1), which `slack` covers for any span of
        // a block, and the span stops a move short.
        if (phase >= kInside && phase < 1.0) {
            constexpr double slack = 1e-9;
            const double room = move > 0.0 ? 1.0 - slack - phase : phase - kInside - slack;
            const double moves = std::floor(room / std::fabs(move)) - 1.0;
            const double left = static_cast<double>(to - k);
            const int32_t stop =
                k + (moves < left ? (moves > 0.0 ? static_cast<int32_t>(moves) : 0) : to - k);
            for (; k < stop; ++k) {
                sample(k, std::false_type());
            }
        }
        while (k < to && phase >= kInside && phase < 1.0) {
            sample(k, std::false_type());
            ++k;
        }
        turn();
    }
    r.phase = phase;
    r.falling = falling;
    t.w = static_cast<int32_t>(at - t.line);
    if (t.w == t.length) {
        t.w = 0;
    }
    t.tapA = _mm_cvtsd_f64(taps);
    t.tapB = _mm_cvtsd_f64(_mm_unpackhi_pd(taps, taps));
}

// The same loop with the crossfade gains read from gains[from .. to-1] and the restart tested
// at every sample.
inline void uncheckedTapRun(const double* gains, double* voice, int32_t from, int32_t to,
                            TapRun& t) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set_sd(1.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d restartDelay = _mm_set1_pd(t.restart);
    const __m128d drift = _mm_set1_pd(t.drift);
    __m128d taps = _mm_set_pd(t.tapB, t.tapA);
    double* at = t.line + t.w;
    for (int32_t k = from; k < to; ++k) {
        const __m128d g = _mm_load_sd(gains + k);
        const __m128d weights = _mm_unpacklo_pd(g, _mm_sub_sd(one, g));
        const __m128d restarts = _mm_cmpeq_pd(weights, zero);
        if (__builtin_expect(_mm_movemask_pd(restarts) != 0, 0)) {
            taps = _mm_or_pd(_mm_and_pd(restarts, restartDelay), _mm_andnot_pd(restarts, taps));
        }
        voice[k] = uncheckedTapStep(at, taps, weights, sign, drift, voice[k]);
    }
    t.w = static_cast<int32_t>(at - t.line);
    if (t.w == t.length) {
        t.w = 0;
    }
    t.tapA = _mm_cvtsd_f64(taps);
    t.tapB = _mm_cvtsd_f64(_mm_unpackhi_pd(taps, taps));
}
#endif

// The taps over samples from .. to-1: with SSE2 the spans that uncheckedTapSpan allows (none
// where `unchecked` is false) through uncheckedRun(i, end), the samples between them through
// checkedRun(i, end), a few at a time; without SSE2 checkedRun over them all.
template <typename UncheckedRun, typename CheckedRun>
inline void tapSpans(TapRun& t, int32_t from, int32_t to, bool unchecked, UncheckedRun uncheckedRun,
                     CheckedRun checkedRun) {
#if defined(__SSE2__)
    constexpr int32_t kCheckedRun = 16; // samples the checked loop takes at a time
    for (int32_t i = from; i < to;) {
        const int32_t span = unchecked ? uncheckedTapSpan(t, to - i) : 0;
        if (span > 0) {
            uncheckedRun(i, i + span);
            i += span;
        } else {
            const int32_t end = std::min(to, i + kCheckedRun);
            checkedRun(i, end);
            i = end;
        }
    }
#else
    static_cast<void>(t);
    static_cast<void>(unchecked);
    static_cast<void>(uncheckedRun);
    checkedRun(from, to);
#endif
}

// spliceTapsRun over gains[from .. to-1] with the taps, restart delay, drift and wrap of `t`;
// with SSE2 the spans that need no check but the restart run uncheckedTapRun.
inline void tapsFromGains(const double* gains, double* voice, int32_t from, int32_t to, TapRun& t) {
    tapSpans(
        t, from, to, true,
        [&](int32_t i, int32_t end) {
#if defined(__SSE2__)
            uncheckedTapRun(gains, voice, i, end, t);
#else
            static_cast<void>(i);
            static_cast<void>(end);
#endif
        },
        [&](int32_t i, int32_t end) {
            spliceTapsRun(t.line, t.length, t.longest, t.minDelay, gains, voice, i, end, t.tapA,
                          t.tapB, t.w, t.restart, t.drift, t.wrap);
        });
}

// Outside a block after a Scale or Key change, a modulator run without a glide that stays in
// range (the common case) makes its gains and the taps take them in one loop, from `from` up to
// the next pitch update (or n), which it returns: each sample's gain is made, recorded and used
// at once (and left in gains, as the modulator's pass leaves it). With SSE2 the spans where the
// taps need no checks but the restart run a loop of their own, and the samples around a write
// position's wrap or a drift below the least delay the checked loop, a few at a time. Not
// inlined, for the reason gainsUntilUpdate is not.
__attribute__((noinline)) int32_t gainsAndTapsUntilUpdate(lfoTriangle& lfo, lfoTriangle::Run& run,
                                                          const float* periods, double* gains,
                                                          double* voice, int32_t from, int32_t n,
                                                          int32_t periodNow, TapRun& t) {
    lfoTriangle::Run r = run;
    r.upperGain = kSpliceGain;
    r.lowerGain = kSpliceGain;
    const int32_t end = firstPeriodChange(periods, from, n, periodNow);
    const double increment = lfoTriangle::steadyIncrement(r);
    const auto gain = [&](int32_t k) {
        const double g = lfo.nextGainInRange(r, k, increment);
        gains[k] = g;
        return g;
    };
    tapSpans(
        t, from, end, !std::isnan(increment),
        [&](int32_t i, int32_t to) {
#if defined(__SSE2__)
            uncheckedTapRun(lfo, r, increment, gains, voice, i, to, t);
#else
            static_cast<void>(i);
            static_cast<void>(to);
#endif
        },
        [&](int32_t i, int32_t to) {
            spliceTapsRunWith(t.line, t.length, t.longest, t.minDelay, gain, voice, i, to, t.tapA,
                              t.tapB, t.w, t.restart, t.drift, t.wrap);
        });
    r.index += static_cast<double>(end - from);
    run = r;
    return end;
}

// True when some sample of the block has a period.
inline bool hasPeriod(const float* periods, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (periods[i] != 0.0f) {
            return true;
        }
    }
    return false;
}

// The voice gate's gains on a block of the voice, as the sample loop applies them one by one. A
// gate at its target keeps its gain and only ages.
inline void gateVoice(VoiceGate& gate, double* voice, int32_t n) {
    if (gate.gain == gate.target) {
        const double g = gate.gain;
        for (int32_t i = 0; i < n; ++i) {
            voice[i] *= g;
        }
        gate.age = std::min(gate.age + n, VoiceGate::kAgeLimit);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        voice[i] *= gate.next();
    }
}

// The glide of a coefficient across a block: from + k x step at block position k. True when
// every position gives `from` itself: a zero step, unless it is +0 and `from` is -0 (which the
// sum would turn into +0).
inline bool glideStands(double from, double step) {
    return step == 0.0 && (std::signbit(step) || from != 0.0 || !std::signbit(from));
}

// The mix pass of a block whose tone coefficients and Mix stand and whose fader rests on (every
// gain 1.0, every switch value 1.0): the shifted voice through the low-pass and the tone stage,
// scaled by Mix and added to the dry sample, with the arithmetic of the general pass but without
// the glides and the gain of 1.0, which change no bit there. Leaves the tone stage's last input
// and high output in toneIn and highOut.
template <int kForm, typename Sample>
void mixResting(IIRFilter& filter, const double* voice, const Sample* in, double* out, int32_t n,
                double lowPole, double highPole, double lowGain, double highGain, double mix,
                double& lowState, double& highState, double& toneIn, double& highOut) {
    IIRFilterLocal<kForm> lowPass(filter);
    double lowMemory = lowState;
    double highMemory = highState;
    double u = toneIn;
    double high = highOut;
    for (int32_t i = 0; i < n; ++i) {
        const double dry = static_cast<double>(in[i]);
        const double y = lowPass.process(voice[i]);
        u = 0.5 * y;
        const ToneSections tone = toneStep(u, lowPole, highPole, lowMemory, highMemory);
        high = tone.highOut;
        const double wet = lowGain * tone.lowOut + highGain * tone.highOut;
        out[i] = wet * mix + dry;
    }
    lowPass.storeState(filter);
    lowState = lowMemory;
    highState = highMemory;
    toneIn = u;
    highOut = high;
}
// Where the mix pass leaves a block's output: 64-bit samples go to the output directly, 32-bit
// ones to the voice buffer (`scratch`), which narrowInto then rounds into the output.
inline double* mixTarget(double* out, double* /*scratch*/) {
    return out;
}
inline double* mixTarget(float* /*out*/, double* scratch) {
    return scratch;
}
inline void narrowInto(const double* /*mixed*/, double* /*out*/, int32_t /*n*/) {}

// The mixed block rounded to 32 bits as narrowSample rounds each sample. With SSE2 and
// round-to-nearest in force it is one pass of packed conversions with flush-to-zero off for its
// length: a result in float's subnormal range is then rounded to nearest, ties to even, which
// is what narrowSample's hand rounding gives; every other result is the same with or without
// flush-to-zero. The barriers keep the conversions between the two control-register writes.
inline void narrowInto(const double* mixed, float* out, int32_t n) {
#if defined(__SSE2__)
    constexpr unsigned kRoundingBits = 0x6000u; // 0: round to nearest
    const unsigned control = _mm_getcsr();
    if ((control & kRoundingBits) == 0) {
        asm volatile("" ::: "memory");
        _mm_setcsr(control & ~FlushToZeroScope::kFlushToZeroBit);
        asm volatile("" ::: "memory");
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(mixed + i));
            const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(mixed + i + 2));
            _mm_storeu_ps(out + i, _mm_movelh_ps(low, high));
        }
        for (; i < n; ++i) {
            _mm_store_ss(out + i, _mm_cvtsd_ss(_mm_setzero_ps(), _mm_load_sd(mixed + i)));
        }
        asm volatile("" ::: "memory");
        _mm_setcsr(control);
        asm volatile("" ::: "memory");
        return;
    }
#endif
    for (int32_t i = 0; i < n; ++i) {
        out[i] = narrowSample<float>(mixed[i]);
    }
}
} // namespace

// One block of at most blockCapacity samples; the caller holds paramLock, and the block runs
// with flush-to-zero. 32-bit samples are widened where they are read and rounded where the
// output is written; the arithmetic between is the same.
//
// The road of a block, as the code runs it:
// 1. Prologue: Scale, Key and Tone are re-derived when they changed since the last block; the
//    tone coefficients and Mix glide linearly to their new values across it; the fader fills
//    the block's gains and effective switch values.
// 2. The detector runs over the whole block first (it depends on the input alone), leaving a
//    period for every sample.
// 3. Pitch and taps: the splice modulator's crossfade gains are produced run by run, from one
//    pitch update to the next (the literal form generates the whole block and regenerates the
//    rest at each update). A pitch update, where the integer period (or, after a Scale or Key
//    change, any period) changes, chooses the splice window, asks the note resolver, sets the
//    interval and starts a new modulator run. Each sample enters the delay line, and the two taps,
//    drifting by (ratio - 1) samples per sample and restarted while their gain is zero, are read
//    and crossfaded into the voice.
// 4. Mix: the voice passes the 10 kHz low-pass and the two tone sections, is scaled by Mix, added
//    to the dry sample and multiplied by the fader gain; while the fader's effective switch is not
//    exactly on, the output is the dry sample times the fader gain.
// 5. Epilogue: the last-used copies take this block's values.
template <typename Sample> void Trelm::processBlock(const Sample* in, Sample* out, int32_t n) {
    FlushToZeroScope flushToZero;

    if (liveScale != lastScale) {
        updateScaleIndex(liveScale);
    }
    if (liveKey != lastKey) {
        updateKeyIndex(liveKey);
    }
    const float scaleNow = liveScale;
    const float keyNow = liveKey;
    const float toneNow = liveTone;
    const float mixNow = liveMix;
    const float onOffNow = liveOnOff;

    // The reference design glides the tone coefficients across each block, reaching the new
    // values at its last sample; across a block of a few samples the high section's state, which
    // holds up to (1 + pole) / (1 - pole) times its input, then meets a pole far from the one it
    // was built with and the voice bursts. Otherwise a new Tone starts a glide of
    // kToneGlideSeconds that goes on across the blocks, during which the high section's state is
    // re-derived at each sample from its last input and output, so that it never holds more
    // than the new pole allows.
    const bool literalToneGlide = referenceDesign;
    if (toneNow != lastTone) {
        // The curves are shaped for Tone in 0..1; beyond it they can give poles outside the unit
        // circle. They are evaluated on Tone limited to that range (not a number counts as 0),
        // so that no Tone value can make the tone stage unstable; the stored value stays as set.
        const float tone = toneNow >= 0.0f ? std::min(toneNow, 1.0f) : 0.0f;
        const double lowPole = evaluate(*toneCurves[0], tone);
        const double highPole = evaluate(*toneCurves[1], tone);
        const double lowGain = evaluate(*toneCurves[2], tone);
        const double highGain = evaluate(*toneCurves[3], tone);
        if (!(lowPole == lowPoleTarget && highPole == highPoleTarget && lowGain == lowGainTarget &&
              highGain == highGainTarget)) {
            toneGlideLeft = std::max(1, static_cast<int32_t>(engineRate * kToneGlideSeconds));
        }
        lowPoleTarget = lowPole;
        highPoleTarget = highPole;
        lowGainTarget = lowGain;
        highGainTarget = highGain;
    }
    if (literalToneGlide) {
        toneGlideLeft = 0;
    } else if (toneGlideLeft == 0) {
        // No glide: the coefficients stand at their targets (after the reference design's
        // block, where they ended there as well).
        lowPoleLast = lowPoleTarget;
        highPoleLast = highPoleTarget;
        lowGainLast = lowGainTarget;
        highGainLast = highGainTarget;
    }

    // Tone or Mix values far outside 0..1 can leave the tone stage or a glide's starting point
    // infinite or not a number. The stage then restarts from rest and the glide from its target,
    // so that the output is finite again as soon as the values are.
    if (!std::isfinite(lowState) || !std::isfinite(highState)) {
        lowState = 0.0;
        highState = 0.0;
    }
    if (!std::isfinite(lowPoleLast) || !std::isfinite(highPoleLast) ||
        !std::isfinite(lowGainLast) || !std::isfinite(highGainLast) || !std::isfinite(lastMix)) {
        lowPoleLast = lowPoleTarget;
        highPoleLast = highPoleTarget;
        lowGainLast = lowGainTarget;
        highGainLast = highGainTarget;
        lastMix = static_cast<double>(mixNow);
        toneGlideLeft = 0;
    }
    if (!std::isfinite(tonePrevIn) || !std::isfinite(highPrevOut)) {
        tonePrevIn = 0.0;
        highPrevOut = 0.0;
    }

    const double step = n > 1 ? 1.0 / (n - 1) : 0.0;
    // Per-sample steps of the tone glide: across the block, or towards the targets over the
    // samples left of the glide.
    const double toneStepSize =
        literalToneGlide ? step : (toneGlideLeft > 0 ? 1.0 / toneGlideLeft : 0.0);
    const double lowPoleInc = (lowPoleTarget - lowPoleLast) * toneStepSize;
    const double highPoleInc = (highPoleTarget - highPoleLast) * toneStepSize;
    const double lowGainInc = (lowGainTarget - lowGainLast) * toneStepSize;
    const double highGainInc = (highGainTarget - highGainLast) * toneStepSize;
    const double mixInc = (static_cast<double>(mixNow) - lastMix) * step;

    // The design the block runs, handed to the units that carry a form of their own.
    const bool reference = referenceDesign;
    fader->referenceDesign = reference;
    detector->referenceDesign = reference;
    builtinResolver.setHolding(!reference);

    if (faderSyncPending) {
        // Not a number is off for the fader; the reference design hands it on as it is.
        fader->lastSwitch = std::isnan(onOffNow) && !reference ? 0.0f : onOffNow;
        faderSyncPending = false;
    }

    // A fader that stands on before the block and is given the same value stays so throughout it.
    const bool faderRests = fader->fadeState == kSteady && onOffNow == fader->lastSwitch &&
                            onOffNow == 1.0f && fader->steadyGain == 1.0;
    // Coefficients that stand: the reference design's glide with no change, or no glide left.
    const bool toneStands = literalToneGlide ? glideStands(lowPoleLast, lowPoleInc) &&
                                                   glideStands(highPoleLast, highPoleInc) &&
                                                   glideStands(lowGainLast, lowGainInc) &&
                                                   glideStands(highGainLast, highGainInc)
                                             : toneGlideLeft == 0;
    // A block whose mix pass runs without glides, fader gains or switch states.
    const bool resting = faderRests && toneStands && glideStands(lastMix, mixInc);
    // The block buffers, the fader's switch states among them, were sized at set-up for blocks
    // of this length. A resting fader would fill its gains and states with 1.0, which the
    // resting mix pass does not read, and change nothing but the length it records.
    if (resting && fader->switchStates && n <= fader->switchCapacity) {
        fader->lastCount = n;
    } else {
        run(*fader, onOffNow, faderGain.get(), n);
    }

    // The crossfade gains. The literal form generates the whole block here and, at each
    // pitch update, rewinds and regenerates the rest of the block: quadratic in the block
    // length when Scale or Key changed. Otherwise each gain is produced as the loop reaches
    // it and a pitch update starts a new run from the current phase: the same bits, linear.
    double* const gains = crossfadeGain.get();
    lfoTriangle& lfo = *modulator;
    const bool literalRerun = literalModulatorRerun;
    // The lazy form's run lives in this local for the block, handed back to the modulator
    // at each pitch update and at the end. Its shaping gains are the engine's from the
    // start, so that every run of the block has the same constant gains and the compiler can
    // fold the shaping (0.1 x 10.0 is exactly 1.0).
    lfoTriangle::Run lfoRun{};
    lfoRun.upperGain = kSpliceGain;
    lfoRun.lowerGain = kSpliceGain;
    if (literalRerun) {
        lfo.generate(modRate, kSpliceGain, kSpliceGain, n, gains, 0);
    } else {
        lfoRun = lfo.startRun(modRate, kSpliceGain, kSpliceGain, n);
    }
    // The detector depends on the input alone, so it runs over the whole block first, in
    // chunks of the input as the engine sees it.
    float* const periods = periodBuffer.get();
    double* const voice = voiceBuffer.get();
    detectPeriods(*detector, in, voice, periods, n);

    const bool voiceAbove = semitones > 0;
    const double* const fadeGains = faderGain.get();
    const float* const switchStates = fader->switchStates.get();
    // The per-sample state lives in locals for the block: the resolver and the interval
    // update are calls the compiler cannot see into, and every store to a sample buffer
    // might be a store to a member, which would otherwise force the members to be reloaded
    // and stored at every sample. Written back after the loops.
    //
    // Two passes: the first follows the pitch and runs the modulator and the taps, leaving
    // the crossfaded taps in `voice`; the second runs the low-pass, the tone stage and the
    // mix. Each sample sees the same arithmetic in the same order as in one loop; the short
    // loops keep their state in registers.
    double* const line = delayLine.get();
    const int32_t length = delayLength;
    const double longest = length - 1;
    const double minTapDelay = minDelay;
    int32_t writePos = writeIndex;
    double delayA = tapDelayA;
    double delayB = tapDelayB;
    double lowMemory = lowState;
    double highMemory = highState;
    const double lowPoleFrom = lowPoleLast;
    const double highPoleFrom = highPoleLast;
    const double lowGainFrom = lowGainLast;
    const double highGainFrom = highGainLast;
    const double mixFrom = lastMix;
    // Scale and Key are those of the whole block; lastScale and lastKey change only after it.
    const bool indicesChanged = !(scaleNow == lastScale && keyNow == lastKey);
    int32_t periodNow = lastPeriod;
    // What only a pitch update changes.
    double restartDelay = voiceAbove ? window + minTapDelay : minTapDelay;
    double drift = ratio - 1.0;
    double wrap = reference ? 0.0 : window * 0.5;
    // updateInterval is a function of the note, the window and the block's indices: a call
    // with the same note and window as the block's previous call changes nothing.
    int32_t intervalNote = -1;
    int32_t intervalWindow = -1;

    // One sample of the taps: restart a tap while its gain is zero, write the sample into
    // the delay line, read and crossfade the taps, let them drift.
    auto tapSample = [&](int32_t i, double& tapA, double& tapB, int32_t& w, double restart,
                         double r, double jump) {
        voice[i] = spliceTapStep(line, length, longest, minTapDelay, gains[i], voice[i], tapA, tapB,
                                 w, restart, r, jump);
    };

    // The pitch update at sample i: window, note, interval, a new modulator run (or the
    // literal re-run of the rest of the block) and what the taps follow.
    auto pitchUpdate = [&](int32_t i, float period) {
        const int32_t p = static_cast<int32_t>(period);
        window = chooseWindow(period, prevWindow, maxPeriod, defaultWindow, windowCap, reference);
        NoteResolver* resolver = noteResolver;
        if (resolver == nullptr) {
            resolver = &builtinResolver;
            // The first pitch after silence (the detector had no period) names the
            // nearest note, holding nothing from the note before.
            if ((i > 0 ? periods[i - 1] : lastBlockPeriod) == 0.0f) {
                builtinResolver.forget();
            }
        }
        resolver->request = 1;
        resolver->resolve(engineRateF / period);
        const int32_t note = resolver->note;
        if (note != intervalNote || window != intervalWindow) {
            updateInterval(note);
            intervalNote = note;
            intervalWindow = window;
        }

        if (literalRerun) {
            lfo.phase = lfo.phaseHistory[i];
            lfo.falling = lfo.fallingHistory[i] != 0;
            lfo.generate(modRate, kSpliceGain, kSpliceGain, n - i, gains + i, i);
        } else if (!(lfoRun.delta == 0.0 && lfoRun.fromRate == modRate &&
                     lfo.lastRate == modRate)) {
            // A run that already goes at this rate without a glide steps exactly as a new
            // run would (index x 0 + rate is rate), so only a change of rate starts one: in
            // a block that updates at every sample, nearly every update keeps its run.
            lfo.storeRun(lfoRun);
            lfoRun = lfo.startRun(modRate, kSpliceGain, kSpliceGain, n - i);
        }
        prevWindow = window;
        lastPeriod = p;
        periodNow = p;
        restartDelay = voiceAbove ? window + minTapDelay : minTapDelay;
        drift = ratio - 1.0;
        wrap = reference ? 0.0 : window * 0.5;
    };

    // New notes: unless the design as written runs, the voice gate silences the voice from
    // each onset the detector found until the new note's period is known and the taps read the
    // new note alone. Then both taps restart together with the modulator at the start of its
    // cycle, `freshDelay` back, and the gate opens. A voice below the note drifts to longer
    // delays, so its taps start at the least delay; a voice above drifts to shorter ones and
    // moves half a window back on reaching the least delay, so its taps start far enough back
    // that the move comes once they have drifted past the onset.
    VoiceGate& gate = voiceGate;
    if (gate.sampleRate != engineRate) {
        gate = VoiceGate(engineRate);
    }
    const bool gateBusy = !reference && (detector->onsetCount > 0 || gate.busy());
    // A busy gate whose block holds no onset and no period (silence, or a new note not yet
    // found) makes no pitch update and neither confirms nor restarts: the taps and the modulator
    // then run as in a steady block, and the gate only scales the voice afterwards.
    const bool gateOnly = gateBusy && !literalRerun && detector->onsetCount == 0 && gate.awaiting &&
                          !hasPeriod(periods, n);
    // A voice above starts its taps whole periods back (at least one, and the share of half a
    // window the voice gains on the note in half a cycle): the tap that restarts half a cycle
    // later, a window back, then lies whole periods from the other, and the crossfade joins
    // copies of the wave in phase.
    auto freshDelay = [&] {
        const double r = ratio - 1.0;
        if (!(r > 0.0)) {
            return minTapDelay;
        }
        const double p = periodNow > 0 ? static_cast<double>(periodNow) : 0.5 * window;
        const double ahead = 0.5 * window * r / (1.0 + r);
        return minTapDelay + p * std::max(std::ceil(ahead / p), 1.0);
    };
    // Starts the taps and the modulator afresh at sample i; answers tap A's restart delay for
    // this sample (its gain is zero here).
    auto restartTaps = [&](int32_t i, double& tapB) {
        lfo.phase = 0.0;
        lfo.falling = false;
        lfo.lastRate = modRate;
        if (literalRerun) {
            lfo.generate(modRate, kSpliceGain, kSpliceGain, n - i, gains + i, i);
        } else {
            lfoRun = lfo.startRun(modRate, kSpliceGain, kSpliceGain, n - i);
        }
        restartDelay = ratio > 1.0 ? window + minTapDelay : minTapDelay;
        tapB = freshDelay();
        gate.open();
        return tapB;
    };

    if (literalRerun || (gateBusy && !gateOnly)) {
        // The literal form regenerates the rest of the block at each update, and a block with a
        // new note follows its gate: one loop, sample by sample (after a Scale or Key change it
        // updates at every sample with a period).
        double tapA = delayA;
        double tapB = delayB;
        int32_t w = writePos;
        int32_t nextOnset = 0;
        const int32_t onsets = reference ? 0 : detector->onsetCount;
        // After a Scale or Key change, as in the steady loop below: once an update leaves a
        // state the same period would not move, the following samples of that period pass over
        // their updates (never in the literal form, nor while the gate waits for a period).
        const float none = std::numeric_limits<float>::quiet_NaN();
        const bool passOver = indicesChanged && !literalRerun;
        float standing = none;
        float previous = lastBlockPeriod;
        for (int32_t i = 0; i < n; ++i) {
            if (nextOnset < onsets && detector->onsetAt[nextOnset] == i) {
                if (detector->onsetSameNote[nextOnset]) {
                    gate.periodAgain();
                } else {
                    gate.onset();
                }
                ++nextOnset;
            }
            const float period = periods[i];
            const bool passes =
                passOver && !gate.awaiting && period == standing && previous == standing;
            previous = period;
            if (period != 0.0f && !passes &&
                (static_cast<int32_t>(period) != periodNow || indicesChanged || gate.awaiting)) {
                const bool fresh = gate.awaiting;
                const int32_t windowFrom = prevWindow;
                pitchUpdate(i, period);
                if (fresh) {
                    gate.confirm();
                }
                const bool stands = passOver && noteResolver == nullptr && window == windowFrom &&
                                    lfoRun.delta == 0.0 && lfoRun.fromRate == modRate &&
                                    lfo.lastRate == modRate;
                standing = stands ? period : none;
            }
            double restart = restartDelay;
            // The lag is asked for only where the gate could restart (a pure function of the
            // state, so the answer is the same).
            if (gateBusy && gate.confirmed && gate.gain == 0.0 &&
                gate.readyToRestart(freshDelay())) {
                restart = restartTaps(i, tapB);
                standing = none;
            }
            if (!literalRerun) {
                gains[i] = lfo.nextGain(lfoRun, i);
            }
            tapSample(i, tapA, tapB, w, restart, drift, wrap);
            if (gateBusy) {
                voice[i] *= gate.next();
            }
        }
        delayA = tapA;
        delayB = tapB;
        writePos = w;
    } else {
        // Otherwise the modulator runs from one update to the next in a call-free helper, and
        // the taps then catch up to the update with the restart delay and drift in force before
        // it, so that each keeps its state in registers. A block after a Scale or Key change
        // updates at every sample with a period; but after an update that leaves a state the
        // same period would not move (the window the one it was chosen from, so chosen again; a
        // modulator run at the rate without a glide, so kept; the built-in resolver, which
        // answers the frequency it was asked last with the same note, so no new interval), the
        // samples of that period pass over their updates, up to one after a silent sample (whose
        // update makes the resolver forget).
        auto runTaps = [&](int32_t from, int32_t to) {
            if (from >= to) {
                return;
            }
            TapRun t{line,   length,   longest,      minTapDelay, delayA,
                     delayB, writePos, restartDelay, drift,       wrap};
            tapsFromGains(gains, voice, from, to, t);
            delayA = t.tapA;
            delayB = t.tapB;
            writePos = t.w;
        };
        const float none = std::numeric_limits<float>::quiet_NaN();
        float standing = none; // the period the state stands for, after the latest update
        int32_t tapsDone = 0;
        int32_t i = 0;
        for (;;) {
            const float before = i > 0 ? periods[i - 1] : lastBlockPeriod;
            if (!indicesChanged && lfoRun.delta == 0.0 && lfoTriangle::staysInRange(lfoRun)) {
                runTaps(tapsDone, i);
                TapRun t{line,   length,   longest,      minTapDelay, delayA,
                         delayB, writePos, restartDelay, drift,       wrap};
                i = gainsAndTapsUntilUpdate(lfo, lfoRun, periods, gains, voice, i, n, periodNow, t);
                delayA = t.tapA;
                delayB = t.tapB;
                writePos = t.w;
                tapsDone = i;
            } else {
                i = indicesChanged ? gainsUntilUpdate<true>(lfo, lfoRun, periods, gains, i, n,
                                                            periodNow, standing, before)
                                   : gainsUntilUpdate<false>(lfo, lfoRun, periods, gains, i, n,
                                                             periodNow, none, before);
            }
            if (i == n) {
                break;
            }
            runTaps(tapsDone, i);
            tapsDone = i;
            const float period = periods[i];
            const int32_t windowFrom = prevWindow;
            pitchUpdate(i, period);
            const bool stands = noteResolver == nullptr && window == windowFrom &&
                                lfoRun.delta == 0.0 && lfoRun.fromRate == modRate &&
                                lfo.lastRate == modRate;
            standing = stands ? period : none;
            gains[i] = lfo.nextGain(lfoRun, i);
            ++i;
        }
        runTaps(tapsDone, n);
        if (gateOnly) {
            gateVoice(gate, voice, n);
        }
    }

    // The shifted voice through the low-pass and the tone stage, mixed with the dry signal into
    // `mixed`: the output itself for 64-bit samples; for 32-bit ones the voice buffer, each
    // sample written where it was read, rounded into the output after the pass.
    double* const mixed = mixTarget(out, voice);
    IIRFilterLocal<-1> voiceLowPass(*lowPass);
    double k = 0.0;
    double toneIn = tonePrevIn;
    double highOut = highPrevOut;
    double lowPoleReached = lowPoleTarget;
    double highPoleReached = highPoleTarget;
    double lowGainReached = lowGainTarget;
    double highGainReached = highGainTarget;
    // Sample i out: the tone stage's sections weighted and mixed into the dry signal while
    // the switch is on, the dry signal alone while it is off, faded in or out either way.
    const auto mixOut = [&](int32_t i, double dry, const ToneSections& tone, double lowGain,
                            double highGain) {
        if (switchStates[i] == 1.0f) {
            const double mix = mixFrom + k * mixInc;
            const double wet = lowGain * tone.lowOut + highGain * tone.highOut;
            mixed[i] = (wet * mix + dry) * fadeGains[i];
        } else {
            mixed[i] = fadeGains[i] * dry;
        }
    };
    if (resting) {
        if (lowPass->order != 0) {
            mixResting<1>(*lowPass, voice, in, mixed, n, lowPoleFrom, highPoleFrom, lowGainFrom,
                          highGainFrom, mixFrom, lowMemory, highMemory, toneIn, highOut);
        } else {
            mixResting<-1>(*lowPass, voice, in, mixed, n, lowPoleFrom, highPoleFrom, lowGainFrom,
                           highGainFrom, mixFrom, lowMemory, highMemory, toneIn, highOut);
        }
        voiceLowPass = IIRFilterLocal<-1>(*lowPass); // for the store below, which keeps it
    } else if (literalToneGlide) {
        for (int32_t i = 0; i < n; ++i) {
            const double dry = static_cast<double>(in[i]);
            const double y = voiceLowPass.process(voice[i]);

            const double lowPole = lowPoleFrom + k * lowPoleInc;
            const double highPole = highPoleFrom + k * highPoleInc;
            toneIn = 0.5 * y;
            const ToneSections tone = toneStep(toneIn, lowPole, highPole, lowMemory, highMemory);
            highOut = tone.highOut;

            mixOut(i, dry, tone, lowGainFrom + k * lowGainInc, highGainFrom + k * highGainInc);

            k += 1.0;
        }
    } else {
        const int32_t glide = toneGlideLeft;
        double lowPole = lowPoleFrom;
        double highPole = highPoleFrom;
        double lowGain = lowGainFrom;
        double highGain = highGainFrom;
        for (int32_t i = 0; i < n; ++i) {
            const double dry = static_cast<double>(in[i]);
            const double y = voiceLowPass.process(voice[i]);

            if (i < glide) {
                if (i + 1 == glide) {
                    lowPole = lowPoleTarget;
                    highPole = highPoleTarget;
                    lowGain = lowGainTarget;
                    highGain = highGainTarget;
                } else {
                    const double t = k + 1.0;
                    lowPole = lowPoleFrom + t * lowPoleInc;
                    highPole = highPoleFrom + t * highPoleInc;
                    lowGain = lowGainFrom + t * lowGainInc;
                    highGain = highGainFrom + t * highGainInc;
                }
                // The state the high section would hold had it always had this pole, given its
                // last input and output; it then continues as
                // out = pole x lastOut + (1 + pole) x (in - lastIn).
                highMemory = ((1.0 + highPole) * toneIn - highPole * highOut) / (1.0 - highPole);
            }
            toneIn = 0.5 * y;
            const ToneSections tone = toneStep(toneIn, lowPole, highPole, lowMemory, highMemory);
            highOut = tone.highOut;

            mixOut(i, dry, tone, lowGain, highGain);

            k += 1.0;
        }
        toneGlideLeft = std::max(glide - n, 0);
        lowPoleReached = lowPole;
        highPoleReached = highPole;
        lowGainReached = lowGain;
        highGainReached = highGain;
    }
    narrowInto(mixed, out, n);
    tonePrevIn = toneIn;
    highPrevOut = highOut;
    voiceLowPass.storeState(*lowPass);
    if (n > 0) {
        lastBlockPeriod = periods[n - 1];
    }
    if (!literalRerun) {
        lfo.storeRun(lfoRun);
    }

    writeIndex = writePos;
    tapDelayA = delayA;
    tapDelayB = delayB;
    lowState = lowMemory;
    highState = highMemory;

    lastKey = keyNow;
    lastScale = scaleNow;
    lastBlockSize = n;
    lastTone = toneNow;
    lastMix = static_cast<double>(mixNow);
    lowPoleLast = lowPoleReached;
    highPoleLast = highPoleReached;
    lowGainLast = lowGainReached;
    highGainLast = highGainReached;
}

template void Trelm::processBlock<double>(const double* in, double* out, int32_t n);
template void Trelm::processBlock<float>(const float* in, float* out, int32_t n);
