// Other pitch shifters run on the same input as the plug-in, each shifting a mono stream by
// +4 semitones in real time, block by block. Linked into the benchmark only.
#pragma once

#include <cstdint>
#include <memory>

namespace trelm_bench {

class PeerShifter {
public:
    virtual ~PeerShifter() = default;
    // Shifts one block; out receives what the shifter has ready, zero-padded to n samples.
    virtual void process(const double* in, double* out, int32_t n) = 0;
};

// Rubber Band's faster (R2) engine with its default options and with
// OptionPitchHighConsistency, its finer (R3) engine, and SoundTouch.
enum class Peer { RubberBandFaster, RubberBandFasterConsistent, RubberBandFiner, SoundTouch };

// The peer, ready for blocks of up to maxBlock samples at 48 kHz; null if it was not built in.
std::unique_ptr<PeerShifter> makePeer(Peer peer, int32_t maxBlock);

} // namespace trelm_bench
