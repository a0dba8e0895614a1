// The built-in note resolver: the nearest equal-tempered note, held through vibrato and bends near
// a semitone boundary, released by a real change of note and forgotten after silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "engine/EqualTemperedResolver.h"
#include "support/TestHost.h"

namespace {

constexpr int32_t kA = 10;
constexpr int32_t kASharp = 11;
constexpr int32_t kGSharp = 9;

float hzAt(double midi) {
    return static_cast<float>(440.0 * std::pow(2.0, (midi - 69.0) / 12.0));
}

int32_t ask(EqualTemperedResolver& r, double midi) {
    r.request = 1;
    r.resolve(hzAt(midi));
    return r.note;
}

// Questions in order, as MIDI numbers with cents, and the notes named.
TEST(NoteResolver, HoldsANoteUpTo20CentsPastTheBoundary) {
    const struct {
        double midi;
        int32_t held;
        int32_t nearest;
    } steps[] = {
        {57.48, kA, kA},           {57.60, kA, kASharp}, {57.69, kA, kASharp},
        {57.71, kASharp, kASharp}, {57.40, kASharp, kA}, {57.31, kASharp, kA},
        {57.29, kA, kA},           {56.40, kA, kGSharp}, {56.20, kGSharp, kGSharp},
        {56.65, kGSharp, kA},      {68.65, kGSharp, kA}, {44.60, kGSharp, kA},
        {58.00, kASharp, kASharp},
    };
    EqualTemperedResolver holding;
    EqualTemperedResolver nearest;
    nearest.setHolding(false);
    for (const auto& s : steps) {
        EXPECT_EQ(ask(holding, s.midi), s.held) << s.midi;
        EXPECT_EQ(ask(nearest, s.midi), s.nearest) << s.midi;
        EXPECT_EQ(nearest.note, EqualTemperedResolver::noteOf(hzAt(s.midi))) << s.midi;
    }
}

TEST(NoteResolver, ForgetsTheHeldNote) {
    EqualTemperedResolver r;
    EXPECT_EQ(ask(r, 57.40), kA);
    EXPECT_EQ(ask(r, 57.60), kA);
    r.forget();
    EXPECT_EQ(ask(r, 57.60), kASharp) << "the first answer afterwards is the nearest note";
    for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
        r.request = 1;
        r.resolve(bad);
        EXPECT_EQ(r.note, 0) << bad;
    }
    EXPECT_EQ(ask(r, 57.40), kA) << "a frequency that names no note holds nothing";
}

// Through the effect as a host drives it, with its built-in resolver: a tone of the given pitch
// course, in blocks of 32 samples; after each block the interval and the note named are read.
struct Course {
    std::vector<int32_t> semitones;
    std::vector<int32_t> notes;
};

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 32;

Course play(const std::function<double(double)>& midiAt, double seconds, bool reference,
            float scale, float key) {
    testhost::Effect effect;
    AEffect* e = effect.get();
    testhost::start(e, static_cast<float>(kRate), kBlock);
    effect.trelm().referenceDesign = reference;
    e->setParameter(e, kScale, scale);
    e->setParameter(e, kKey, key);
    const std::size_t n = static_cast<std::size_t>(seconds * kRate);
    std::vector<double> in(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double midi = midiAt(static_cast<double>(i) / kRate);
        if (midi > 0.0) {
            in[i] = 0.3 * (std::sin(phase) + 0.4 * std::sin(2.0 * phase + 0.3) +
                           0.15 * std::sin(3.0 * phase + 1.1));
            phase += 2.0 * M_PI * hzAt(midi) / kRate;
        }
    }
    std::vector<double> out(n);
    Course c;
    for (std::size_t pos = 0; pos + kBlock <= n; pos += kBlock) {
        double* ins[1] = {in.data() + pos};
        double* outs[1] = {out.data() + pos};
        e->processDoubleReplacing(e, ins, outs, kBlock);
        c.semitones.push_back(effect.trelm().semitones);
        c.notes.push_back(effect.trelm().builtinResolver.note);
    }
    return c;
}

int changesAfterTheFirst(const std::vector<int32_t>& values) {
    int changes = 0;
    bool started = false;
    for (std::size_t i = 1; i < values.size(); ++i) {
        started = started || values[i - 1] != 0;
        changes += started && values[i] != values[i - 1] ? 1 : 0;
    }
    return changes;
}

// "3th" in F: A takes three semitones, A# four; a note near their boundary with a vibrato of
// 5.5 Hz. Within the hold margin the interval changes at most once; a vibrato that really reaches
// the next note changes it at most once per crossing of the margin.
TEST(NoteResolver, VibratoNearABoundaryKeepsTheInterval) {
    const float scale = 0.65f;      // "3th"
    const float key = 5.5f / 12.0f; // F
    const struct {
        double note;  // MIDI number the vibrato's centre is offset from
        double cents; // offset of the centre
        double depth; // cents either way
    } cases[] = {
        {57, 48.0, 12.0}, {57, 48.0, 5.0}, {58, -48.0, 12.0}, {57, 45.0, 15.0}, {57, 52.0, 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cents << " cents, vibrato +-" << c.depth);
        const auto course = [&c](double t) {
            return c.note + (c.cents + c.depth * std::sin(2.0 * M_PI * 5.5 * t)) / 100.0;
        };
        const Course held = play(course, 3.0, false, scale, key);
        const Course exact = play(course, 3.0, true, scale, key);
        EXPECT_LE(changesAfterTheFirst(held.semitones), 1);
        EXPECT_GT(changesAfterTheFirst(exact.semitones), 4) << "the exact rule warbles";
        std::fprintf(stderr,
                     "vibrato %+.0f +-%.0f cents: interval changes in 3 s: %d held, %d exact\n",
                     c.cents, c.depth, changesAfterTheFirst(held.semitones),
                     changesAfterTheFirst(exact.semitones));
    }
    // A vibrato that swings well past the margin on both sides: 10 to 90 cents above A3. Each
    // cycle crosses the margin twice at most.
    const auto wide = [](double t) {
        return 57.0 + (50.0 + 40.0 * std::sin(2.0 * M_PI * 5.5 * t)) / 100.0;
    };
    const Course held = play(wide, 3.0, false, scale, key);
    const int changes = changesAfterTheFirst(held.semitones);
    EXPECT_GT(changes, 10) << "the voice follows a real change of note";
    EXPECT_LE(changes, 2 * 17);
}

// Samples from `from` until the note named is `note` for good (the end if never).
double secondsUntilNamed(const Course& c, std::size_t fromBlock, int32_t note) {
    std::size_t last = c.notes.size();
    for (std::size_t i = c.notes.size(); i-- > fromBlock;) {
        if (c.notes[i] != note) {
            break;
        }
        last = i;
    }
    return static_cast<double>(last - fromBlock) * kBlock / kRate;
}

// A note that really moves a semitone is renamed about as soon as the exact rule renames it:
// a new note (a step, no silence), and a slide over 100 ms. A note after silence is named afresh.
TEST(NoteResolver, ARealChangeOfNoteIsRenamedPromptly) {
    const struct {
        const char* what;
        std::function<double(double)> course;
        double slack; // seconds the hold may add
    } cases[] = {
        // The detector's first estimates after a step average both periods over its 15 ms span;
        // a new note near the margin is renamed once the average has moved past it.
        {"step from A3+40 to A#3+40", [](double t) { return t < 1.0 ? 57.4 : 58.4; }, 0.015},
        {"step from A3 to A#3-30", [](double t) { return t < 1.0 ? 57.0 : 57.7; }, 0.015},
        {"slide from A3 to A#3 over 100 ms",
         [](double t) { return t < 1.0 ? 57.0 : (t < 1.1 ? 57.0 + (t - 1.0) * 10.0 : 58.0); },
         0.025},
    };
    const std::size_t change = static_cast<std::size_t>(kRate / kBlock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Course held = play(c.course, 2.0, false, 0.65f, 0.0f);
        const Course exact = play(c.course, 2.0, true, 0.65f, 0.0f);
        const double heldTime = secondsUntilNamed(held, change, kASharp);
        const double exactTime = secondsUntilNamed(exact, change, kASharp);
        EXPECT_LT(exactTime, 0.2);
        EXPECT_LE(heldTime, exactTime + c.slack + 0.002)
            << "held " << heldTime << " s, exact " << exactTime << " s";
        std::fprintf(stderr, "%s: renamed after %.1f ms held, %.1f ms exact\n", c.what,
                     heldTime * 1e3, exactTime * 1e3);
    }
    // A# 30 cents flat after A 40 cents sharp, with a second of silence between (the detector's
    // gate closes): the nearest note.
    const Course afresh = play([](double t) { return t < 1.0 ? 57.4 : (t < 2.0 ? 0.0 : 57.7); },
                               3.0, false, 0.65f, 0.0f);
    EXPECT_EQ(afresh.notes[static_cast<std::size_t>(0.9 * kRate / kBlock)], kA);
    EXPECT_EQ(afresh.notes.back(), kASharp);
}

} // namespace
