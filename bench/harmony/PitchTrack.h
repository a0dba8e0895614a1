// The benchmark's own pitch tracker, independent of the effect's detector: YIN (the cumulative
// mean normalised difference function, with its absolute threshold and a parabolic refinement)
// on a decimated copy of the signal, the difference function formed from an FFT correlation.
// The analysis window and lag range follow the pitch the frame is expected to hold: a window of
// 2.2 expected periods and lags from 1/2.2 to 2.2 expected periods, so that a voice an octave
// off either way is still seen as such.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace harmony {

// In-place iterative radix-2 FFT; `a.size()` is a power of two. `inverse` leaves it unscaled.
inline void fft(std::vector<std::complex<double>>& a, bool inverse) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2.0 * M_PI / static_cast<double>(len) * (inverse ? 1.0 : -1.0);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Every `factor`-th sample of x after a windowed-sinc low-pass (Blackman window) at 0.4 of the
// new rate.
inline std::vector<double> decimate(const std::vector<double>& x, int factor) {
    if (factor <= 1) {
        return x;
    }
    const int half = 12 * factor;
    const double cutoff = 0.4 / factor; // cycles per input sample
    std::vector<double> taps(static_cast<size_t>(2 * half + 1));
    double sum = 0.0;
    for (int k = -half; k <= half; ++k) {
        const double sinc = k == 0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * k) / (M_PI * k);
        const double phase = 2.0 * M_PI * (k + half) / (2.0 * half);
        const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        taps[static_cast<size_t>(k + half)] = sinc * window;
        sum += sinc * window;
    }
    for (double& t : taps) {
        t /= sum;
    }
    std::vector<double> y(x.size() / static_cast<size_t>(factor));
    const long n = static_cast<long>(x.size());
    for (size_t i = 0; i < y.size(); ++i) {
        const long centre = static_cast<long>(i) * factor;
        double acc = 0.0;
        for (int k = -half; k <= half; ++k) {
            const long at = centre + k;
            if (at >= 0 && at < n) {
                acc += taps[static_cast<size_t>(k + half)] * x[static_cast<size_t>(at)];
            }
        }
        y[i] = acc;
    }
    return y;
}

struct PitchFrame {
    double hz = 0.0;         // estimate; 0 for a silent frame
    double aperiodicity = 1; // the normalised difference at the chosen lag (0 = periodic)
};

class Yin {
public:
    // x: the signal at `rate` Hz. Frames are read around `expectedHz`.
    Yin(const std::vector<double>& x, double rate, double expectedHz)
        : x(x), rate(rate), period(rate / expectedHz) {
        window = static_cast<size_t>(std::ceil(2.2 * period));
        tauMin = std::max<size_t>(2, static_cast<size_t>(period / 2.2));
        tauMax = static_cast<size_t>(std::ceil(2.2 * period));
        size = 1;
        while (size < window + tauMax + 1) {
            size <<= 1;
        }
        squares.assign(x.size() + 1, 0.0);
        for (size_t i = 0; i < x.size(); ++i) {
            squares[i + 1] = squares[i] + x[i] * x[i];
        }
        a.resize(size);
        b.resize(size);
        d.resize(tauMax + 2);
        cmnd.resize(tauMax + 2);
    }

    // Samples one frame covers from its start.
    size_t frameLength() const { return window + tauMax + 1; }
    // Samples of the analysis window at the frame's start, whose middle is the frame's time.
    size_t windowLength() const { return window; }

    PitchFrame frame(size_t start) {
        PitchFrame result;
        if (start + frameLength() > x.size()) {
            return result;
        }
        const double e0 = squares[start + window] - squares[start];
        if (e0 <= 1e-12 * static_cast<double>(window)) {
            return result; // silence: no pitch
        }
        for (size_t i = 0; i < size; ++i) {
            a[i] = i < window ? x[start + i] : 0.0;
            b[i] = i < window + tauMax + 1 ? x[start + i] : 0.0;
        }
        fft(a, false);
        fft(b, false);
        for (size_t i = 0; i < size; ++i) {
            a[i] = std::conj(a[i]) * b[i];
        }
        fft(a, true);
        const double scale = 1.0 / static_cast<double>(size);
        double running = 0.0;
        cmnd[0] = 1.0;
        for (size_t tau = 1; tau <= tauMax + 1; ++tau) {
            const double et = squares[start + tau + window] - squares[start + tau];
            d[tau] = std::max(0.0, e0 + et - 2.0 * a[tau].real() * scale);
            running += d[tau];
            cmnd[tau] = running > 0.0 ? d[tau] * static_cast<double>(tau) / running : 1.0;
        }
        // The first dip below the threshold, followed to its bottom; else the deepest one. A
        // period between two whole lags leaves both of them above a sharp dip's bottom (by far,
        // on a voice with strong upper partials), so a dip whose lowest whole lag lies below
        // twice the threshold is judged at the bottom of the parabola through it and its
        // neighbours.
        const double threshold = 0.15;
        size_t best = 0;
        for (size_t tau = tauMin; tau <= tauMax; ++tau) {
            if (cmnd[tau] < threshold) {
                while (tau + 1 <= tauMax && cmnd[tau + 1] < cmnd[tau]) {
                    ++tau;
                }
                best = tau;
                break;
            }
            if (cmnd[tau] < 2.0 * threshold && tau > 1 && cmnd[tau] <= cmnd[tau - 1] &&
                cmnd[tau] <= cmnd[tau + 1] && parabolaBottom(tau) < threshold) {
                best = tau;
                break;
            }
        }
        if (best == 0) {
            best = tauMin;
            for (size_t tau = tauMin; tau <= tauMax; ++tau) {
                if (cmnd[tau] < cmnd[best]) {
                    best = tau;
                }
            }
        }
        double refined = static_cast<double>(best);
        if (best > 1) {
            const double l = cmnd[best - 1], c = cmnd[best], r = cmnd[best + 1];
            const double denom = l - 2.0 * c + r;
            if (denom > 0.0) {
                refined += std::clamp(0.5 * (l - r) / denom, -0.5, 0.5);
            }
        }
        result.hz = rate / refined;
        result.aperiodicity = cmnd[best];
        return result;
    }

private:
    // The lowest value of the parabola through cmnd at tau - 1, tau and tau + 1, within half a
    // lag of tau; cmnd[tau] itself where the three do not bend upwards.
    double parabolaBottom(size_t tau) const {
        const double l = cmnd[tau - 1], c = cmnd[tau], r = cmnd[tau + 1];
        const double denom = l - 2.0 * c + r;
        if (!(denom > 0.0)) {
            return c;
        }
        const double shift = std::clamp(0.5 * (l - r) / denom, -0.5, 0.5);
        return c - 0.25 * (l - r) * shift;
    }

    const std::vector<double>& x;
    double rate;
    double period;
    size_t window = 0;
    size_t tauMin = 0;
    size_t tauMax = 0;
    size_t size = 0;
    std::vector<double> squares;
    std::vector<std::complex<double>> a, b;
    std::vector<double> d, cmnd;
};

} // namespace harmony
