// Plucked-string test signal: a Karplus-Strong string, deterministic for a given seed.
//
// A delay loop of rate/freq samples is excited by a zero-mean noise burst; each pass through
// the loop averages two neighbouring samples (a gentle low-pass, half a sample of delay) and a
// first-order all-pass supplies the fractional rest of the loop length, so the fundamental lies
// at freq to well within a cent. The loop gain makes the level fall by 60 dB in t60 seconds.
// The first sample is the first sample of the pluck; the peak level is about `amplitude`.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace trelm_test {

inline std::vector<double> pluckedString(double freq, double rate, double seconds, double t60 = 3.0,
                                         double amplitude = 0.5, uint32_t seed = 1) {
    const size_t count = seconds > 0.0 ? static_cast<size_t>(seconds * rate) : 0;
    std::vector<double> out(count, 0.0);
    if (count == 0 || freq <= 0.0 || rate <= 0.0) {
        return out;
    }
    // Loop delay = integer delay line + 0.5 (averager) + all-pass fraction in [0.1, 1.1).
    const double loop = rate / freq;
    int32_t length = static_cast<int32_t>(std::floor(loop - 0.5 - 0.1));
    if (length < 2) {
        length = 2;
    }
    const double frac = loop - 0.5 - length;
    const double c = (1.0 - frac) / (1.0 + frac);
    const double gain = std::pow(10.0, -3.0 / (t60 * freq));

    // Zero-mean noise burst from a fixed linear congruential generator.
    std::vector<double> line(static_cast<size_t>(length), 0.0);
    uint32_t state = seed;
    double mean = 0.0;
    for (double& v : line) {
        state = state * 1664525u + 1013904223u;
        v = (static_cast<double>(state >> 8) / 16777216.0) * 2.0 - 1.0;
        mean += v;
    }
    mean /= length;
    double peak = 0.0;
    for (double& v : line) {
        v -= mean;
        peak = std::fmax(peak, std::fabs(v));
    }
    for (double& v : line) {
        v *= amplitude / peak;
    }

    size_t pos = 0;
    double prevOut = 0.0; // previous sample leaving the delay line
    double apIn = 0.0;    // all-pass previous input
    double apOut = 0.0;   // all-pass previous output
    for (size_t n = 0; n < count; ++n) {
        const double s = line[pos];
        out[n] = s;
        const double averaged = 0.5 * (s + prevOut) * gain;
        prevOut = s;
        const double shifted = c * averaged + apIn - c * apOut;
        apIn = averaged;
        apOut = shifted;
        line[pos] = shifted;
        pos = (pos + 1) % line.size();
    }
    return out;
}

} // namespace trelm_test
