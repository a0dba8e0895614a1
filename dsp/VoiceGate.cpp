/*
 * Converts fade times into per-sample gain steps.
 */
#include "dsp/VoiceGate.h"

#include <algorithm>
#include <cmath>

// At least one sample per ramp, so steps never exceed 1.
VoiceGate::VoiceGate(double rate)
    : sampleRate(rate), step(1.0 / std::max(1.0, std::floor(kFadeSec * rate))),
      riseStep(1.0 / std::max(1.0, std::floor(kRiseSec * rate))) {}
