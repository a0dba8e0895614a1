#include "tools/trelm-render/DemoSynth.h"

#include <cmath>

namespace render {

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
                                   0x5eed + static_cast<uint32_t>(nextNote), true);
            nextOnset += static_cast<int64_t>(std::llround(n.seconds * kDemoRate));
            ++nextNote;
        }
        mono[done++] = strings[0].next() + strings[1].next();
        ++position;
    }
    return done;
}

} // namespace render
