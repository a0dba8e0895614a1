#include "dsp/PeriodCheck.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The whole multiple of q (1 to PeriodCheck::kMaxDivisor times) that p is, within `within` of p;
// 0 when none (or q is not positive).
int32_t wholeMultiple(double p, double q, double within) {
    const double m = q > 0.0 ? std::floor(p / q + 0.5) : 0.0;
    return m >= 1.0 && m <= PeriodCheck::kMaxDivisor && std::fabs(p - m * q) <= within * p
               ? static_cast<int32_t>(m)
               : 0;
}

// True where p is a whole multiple of one of `notes` (`count` of them), within `within` of p.
bool multipleOfOne(double p, const float* notes, int32_t count, double within) {
    for (int32_t i = 0; i < count; ++i) {
        if (wholeMultiple(p, static_cast<double>(notes[i]), within) != 0) {
            return true;
        }
    }
    return false;
}

int32_t ringLengthFor(int sampleRate) {
    // 90 ms of signal: the longest lag checked (about 70 ms) with a 20 ms window behind it.
    const int32_t wanted = std::max(static_cast<int32_t>(0.09 * sampleRate), 64);
    int32_t length = 64;
    while (length < wanted) {
        length *= 2;
    }
    return length;
}

#if defined(__SSE2__)
// The sums of two differences side by side in the lanes of packed doubles: each lane takes the
// scalar sums' arithmetic on its own terms, in their order.
struct PackedSums {
    __m128d diff = _mm_setzero_pd();
    __m128d energy = _mm_setzero_pd();
    void add(const __m128d a, const __m128d b) {
        const __m128d d = _mm_sub_pd(a, b);
        diff = _mm_add_pd(diff, _mm_mul_pd(d, d));
        energy = _mm_add_pd(energy, _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)));
    }
    double diff0() const { return _mm_cvtsd_f64(diff); }
    double energy0() const { return _mm_cvtsd_f64(energy); }
    double diff1() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(diff, diff)); }
    double energy1() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(energy, energy)); }
    // Each lane's normalised difference, as `difference` gives it (2 where there is no energy).
    void normalised(double& at0, double& at1) const {
        const double e0 = energy0();
        const double e1 = energy1();
        at0 = e0 > 0.0 ? diff0() / e0 : 2.0;
        at1 = e1 > 0.0 ? diff1() / e1 : 2.0;
    }
};
#endif

// The terms at now, now - step, ... and then, then - step, ... (count of each, positions taken
// around a ring of mask + 1 samples) in order, as runs in which neither position wraps around
// the ring: run(a, b, n) takes the n terms from positions a and b down.
template <typename Run>
inline void inRuns(int32_t now, int32_t then, int32_t step, int32_t count, int32_t mask, Run run) {
    for (int32_t left = count; left > 0;) {
        const int32_t n = std::min(left, std::min(now, then) / step + 1);
        run(now, then, n);
        left -= n;
        now = (now - n * step) & mask;
        then = (then - n * step) & mask;
    }
}

// The bottom of a dip between whole lags: `best` moved by the vertex of the parabola through the
// differences at best - 1, best and best + 1, at most half a lag either way; `best` itself where
// the three do not bend upwards.
double parabolaBottom(int32_t best, double left, double atBest, double right) {
    double bottom = best;
    const double bend = left - 2.0 * atBest + right;
    if (bend > 0.0) {
        bottom += std::min(std::max(0.5 * (left - right) / bend, -0.5), 0.5);
    }
    return bottom;
}

} // namespace

PeriodCheck::PeriodCheck(int sampleRate)
    : storage(new (std::nothrow) double[static_cast<std::size_t>(ringLengthFor(sampleRate))]()),
      ring(storage != nullptr ? storage.get() : &spare),
      mask(storage != nullptr ? ringLengthFor(sampleRate) - 1 : 0),
      shortestLag(std::max(static_cast<int32_t>(sampleRate / 1600.0), 2)),
      shortWindow(std::max(static_cast<int32_t>(sampleRate * 0.0025), 8)),
      longWindow(std::max(static_cast<int32_t>(sampleRate * 0.02), 8)),
      longestLag(mask - std::max(static_cast<int32_t>(sampleRate * 0.02), 8)),
      stride(std::max(static_cast<int32_t>(sampleRate / 12000.0 + 0.5), 1)) {}

inline int32_t PeriodCheck::windowFor(double lag) const {
    const int32_t l = static_cast<int32_t>(lag + 0.5);
    return std::min(std::max(l, shortWindow), longWindow);
}

PeriodCheck::SearchGrid PeriodCheck::searchGrid() const {
    SearchGrid g;
    g.shortWindow = shortWindow;
    g.longWindow = longWindow;
    g.stride = stride;
    g.mask = mask;
    g.now = (writePos - 1) & mask;
    g.finest = std::max(shortestLag / 8, 1);
    return g;
}

// The terms of a search's difference at a whole lag: over a window as long as the lag, at most
// kSearchTerms of them (what termsOf gives for that lag, window and count).
inline PeriodCheck::Terms PeriodCheck::SearchGrid::terms(int32_t lag) const {
    Terms t;
    t.window = std::min(std::max(lag, shortWindow), longWindow);
    t.step = std::max(stride, (t.window + kSearchTerms - 1) / kSearchTerms);
    t.now = now;
    t.then = (now - lag) & mask;
    t.count = (t.window - 1) / t.step + 1;
    const int32_t reach = (t.count - 1) * t.step;
    t.flat = t.now >= reach && t.then >= reach;
    return t;
}

inline PeriodCheck::Terms PeriodCheck::termsOf(double lag, int32_t window, int32_t terms) const {
    // At most `terms` terms, at least every `stride` samples.
    Terms t;
    t.step = std::max(stride, (window + terms - 1) / terms);
    const int32_t l = static_cast<int32_t>(lag + 0.5);
    t.now = (writePos - 1) & mask;
    t.then = (t.now - l) & mask;
    t.window = window;
    // The terms at 0, step, ... before `window`.
    t.count = window > 0 ? (window - 1) / t.step + 1 : 0;
    const int32_t reach = (t.count - 1) * t.step;
    t.flat = t.count > 0 && t.now >= reach && t.then >= reach;
    return t;
}

inline double PeriodCheck::sum(const double* s, const Terms& t) const {
    double diff = 0.0;
    double energy = 0.0;
    const std::ptrdiff_t step = t.step;
    const auto run = [&](int32_t now, int32_t then, int32_t n) {
        const double* const pa = s + now;
        const double* const pb = s + then;
        std::ptrdiff_t o = 0;
        for (int32_t k = 0; k < n; ++k) {
            const double a = pa[o];
            const double b = pb[o];
            diff += (a - b) * (a - b);
            energy += a * a + b * b;
            o -= step;
        }
    };
    // The terms in order; where a run of them would wrap around the ring, in pieces that do not.
    if (t.flat) {
        run(t.now, t.then, t.count);
    } else {
        inRuns(t.now, t.then, t.step, t.count, mask, run);
    }
    return energy > 0.0 ? diff / energy : 2.0;
}

__attribute__((always_inline)) inline void PeriodCheck::sumPair(const double* s, const Terms& t0,
                                                                const Terms& t1, double& at0,
                                                                double& at1) const {
#if defined(__SSE2__)
    if (t0.flat && t1.flat) {
        // The two differences in the two lanes of packed doubles, each lane the scalar sums'
        // arithmetic on its own terms in their order; the longer one's last terms alone. Both
        // start at the newest sample; where their steps agree, so do their first terms.
        const double* const pa0 = s + t0.now;
        const double* const pb0 = s + t0.then;
        const double* const pa1 = s + t1.now;
        const double* const pb1 = s + t1.then;
        const std::ptrdiff_t step0 = t0.step;
        const std::ptrdiff_t step1 = t1.step;
        PackedSums sums;
        const int32_t both = std::min(t0.count, t1.count);
        if (step0 == step1 && pa0 == pa1) {
            std::ptrdiff_t o = 0;
#pragma GCC unroll 2
            for (int32_t k = both; k > 0; --k) {
                sums.add(_mm_load1_pd(pa0 + o), _mm_loadh_pd(_mm_load_sd(pb0 + o), pb1 + o));
                o -= step0;
            }
        } else {
            std::ptrdiff_t o0 = 0;
            std::ptrdiff_t o1 = 0;
#pragma GCC unroll 2
            for (int32_t k = both; k > 0; --k) {
                sums.add(_mm_loadh_pd(_mm_load_sd(pa0 + o0), pa1 + o1),
                         _mm_loadh_pd(_mm_load_sd(pb0 + o0), pb1 + o1));
                o0 -= step0;
                o1 -= step1;
            }
        }
        // The rest of the longer one's terms, on from those taken.
        const auto rest = [both](const double* pa, const double* pb, std::ptrdiff_t step,
                                 int32_t count, double diffSum, double energySum) {
            for (std::ptrdiff_t o = -step * both, k = both; k < count; ++k, o -= step) {
                const double a = pa[o];
                const double b = pb[o];
                diffSum += (a - b) * (a - b);
                energySum += a * a + b * b;
            }
            return energySum > 0.0 ? diffSum / energySum : 2.0;
        };
        at0 = rest(pa0, pb0, step0, t0.count, sums.diff0(), sums.energy0());
        at1 = rest(pa1, pb1, step1, t1.count, sums.diff1(), sums.energy1());
        return;
    }
#endif
    at0 = sum(s, t0);
    at1 = sum(s, t1);
}

__attribute__((always_inline)) inline void PeriodCheck::sumSignals(const double* s0,
                                                                   const double* s1, const Terms& t,
                                                                   double& at0, double& at1) const {
#if defined(__SSE2__)
    // The same terms of two rings in the two lanes of packed doubles, each lane the scalar sums'
    // arithmetic in their order.
    PackedSums sums;
    const std::ptrdiff_t step = t.step;
    const auto run = [&](int32_t now, int32_t then, int32_t n) {
        const double* const pa0 = s0 + now;
        const double* const pb0 = s0 + then;
        const double* const pa1 = s1 + now;
        const double* const pb1 = s1 + then;
        std::ptrdiff_t o = 0;
#pragma GCC unroll 2
        for (int32_t k = n; k > 0; --k) {
            sums.add(_mm_loadh_pd(_mm_load_sd(pa0 + o), pa1 + o),
                     _mm_loadh_pd(_mm_load_sd(pb0 + o), pb1 + o));
            o -= step;
        }
    };
    if (t.flat) {
        run(t.now, t.then, t.count);
    } else {
        inRuns(t.now, t.then, t.step, t.count, mask, run);
    }
    sums.normalised(at0, at1);
#else
    at0 = sum(s0, t);
    at1 = sum(s1, t);
#endif
}

__attribute__((always_inline)) inline void
PeriodCheck::sumSignalsPair(const double* s0, const double* s1, const Terms& t0, const Terms& t1,
                            double* at) const {
#if defined(__SSE2__)
    if (t0.flat && t1.flat && t0.now == t1.now && t0.step == t1.step && t0.count == t1.count) {
        // Two lags' differences of both rings over one run of first terms, read once, in the
        // lanes of two packed pairs; each lane the scalar sums' arithmetic in their order.
        const double* const pa0 = s0 + t0.now;
        const double* const pa1 = s1 + t0.now;
        const double* const pb00 = s0 + t0.then;
        const double* const pb01 = s1 + t0.then;
        const double* const pb10 = s0 + t1.then;
        const double* const pb11 = s1 + t1.then;
        const std::ptrdiff_t step = t0.step;
        PackedSums first;
        PackedSums second;
        std::ptrdiff_t o = 0;
#pragma GCC unroll 2
        for (int32_t k = t0.count; k > 0; --k) {
            const __m128d a = _mm_loadh_pd(_mm_load_sd(pa0 + o), pa1 + o);
            const __m128d aa = _mm_mul_pd(a, a);
            const __m128d b0 = _mm_loadh_pd(_mm_load_sd(pb00 + o), pb01 + o);
            const __m128d b1 = _mm_loadh_pd(_mm_load_sd(pb10 + o), pb11 + o);
            const __m128d d0 = _mm_sub_pd(a, b0);
            const __m128d d1 = _mm_sub_pd(a, b1);
            first.diff = _mm_add_pd(first.diff, _mm_mul_pd(d0, d0));
            second.diff = _mm_add_pd(second.diff, _mm_mul_pd(d1, d1));
            first.energy = _mm_add_pd(first.energy, _mm_add_pd(aa, _mm_mul_pd(b0, b0)));
            second.energy = _mm_add_pd(second.energy, _mm_add_pd(aa, _mm_mul_pd(b1, b1)));
            o -= step;
        }
        first.normalised(at[0], at[1]);
        second.normalised(at[2], at[3]);
        return;
    }
#endif
    sumSignals(s0, s1, t0, at[0], at[1]);
    sumSignals(s0, s1, t1, at[2], at[3]);
}

__attribute__((always_inline)) inline void PeriodCheck::sumFour(const double* s, const Terms* t,
                                                                double* at) const {
#if defined(__SSE2__)
    bool alike = true;
    for (int32_t j = 0; j < 4; ++j) {
        alike = alike && t[j].flat && t[j].now == t[0].now && t[j].step == t[0].step &&
                t[j].count == t[0].count;
    }
    if (alike) {
        // Four differences over one run of first terms, read once, in the lanes of two packed
        // pairs; each lane the scalar sums' arithmetic on its own terms in their order.
        const double* const pa = s + t[0].now;
        const double* const pb0 = s + t[0].then;
        const double* const pb1 = s + t[1].then;
        const double* const pb2 = s + t[2].then;
        const double* const pb3 = s + t[3].then;
        const std::ptrdiff_t step = t[0].step;
        __m128d diff01 = _mm_setzero_pd();
        __m128d diff23 = _mm_setzero_pd();
        __m128d energy01 = _mm_setzero_pd();
        __m128d energy23 = _mm_setzero_pd();
        std::ptrdiff_t o = 0;
#pragma GCC unroll 2
        for (int32_t k = t[0].count; k > 0; --k) {
            const __m128d a = _mm_load1_pd(pa + o);
            const __m128d aa = _mm_mul_pd(a, a);
            const __m128d b01 = _mm_loadh_pd(_mm_load_sd(pb0 + o), pb1 + o);
            const __m128d b23 = _mm_loadh_pd(_mm_load_sd(pb2 + o), pb3 + o);
            const __m128d d01 = _mm_sub_pd(a, b01);
            const __m128d d23 = _mm_sub_pd(a, b23);
            diff01 = _mm_add_pd(diff01, _mm_mul_pd(d01, d01));
            diff23 = _mm_add_pd(diff23, _mm_mul_pd(d23, d23));
            energy01 = _mm_add_pd(energy01, _mm_add_pd(aa, _mm_mul_pd(b01, b01)));
            energy23 = _mm_add_pd(energy23, _mm_add_pd(aa, _mm_mul_pd(b23, b23)));
            o -= step;
        }
        const auto ratio = [](__m128d diff, __m128d energy, double& low, double& high) {
            const double diffLow = _mm_cvtsd_f64(diff);
            const double energyLow = _mm_cvtsd_f64(energy);
            const double diffHigh = _mm_cvtsd_f64(_mm_unpackhi_pd(diff, diff));
            const double energyHigh = _mm_cvtsd_f64(_mm_unpackhi_pd(energy, energy));
            low = energyLow > 0.0 ? diffLow / energyLow : 2.0;
            high = energyHigh > 0.0 ? diffHigh / energyHigh : 2.0;
        };
        ratio(diff01, energy01, at[0], at[1]);
        ratio(diff23, energy23, at[2], at[3]);
        return;
    }
#endif
    sumPair(s, t[0], t[1], at[0], at[1]);
    sumPair(s, t[2], t[3], at[2], at[3]);
}

double PeriodCheck::difference(double lag, int32_t window, const double* signal,
                               int32_t terms) const {
    return sum(signal != nullptr ? signal : ring, termsOf(lag, window, terms));
}

void PeriodCheck::differences(double lag0, int32_t window0, double lag1, int32_t window1,
                              double& at0, double& at1, const double* signal, int32_t terms) const {
    sumPair(signal != nullptr ? signal : ring, termsOf(lag0, window0, terms),
            termsOf(lag1, window1, terms), at0, at1);
}

float PeriodCheck::correct(float published, float standing) {
    const double p = static_cast<double>(published);
    if (!ready() || !(p >= shortestLag) || p > longestLag) {
        return published;
    }
    // A publication within 1 % of the one checked last takes that one's divisor, up to
    // kReuses times in a row: the string is the same, so is the run the crossings time.
    if (lastDivisor > 0 && reuses < kReuses &&
        std::fabs(p - static_cast<double>(lastPublished)) <= 0.01 * p) {
        reuses += 1;
        return lastDivisor == 1 ? published : published / static_cast<float>(lastDivisor);
    }
    lastPublished = published;
    reuses = 0;
    // Every lag is judged over one window as long as P, so that a fraction of P is compared
    // with P over whole cycles of the slowest partial it might be.
    const int32_t window = windowFor(p);
    // P and its whole fractions down to the shortest lag, four or two at a time: at[k] after
    // P / k.
    int32_t most = 1;
    while (most < kMaxDivisor && !(p / (most + 1) < shortestLag)) {
        ++most;
    }
    double at[kMaxDivisor + 1];
    int32_t k = 1;
    for (; k + 3 <= most; k += 4) {
        const Terms t[4] = {termsOf(p / k, window, kTerms), termsOf(p / (k + 1), window, kTerms),
                            termsOf(p / (k + 2), window, kTerms),
                            termsOf(p / (k + 3), window, kTerms)};
        sumFour(ring, t, at + k);
    }
    for (; k <= most; k += 2) {
        if (k < most) {
            differences(p / k, window, p / (k + 1), window, at[k], at[k + 1]);
        } else {
            at[k] = difference(p / k, window);
        }
    }
    const double atP = at[1];
    // The shortest whole fraction of P that repeats as P does (none below two shortest lags).
    int32_t divisor = 1;
    double atDivisor = atP;
    for (int32_t k = 2; k <= most; ++k) {
        const double lag = p / k;
        const double atLag = at[k];
        if (atLag <= kRepeats && atLag <= 2.0 * atP + 0.03 &&
            difference(0.5 * lag, window) >= kHalfDiffers) {
            divisor = k;
            atDivisor = atLag;
        }
    }
    lastDivisor = divisor;
    if (atP > kRepeats) {
        // P does not repeat: the crossings timed no period. The standing period stays while the
        // signal repeats after it better than a semitone to either side (a smooth tone repeats
        // loosely after any lag near its period), and at least as well as after any fraction of
        // P. Nor is a stray publication a reference for the next.
        lastDivisor = 0;
        const double held = static_cast<double>(standing);
        if (held >= shortestLag && held * kSemitone <= longestLag) {
            const int32_t heldWindow = windowFor(held);
            const double atHeld = difference(held, heldWindow);
            if (atHeld <= kRepeats && (divisor == 1 || atHeld <= atDivisor) &&
                atHeld < difference(held * kSemitone, heldWindow) &&
                atHeld < difference(held / kSemitone, heldWindow)) {
                return standing;
            }
        }
    }
    return divisor > 1 ? published / static_cast<float>(divisor) : published;
}

double PeriodCheck::differenceAt(float period, const double* signal) const {
    const double p = static_cast<double>(period);
    if (!ready() || !(p >= shortestLag) || p > longestLag) {
        return 2.0;
    }
    return difference(p, windowFor(p), signal);
}

double PeriodCheck::differenceNear(float period, const double* signal) const {
    const double p = static_cast<double>(period);
    if (!ready() || !(p >= shortestLag) || (1.0 + kFirstOff) * p + 1.0 > longestLag) {
        return 2.0;
    }
    return bestWithinFirstOff(p, windowFor(p), signal);
}

bool PeriodCheck::repeats(float period) const {
    const double p = static_cast<double>(period);
    if (!ready() || !(p >= shortestLag) || p > longestLag) {
        return p > 0.0;
    }
    return difference(p, windowFor(p)) <= kRepeats;
}

float PeriodCheck::dipBottom(int32_t lag, int32_t previous, int32_t last,
                             const double* signal) const {
    const double* const s = signal != nullptr ? signal : ring;
    const SearchGrid grid = searchGrid();
    const auto at = [&](int32_t l) { return sum(s, grid.terms(l)); };
    // The bottom of the dip among the whole lags from the grid point before on, then between
    // whole lags by a parabola.
    int32_t best = std::max(previous + 1, shortestLag);
    double atBest = at(best);
    for (int32_t l = best + 1; l <= last; ++l) {
        const double here = at(l);
        if (here < atBest) {
            best = l;
            atBest = here;
        } else if (l > lag) {
            break;
        }
    }
    if (atBest > kFirstDip) {
        return 0.0f;
    }
    if (best > 1 && best < last) {
        return static_cast<float>(parabolaBottom(best, at(best - 1), atBest, at(best + 1)));
    }
    return static_cast<float>(best);
}

// True where the search's grid dips at `lag`: its difference `d` divided by the mean over the
// shorter lags, `running` the sum taken over the grid's spans up to the grid point `previous`.
inline bool PeriodCheck::dipsAt(int32_t lag, int32_t previous, double d, double& running) const {
    running += d * (lag - previous);
    const double normalised = running > 0.0 ? d * lag / running : 1.0;
    return lag >= shortestLag && normalised < kFirstDip;
}

float PeriodCheck::searchOn(const double* s, int32_t lag, int32_t previous, double running,
                            int32_t last) const {
    const SearchGrid grid = searchGrid();
    // Two grid lags at a time (the second may go unused where the first ends the search).
    for (; lag <= last; lag = grid.after(lag)) {
        const int32_t next = grid.after(lag);
        double d;
        double dNext = 0.0;
        if (next <= last) {
            sumPair(s, grid.terms(lag), grid.terms(next), d, dNext);
        } else {
            d = sum(s, grid.terms(lag));
        }
        if (dipsAt(lag, previous, d, running)) {
            return dipBottom(lag, previous, last, s);
        }
        if (next > last) {
            break;
        }
        if (dipsAt(next, lag, dNext, running)) {
            return dipBottom(next, lag, last, s);
        }
        previous = next;
        lag = next;
    }
    return 0.0f;
}

float PeriodCheck::firstPeriod(int32_t longest, const double* signal) const {
    const int32_t last = std::min(longest, longestLag);
    if (!ready() || last < 2 * shortestLag) {
        return 0.0f;
    }
    return searchOn(signal != nullptr ? signal : ring, 1, 0, 0.0, last);
}

float PeriodCheck::firstPeriod(int32_t longest, const double* first, const double* second) const {
    const double* const s0 = first != nullptr ? first : ring;
    const double* const s1 = second != nullptr ? second : ring;
    const int32_t last = std::min(longest, longestLag);
    if (!ready() || last < 2 * shortestLag || s0 == s1) {
        return firstPeriod(longest, first);
    }
    // The two searches side by side while neither has ended: each grid lag's two differences
    // have their terms at the same positions of the two rings. The second's result counts only
    // where the first finds nothing.
    const SearchGrid grid = searchGrid();
    double running0 = 0.0;
    double running1 = 0.0;
    int32_t previous = 0;
    // The searches at one grid lag, its differences d0 and d1: true where either ends there,
    // with the result in `found`.
    const auto endsAt = [&](int32_t lag, double d0, double d1, float& found) {
        const bool ends0 = dipsAt(lag, previous, d0, running0);
        const bool ends1 = dipsAt(lag, previous, d1, running1);
        if (ends0) {
            found = dipBottom(lag, previous, last, s0);
            if (!(found > 0.0f)) {
                found = ends1 ? dipBottom(lag, previous, last, s1)
                              : searchOn(s1, grid.after(lag), lag, running1, last);
            }
            return true;
        }
        if (ends1) {
            found = searchOn(s0, grid.after(lag), lag, running0, last);
            if (!(found > 0.0f)) {
                found = dipBottom(lag, previous, last, s1);
            }
            return true;
        }
        previous = lag;
        return false;
    };
    // Two grid lags at a time (the second may go unused where the first ends the searches).
    for (int32_t lag = 1; lag <= last; lag = grid.after(lag)) {
        const int32_t next = grid.after(lag);
        double d[4] = {};
        float found = 0.0f;
        if (next <= last) {
            sumSignalsPair(s0, s1, grid.terms(lag), grid.terms(next), d);
        } else {
            sumSignals(s0, s1, grid.terms(lag), d[0], d[1]);
        }
        if (endsAt(lag, d[0], d[1], found)) {
            return found;
        }
        if (next > last) {
            break;
        }
        lag = next;
        if (endsAt(lag, d[2], d[3], found)) {
            return found;
        }
    }
    return 0.0f;
}

float PeriodCheck::refined(float period, int32_t longest, const double* signal) const {
    const double p = static_cast<double>(period);
    if (!ready() || !(p >= shortestLag)) {
        return period;
    }
    const int32_t window = windowFor(p);
    const double atPeriod = difference(p, window, signal);
    if (!(atPeriod > kRepeats)) {
        return period;
    }
    const int32_t lo = std::max(static_cast<int32_t>((1.0 - kRefineSpan) * p), shortestLag);
    const int32_t hi = std::min(static_cast<int32_t>((1.0 + kRefineSpan) * p) + 1,
                                std::min(longest, longestLag) - 1);
    // The least difference and its neighbours on either side, kept as the lags are scanned.
    int32_t best = 0;
    double atBest = 3.0;
    double left = 3.0;
    double right = 3.0;
    double previous = 3.0;
    for (int32_t l = lo; l <= hi; ++l) {
        const double here = difference(l, window, signal);
        if (l == best + 1) {
            right = here;
        }
        if (here < atBest) {
            best = l;
            atBest = here;
            left = previous;
        }
        previous = here;
    }
    // A least difference at either end of the span is no dip's bottom, nor one after which the
    // signal does not repeat either.
    if (!(best > lo && best < hi && atBest <= kRepeats)) {
        return period;
    }
    return static_cast<float>(parabolaBottom(best, left, atBest, right));
}

double PeriodCheck::bestWithinFirstOff(double p, int32_t window, const double* signal) const {
    double at = difference(p, window, signal);
    const int32_t lo = static_cast<int32_t>((1.0 - kFirstOff) * p);
    const int32_t hi = static_cast<int32_t>((1.0 + kFirstOff) * p) + 1;
    // Once the least so far leaves no difference markedly better, the rest cannot change the
    // callers' verdict: their lower minimum would leave none either.
    for (int32_t l = lo; l <= hi && !leavesNoneBetter(at); l += 2) {
        if (l < hi) {
            double at0;
            double at1;
            differences(l, window, l + 1, window, at0, at1, signal);
            at = std::min(std::min(at, at0), at1);
        } else {
            at = std::min(at, difference(l, window, signal));
        }
    }
    return at;
}

float PeriodCheck::wholePeriod(float period, const double* signal, int32_t times) const {
    const double p = static_cast<double>(period);
    const double whole = static_cast<double>(times) * p;
    if (!ready() || !(p >= shortestLag) || whole + 2.0 > longestLag) {
        return period;
    }
    const int32_t window = windowFor(whole);
    const double atP = bestWithinFirstOff(p, window, signal);
    if (leavesNoneBetter(atP)) {
        return period;
    }
    // Down the dip from a sample below the whole period, as far as it falls.
    int32_t best = static_cast<int32_t>(whole + 0.5) - 1;
    double atBest = difference(best, window, signal);
    for (int32_t l = best + 1; l <= best + 2; ++l) {
        const double here = difference(l, window, signal);
        if (here < atBest) {
            best = l;
            atBest = here;
        }
    }
    return markedlyBetter(atBest, atP) ? static_cast<float>(best) : period;
}

float PeriodCheck::longerPeriod(float period, int32_t longest, const double* signal) const {
    const double p = static_cast<double>(period);
    const int32_t last = std::min(longest, longestLag);
    const int32_t first = static_cast<int32_t>(1.1 * p) + 1;
    if (!ready() || !(p >= shortestLag) || first >= last) {
        return period;
    }
    // The grid's lowest difference beyond the period.
    const double* const s = signal != nullptr ? signal : ring;
    const SearchGrid grid = searchGrid();
    int32_t best = 0;
    double atBest = 2.0;
    // Two lags at a time.
    double ahead = 0.0;
    int32_t aheadLag = 0;
    for (int32_t lag = first; lag <= last; lag += std::max(lag / kGridParts, 1)) {
        double d = ahead;
        if (lag != aheadLag) {
            const int32_t next = lag + std::max(lag / kGridParts, 1);
            if (next <= last) {
                sumPair(s, grid.terms(lag), grid.terms(next), d, ahead);
                aheadLag = next;
            } else {
                d = sum(s, grid.terms(lag));
            }
        }
        if (d < atBest) {
            best = lag;
            atBest = d;
        }
    }
    if (best == 0 || atBest > kRepeats) {
        return period;
    }
    // The period's own difference first, over the window the refinement takes: where it leaves
    // no difference markedly better, the refinement cannot change the outcome.
    const int32_t window = windowFor(best);
    const double atPeriod = bestWithinFirstOff(p, window, signal);
    if (leavesNoneBetter(atPeriod)) {
        return period;
    }
    // Refined among the whole lags around it, at full precision. The grid's best is taken first,
    // and passed over in the walk: its difference there is the same, never below itself.
    const int32_t span = std::max(best / kGridParts, 1);
    int32_t refined = best;
    atBest = difference(best, window, signal);
    const auto take = [&](int32_t l, double here) {
        if (here < atBest) {
            refined = l;
            atBest = here;
        }
    };
    const int32_t hi = std::min(best + span, last);
    for (int32_t l = std::max(best - span, first); l <= hi; ++l) {
        const int32_t next = l + 1 == best ? l + 2 : l + 1;
        if (l == best) {
            continue;
        }
        if (next <= hi) {
            // Two lags at a time, taken in their order.
            double at0;
            double at1;
            differences(l, window, next, window, at0, at1, signal);
            take(l, at0);
            take(next, at1);
            l = next;
        } else {
            take(l, difference(l, window, signal));
        }
    }
    return markedlyBetter(atBest, atPeriod) ? static_cast<float>(refined) : period;
}

float PeriodCheck::newestNote(float published, float notePeriod, const float* notesBefore,
                              int32_t count, const double* input) const {
    const double p = static_cast<double>(published);
    const double note = static_cast<double>(notePeriod);
    if (!ready() || !(note >= shortestLag) || !(p > 0.0) || std::fabs(p - note) <= kSameNote * p) {
        return published;
    }
    // The publication is a string still ringing, or a common period with one.
    const bool ringsOn = multipleOfOne(p, notesBefore, count, kSameNote);
    // A whole multiple of the note's period keeps the publication's finer measure of it.
    const int32_t k = wholeMultiple(p, note, kSameNote);
    const bool multiple = k >= 2;
    // The note on an older string's harmonic, judged on the input.
    if (onHarmonic(note, notesBefore, count, input)) {
        return notePeriod;
    }
    // Three or more of the note's periods, within 3 % (the note's first measure may be off by
    // more than kSameNote): where the input bears the note out, its finer measure.
    const int32_t times = wholeMultiple(p, note, kSameLength);
    if (times >= 3 && borneOutOn(p / times, input)) {
        return static_cast<float>(p / times);
    }
    if (!ringsOn && !multiple) {
        return published;
    }
    const double lag = multiple ? p / k : note;
    if (lag * kSemitone > longestLag) {
        return published;
    }
    const int32_t window = windowFor(lag);
    // The tests on a signal whose difference after a lag `at` gives: the lag repeats (within
    // `most`), better than a semitone to either side, and, for a multiple, its half does not.
    const auto bearsOut = [&](double most, const auto& at) {
        const double atLag = at(lag);
        return atLag <= most && atLag < at(lag * kSemitone) && atLag < at(lag / kSemitone) &&
               (ringsOn || at(0.5 * lag) >= kHalfDiffers);
    };
    if (bearsOut(ringsOn ? kBorneOut : kRepeats, [&](double l) { return difference(l, window); })) {
        return static_cast<float>(lag);
    }
    // An older string may outweigh the note: the same tests with each of them taken out.
    for (int32_t i = 0; i < count; ++i) {
        const double q = static_cast<double>(notesBefore[i]);
        if (combsApart(lag, window, q) &&
            bearsOut(kRepeats, [&](double l) { return combedDifference<false>(l, window, q); })) {
            return static_cast<float>(lag);
        }
    }
    return published;
}

bool PeriodCheck::onHarmonic(double period, const float* notes, int32_t count,
                             const double* input) const {
    bool fraction = false;
    for (int32_t i = 0; i < count && !fraction; ++i) {
        const double m = static_cast<double>(notes[i]) / period;
        const double whole = std::floor(m + 0.5);
        fraction = whole >= 2.0 && std::fabs(m - whole) < 0.05 * whole;
    }
    return fraction && borneOutOn(period, input);
}

bool PeriodCheck::borneOutOn(double period, const double* input) const {
    if (input == nullptr || !ready() || !(period >= shortestLag) ||
        period * kSemitone > longestLag) {
        return false;
    }
    const int32_t window = windowFor(period);
    const double at = difference(period, window, input);
    return at <= kOnHarmonic && at < difference(period * kSemitone, window, input) &&
           at < difference(period / kSemitone, window, input);
}

float PeriodCheck::harmonicFraction(float period, const float* notesBefore, int32_t count,
                                    const double* input) const {
    if (input == nullptr ||
        !multipleOfOne(static_cast<double>(period), notesBefore, count, kSameLength)) {
        return period;
    }
    const double atPeriod = differenceNear(period, input);
    if (!(atPeriod <= kRepeats)) {
        return period;
    }
    for (const int32_t k : {7, 6, 5, 3}) {
        const float fraction = period / static_cast<float>(k);
        const double at = differenceNear(fraction, input);
        if (at <= kOnHarmonic && at <= std::max(kFractionNear * atPeriod, kFirstDip) &&
            at < differenceNear(fraction * static_cast<float>(kSemitone), input) &&
            at < differenceNear(fraction / static_cast<float>(kSemitone), input) &&
            differenceNear(0.5f * fraction, input) >= kHalfDiffers) {
            return fraction;
        }
    }
    return period;
}

bool PeriodCheck::repeatsUnder(float period, const float* notes, int32_t count) const {
    const double p = static_cast<double>(period);
    if (!ready() || !(p >= shortestLag) || p > longestLag) {
        return false;
    }
    const int32_t window = windowFor(p);
    for (int32_t i = 0; i < count; ++i) {
        const double q = static_cast<double>(notes[i]);
        if (combsApart(p, window, q) && combedDifference<true>(p, window, q) <= kStillRepeats) {
            return true;
        }
    }
    return false;
}

bool PeriodCheck::standingHolds(float publication, float standing) const {
    const double p = static_cast<double>(publication);
    const double s = static_cast<double>(standing);
    if (!(p > 0.0) || !(s > 0.0) ||
        wholeMultiple(std::max(p, s), std::min(p, s), kSameLength) != 0) {
        return false;
    }
    const double atStanding = differenceAt(standing);
    return atStanding <= kStillRepeats && markedlyBetter(atStanding, differenceAt(publication));
}

bool PeriodCheck::combsApart(double lag, int32_t window, double comb) const {
    if (!(comb > 0.0) || !(lag > 0.0)) {
        return false;
    }
    const double m = comb / lag;
    return std::fabs(m - std::floor(m + 0.5)) >= 0.05 &&
           lag * kSemitone + comb + static_cast<double>(window) + 2.0 < static_cast<double>(mask);
}

template <bool kPlainEnergy>
double PeriodCheck::combedDifference(double lag, int32_t window, double comb) const {
    // Rare (at a period break or a publication while older strings ring): the terms one at a
    // time, each index masked.
    const Terms t = termsOf(lag, window, kTerms);
    const int32_t c = static_cast<int32_t>(comb + 0.5);
    double diff = 0.0;
    double energy = 0.0;
    for (int32_t k = 0; k < t.count; ++k) {
        const int32_t now = (t.now - k * t.step) & mask;
        const int32_t then = (t.then - k * t.step) & mask;
        const double a = ring[now] - ring[(now - c) & mask];
        const double b = ring[then] - ring[(then - c) & mask];
        diff += (a - b) * (a - b);
        energy += kPlainEnergy ? ring[now] * ring[now] + ring[then] * ring[then] : a * a + b * b;
    }
    return energy > 0.0 ? diff / energy : 2.0;
}
