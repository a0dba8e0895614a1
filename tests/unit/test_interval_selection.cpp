// Scale and Key quantisation and the interval of the added voice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/EngineHarness.h"

namespace {
float bits(uint32_t pattern) {
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    return f;
}
} // namespace

TEST(IntervalSelection, ScaleAndKeyIndexes) {
    auto t = harness::makeEffect(48000.0f);
    const struct {
        float value;
        int32_t index;
    } scales[] = {{0.0f, 0}, {0.1f, 1},  {std::nextafter(0.1f, 0.0f), 0},
                  {0.5f, 5}, {0.9f, 8},  {bits(0x3F666667), 9},
                  {1.0f, 9}, {-3.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 9}};
    for (const auto& c : scales) {
        t->updateScaleIndex(c.value);
        EXPECT_EQ(t->scaleIndex, c.index) << c.value;
    }
    // Only the reference design writes the value back into the current program.
    for (bool reference : {false, true}) {
        t->referenceDesign = reference;
        t->currentProgram().scale = 0.6f;
        t->updateScaleIndex(0.35f);
        EXPECT_EQ(t->liveScale, 0.35f);
        EXPECT_EQ(t->currentProgram().scale, reference ? 0.35f : 0.6f) << reference;
    }

    const struct {
        float value;
        int32_t index;
    } keys[] = {{0.0f, 0},
                {0.25f, 3},
                {std::nextafter(0.25f, 0.0f), 2},
                {1.0f, 11},
                {0.5f, 6},
                {-1.0f, 0},
                {std::numeric_limits<float>::quiet_NaN(), 11}};
    for (const auto& c : keys) {
        t->updateKeyIndex(c.value);
        EXPECT_EQ(t->keyIndex, c.index) << c.value;
    }
    for (bool reference : {false, true}) {
        t->referenceDesign = reference;
        t->currentProgram().key = 0.0f;
        t->updateKeyIndex(0.7f);
        EXPECT_EQ(t->liveKey, 0.7f);
        EXPECT_EQ(t->currentProgram().key, reference ? 0.7f : 0.0f) << reference;
    }
}

TEST(IntervalSelection, NoteToInterval) {
    const struct {
        float scale;
        float key;
        int32_t note;
        int32_t window;
        int32_t semitones;
    } cases[] = {
        {0.65f, 0.0f, 5, 1200, 3},   // "3th" in C on E: G
        {0.65f, 0.0f, 1, 1200, 4},   // "3th" in C on C: E
        {0.85f, 0.0f, 12, 1200, 6},  // "5th" in C on B: F
        {0.85f, 0.0f, 10, 800, 7},   // "5th" in C on A: E
        {0.15f, 0.0f, 10, 1200, -7}, // "-5th" in C on A: D
        {0.55f, 0.0f, 5, 1200, 3},   // "m3th" in C on E: G
        {0.45f, 0.0f, 1, 1200, -4},  // "-m3th" in C on C
        {0.05f, 0.0f, 1, 1200, -8},  // "-6th" in C on C: E below
        {0.95f, 0.95f, 1, 1200, 9},  // "6th" in B on C: degree 2
        {0.65f, 0.95f, 12, 600, 4},  // "3th" in B on B: tonic
        {0.65f, 0.45f, 6, 1200, 4},  // "3th" in F (index 5) on F: tonic
    };
    for (const auto& c : cases) {
        auto t = harness::makeEffect(48000.0f);
        t->updateScaleIndex(c.scale);
        t->updateKeyIndex(c.key);
        t->window = c.window;
        t->updateInterval(c.note);
        SCOPED_TRACE(testing::Message()
                     << "scale " << c.scale << " key " << c.key << " note " << c.note);
        EXPECT_EQ(t->semitones, c.semitones);
        const double expectedRatio = std::pow(2.0, c.semitones * (1.0 / 1200.0) * 100.0);
        EXPECT_EQ(t->ratio, expectedRatio);
        EXPECT_NEAR(t->ratio, std::pow(2.0, c.semitones / 12.0), 1e-15);
        EXPECT_EQ(t->modRate, std::fabs(1.0 - expectedRatio) * 48000.0 * (1.0 / c.window));
    }
    auto t = harness::makeEffect(48000.0f);
    t->updateScaleIndex(0.85f);
    t->updateKeyIndex(0.0f);
    t->updateInterval(12);
    EXPECT_EQ(t->ratio, 1.4142135623730951);
}

TEST(IntervalSelection, NotesOutsideOneToTwelveChangeNothing) {
    auto t = harness::makeEffect(48000.0f);
    t->updateScaleIndex(0.65f);
    t->updateKeyIndex(0.0f);
    t->updateInterval(5);
    const int32_t semitones = t->semitones;
    const double ratio = t->ratio;
    const double modRate = t->modRate;
    for (int32_t note : {0, 13, -1, 1000}) {
        t->window = 300;
        t->updateInterval(note);
        EXPECT_EQ(t->semitones, semitones);
        EXPECT_EQ(t->ratio, ratio);
        EXPECT_EQ(t->modRate, modRate);
    }
}

TEST(IntervalSelection, EveryDegreeOfEveryKeyGivesTheTableEntry) {
    auto t = harness::makeEffect(48000.0f);
    for (int32_t key = 0; key < 12; ++key) {
        t->updateKeyIndex(static_cast<float>((key + 0.5) / 12.0));
        ASSERT_EQ(t->keyIndex, key);
        // The tonic of key k is note k + 1 and always reads column 1.
        t->updateScaleIndex(0.65f);
        t->updateInterval(key + 1);
        EXPECT_EQ(t->semitones, 4) << key;
    }
    t->updateKeyIndex(1.0f);
    t->updateScaleIndex(0.05f);
    t->updateInterval(1);
    EXPECT_EQ(t->semitones, -8);
}
