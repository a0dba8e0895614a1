// Splice modulator: a triangle oscillator that yields, for every sample, the crossfade gain
// (0.0 ... 1.0) between the two delay taps of the pitch shifter.
//
// Input: a rate in full triangle cycles per second (Hz), reached by the last sample of a call by
// a linear glide from the rate of the previous call. Output: one gain per sample. The phase is
// set to exactly 1.0 or 0.0 at each turn, so the sample after a turn has a gain of exactly 1.0
// or 0.0. For each sample produced, the phase and direction at its start are recorded at its
// block position, so that the caller can rewind to any sample of the block by restoring
// `phase` and `falling` from the records and generating again from there.
//
// Real-time safety: `generate` allocates nothing, takes no lock and calls no library function.
// The records live inside the object; construct it once per sample rate, off the audio thread.
#pragma once

#include <cstdint>

constexpr int32_t kHistoryLength = 48000;

// Abstract oscillator interface.
class lfoBase {
public:
    virtual ~lfoBase();
    virtual void generate(double rate, double upperGain, double lowerGain, int32_t count,
                          double* out, int32_t start) = 0;
};

class lfoTriangle : public lfoBase {
public:
    explicit lfoTriangle(double sampleRate);
    ~lfoTriangle() override;

    // Writes count gains to out[0 .. count-1] and records phase and direction at block positions
    // start .. start+count-1. upperGain shapes the half of the cycle where the phase is above
    // 0.5, lowerGain the other half; 0.1 for both gives a plain triangle. A count of 0 or less
    // produces nothing but still makes rate the rate the next call glides from.
    //
    // Record bounds: positions outside 0 .. kHistoryLength-1 (a negative start, or start + count
    // beyond kHistoryLength) are a caller fault. Their gains are still computed and written to
    // out, exactly as if the records were large enough, but their records are not stored, so a
    // later rewind to such a position has nothing to restore.
    //
    // Audio thread, inside the process call, under the effect's lock; no lock of its own.
    void generate(double rate, double upperGain, double lowerGain, int32_t count, double* out,
                  int32_t start) override;

    double samplePeriod;                 // 1 / sample rate, seconds
    double lastRate;                     // rate of the previous call, Hz
    bool firstCall;                      // no call has happened yet: the first call does not glide
    double phase;                        // position on the triangle, 0.0 ... 1.0
    double phaseHistory[kHistoryLength]; // phase at the start of the sample at each position
    uint8_t fallingHistory[kHistoryLength]; // falling (0 or 1) at the start of that sample
    bool falling;                           // the phase is falling
};
