// The tone stage by what it does to a signal: with fixed poles the low section passes 0 Hz at
// unity and nothing at half the sample rate, the high section the reverse, and between them the
// poles set where each section turns.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/ToneStage.h"

namespace {

struct Gains {
    double low;
    double high;
};

// Steady-state gains of both sections for a cosine at `hz` (rate 48 kHz), measured over whole
// cycles after a settling time. The stage works on 0.5 x y, as the engine feeds it.
Gains gainsAt(double hz, double lowPole, double highPole) {
    const double rate = 48000.0;
    double lowState = 0.0;
    double highState = 0.0;
    double lowPeak = 0.0;
    double highPeak = 0.0;
    const int settle = 48000;
    const int measure = 4800;
    for (int i = 0; i < settle + measure; ++i) {
        const double y = std::cos(2.0 * M_PI * hz * i / rate);
        const ToneSections out = toneStep(0.5 * y, lowPole, highPole, lowState, highState);
        if (i >= settle) {
            lowPeak = std::fmax(lowPeak, std::fabs(out.lowOut));
            highPeak = std::fmax(highPeak, std::fabs(out.highOut));
        }
    }
    return {lowPeak, highPeak};
}

TEST(ToneStage, SectionsPassTheirEndOfTheSpectrum) {
    const struct {
        double lowPole;
        double highPole;
    } poles[] = {{0.767, 0.968}, {0.998, 0.0}, {0.5, 0.5}};
    for (const auto& p : poles) {
        SCOPED_TRACE(::testing::Message() << "poles " << p.lowPole << ", " << p.highPole);
        const Gains dc = gainsAt(0.0, p.lowPole, p.highPole);
        EXPECT_NEAR(dc.low, 1.0, 1e-9);
        EXPECT_NEAR(dc.high, 0.0, 1e-9);
        const Gains nyquist = gainsAt(24000.0, p.lowPole, p.highPole);
        EXPECT_NEAR(nyquist.low, 0.0, 1e-6);
        EXPECT_NEAR(nyquist.high, 1.0, 1e-6);
    }
    // A pole nearer 1 turns the low section lower: less of 1 kHz gets through.
    EXPECT_LT(gainsAt(1000.0, 0.998, 0.5).low, gainsAt(1000.0, 0.767, 0.5).low);
}

} // namespace
