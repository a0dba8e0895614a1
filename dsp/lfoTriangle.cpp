#include "dsp/lfoTriangle.h"

lfoBase::~lfoBase() = default;

// The records are cleared so that an entry never written reads as a defined value.
lfoTriangle::lfoTriangle(double sampleRate)
    : samplePeriod(1.0 / sampleRate), lastRate(0.0), firstCall(true),
      phase(0.0), phaseHistory{}, fallingHistory{}, falling(false) {}

lfoTriangle::~lfoTriangle() = default;

void lfoTriangle::generate(double rate, double upperGain, double lowerGain, int32_t count,
                           double* out, int32_t start) {
    if (firstCall) {
        lastRate = rate;
        firstCall = false;
    }
    if (count > 0) {
        const double step = count > 1 ? 1.0 / static_cast<double>(count - 1) : 0.0;
        const double delta = (rate - lastRate) * step;
        // Block position of each sample, wide enough that start + count cannot overflow.
        int64_t position = start;
        double j = 0.0;
        for (int32_t i = 0; i < count; ++i, ++position, j += 1.0) {
            // The per-sample rate glides from lastRate at the first sample to rate at the last;
            // one full cycle is two units of phase travel.
            const double increment = (j * delta + lastRate) * samplePeriod * 2.0;
            if (position >= 0 && position < kHistoryLength) {
                phaseHistory[position] = phase;
                fallingHistory[position] = falling ? 1 : 0;
            }
            const double centred = (phase - 0.5) * 2.0;
            const double gain = centred > 0.0 ? upperGain : lowerGain;
            double v = (gain * 10.0) * centred;
            if (v > 1.0) {
                v = 1.0;
            } else if (v < -1.0) {
                v = -1.0;
            }
            const double y = v * 0.5 + 0.5;
            phase = falling ? phase - increment : phase + increment;
            // Land exactly on the ends; the overshoot is dropped, not mirrored.
            if (phase >= 1.0) {
                phase = 1.0;
                falling = true;
            } else if (phase <= 0.0) {
                phase = 0.0;
                falling = false;
            }
            out[i] = y;
        }
    }
    lastRate = rate;
}
