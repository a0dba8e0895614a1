// Spectrum measurements of the tests' own, independent of the code under test: the magnitude of
// a Hann-windowed DFT at any frequency, and the strongest peak in a band found with it.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace trelm_test {

// |X(hz)| of the Hann-windowed x[begin, begin + count); a sine of amplitude A at hz gives about
// A * count / 4.
inline double dftMagnitude(const std::vector<double>& x, std::size_t begin, std::size_t count,
                           double hz, double rate) {
    double re = 0.0;
    double im = 0.0;
    const double w = 2.0 * M_PI * hz / rate;
    for (std::size_t i = 0; i < count; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (count - 1));
        const double v = x[begin + i] * hann;
        re += v * std::cos(w * i);
        im -= v * std::sin(w * i);
    }
    return std::sqrt(re * re + im * im);
}

// The frequency of the strongest spectral peak between lo and hi Hz in x[begin, begin + count):
// a 1 Hz scan, then a 0.01 Hz refinement around the best bin.
inline double peakFrequency(const std::vector<double>& x, std::size_t begin, std::size_t count,
                            double rate, double lo, double hi) {
    double best = lo;
    double bestMag = -1.0;
    for (double f = lo; f <= hi; f += 1.0) {
        const double m = dftMagnitude(x, begin, count, f, rate);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - 1.0; f <= centre + 1.0; f += 0.01) {
        const double m = dftMagnitude(x, begin, count, f, rate);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    return best;
}

} // namespace trelm_test
