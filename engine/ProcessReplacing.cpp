// The 32-bit process call: samples are widened to 64 bits, run through the same engine as the
// 64-bit call and narrowed back. The conversion buffers are sized when the host announces its
// block size (or the sample rate), never on the audio path; a block longer than the buffers is
// processed in pieces of their length.
#include <algorithm>
#include <new>

#include "plugin/Trelm.h"

void Trelm::reserveConversion(int32_t size) {
    if (size <= conversionCapacity) {
        return;
    }
    std::unique_ptr<double[]> in(new (std::nothrow) double[static_cast<std::size_t>(size)]);
    std::unique_ptr<double[]> out(new (std::nothrow) double[static_cast<std::size_t>(size)]);
    if (in && out) {
        conversionIn = std::move(in);
        conversionOut = std::move(out);
        conversionCapacity = size;
    }
}

void Trelm::setBlockSize(int32_t size) {
    AudioEffectX::setBlockSize(size);
    if (size > 0) {
        reserveConversion(size);
    }
}

void Trelm::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
    if (sampleFrames <= 0) {
        // No samples to convert; the engine still takes the block's parameter values.
        processDoubleReplacing(nullptr, nullptr, 0);
        return;
    }
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || outputs[0] == nullptr) {
        return;
    }
    const float* in = inputs[0];
    float* out = outputs[0];
    if (conversionCapacity == 0) {
        // No buffers could be had: pass the block through rather than leave it unwritten.
        if (in != out) {
            std::copy(in, in + sampleFrames, out);
        }
        return;
    }
    double* wide[1] = {conversionIn.get()};
    double* wideOut[1] = {conversionOut.get()};
    for (int32_t done = 0; done < sampleFrames;) {
        const int32_t n = std::min(sampleFrames - done, conversionCapacity);
        std::copy(in + done, in + done + n, conversionIn.get());
        processDoubleReplacing(wide, wideOut, n);
        for (int32_t i = 0; i < n; ++i) {
            out[done + i] = static_cast<float>(conversionOut[i]);
        }
        done += n;
    }
}
