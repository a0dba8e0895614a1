// The 32-bit process call: samples are widened to 64 bits, run through the same engine as the
// 64-bit call and narrowed back. The conversion buffers are block buffers, sized when the host
// announces its block size (or the sample rate), never on the audio path; a block longer than
// them is processed in pieces of their length, each under paramLock.
#include <algorithm>

#include "plugin/Trelm.h"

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
    for (int32_t done = 0; done < sampleFrames;) {
        ScopedParamLock hold(paramLock);
        if (!engineReady() || blockCapacity <= 0) {
            // No engine or no buffers: pass the rest through rather than leave it unwritten.
            if (in != out) {
                std::copy(in + done, in + sampleFrames, out + done);
            }
            return;
        }
        const int32_t n = std::min(sampleFrames - done, blockCapacity);
        double* const wide = conversionIn.get();
        double* const wideOut = conversionOut.get();
        std::copy(in + done, in + done + n, wide);
        processBlock(wide, wideOut, n);
        for (int32_t i = 0; i < n; ++i) {
            out[done + i] = static_cast<float>(wideOut[i]);
        }
        done += n;
    }
}
