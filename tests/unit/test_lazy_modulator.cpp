// The crossfade gains produced as the sample loop reaches them must equal, bit for bit, the
// literal form that regenerates the rest of the block at every pitch update: the output, the
// crossfade gain buffer, the modulator's records and state, and the engine state after each
// block, over randomized parameter changes, block sizes and note sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dsp/lfoTriangle.h"
#include "support/EngineHarness.h"
#include "support/PluckedString.h"

namespace {

constexpr float kRate = 48000.0f;

// Counts the pitch updates so a scenario can show it exercised the re-runs.
class CountingResolver : public EqualTemperedResolver {
public:
    void resolve(float hz) override {
        ++calls;
        EqualTemperedResolver::resolve(hz);
    }
    long calls = 0;
};

bool sameBits(const double* a, const double* b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// A phrase of plucked strings at the given pitches, each followed by a silence (which may be 0).
std::vector<double> phrase(const std::vector<double>& pitches, double noteSeconds,
                           double silenceSeconds, uint32_t seed) {
    std::vector<double> s;
    for (double hz : pitches) {
        const auto note = trelm_test::pluckedString(hz, kRate, noteSeconds, 2.0, 0.5, seed++);
        s.insert(s.end(), note.begin(), note.end());
        s.insert(s.end(), static_cast<std::size_t>(silenceSeconds * kRate), 0.0);
    }
    return s;
}

// Two effects fed the same blocks and parameter changes, one with each modulator form; both
// with a counting resolver of the host's, or both with the built-in one (whose updates after a
// Scale change the lazy form passes over where they change nothing).
class Twin {
public:
    explicit Twin(bool counting = true)
        : lazy(harness::makeEffect(kRate)), literal(harness::makeEffect(kRate)) {
        literal->literalModulatorRerun = true;
        if (counting) {
            lazy->setNoteResolver(&lazyResolver);
            literal->setNoteResolver(&literalResolver);
        }
    }

    void set(int32_t index, float value) {
        lazy->setParameter(index, value);
        literal->setParameter(index, value);
    }

    // Processes one block through both and checks every bit that the modulator influences.
    void block(const double* in, int32_t n) {
        std::vector<double> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
        double* ins[1] = {const_cast<double*>(in)};
        double* outsA[1] = {a.data()};
        double* outsB[1] = {b.data()};
        lazy->processDoubleReplacing(ins, outsA, n);
        literal->processDoubleReplacing(ins, outsB, n);
        ++blocks;
        ASSERT_TRUE(sameBits(a.data(), b.data(), a.size())) << "output, block " << blocks;

        ASSERT_EQ(lazy->lastBlockSize, literal->lastBlockSize);
        ASSERT_TRUE(sameBits(lazy->crossfadeGain.get(), literal->crossfadeGain.get(),
                             static_cast<std::size_t>(lazy->lastBlockSize)))
            << "crossfade gains, block " << blocks;

        const lfoTriangle& m = *lazy->modulator;
        const lfoTriangle& r = *literal->modulator;
        ASSERT_TRUE(sameBits(&m.phase, &r.phase, 1)) << "phase, block " << blocks;
        ASSERT_TRUE(sameBits(&m.lastRate, &r.lastRate, 1)) << "lastRate, block " << blocks;
        ASSERT_EQ(m.falling, r.falling) << "block " << blocks;
        ASSERT_EQ(m.firstCall, r.firstCall) << "block " << blocks;
        // The records of this block's positions; all of them at the end of a phrase.
        const std::size_t used = static_cast<std::size_t>(lazy->lastBlockSize);
        ASSERT_TRUE(sameBits(m.phaseHistory, r.phaseHistory, used))
            << "phase records, block " << blocks;
        ASSERT_EQ(std::memcmp(m.fallingHistory, r.fallingHistory, used), 0)
            << "direction records, block " << blocks;

        ASSERT_TRUE(sameBits(&lazy->tapDelayA, &literal->tapDelayA, 1)) << "block " << blocks;
        ASSERT_TRUE(sameBits(&lazy->tapDelayB, &literal->tapDelayB, 1)) << "block " << blocks;
        ASSERT_TRUE(sameBits(&lazy->modRate, &literal->modRate, 1)) << "block " << blocks;
        ASSERT_EQ(lazy->window, literal->window);
        ASSERT_EQ(lazy->prevWindow, literal->prevWindow);
        ASSERT_EQ(lazy->lastPeriod, literal->lastPeriod);
        ASSERT_EQ(lazy->writeIndex, literal->writeIndex);
        ASSERT_EQ(lazyResolver.calls, literalResolver.calls);
    }

    std::unique_ptr<Trelm> lazy;
    std::unique_ptr<Trelm> literal;
    CountingResolver lazyResolver;
    CountingResolver literalResolver;
    void compareAllRecords() const {
        const lfoTriangle& m = *lazy->modulator;
        const lfoTriangle& r = *literal->modulator;
        EXPECT_TRUE(sameBits(m.phaseHistory, r.phaseHistory, kHistoryLength));
        EXPECT_EQ(std::memcmp(m.fallingHistory, r.fallingHistory, kHistoryLength), 0);
    }

    int blocks = 0;
};

struct Scenario {
    const char* name;
    std::vector<double> pitches; // one plucked note per pitch, Hz
    double silenceSeconds;       // after each note
    uint32_t seed;
    int32_t minBlock;
    int32_t maxBlock;
    double changeChance; // per block and per parameter
    // Scale and Key change only before blocks up to this long: the literal form costs the square
    // of the block length after such a change.
    int32_t maxRequantiseBlock = kHistoryLength;
};

// Plays the phrase in blocks of random length with random parameter changes between blocks.
void play(const Scenario& s, const std::vector<int32_t>& extraBlocks = {}, bool counting = true) {
    const auto in = phrase(s.pitches, 0.6, s.silenceSeconds, s.seed);
    std::mt19937 rng(s.seed);
    std::uniform_int_distribution<int32_t> blockLength(s.minBlock, s.maxBlock);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Twin twin(counting);
    std::size_t pos = 0;
    std::size_t extra = 0;
    while (pos < in.size()) {
        const int32_t want = extra < extraBlocks.size() ? extraBlocks[extra++] : blockLength(rng);
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(want, in.size() - pos));
        for (int32_t index : {kScale, kKey, kTone, kMix}) {
            const bool requantise = index == kScale || index == kKey;
            if (unit(rng) < s.changeChance && (!requantise || n <= s.maxRequantiseBlock)) {
                twin.set(index, unit(rng));
            }
        }
        if (unit(rng) < s.changeChance * 0.3f) {
            twin.set(kOnOff, unit(rng) < 0.7f ? 1.0f : 0.0f);
        }
        twin.block(in.data() + pos, n);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        pos += static_cast<std::size_t>(n);
    }
    twin.compareAllRecords();
    // Scale changes at block starts make many pitch updates: the re-runs were exercised.
    if (counting) {
        EXPECT_GT(twin.lazyResolver.calls, twin.blocks) << s.name;
    }
}

} // namespace

TEST(LazyModulator, MatchesLiteralRerunOverRandomPhrases) {
    const Scenario scenarios[] = {
        {"guitar, tiny blocks", {329.6, 246.9, 196.0}, 0.05, 11, 1, 16, 0.3},
        {"guitar, host blocks", {82.4, 110.0, 146.8, 196.0, 246.9, 329.6}, 0.1, 12, 32, 1024, 0.4},
        {"bass, mixed blocks", {41.2, 55.0, 73.4, 98.0}, 0.2, 13, 1, 6000, 0.5, 2500},
        {"every block changes", {110.0, 220.0, 440.0, 880.0}, 0.0, 14, 100, 3000, 1.0},
    };
    for (const bool counting : {true, false}) {
        for (const auto& s : scenarios) {
            SCOPED_TRACE(std::string(s.name) + (counting ? ", host's resolver" : ", built-in"));
            play(s, {}, counting);
        }
    }
}

// Long blocks: blocks of exactly the records' length and beyond it, which the engine splits
// into consecutive blocks of at most that length.
TEST(LazyModulator, MatchesLiteralRerunOnLongBlocks) {
    Scenario s{"long blocks", {98.0, 196.0, 130.8}, 0.1, 21, 1, 2000, 0.6};
    s.maxRequantiseBlock = 8000;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "host's resolver" : "built-in resolver");
        play(s, {1, 8000, kHistoryLength, 2, kHistoryLength + 1, 50000}, counting);
    }
}

// A Scale change before a block longer than the records, whose note starts late in its first
// part: updates at every sample near the end of the first part, none at the start of the second.
TEST(LazyModulator, ScaleChangeBeforeSplitBlock) {
    std::vector<double> in(44000, 0.0);
    const auto note = trelm_test::pluckedString(146.8, kRate, 0.5, 2.0, 0.5, 41);
    in.insert(in.end(), note.begin(), note.end());
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "host's resolver" : "built-in resolver");
        Twin twin(counting);
        twin.block(in.data(), 2000);
        twin.set(kScale, 0.7f);
        twin.set(kKey, 0.3f);
        twin.block(in.data() + 2000, kHistoryLength + 4000);
        if (counting) {
            EXPECT_GT(twin.lazyResolver.calls, 1000);
        }
        twin.compareAllRecords();
    }
}

// A block of no samples makes lastRate the new rate in both forms.
TEST(LazyModulator, EmptyBlocksAndRateChanges) {
    const auto in = phrase({220.0, 330.0}, 0.5, 0.0, 31);
    Twin twin;
    std::size_t pos = 0;
    const int32_t lengths[] = {0, 480, 0, 1, 7, 0, 4096, 333, 0, 2500};
    float scale = 0.05f;
    for (int round = 0; pos < in.size(); ++round) {
        for (int32_t len : lengths) {
            const int32_t n = static_cast<int32_t>(std::min<std::size_t>(len, in.size() - pos));
            twin.set(kScale, scale);
            scale = scale > 0.9f ? 0.05f : scale + 0.13f;
            twin.block(in.data() + pos, n);
            if (HasFatalFailure()) {
                return;
            }
            pos += static_cast<std::size_t>(n);
        }
    }
}
