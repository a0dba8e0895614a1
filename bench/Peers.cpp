/*
 * Wraps Rubber Band and SoundTouch behind PeerShifter so the benchmarks can drive them alike.
 * makePeer picks and configures a shifter, and each process call then converts a block to float,
 * pushes it in, and takes out at most as many samples as went in. The libraries buffer internally,
 * so output lags the input and any shortfall is filled with zeros.
 */
#include "bench/Peers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if TRELM_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif
#if TRELM_HAVE_SOUNDTOUCH
#include <soundtouch/SoundTouch.h>
#endif

namespace trelm_bench {
namespace {

constexpr double kPeerRate = 48000.0;
constexpr double kSemitones = 4.0;

#if TRELM_HAVE_RUBBERBAND
// Rubber Band's real-time mode, with the given engine and options.
class RubberBandPeer final : public PeerShifter {
public:
    // Real-time mode is added here, so callers pass only the engine and pitch options.
    RubberBandPeer(RubberBand::RubberBandStretcher::Options options, int32_t maxBlock)
        : stretcher(static_cast<size_t>(kPeerRate), 1,
                    RubberBand::RubberBandStretcher::OptionProcessRealTime | options),
          inBuf(static_cast<size_t>(maxBlock)), outBuf(static_cast<size_t>(maxBlock)) {
        // Rubber Band takes a frequency ratio, not semitones: 2^(4/12) is about 1.26.
        stretcher.setPitchScale(std::pow(2.0, kSemitones / 12.0));
        // Announces the largest block before any audio arrives; process must stay within it, as
        // both buffers have this length too.
        stretcher.setMaxProcessSize(static_cast<size_t>(maxBlock));
    }

    void process(const double* in, double* out, int32_t n) override {
        std::copy(in, in + n, inBuf.begin());
        const float* ins[1] = {inBuf.data()};
        // The false says that more input follows, which keeps the stream open from block to block.
        stretcher.process(ins, static_cast<size_t>(n), false);
        // available() can answer -1, which would turn into a huge size_t without the clamp.
        const int available = std::max(stretcher.available(), 0);
        const size_t take =
            std::min<size_t>(static_cast<size_t>(available), static_cast<size_t>(n));
        float* outs[1] = {outBuf.data()};
        const size_t got = take > 0 ? stretcher.retrieve(outs, take) : 0;
        std::copy(outBuf.begin(), outBuf.begin() + static_cast<std::ptrdiff_t>(got), out);
        // With n = 256 and 100 samples ready, 100 are copied and 156 zeros follow. Samples beyond
        // n stay in the stretcher for later calls.
        std::fill(out + got, out + n, 0.0);
    }

private:
    RubberBand::RubberBandStretcher stretcher;
    std::vector<float> inBuf;
    std::vector<float> outBuf;
};
#endif

#if TRELM_HAVE_SOUNDTOUCH
// SoundTouch's streaming interface.
class SoundTouchPeer final : public PeerShifter {
public:
    explicit SoundTouchPeer(int32_t maxBlock)
        : inBuf(static_cast<size_t>(maxBlock)), outBuf(static_cast<size_t>(maxBlock)) {
        touch.setSampleRate(static_cast<unsigned>(kPeerRate));
        touch.setChannels(1);
        touch.setPitchSemiTones(kSemitones);
    }

    // Needs no query beforehand: receiveSamples hands over at most n samples and returns how many,
    // possibly 0, and the rest of the block becomes zeros.
    void process(const double* in, double* out, int32_t n) override {
        std::copy(in, in + n, inBuf.begin());
        // Passing floats requires a SoundTouch built with float samples.
        touch.putSamples(inBuf.data(), static_cast<unsigned>(n));
        const unsigned got = touch.receiveSamples(outBuf.data(), static_cast<unsigned>(n));
        std::copy(outBuf.begin(), outBuf.begin() + got, out);
        std::fill(out + got, out + n, 0.0);
    }

private:
    soundtouch::SoundTouch touch;
    std::vector<float> inBuf;
    std::vector<float> outBuf;
};
#endif

} // namespace

// The cases exist only for libraries that were built in. With neither present maxBlock goes
// unused, hence the attribute.
std::unique_ptr<PeerShifter> makePeer(Peer peer, [[maybe_unused]] int32_t maxBlock) {
    switch (peer) {
#if TRELM_HAVE_RUBBERBAND
    case Peer::RubberBandFaster:
        return std::make_unique<RubberBandPeer>(RubberBand::RubberBandStretcher::OptionEngineFaster,
                                                maxBlock);
    case Peer::RubberBandFasterConsistent:
        // The same engine as the case above, with the one pitch option added, so the two differ in
        // nothing else.
        return std::make_unique<RubberBandPeer>(
            RubberBand::RubberBandStretcher::OptionEngineFaster |
                RubberBand::RubberBandStretcher::OptionPitchHighConsistency,
            maxBlock);
    case Peer::RubberBandFiner:
        return std::make_unique<RubberBandPeer>(RubberBand::RubberBandStretcher::OptionEngineFiner,
                                                maxBlock);
#endif
#if TRELM_HAVE_SOUNDTOUCH
    case Peer::SoundTouch:
        return std::make_unique<SoundTouchPeer>(maxBlock);
#endif
    // Catches the enumerators whose library is absent; callers must test for null.
    default:
        return nullptr;
    }
}

} // namespace trelm_bench
