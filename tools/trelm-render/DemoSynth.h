// The built-in demo input: a short melody on a plucked string, synthesized sample by sample
// (Karplus-Strong, the string the tests play), so that trelm-render has something to play on a
// machine with no recordings. The same phrase comes out on every run, bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/PluckedString.h"
#include "tools/trelm-render/AudioIO.h"

namespace render {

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
    trelm_test::PluckedString strings[2];
    int current = -1;         // string of the sounding note
    std::size_t nextNote = 0; // next note of the phrase to pluck
    int64_t nextOnset = 0;    // sample at which it starts
    int64_t position = 0;
    int64_t total = 0;
};

} // namespace render
