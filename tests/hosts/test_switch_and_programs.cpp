// Sequences of host requests between blocks, through the factory, the AEffect record and the
// process call: On/Off values the host sends (not a number, a quick change back) judged by the
// output level, and a program change followed by a block judged by what the programs hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support/EngineHarness.h"
#include "support/TestHost.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 256;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// An effect from the factory, set up as a host does, in the given design.
struct Host {
    explicit Host(bool reference) {
        fx.trelm().referenceDesign = reference;
        testhost::start(fx.get(), kRate, kBlock);
    }
    // One block of `in` from `pos` into `out` at the same position.
    void block(const std::vector<double>& in, std::vector<double>& out, std::size_t pos) {
        double* ins[1] = {const_cast<double*>(in.data()) + pos};
        double* outs[1] = {out.data() + pos};
        fx->processDoubleReplacing(fx.get(), ins, outs, kBlock);
    }
    void set(int32_t index, float value) { fx->setParameter(fx.get(), index, value); }
    testhost::Effect fx;
};

// On/Off values after a steady start, each sent before one block, the last held for the rest:
// where the switch ends off, the output must settle at the input exactly, with no dip once the
// one fade is over.
TEST(OnOffFromTheHost, NotANumberIsOffAndNoChangeWhenRepeated) {
    const struct {
        const char* what;
        std::vector<float> values;
        int32_t fadedBlocks; // blocks after which the output is the input for good
    } cases[] = {
        {"on, then not a number held", {1.0f, kNaN}, 7},
        {"off, then not a number held", {0.0f, kNaN}, 7},
        {"not a number from the first block", {kNaN}, 0},
    };
    const std::vector<double> in = harness::harmonicTone(196.0, kRate, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host h(false);
        std::vector<double> out(in.size());
        const std::size_t blocks = in.size() / kBlock;
        for (std::size_t b = 0; b < blocks; ++b) {
            h.set(kOnOff, c.values[std::min(b, c.values.size() - 1)]);
            h.block(in, out, b * kBlock);
        }
        long differing = 0;
        const std::size_t settled = static_cast<std::size_t>(c.fadedBlocks + 1) * kBlock;
        for (std::size_t i = settled; i < blocks * kBlock; ++i) {
            differing += out[i] != in[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0) << "samples that differ from the dry input after the fade";
    }
}

// The largest step between neighbouring output samples from `from` to `to`.
double largestStep(const std::vector<double>& out, std::size_t from, std::size_t to) {
    double step = 0.0;
    for (std::size_t i = from + 1; i < to; ++i) {
        step = std::max(step, std::fabs(out[i] - out[i - 1]));
    }
    return step;
}

// On, off and on again in consecutive blocks, with the voice at full Mix: turning back during the
// fade-out fades back in from the gain reached, so no sample steps further than in steady blocks
// of the same tone. The reference design cuts the voice there instead.
TEST(OnOffFromTheHost, SwitchingBackDuringTheFadeOutDoesNotCut) {
    const std::vector<double> in = harness::harmonicTone(110.0, kRate, 1.5, 0.3);
    const std::size_t settle = 100; // blocks: the voice has its pitch
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference design" : "corrected design");
        Host h(reference);
        h.set(kMix, 1.0f);
        std::vector<double> out(in.size());
        const std::size_t blocks = in.size() / kBlock;
        for (std::size_t b = 0; b < blocks; ++b) {
            if (b == settle) {
                h.set(kOnOff, 0.0f);
            } else if (b == settle + 1) {
                h.set(kOnOff, 1.0f);
            }
            h.block(in, out, b * kBlock);
        }
        const double steady = largestStep(out, (settle - 40) * kBlock, settle * kBlock);
        const double switching = largestStep(out, settle * kBlock, (settle + 10) * kBlock);
        if (reference) {
            EXPECT_GT(switching, 3.0 * steady) << "the literal fade cuts the voice";
        } else {
            EXPECT_LE(switching, 1.1 * steady) << "steady " << steady;
        }
    }
}

// A program change moves the current index only; a Scale or Key set before it and first seen by
// the next block must not land in the newly current program, whose values then load unchanged.
// The reference design writes the live value into it.
TEST(ProgramsFromTheHost, BlockAfterAProgramChangeLeavesTheNewProgramAsStored) {
    const struct {
        int32_t index;
        float value;
        float stored; // program 3's own value
    } params[] = {{kScale, 0.85f, 0.6f}, {kKey, 0.5f, 0.0f}};
    const std::vector<double> in(kBlock, 0.0);
    for (bool reference : {false, true}) {
        for (const auto& p : params) {
            SCOPED_TRACE(::testing::Message()
                         << (reference ? "reference, " : "corrected, ") << "parameter " << p.index);
            Host h(reference);
            std::vector<double> out(kBlock);
            h.block(in, out, 0);
            h.set(p.index, p.value); // into program 0
            testhost::dispatch(h.fx.get(), effSetProgram, 0, 3);
            EXPECT_EQ(h.fx->getParameter(h.fx.get(), p.index), p.value) << "live value stays";
            h.block(in, out, 0);
            h.fx.ext().loadProgram(3);
            EXPECT_EQ(h.fx->getParameter(h.fx.get(), p.index), reference ? p.value : p.stored);
            h.fx.ext().loadProgram(0);
            EXPECT_EQ(h.fx->getParameter(h.fx.get(), p.index), p.value) << "program 0 kept it";
        }
    }
}

} // namespace
