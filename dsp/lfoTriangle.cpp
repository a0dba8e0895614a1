#include "dsp/lfoTriangle.h"

lfoBase::~lfoBase() = default;

// The records are cleared so that an entry never written reads as a defined value.
lfoTriangle::lfoTriangle(double sampleRate)
    : samplePeriod(1.0 / sampleRate), lastRate(0.0), firstCall(true),
      phase(0.0), phaseHistory{}, fallingHistory{}, falling(false) {}

lfoTriangle::~lfoTriangle() = default;

// A whole call's gains at once: one run, every sample of it produced in turn.
void lfoTriangle::generate(double rate, double upperGain, double lowerGain, int32_t count,
                           double* out, int32_t start) {
    Run run = startRun(rate, upperGain, lowerGain, count);
    // Block position of each sample, wide enough that start + count cannot overflow.
    int64_t position = start;
    for (int32_t i = 0; i < count; ++i, ++position) {
        if (position >= 0 && position < kHistoryLength) {
            out[i] = nextGain(run, static_cast<int32_t>(position));
        } else {
            out[i] = step(run);
        }
    }
    storeRun(run);
}
