// What trelm-render heard and played: per-block engine readings grouped into note segments (a
// run of blocks with one played note and one interval), printed as a table, written per block
// as CSV, and kept for the piano-roll plot. Memory grows with the number of notes, not with the
// length of the file; the per-block rows are streamed to their files as they come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/plugin-host/PluginHost.h"

namespace render {

// One processed block: where it lies, what the engine held after it, and its signal peaks.
struct BlockInfo {
    int64_t start = 0; // first frame
    int count = 0;     // frames
    pluginhost::EngineState state;
    double inPeak = 0.0;
    double outMin = 0.0;
    double outMax = 0.0;
};

struct Segment {
    int64_t start = 0; // first frame
    int64_t end = 0;   // one past the last frame
    int midi = 0;      // played note, MIDI number (60 = C4)
    int semitones = 0; // added voice relative to the played note
    double hzSum = 0.0;
    int blocks = 0;
    double hz() const { return blocks > 0 ? hzSum / blocks : 0.0; }
};

// MIDI number of the nearest equal-tempered note (A4 = 440 Hz = 69), the same rounding the
// note resolver uses; -1 for no frequency.
int midiOf(double hz);
// "C4", "F#2": note name with octave.
std::string noteName(int midi);

class Analysis {
public:
    explicit Analysis(double rate) : rate(rate) {}

    // Per-block rows go to `csv` and `wave` when they are open (either may be null). The
    // waveform rows join `waveStride` blocks each, so a long file still draws a picture's worth.
    void setStreams(FILE* csvFile, FILE* waveFile, int64_t waveStride = 1);
    void add(const BlockInfo& block);
    // Closes the open segment at the end of the stream.
    void finish();

    // Segments at least `minSeconds` long: shorter ones are passing glitches of the detector
    // between notes.
    std::vector<Segment> notes(double minSeconds) const;
    void printReport(FILE* out, double minSeconds) const;
    double seconds(int64_t frame) const { return static_cast<double>(frame) / rate; }

private:
    double rate;
    FILE* csv = nullptr;
    FILE* wave = nullptr;
    int64_t blockIndex = 0;
    int64_t stride = 1;
    int64_t strideFill = 0; // blocks gathered into the pending waveform row
    double waveStart = 0.0;
    double waveMin = 0.0;
    double waveMax = 0.0;
    bool open = false;
    Segment current;
    std::vector<Segment> segments;
};

constexpr double kMinSegmentSeconds = 0.03;
// Waveform rows in a plot at most: a few per pixel column.
constexpr int64_t kMaxWaveRows = 4000;

} // namespace render
