// detectBlock must be n calls of detect, bit for bit: the period of every sample and every field
// of the detector (filter state words and the period check's ring included) after every block,
// over plucked strings, silences, noise and signals around the gate, at several rates and block
// lengths, with the filters as built and re-designed to other forms, with the reference switch
// on, off, and flipped between blocks, and without the input's ring (as when it could not be
// allocated).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/IIRFilter.h"
#include "dsp/Tune.h"
#include "support/PluckedString.h"

namespace {

constexpr double kThreshold = 0.003162;

template <typename T> bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool sameFilter(const IIRFilter& a, const IIRFilter& b) {
    return sameBits(a.s1, b.s1) && sameBits(a.s2, b.s2);
}

// Every field that detecting advances.
void expectSameState(const Tune& a, const Tune& b, int block) {
    EXPECT_TRUE(sameFilter(*a.shelfFilter, *b.shelfFilter)) << "shelf, block " << block;
    EXPECT_TRUE(sameFilter(*a.lowPass1, *b.lowPass1)) << "lowPass1, block " << block;
    EXPECT_TRUE(sameFilter(*a.lowPass2, *b.lowPass2)) << "lowPass2, block " << block;
    EXPECT_TRUE(sameFilter(*a.highPass, *b.highPass)) << "highPass, block " << block;
    EXPECT_TRUE(sameFilter(*a.envFilter, *b.envFilter)) << "envFilter, block " << block;
    EXPECT_EQ(a.sampleCount, b.sampleCount) << block;
    EXPECT_TRUE(sameBits(a.envelope, b.envelope)) << block;
    EXPECT_TRUE(sameBits(a.signal, b.signal)) << block;
    EXPECT_TRUE(sameBits(a.prevSignal, b.prevSignal)) << block;
    EXPECT_TRUE(sameBits(a.envHold, b.envHold)) << block;
    EXPECT_TRUE(sameBits(a.slope, b.slope)) << block;
    EXPECT_TRUE(sameBits(a.refSlope, b.refSlope)) << block;
    EXPECT_EQ(a.interval, b.interval) << block;
    EXPECT_EQ(a.awaitingRef, b.awaitingRef) << block;
    EXPECT_TRUE(sameBits(a.history, b.history)) << block;
    EXPECT_EQ(a.candidate, b.candidate) << block;
    EXPECT_EQ(a.accum, b.accum) << block;
    EXPECT_TRUE(sameBits(a.period, b.period)) << block;
    EXPECT_EQ(a.accumCount, b.accumCount) << block;
    EXPECT_EQ(a.intervalsLeft, b.intervalsLeft) << block;
    EXPECT_EQ(a.periodCheck.writePos, b.periodCheck.writePos) << block;
    EXPECT_TRUE(sameBits(a.periodCheck.lastPublished, b.periodCheck.lastPublished)) << block;
    EXPECT_EQ(a.periodCheck.lastDivisor, b.periodCheck.lastDivisor) << block;
    EXPECT_EQ(a.periodCheck.reuses, b.periodCheck.reuses) << block;
    EXPECT_EQ(std::memcmp(a.periodCheck.ring, b.periodCheck.ring,
                          sizeof(double) * static_cast<std::size_t>(a.periodCheck.mask + 1)),
              0)
        << "period check ring, block " << block;
    // The new-note handling: the onset detector, the searches and checks, the comb and the
    // input's ring.
    const OnsetDetector& oa = a.onsetDetector;
    const OnsetDetector& ob = b.onsetDetector;
    EXPECT_TRUE(sameBits(oa.smooth, ob.smooth) && sameBits(oa.riseLevel, ob.riseLevel) &&
                oa.quiet == ob.quiet && oa.untilSmooth == ob.untilSmooth)
        << "onset level test, block " << block;
    EXPECT_TRUE(oa.lag == ob.lag && oa.window == ob.window && oa.filled == ob.filled &&
                oa.stride == ob.stride && oa.untilTerm == ob.untilTerm &&
                sameBits(oa.diff, ob.diff) && sameBits(oa.energy, ob.energy) &&
                oa.armed == ob.armed)
        << "period-break test, block " << block;
    EXPECT_EQ(a.quickPublish, b.quickPublish) << block;
    EXPECT_EQ(a.verifying, b.verifying) << block;
    EXPECT_EQ(a.sinceOnset, b.sinceOnset) << block;
    EXPECT_EQ(a.nextSearch, b.nextSearch) << block;
    EXPECT_TRUE(sameBits(a.notePeriod, b.notePeriod)) << block;
    EXPECT_TRUE(sameBits(a.noteBefore, b.noteBefore)) << block;
    EXPECT_EQ(a.notesKept, b.notesKept) << block;
    EXPECT_EQ(a.combLag, b.combLag) << block;
    EXPECT_EQ(a.combSpan, b.combSpan) << block;
    EXPECT_EQ(a.combSearches, b.combSearches) << block;
    EXPECT_TRUE(sameBits(a.combEnergy, b.combEnergy) && sameBits(a.rawEnergy, b.rawEnergy))
        << block;
    const std::size_t ringBytes = sizeof(double) * static_cast<std::size_t>(a.periodCheck.mask + 1);
    if (a.rawStorage != nullptr && b.rawStorage != nullptr) {
        EXPECT_EQ(std::memcmp(a.rawRing, b.rawRing, ringBytes), 0) << "plain ring, block " << block;
    }
    EXPECT_TRUE(sameBits(a.wideSpare, b.wideSpare)) << "input's spare, block " << block;
    if (a.wideRing != nullptr && b.wideRing != nullptr) {
        EXPECT_EQ(std::memcmp(a.wideRing, b.wideRing, ringBytes), 0)
            << "input ring, block " << block;
    }
}

// Plucked strings with silences between, notes played over the one before as it rings on (a
// second string, some louder, some softer than the note they follow), short muted notes, a
// stretch of noise, a note
// that decays through the gate, and a signal hovering around the gate threshold.
std::vector<double> mixedSignal(double rate, uint32_t seed) {
    std::vector<double> s;
    uint32_t noteSeed = seed;
    {
        trelm_test::PluckedString strings[2];
        const double notes[][2] = {{110.0, 0.5},  {146.8, 0.2}, {98.0, 0.45}, {196.0, 0.15},
                                   {82.4, 0.5},   {55.0, 0.3},  {220.0, 0.4}, {110.0, 0.12},
                                   {164.8, 0.35}, {73.4, 0.25}, {110.0, 0.4}, {220.0, 0.4}};
        int k = 0;
        for (const auto& note : notes) {
            strings[k % 2].pluck(note[0], rate, 2.0, note[1], noteSeed++);
            for (int i = 0; i < static_cast<int>(0.22 * rate); ++i) {
                s.push_back(strings[0].next() + strings[1].next());
            }
            ++k;
        }
        // Both strings muted over the last note, then short notes, muted before the check after
        // their first period is over.
        strings[0].mute(0.04, rate);
        strings[1].mute(0.04, rate);
        // Then notes just above the gate, which closes while they are checked or searched: one
        // alone, one over another.
        const double shortNotes[][3] = {
            {0.0, 0.0, 1.0},      {196.0, 0.4, 0.15},  {123.5, 0.4, 0.15}, {261.6, 0.4, 1.0},
            {220.0, 0.0045, 0.3}, {98.0, 0.005, 0.05}, {146.8, 0.005, 0.3}};
        for (const auto& note : shortNotes) {
            if (note[0] > 0.0) {
                strings[k % 2].pluck(note[0], rate, 2.0, note[1], noteSeed++);
                strings[k % 2].mute(0.03, rate);
                ++k;
            }
            for (int i = 0; i < static_cast<int>(note[2] * rate); ++i) {
                s.push_back(strings[0].next() + strings[1].next());
            }
        }
    }
    for (double hz : {82.4, 196.0, 41.2, 329.6, 110.0, 659.3}) {
        const auto note = trelm_test::pluckedString(hz, rate, 0.35, 1.5, 0.5, noteSeed++);
        s.insert(s.end(), note.begin(), note.end());
        s.insert(s.end(), static_cast<std::size_t>(0.05 * rate), 0.0);
    }
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> noise(-0.4, 0.4);
    for (int i = 0; i < static_cast<int>(0.2 * rate); ++i) {
        s.push_back(noise(gen));
    }
    const auto tail = trelm_test::pluckedString(146.8, rate, 1.5, 0.4, 0.5, noteSeed++);
    s.insert(s.end(), tail.begin(), tail.end());
    for (int i = 0; i < static_cast<int>(0.3 * rate); ++i) {
        s.push_back(kThreshold * (0.5 + noise(gen)) * std::sin(0.03 * i));
    }
    return s;
}

struct Case {
    int rate;
    uint32_t seed;
    bool otherForms; // a detection stage re-designed as a smoother, the smoother as a biquad
    enum Design { Reference, Checked, Flipped } design;
    bool noInputRing = false; // the input's ring not allocated: its writes go to the spare
};

// Gives the detector filters of other forms than it builds, so that detectBlock cannot rely on
// the forms it was built with.
void redesign(Tune& t, int rate) {
    IIRDesign smoother{kOnePole, 2000.0, 0.0, 0.0, 1.0, 0.0, static_cast<double>(rate)};
    t.lowPass1->design(smoother);
    IIRDesign biquad{kLowPass1, 30.0, 0.0, 0.0, 1.0, 0.0, static_cast<double>(rate)};
    t.envFilter->design(biquad);
    ASSERT_EQ(t.lowPass1->order, 0);
    ASSERT_NE(t.envFilter->order, 0);
}

class DetectBlock : public ::testing::TestWithParam<Case> {};

TEST_P(DetectBlock, SameAsDetectPerSample) {
    const Case c = GetParam();
    const auto x = mixedSignal(c.rate, c.seed);
    Tune perSample(0.025, kThreshold, c.rate);
    Tune block(0.025, kThreshold, c.rate);
    if (c.otherForms) {
        redesign(perSample, c.rate);
        redesign(block, c.rate);
    }
    if (c.noInputRing) {
        for (Tune* t : {&perSample, &block}) {
            t->wideStorage.reset();
            t->wideRing = nullptr;
            t->wideMask = 0;
        }
    }

    std::mt19937 gen(c.seed + 7);
    std::uniform_int_distribution<int> shortBlock(0, 700);
    std::vector<float> expected;
    std::vector<float> got;
    std::size_t pos = 0;
    int blocks = 0;
    int published = 0;
    while (pos < x.size()) {
        // Mostly short blocks, now and then an empty or a long one.
        int n = shortBlock(gen);
        if (n > 680) {
            n = 6000;
        }
        n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), x.size() - pos));
        const bool reference =
            c.design == Case::Reference || (c.design == Case::Flipped && blocks % 3 == 1);
        perSample.referenceDesign = reference;
        block.referenceDesign = reference;
        expected.assign(static_cast<std::size_t>(n), -1.0f);
        got.assign(static_cast<std::size_t>(n) + 1, -1.0f);
        for (int i = 0; i < n; ++i) {
            expected[static_cast<std::size_t>(i)] = perSample.detect(x[pos + i]);
        }
        block.detectBlock(x.data() + pos, got.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(
                sameBits(expected[static_cast<std::size_t>(i)], got[static_cast<std::size_t>(i)]))
                << "sample " << pos + i << ": " << expected[static_cast<std::size_t>(i)] << " vs "
                << got[static_cast<std::size_t>(i)];
            published += expected[static_cast<std::size_t>(i)] != 0.0f ? 1 : 0;
        }
        EXPECT_EQ(got[static_cast<std::size_t>(n)], -1.0f) << "wrote past the block";
        expectSameState(perSample, block, blocks);
        if (c.design == Case::Checked && block.wideRing != nullptr) {
            // The input's ring holds the newest input at every position, onset or not: a
            // search's window may reach back before the onset.
            const std::size_t held = std::min<std::size_t>(
                pos + static_cast<std::size_t>(n), static_cast<std::size_t>(block.wideMask) + 1);
            for (std::size_t k = 1; k <= held; ++k) {
                const double in = x[pos + static_cast<std::size_t>(n) - k];
                const double ring = block.wideRing[static_cast<std::size_t>(
                    (block.periodCheck.writePos - static_cast<int32_t>(k)) & block.wideMask)];
                ASSERT_TRUE(sameBits(in, ring))
                    << "input " << k << " samples back after block " << blocks;
            }
        }
        if (HasFailure()) {
            return;
        }
        pos += static_cast<std::size_t>(n);
        ++blocks;
    }
    // The signal must have exercised the published periods and the gate both ways.
    EXPECT_GT(published, static_cast<int>(x.size() / (c.otherForms ? 20 : 4)));
    EXPECT_LT(published, static_cast<int>(x.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DetectBlock,
    ::testing::Values(Case{48000, 11, false, Case::Checked}, Case{44100, 23, false, Case::Checked},
                      Case{96000, 37, false, Case::Checked}, Case{22050, 41, false, Case::Checked},
                      Case{48000, 53, true, Case::Checked}, Case{44100, 67, true, Case::Checked},
                      Case{48000, 11, false, Case::Reference},
                      Case{44100, 67, true, Case::Reference}, Case{48000, 79, false, Case::Flipped},
                      Case{96000, 83, true, Case::Flipped},
                      Case{48000, 89, false, Case::Checked, true}));

} // namespace
