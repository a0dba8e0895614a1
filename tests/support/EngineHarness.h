// Helpers for driving the engine directly: an effect at a sample rate, blocks through it, and
// test signals. Frequencies are measured with support/Spectrum.h, independent of the detector.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/lfoTriangle.h"
#include "plugin/Trelm.h"

namespace harness {

extern "C" inline intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// An effect set up for `rate`, told to expect blocks of up to `maxBlock` samples (by default the
// longest the engine takes in one piece).
inline std::unique_ptr<Trelm> makeEffect(float rate, int32_t maxBlock = kHistoryLength) {
    auto effect = std::make_unique<Trelm>(host);
    effect->setBlockSize(maxBlock);
    effect->setSampleRate(rate);
    return effect;
}

// Processes `in` through the effect in blocks of `block` samples.
inline std::vector<double> process(Trelm& effect, const std::vector<double>& in, int32_t block) {
    std::vector<double> out(in.size());
    for (std::size_t pos = 0; pos < in.size(); pos += static_cast<std::size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(block, in.size() - pos));
        double* ins[1] = {const_cast<double*>(in.data()) + pos};
        double* outs[1] = {out.data() + pos};
        effect.processDoubleReplacing(ins, outs, n);
    }
    return out;
}

// A tone with a strong fundamental and two weaker harmonics; `vibrato` is the relative depth of
// a 5 Hz frequency wobble (0 for a steady tone).
inline std::vector<double> harmonicTone(double hz, double rate, double seconds,
                                        double amplitude = 0.3, double vibrato = 0.0) {
    const std::size_t n = static_cast<std::size_t>(seconds * rate);
    std::vector<double> s(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        s[i] = amplitude * (std::sin(phase) + 0.4 * std::sin(2.0 * phase + 0.3) +
                            0.15 * std::sin(3.0 * phase + 1.1));
        phase += 2.0 * M_PI * hz * (1.0 + vibrato * std::sin(2.0 * M_PI * 5.0 * t)) / rate;
    }
    return s;
}

inline double noteHz(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

} // namespace harness
