// The engine as the benchmarks run it: the effect at 48 kHz, set as a user would, warmed up on a
// phrase, and fed blocks of a fixed length from a looping input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/Phrases.h"
#include "plugin/Trelm.h"

namespace trelm_bench {

extern "C" inline intptr_t engineHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

constexpr float kScaleThirdUp = 0.65f; // "3th"
constexpr float kScaleFifthUp = 0.85f; // "5th"
constexpr int32_t kWarmUpBlock = 256;

// Blocks of a fixed length taken from a looping input.
class Feed {
public:
    explicit Feed(std::vector<double> input) : in(std::move(input)) {}

    const double* next(int32_t n) {
        if (pos + static_cast<std::size_t>(n) > in.size()) {
            pos = 0;
        }
        const double* block = in.data() + pos;
        pos += static_cast<std::size_t>(n);
        return block;
    }

private:
    std::vector<double> in;
    std::size_t pos = 0;
};

// The effect at 48 kHz: on, a third up in C, Tone and Mix mid-way; the phrase played once in
// 256-sample blocks so that the detector, taps and filters are in their running state.
class Engine {
public:
    Engine(const std::vector<double>& warmUp, int32_t maxBlock)
        : effect(std::make_unique<Trelm>(engineHost)),
          out(static_cast<std::size_t>(std::max(maxBlock, kWarmUpBlock))), narrowOut(out.size()) {
        effect->setBlockSize(std::max(maxBlock, kWarmUpBlock));
        effect->setSampleRate(static_cast<float>(kRate));
        effect->setParameter(kOnOff, 1.0f);
        effect->setParameter(kScale, kScaleThirdUp);
        effect->setParameter(kKey, 0.0f);
        effect->setParameter(kTone, 0.5f);
        effect->setParameter(kMix, 0.7f);
        for (std::size_t pos = 0; pos + kWarmUpBlock <= warmUp.size(); pos += kWarmUpBlock) {
            process(warmUp.data() + pos, kWarmUpBlock);
        }
    }

    void process(const double* in, int32_t n) {
        double* ins[1] = {const_cast<double*>(in)};
        double* outs[1] = {out.data()};
        effect->processDoubleReplacing(ins, outs, n);
    }

    // The same through the 32-bit process call.
    void processNarrow(const float* in, int32_t n) {
        float* ins[1] = {const_cast<float*>(in)};
        float* outs[1] = {narrowOut.data()};
        effect->processReplacing(ins, outs, n);
    }

    std::unique_ptr<Trelm> effect;
    std::vector<double> out;
    std::vector<float> narrowOut;
};

} // namespace trelm_bench
