#include "tools/trelm-render/DemoSynth.h"

#include <cmath>

namespace render {

void PluckedString::pluck(double hz, double rate, double t60, double amplitude, uint32_t seed) {
    // Loop delay = integer delay line + 0.5 (averager) + all-pass fraction in [0.1, 1.1).
    const double loop = rate / hz;
    int32_t length = static_cast<int32_t>(std::floor(loop - 0.5 - 0.1));
    if (length < 2) {
        length = 2;
    }
    const double frac = loop - 0.5 - length;
    allpass = (1.0 - frac) / (1.0 + frac);
    loopGain = std::pow(10.0, -3.0 / (t60 * hz));
    line.assign(static_cast<std::size_t>(length), 0.0);

    // Zero-mean noise burst from a fixed linear congruential generator, softened by one pass of
    // a two-point average so the attack is a pick, not a hiss.
    uint32_t state = seed;
    double mean = 0.0;
    for (double& v : line) {
        state = state * 1664525u + 1013904223u;
        v = (static_cast<double>(state >> 8) / 16777216.0) * 2.0 - 1.0;
    }
    double prev = line.back();
    for (double& v : line) {
        const double here = v;
        v = 0.5 * (v + prev);
        prev = here;
        mean += v;
    }
    mean /= length;
    double peak = 0.0;
    for (double& v : line) {
        v -= mean;
        peak = std::fmax(peak, std::fabs(v));
    }
    for (double& v : line) {
        v *= amplitude / peak;
    }
    pos = 0;
    prevOut = 0.0;
    apIn = 0.0;
    apOut = 0.0;
    muteGain = 1.0;
    muteStep = 1.0;
}

void PluckedString::mute(double seconds, double rate) {
    muteStep = std::pow(10.0, -3.0 / (seconds * rate));
}

double PluckedString::next() {
    if (line.empty()) {
        return 0.0;
    }
    const double s = line[pos];
    const double averaged = 0.5 * (s + prevOut) * loopGain;
    prevOut = s;
    const double shifted = allpass * averaged + apIn - allpass * apOut;
    apIn = averaged;
    apOut = shifted;
    line[pos] = shifted;
    pos = pos + 1 == line.size() ? 0 : pos + 1;
    const double out = s * muteGain;
    muteGain *= muteStep;
    return out;
}

const std::vector<DemoNote>& demoPhrase() {
    // A rising and falling line in C major across the guitar's middle register, ending on a
    // long A: E3 G3 A3 C4 D4 E4 G4 E4 D4 C4 A3.
    static const std::vector<DemoNote> phrase = {
        {52, 0.45}, {55, 0.45}, {57, 0.45}, {60, 0.45}, {62, 0.45}, {64, 0.45},
        {67, 0.9},  {64, 0.45}, {62, 0.45}, {60, 0.45}, {57, 1.6},
    };
    return phrase;
}

DemoSource::DemoSource() {
    double seconds = 0.0;
    for (const DemoNote& n : demoPhrase()) {
        seconds += n.seconds;
    }
    total = static_cast<int64_t>(std::llround(seconds * kDemoRate));
}

int DemoSource::read(double* mono, int count) {
    const std::vector<DemoNote>& phrase = demoPhrase();
    int done = 0;
    while (done < count && position < total) {
        if (nextNote < phrase.size() && position == nextOnset) {
            const DemoNote& n = phrase[nextNote];
            if (current >= 0) {
                strings[current].mute(0.03, kDemoRate);
            }
            current = current == 0 ? 1 : 0;
            const double hz = 440.0 * std::pow(2.0, (n.midi - 69) / 12.0);
            strings[current].pluck(hz, kDemoRate, 2.5, 0.5,
                                   0x5eed + static_cast<uint32_t>(nextNote));
            nextOnset += static_cast<int64_t>(std::llround(n.seconds * kDemoRate));
            ++nextNote;
        }
        mono[done++] = strings[0].next() + strings[1].next();
        ++position;
    }
    return done;
}

} // namespace render
