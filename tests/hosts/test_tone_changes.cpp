// A Tone change as hosts send it, cut into blocks of any length at the automation point: the
// voice must move from the level it had to the level it will have without a burst, however
// short the blocks around the change. Through the factory, the AEffect record and the process
// call, on a full-scale low sine with the voice at full Mix, judged by the output's peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "support/EngineHarness.h"
#include "support/TestHost.h"

namespace {

struct Peaks {
    double before;     // steady, at the first Tone
    double transition; // from the change on, while the voice settles
    double after;      // steady, at the second Tone
};

// 0.5 s at Tone `from` in blocks of 1024, then the change and 0.5 s in blocks of `block`.
Peaks peaksAround(float rate, int32_t block, float from, float to, bool reference) {
    testhost::Effect fx;
    fx.trelm().referenceDesign = reference;
    AEffect* e = fx.get();
    testhost::start(e, rate, 4096);
    e->setParameter(e, kMix, 1.0f);
    e->setParameter(e, kTone, from);

    const std::size_t half = static_cast<std::size_t>(rate * 0.5);
    std::vector<double> in(2 * half);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = std::sin(2.0 * M_PI * 110.0 * static_cast<double>(i) / rate);
    }
    std::vector<double> out(in.size());
    auto run = [&](std::size_t pos, std::size_t end, int32_t n) {
        for (; pos < end; pos += static_cast<std::size_t>(n)) {
            const int32_t count = static_cast<int32_t>(std::min<std::size_t>(n, end - pos));
            double* ins[1] = {in.data() + pos};
            double* outs[1] = {out.data() + pos};
            e->processDoubleReplacing(e, ins, outs, count);
        }
    };
    run(0, half, 1024);
    e->setParameter(e, kTone, to);
    run(half, in.size(), block);

    auto peak = [&](std::size_t a, std::size_t b) {
        double p = 0.0;
        for (std::size_t i = a; i < b; ++i) {
            p = std::max(p, std::fabs(out[i]));
        }
        return p;
    };
    const std::size_t settled = static_cast<std::size_t>(rate * 0.2);
    return {peak(half - settled, half), peak(half, half + settled),
            peak(in.size() - settled, in.size())};
}

TEST(ToneChanges, NoBurstWhateverTheBlockLength) {
    const float rates[] = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 384000.0f};
    const int32_t blocks[] = {1, 2, 16, 256, 4096};
    const struct {
        float from;
        float to;
    } steps[] = {{0.0f, 1.0f}, {1.0f, 0.0f}, {0.3f, 0.8f}};
    double worst = 0.0;
    for (float rate : rates) {
        for (int32_t block : blocks) {
            for (const auto& s : steps) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, blocks of " << block << ", Tone "
                                                  << s.from << " to " << s.to);
                const Peaks p = peaksAround(rate, block, s.from, s.to, false);
                const double steady = std::max(p.before, p.after);
                EXPECT_LE(p.transition, 1.02 * steady)
                    << "steady " << p.before << " and " << p.after;
                worst = std::max(worst, p.transition / steady);
            }
        }
    }
    std::printf("[ tone ] largest peak after a change: %.4f times the larger steady peak\n", worst);
}

// The burst of the design as first written, kept behind the reference switch: Tone 0 to 1 with
// a block of one sample at the change.
TEST(ToneChanges, ReferenceDesignKeepsItsPerBlockGlide) {
    const Peaks p = peaksAround(48000.0f, 1, 0.0f, 1.0f, true);
    EXPECT_GT(p.transition, 10.0 * std::max(p.before, p.after));
}

} // namespace
