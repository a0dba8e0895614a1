// The built-in demo input: a short melody on a plucked string, synthesized sample by sample
// (Karplus-Strong), so that trelm-render has something to play on a machine with no recordings.
// The same phrase comes out on every run, bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/trelm-render/AudioIO.h"

namespace render {

// One string: a delay loop as long as one period, excited by a noise burst; each pass averages
// neighbouring samples (the string's damping) and a first-order all-pass tunes the fractional
// part of the loop, so the pitch is right to well within a cent.
class PluckedString {
public:
    void pluck(double hz, double rate, double t60, double amplitude, uint32_t seed);
    // Shortens the ring-out: the string fades by 60 dB over `seconds` (a finger muting it).
    void mute(double seconds, double rate);
    double next();

private:
    std::vector<double> line;
    std::size_t pos = 0;
    double loopGain = 0.0;
    double allpass = 0.0;
    double prevOut = 0.0;
    double apIn = 0.0;
    double apOut = 0.0;
    double muteGain = 1.0;
    double muteStep = 1.0;
};

// A note of the demo phrase: MIDI note number and length in seconds.
struct DemoNote {
    int midi;
    double seconds;
};

const std::vector<DemoNote>& demoPhrase();

constexpr double kDemoRate = 44100.0;

// The demo phrase as a sample source: each note re-plucks the string, the previous note is muted
// quickly so that one note sounds at a time, as a melody on one string.
class DemoSource : public SampleSource {
public:
    DemoSource();
    double rate() const override { return kDemoRate; }
    int64_t frames() const override { return total; }
    int read(double* mono, int count) override;

private:
    PluckedString strings[2];
    int current = -1;         // string of the sounding note
    std::size_t nextNote = 0; // next note of the phrase to pluck
    int64_t nextOnset = 0;    // sample at which it starts
    int64_t position = 0;
    int64_t total = 0;
};

} // namespace render
