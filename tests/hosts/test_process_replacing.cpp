// The 32-bit process call: the same engine through conversion buffers.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/EngineHarness.h"

namespace {
std::vector<float> processFloat(Trelm& t, const std::vector<float>& in, int32_t block,
                                bool inPlace = false) {
    std::vector<float> out(in.size());
    std::vector<float> io = in;
    for (std::size_t pos = 0; pos < in.size(); pos += static_cast<std::size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(block, in.size() - pos));
        float* ins[1] = {inPlace ? io.data() + pos : const_cast<float*>(in.data()) + pos};
        float* outs[1] = {inPlace ? io.data() + pos : out.data() + pos};
        t.processReplacing(ins, outs, n);
    }
    return inPlace ? io : out;
}
} // namespace

TEST(ProcessReplacing, MatchesTheDoubleCallRoundedToFloat) {
    // A played tone, and a tone fading through float's subnormal range, where the rounding to
    // 32 bits under the block's flush-to-zero would otherwise give 0.
    const std::vector<double> tone = harness::harmonicTone(220.0, 48000.0, 0.5);
    std::vector<double> fading = tone;
    const std::vector<double>* inputs[] = {&tone, &fading};
    for (std::size_t i = 0; i < fading.size(); ++i) {
        fading[i] *= 1e-36 * std::pow(1e-9, static_cast<double>(i) / fading.size());
    }
    for (const std::vector<double>* input : inputs) {
        const std::vector<float> toneF(input->begin(), input->end());
        const std::vector<double> wideIn(toneF.begin(), toneF.end());
        for (bool inPlace : {false, true}) {
            auto single = harness::makeEffect(48000.0f);
            auto wide = harness::makeEffect(48000.0f);
            single->setBlockSize(512);
            const std::vector<float> out = processFloat(*single, toneF, 512, inPlace);
            const std::vector<double> expected = harness::process(*wide, wideIn, 512);
            int subnormal = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i], static_cast<float>(expected[i])) << i;
                subnormal += std::fpclassify(out[i]) == FP_SUBNORMAL ? 1 : 0;
            }
            if (input == &fading) {
                EXPECT_GT(subnormal, 1000); // the case reaches the range it is about
            }
        }
    }
}

// Under a host's directed rounding mode the 32-bit output is the 64-bit call's under the same
// mode, each sample rounded as a block rounds it (a result in float's subnormal range by hand,
// its magnitude in that mode), negative and positive subnormal samples alike.
TEST(ProcessReplacing, RoundsUnderTheHostsRoundingMode) {
    const std::vector<double> tone = harness::harmonicTone(220.0, 48000.0, 0.5);
    std::vector<double> fading = tone;
    for (std::size_t i = 0; i < fading.size(); ++i) {
        fading[i] *= 1e-36 * std::pow(1e-9, static_cast<double>(i) / fading.size());
    }
    const std::vector<float> in(fading.begin(), fading.end());
    const std::vector<double> wideIn(in.begin(), in.end());
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        auto single = harness::makeEffect(48000.0f);
        auto wide = harness::makeEffect(48000.0f);
        single->setBlockSize(512);
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::vector<float> out = processFloat(*single, in, 512);
        const std::vector<double> expected = harness::process(*wide, wideIn, 512);
        std::vector<float> rounded(expected.size());
        {
            FlushToZeroScope flushToZero;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                rounded[i] = narrowSample<float>(expected[i]);
            }
        }
        std::fesetround(FE_TONEAREST);
        int negative = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(std::memcmp(&out[i], &rounded[i], sizeof(float)), 0) << i;
            negative += std::fpclassify(out[i]) == FP_SUBNORMAL && out[i] < 0.0f ? 1 : 0;
        }
        EXPECT_GT(negative, 100); // the case reaches the range it is about
    }
}

TEST(ProcessReplacing, BlocksLongerThanAnnouncedAreProcessedInPieces) {
    const std::vector<double> tone = harness::harmonicTone(220.0, 48000.0, 0.3);
    std::vector<float> toneF(tone.begin(), tone.end());
    const std::vector<double> wideIn(toneF.begin(), toneF.end());
    auto single = std::make_unique<Trelm>(harness::host);
    single->setBlockSize(128); // announced before the rate, as generic hosts do
    single->setSampleRate(48000.0f);
    auto wide = harness::makeEffect(48000.0f);
    // One call of 1000 samples with buffers of 128 runs as pieces of 128.
    const std::vector<float> out = processFloat(*single, toneF, 1000);
    std::vector<double> expected(wideIn.size());
    for (std::size_t pos = 0; pos < wideIn.size(); pos += 1000) {
        const std::size_t end = std::min<std::size_t>(pos + 1000, wideIn.size());
        for (std::size_t p = pos; p < end; p += 128) {
            const std::size_t n = std::min<std::size_t>(128, end - p);
            double* ins[1] = {const_cast<double*>(wideIn.data()) + p};
            double* outs[1] = {expected.data() + p};
            wide->processDoubleReplacing(ins, outs, static_cast<int32_t>(n));
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], static_cast<float>(expected[i])) << i;
    }
}

TEST(ProcessReplacing, WritesTheOutputBeforeAnySetUp) {
    Trelm t(harness::host);
    std::vector<float> in = {0.1f, -0.5f, 0.25f};
    EXPECT_EQ(processFloat(t, in, 3), in);
}
