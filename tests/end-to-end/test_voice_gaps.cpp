// The harmony benchmark's count of gaps in a voice: a voice that drops out for a moment and
// comes back counts once per gap; a steady voice, one that decays as a string does, and a low
// voice with its own long zero crossings count none.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bench/harmony/Measure.h"

namespace {

constexpr double kRate = 24000.0;

// A tone of `hz` for `seconds`, decaying by `dbPerSecond`, silent over each [from, to) of `gaps`.
std::vector<double> tone(double hz, double seconds, double dbPerSecond,
                         const std::vector<std::pair<double, double>>& gaps) {
    std::vector<double> x(static_cast<size_t>(seconds * kRate));
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        bool silent = false;
        for (const auto& [from, to] : gaps) {
            silent = silent || (t >= from && t < to);
        }
        x[n] = silent
                   ? 0.0
                   : 0.5 * std::pow(10.0, -dbPerSecond * t / 20.0) * std::sin(2.0 * M_PI * hz * t);
    }
    return x;
}

TEST(VoiceGaps, CountsEachDropOutOnce) {
    const struct {
        const char* what;
        double hz;
        double dbPerSecond;
        std::vector<std::pair<double, double>> gaps;
        int expected;
    } cases[] = {
        {"steady", 330.0, 0.0, {}, 0},
        {"a string's decay, 30 dB a second", 330.0, 30.0, {}, 0},
        {"a low voice, 41 Hz", 41.2, 10.0, {}, 0},
        {"one gap of 15 ms", 330.0, 10.0, {{0.40, 0.415}}, 1},
        {"two gaps of 12 ms, 30 ms apart", 330.0, 10.0, {{0.40, 0.412}, {0.442, 0.454}}, 2},
        {"a gap of 60 ms at 41 Hz", 41.2, 10.0, {{0.50, 0.56}}, 1},
    };
    for (const auto& c : cases) {
        const std::vector<double> x = tone(c.hz, 1.0, c.dbPerSecond, c.gaps);
        EXPECT_EQ(harmony::gapsOf(x, kRate, c.hz, 0.15, 1.0), c.expected) << c.what;
    }
}

} // namespace
