// The harmony benchmark's own pitch tracker reads a voice with strong upper partials at its
// pitch, not an octave below, also where the period falls between two whole lags of the tracking
// rate: each dip is judged at its interpolated bottom.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bench/harmony/PitchTrack.h"

namespace {

// Harmonics h of `hz` below 0.4 of the rate at level h^-0.2 (a bright voice), fixed phases.
std::vector<double> brightTone(double hz, double rate, double seconds) {
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < x.size(); ++n) {
        double v = 0.0;
        for (int h = 1; h * hz < 0.4 * rate; ++h) {
            v += std::sin(2.0 * M_PI * hz * h * n / rate + 0.7 * h * h) * std::pow(h, -0.2);
        }
        x[n] = 0.1 * v;
    }
    return x;
}

TEST(PitchTrack, BrightToneBetweenWholeLags) {
    const double rate = 22050.0;
    // D5 (a period of 37.54 lags: the tracker of the 44.1 kHz voices), and periods half a lag
    // from a whole one.
    for (double hz : {587.33, 22050.0 / 40.5, 22050.0 / 33.5}) {
        const auto x = brightTone(hz, rate, 0.3);
        harmony::Yin yin(x, rate, hz);
        int frames = 0;
        int right = 0;
        for (std::size_t s = 0; s + yin.frameLength() <= x.size(); s += 220) {
            const harmony::PitchFrame f = yin.frame(s);
            ++frames;
            right += f.hz > 0.0 && std::fabs(1200.0 * std::log2(f.hz / hz)) <= 50.0 ? 1 : 0;
        }
        EXPECT_EQ(right, frames) << hz << " Hz";
    }
}

} // namespace
