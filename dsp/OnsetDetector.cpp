/*
 * Scales the onset detector's timing to the sample rate.
 */
#include "dsp/OnsetDetector.h"

#include <cmath>

// At 48 kHz: 1 - exp(-4 / 720), about 0.0055, and 1440 samples.
OnsetDetector::OnsetDetector(double sampleRate)
    : coefficient(1.0 - std::exp(-kSmoothEvery / (kSmoothSec * sampleRate))),
      refractory(static_cast<int32_t>(kRefractorySec * sampleRate)) {}
