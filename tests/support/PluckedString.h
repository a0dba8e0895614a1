// Plucked-string test signal: a Karplus-Strong string, deterministic for a given seed. The one
// string of the tests, the benchmarks and trelm-render's demo phrase.
//
// A delay loop of rate/freq samples is excited by a zero-mean noise burst; each pass through
// the loop averages two neighbouring samples (a gentle low-pass, half a sample of delay) and a
// first-order all-pass supplies the fractional rest of the loop length, so the fundamental lies
// at freq to well within a cent. The loop gain makes the level fall by 60 dB in t60 seconds.
// The first sample is the first sample of the pluck; the peak level is about `amplitude`.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelm_test {

// One string, sample by sample: plucked again for every note, muted to end one.
class PluckedString {
public:
    // Starts a note. A softened burst has had one pass of a two-point average (a pick rather
    // than a hiss at the attack).
    void pluck(double freq, double rate, double t60, double amplitude, uint32_t seed,
               bool softened = false) {
        // Loop delay = integer delay line + 0.5 (averager) + all-pass fraction in [0.1, 1.1).
        const double loop = rate / freq;
        int32_t length = static_cast<int32_t>(std::floor(loop - 0.5 - 0.1));
        if (length < 2) {
            length = 2;
        }
        const double frac = loop - 0.5 - length;
        allpass = (1.0 - frac) / (1.0 + frac);
        loopGain = std::pow(10.0, -3.0 / (t60 * freq));
        line.assign(static_cast<std::size_t>(length), 0.0);

        // Zero-mean noise burst from a fixed linear congruential generator.
        uint32_t state = seed;
        for (double& v : line) {
            state = state * 1664525u + 1013904223u;
            v = (static_cast<double>(state >> 8) / 16777216.0) * 2.0 - 1.0;
        }
        if (softened) {
            double prev = line.back();
            for (double& v : line) {
                const double here = v;
                v = 0.5 * (v + prev);
                prev = here;
            }
        }
        double mean = 0.0;
        for (double v : line) {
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
        pos = 0;
        prevOut = 0.0;
        apIn = 0.0;
        apOut = 0.0;
        muteGain = 1.0;
        muteStep = 1.0;
    }

    // Shortens the ring-out: the string fades by 60 dB over `seconds` (a finger muting it).
    void mute(double seconds, double rate) { muteStep = std::pow(10.0, -3.0 / (seconds * rate)); }

    // The next sample; silence before the first pluck.
    double next() {
        if (line.empty()) {
            return 0.0;
        }
        const double s = line[pos];
        const double averaged = 0.5 * (s + prevOut) * loopGain;
        prevOut = s;
        const double shifted = allpass * averaged + apIn - allpass * apOut;
        apIn = averaged;
        apOut = shifted;
        line[pos] = shifted;
        pos = pos + 1 == line.size() ? 0 : pos + 1;
        const double out = s * muteGain;
        muteGain *= muteStep;
        return out;
    }

private:
    std::vector<double> line;
    std::size_t pos = 0;
    double loopGain = 0.0;
    double allpass = 0.0;
    double prevOut = 0.0; // previous sample leaving the delay line
    double apIn = 0.0;    // all-pass previous input
    double apOut = 0.0;   // all-pass previous output
    double muteGain = 1.0;
    double muteStep = 1.0;
};

// One note of `seconds`, unmuted.
inline std::vector<double> pluckedString(double freq, double rate, double seconds, double t60 = 3.0,
                                         double amplitude = 0.5, uint32_t seed = 1) {
    const std::size_t count = seconds > 0.0 ? static_cast<std::size_t>(seconds * rate) : 0;
    std::vector<double> out(count, 0.0);
    if (count == 0 || freq <= 0.0 || rate <= 0.0) {
        return out;
    }
    PluckedString string;
    string.pluck(freq, rate, t60, amplitude, seed);
    for (double& v : out) {
        v = string.next();
    }
    return out;
}

} // namespace trelm_test
