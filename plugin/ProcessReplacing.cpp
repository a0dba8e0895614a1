// The process calls, 64- and 32-bit: one way from the host's channels to the engine. The 32-bit
// call runs the same engine, which widens each input sample where it reads it and rounds each
// output sample to 32 bits where it writes it, so its output is the 64-bit call's rounded.
//
// Blocks longer than the block buffers (the announced block size, at most the modulator's
// records) are processed as consecutive blocks of their length, exactly as if the host had sent
// them so; paramLock is held for each of them. Before the first usable sample-rate set-up the
// input is copied to the output. The channels are needed only where there is a sample to read or
// write: a block of no samples, whose channel arrays a host may leave null, still runs the block's
// prologue and epilogue, so that parameter changes take effect when they would have with
// channels. A block with an output but no input channel writes silence: the host must not play
// what its buffer held before.
#include <algorithm>
#include <cstring>

#include "plugin/Trelm.h"

template <typename Sample>
void Trelm::processChannels(Sample** inputs, Sample** outputs, int32_t sampleFrames) {
    const int32_t n = std::max<int32_t>(sampleFrames, 0);
    const Sample* in = nullptr;
    Sample* out = nullptr;
    if (n > 0) {
        out = outputs != nullptr ? outputs[0] : nullptr;
        if (out == nullptr) {
            return;
        }
        in = inputs != nullptr ? inputs[0] : nullptr;
        if (in == nullptr) {
            std::fill(out, out + n, Sample(0));
            return;
        }
    }
    int32_t done = 0;
    do {
        ScopedParamLock hold(paramLock);
        if (!engineReady() || blockCapacity <= 0) {
            if (done < n && in != out) {
                std::memmove(out + done, in + done, sizeof(Sample) * static_cast<size_t>(n - done));
            }
            return;
        }
        const int32_t count = std::min<int32_t>(n - done, blockCapacity);
        processBlock(n > 0 ? in + done : nullptr, n > 0 ? out + done : nullptr, count);
        done += count;
    } while (done < n);
}

void Trelm::processDoubleReplacing(double** inputs, double** outputs, int32_t sampleFrames) {
    processChannels(inputs, outputs, sampleFrames);
}

void Trelm::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
    processChannels(inputs, outputs, sampleFrames);
}
