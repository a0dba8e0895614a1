#include "dsp/PeriodCheck.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

int32_t ringLengthFor(int sampleRate) {
    // 90 ms of signal: the longest lag checked (about 70 ms) with a 20 ms window behind it.
    const int32_t wanted = std::max(static_cast<int32_t>(0.09 * sampleRate), 64);
    int32_t length = 64;
    while (length < wanted) {
        length *= 2;
    }
    return length;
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

double PeriodCheck::difference(double lag, int32_t window, const double* signal,
                               int32_t terms) const {
    // At most `terms` terms, at least every `stride` samples.
    const int32_t step = std::max(stride, (window + terms - 1) / terms);
    const int32_t l = static_cast<int32_t>(lag + 0.5);
    const double* const s = signal != nullptr ? signal : ring;
    int32_t now = (writePos - 1) & mask;
    int32_t then = (now - l) & mask;
    double diff = 0.0;
    double energy = 0.0;
    // The terms at 0, step, ... before `window`; where neither run of samples wraps around the
    // ring, they are read without masking, in the same order.
    const int32_t count = window > 0 ? (window - 1) / step + 1 : 0;
    const int32_t reach = (count - 1) * step;
    if (count > 0 && now >= reach && then >= reach) {
        const double* pa = s + now;
        const double* pb = s + then;
        for (int32_t k = count;;) {
            const double a = *pa;
            const double b = *pb;
            diff += (a - b) * (a - b);
            energy += a * a + b * b;
            if (--k == 0) {
                break;
            }
            pa -= step;
            pb -= step;
        }
        return energy > 0.0 ? diff / energy : 2.0;
    }
    for (int32_t i = 0; i < window; i += step) {
        const double a = s[now];
        const double b = s[then];
        diff += (a - b) * (a - b);
        energy += a * a + b * b;
        now = (now - step) & mask;
        then = (then - step) & mask;
    }
    return energy > 0.0 ? diff / energy : 2.0;
}

int32_t PeriodCheck::windowFor(double lag) const {
    const int32_t l = static_cast<int32_t>(lag + 0.5);
    return std::min(std::max(l, shortWindow), longWindow);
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
    const double atP = difference(p, window);
    // The shortest whole fraction of P that repeats as P does (none below two shortest lags).
    int32_t divisor = 1;
    double atDivisor = atP;
    for (int32_t k = 2; k <= kMaxDivisor; ++k) {
        const double lag = p / k;
        if (lag < shortestLag) {
            break;
        }
        const double atLag = difference(lag, window);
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

bool PeriodCheck::repeats(float period) const {
    const double p = static_cast<double>(period);
    if (!ready() || !(p >= shortestLag) || p > longestLag) {
        return p > 0.0;
    }
    return difference(p, windowFor(p)) <= kRepeats;
}

float PeriodCheck::firstPeriod(int32_t longest, const double* signal) const {
    const int32_t last = std::min(longest, longestLag);
    if (!ready() || last < 2 * shortestLag) {
        return 0.0f;
    }
    const auto at = [&](int32_t lag) {
        return difference(lag, windowFor(lag), signal, kSearchTerms);
    };
    // The lags on a grid a kGridParts-th of the lag apart (about half a semitone), the running
    // sum taken over the grid's spans.
    double running = 0.0;
    int32_t previous = 0;
    const int32_t finest = std::max(shortestLag / 8, 1);
    for (int32_t lag = 1; lag <= last; lag += std::max(lag / kGridParts, finest)) {
        const double d = at(lag);
        running += d * (lag - previous);
        const double normalised = running > 0.0 ? d * lag / running : 1.0;
        if (lag >= shortestLag && normalised < kFirstDip) {
            // The bottom of the dip among the whole lags from the grid point before on, then
            // between whole lags by a parabola.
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
            double refined = best;
            if (best > 1 && best < last) {
                const double left = at(best - 1);
                const double right = at(best + 1);
                const double bend = left - 2.0 * atBest + right;
                if (bend > 0.0) {
                    refined += std::min(std::max(0.5 * (left - right) / bend, -0.5), 0.5);
                }
            }
            return static_cast<float>(refined);
        }
        previous = lag;
    }
    return 0.0f;
}

double PeriodCheck::bestWithinFirstOff(double p, int32_t window, const double* signal) const {
    double at = difference(p, window, signal);
    const int32_t lo = static_cast<int32_t>((1.0 - kFirstOff) * p);
    const int32_t hi = static_cast<int32_t>((1.0 + kFirstOff) * p) + 1;
    // Once the least so far leaves no difference markedly better, the rest cannot change the
    // callers' verdict: their lower minimum would leave none either.
    for (int32_t l = lo; l <= hi && !leavesNoneBetter(at); ++l) {
        at = std::min(at, difference(l, window, signal));
    }
    return at;
}

float PeriodCheck::wholePeriod(float period, const double* signal) const {
    const double p = static_cast<double>(period);
    const double twice = 2.0 * p;
    if (!ready() || !(p >= shortestLag) || twice + 2.0 > longestLag) {
        return period;
    }
    const int32_t window = windowFor(twice);
    const double atP = bestWithinFirstOff(p, window, signal);
    if (leavesNoneBetter(atP)) {
        return period;
    }
    // Down the dip from a sample below twice the period, as far as it falls.
    int32_t best = static_cast<int32_t>(twice + 0.5) - 1;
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
    int32_t best = 0;
    double atBest = 2.0;
    for (int32_t lag = first; lag <= last; lag += std::max(lag / kGridParts, 1)) {
        const double d = difference(lag, windowFor(lag), signal, kSearchTerms);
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
    for (int32_t l = std::max(best - span, first); l <= std::min(best + span, last); ++l) {
        if (l == best) {
            continue;
        }
        const double here = difference(l, window, signal);
        if (here < atBest) {
            refined = l;
            atBest = here;
        }
    }
    return markedlyBetter(atBest, atPeriod) ? static_cast<float>(refined) : period;
}

float PeriodCheck::newestNote(float published, float notePeriod, const float* notesBefore,
                              int32_t count) const {
    const double p = static_cast<double>(published);
    const double note = static_cast<double>(notePeriod);
    if (!ready() || !(note >= shortestLag) || !(p > 0.0) || std::fabs(p - note) <= kSameNote * p) {
        return published;
    }
    // The whole multiple of q (1 to kMaxDivisor times) that p is, within kSameNote; 0 when none.
    const auto multipleOf = [p](double q) {
        const double m = q > 0.0 ? std::floor(p / q + 0.5) : 0.0;
        return m >= 1.0 && m <= kMaxDivisor && std::fabs(p - m * q) <= kSameNote * p
                   ? static_cast<int32_t>(m)
                   : 0;
    };
    // The publication is a string still ringing, or a common period with one.
    bool ringsOn = false;
    for (int32_t i = 0; i < count && !ringsOn; ++i) {
        ringsOn = multipleOf(static_cast<double>(notesBefore[i])) != 0;
    }
    // A whole multiple of the note's period keeps the publication's finer measure of it.
    const int32_t k = multipleOf(note);
    const bool multiple = k >= 2;
    if (!ringsOn && !multiple) {
        return published;
    }
    const double lag = multiple ? p / k : note;
    if (lag * kSemitone > longestLag) {
        return published;
    }
    const int32_t window = windowFor(lag);
    const double atLag = difference(lag, window);
    if (atLag > (ringsOn ? kBorneOut : kRepeats) ||
        !(atLag < difference(lag * kSemitone, window)) ||
        !(atLag < difference(lag / kSemitone, window)) ||
        (!ringsOn && difference(0.5 * lag, window) < kHalfDiffers)) {
        return published;
    }
    return static_cast<float>(lag);
}
