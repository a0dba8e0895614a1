// The period check: a publication that is a whole multiple of the string's period becomes the
// period, on a sampled steel-string note and on synthetic tones; a true period stays as it is,
// also where one harmonic dominates or the note is low and smooth; a publication the signal does
// not bear out gives way to the standing period only while that one is borne out; without its
// ring the check does nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dsp/PeriodCheck.h"
#include "dsp/Tune.h"

namespace {
// While set, every non-throwing array allocation fails.
bool failNothrowArrays = false;
} // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowArrays) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

constexpr double kThreshold = 0.003162;

// A 16-bit mono WAV file as samples in -1..1; empty when it cannot be read.
std::vector<double> readWav16(const std::string& path, int& rate) {
    std::vector<double> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    std::vector<unsigned char> bytes;
    unsigned char buf[4096];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + got);
    }
    std::fclose(f);
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        uint32_t length = 0;
        std::memcpy(&length, &bytes[pos + 4], 4);
        const std::size_t body = pos + 8;
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
            int32_t r = 0;
            std::memcpy(&r, &bytes[body + 4], 4);
            rate = r;
        } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
            for (std::size_t i = 0; i + 1 < length && body + i + 1 < bytes.size(); i += 2) {
                int16_t s = 0;
                std::memcpy(&s, &bytes[body + i], 2);
                out.push_back(s / 32768.0);
            }
        }
        pos = body + length + (length & 1u);
    }
    return out;
}

// Pitch class of a period, as the note resolver names it.
int pitchClass(double period, double rate) {
    const int midi = static_cast<int>(std::lround(69.0 + 12.0 * std::log2(rate / period / 440.0)));
    return ((midi % 12) + 12) % 12;
}

double cents(double period, double truePeriod) {
    return 1200.0 * std::log2(period / truePeriod);
}

struct Share {
    double named = 0.0; // right pitch class
    double close = 0.0; // within 50 cents
    int64_t firstAt = -1;
};

// The detector over x in 256-sample blocks, judged from `from` on against the true period.
Share judge(const std::vector<double>& x, int rate, bool reference, double truePeriod,
            std::size_t from) {
    Tune t(0.025, kThreshold, rate);
    t.referenceDesign = reference;
    std::vector<float> periods(x.size());
    for (std::size_t pos = 0; pos < x.size(); pos += 256) {
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(256, x.size() - pos));
        t.detectBlock(x.data() + pos, periods.data() + pos, n);
    }
    Share s;
    int64_t named = 0;
    int64_t close = 0;
    const int wanted = pitchClass(truePeriod, rate);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double p = periods[i];
        if (p != 0.0 && s.firstAt < 0) {
            s.firstAt = static_cast<int64_t>(i);
        }
        if (i < from || p == 0.0) {
            continue;
        }
        named += pitchClass(p, rate) == wanted ? 1 : 0;
        close += std::fabs(cents(p, truePeriod)) <= 50.0 ? 1 : 0;
    }
    const double span = static_cast<double>(x.size() - from);
    s.named = named / span;
    s.close = close / span;
    return s;
}

// A sampled steel-string E4 (General MIDI steel-string guitar, FluidR3 soundfont, velocity 70,
// rendered by fluidsynth at 48 kHz right after a D#4, mono, 0.8 s from the onset). The crossings
// of its detection signal time runs of three periods, so the design as written names an A.
TEST(PeriodCheck, SampledSteelStringNamesThePlayedNote) {
    int rate = 0;
    const auto x = readWav16(std::string(TRELM_TEST_DATA_DIR) + "/steel-e4-48k.wav", rate);
    ASSERT_EQ(rate, 48000);
    ASSERT_GT(x.size(), 30000u);
    const double truePeriod = rate / 329.6276;
    const std::size_t steady = static_cast<std::size_t>(0.1 * rate);

    const Share before = judge(x, rate, true, truePeriod, steady);
    const Share after = judge(x, rate, false, truePeriod, steady);
    std::printf("steel E4: design as written %.1f%% named, %.1f%% within 50 cents; checked "
                "%.1f%%, %.1f%%\n",
                100.0 * before.named, 100.0 * before.close, 100.0 * after.named,
                100.0 * after.close);
    EXPECT_LT(before.named, 0.5); // the fault this guards against
    EXPECT_GE(after.named, 0.99);
    EXPECT_GE(after.close, 0.99);
    // The check changes what is published, never when; the onset search publishes the first
    // period sooner.
    EXPECT_LE(after.firstAt, before.firstAt);
}

// A string-like tone: harmonics 1..12 of `hz` at level 1/h^tilt with fixed phases, a 1/h
// stretch of each partial's decay, and the level of harmonic `boost` multiplied by `gain`.
std::vector<double> tone(double hz, double rate, double seconds, double tilt, int boost = 0,
                         double gain = 1.0) {
    std::vector<double> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = n / rate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h) {
            double a = std::pow(h, -tilt) * std::exp(-t * (1.0 + 0.3 * h));
            if (h == boost) {
                a *= gain;
            }
            v += a * std::sin(2.0 * M_PI * hz * h * t + 0.7 * h * h);
        }
        x[n] = 0.25 * v;
    }
    return x;
}

// The check fed as the detector feeds it: the signal, then a publication.
float checkAfter(const std::vector<double>& signal, int rate, float published, float standing) {
    PeriodCheck check(rate);
    for (double s : signal) {
        check.write(s);
    }
    return check.correct(published, standing);
}

struct MultipleCase {
    double hz;
    int rate;
    int multiple;
};

TEST(PeriodCheck, MultipleBecomesThePeriod) {
    const MultipleCase cases[] = {
        {246.94, 48000, 5}, {293.66, 48000, 6}, {440.0, 44100, 9},  {123.47, 44100, 3},
        {196.0, 48000, 4},  {82.41, 96000, 2},  {659.26, 48000, 7}, {41.2, 48000, 2},
    };
    for (const MultipleCase& c : cases) {
        const auto x = tone(c.hz, c.rate, 0.3, 1.0);
        const double truePeriod = c.rate / c.hz;
        const float published = static_cast<float>(truePeriod * c.multiple);
        const float got = checkAfter(x, c.rate, published, 0.0f);
        EXPECT_NEAR(got, truePeriod, 0.01 * truePeriod) << c.hz << " Hz x" << c.multiple;
        // The true period itself stays, bit for bit.
        EXPECT_EQ(checkAfter(x, c.rate, static_cast<float>(truePeriod), 0.0f),
                  static_cast<float>(truePeriod))
            << c.hz;
    }
}

// Tones whose short lags repeat nearly as well as the period: a low, smooth note (each short lag
// differs little from the next), and notes where one harmonic carries most of the energy.
TEST(PeriodCheck, TruePeriodStays) {
    struct Case {
        double hz;
        double tilt;
        int boost;
        double gain;
    } cases[] = {
        {41.2, 3.0, 0, 1.0},  {55.0, 2.0, 0, 1.0},   {98.0, 1.0, 3, 8.0},
        {110.0, 1.0, 2, 6.0}, {73.42, 1.0, 4, 10.0},
    };
    for (const Case& c : cases) {
        const auto x = tone(c.hz, 48000, 0.4, c.tilt, c.boost, c.gain);
        const float period = static_cast<float>(48000.0 / c.hz);
        EXPECT_EQ(checkAfter(x, 48000, period, 0.0f), period) << c.hz << " Hz " << c.boost;
    }
}

// A publication that does not repeat (three quarters of the period) gives way to the period
// standing, while the signal bears that one out; with none standing, or after the note has
// changed, the publication stays.
TEST(PeriodCheck, StrayPublicationKeepsTheStandingPeriod) {
    const int rate = 48000;
    const auto x = tone(82.41, rate, 0.3, 1.0);
    const float period = static_cast<float>(rate / 82.41);
    const float stray = 0.75f * period;
    EXPECT_EQ(checkAfter(x, rate, stray, period), period);
    EXPECT_EQ(checkAfter(x, rate, stray, 0.0f), stray);
    const float otherNote = static_cast<float>(rate / 87.31);
    EXPECT_EQ(checkAfter(x, rate, stray, otherNote), stray);
}

// A publication that the signal bears out markedly worse than the period standing, and that is
// neither that period nor a whole multiple or fraction of it, is no new note while the standing
// period still repeats (the crossings of a long-held note timing something else); harmonics,
// the same note, no standing period and a note that has changed are left to the other rules.
TEST(PeriodCheck, StandingPeriodHoldsAgainstWhatOnlyTheCrossingsGive) {
    const int rate = 48000;
    const auto b2 = tone(123.47, rate, 0.3, 1.0);
    const auto c3 = tone(130.81, rate, 0.3, 1.0);
    const float period = static_cast<float>(rate / 123.47);
    const struct {
        const char* what;
        const std::vector<double>& signal;
        float publication;
        float standing;
        bool holds;
    } cases[] = {
        {"a stray period, 0.445 of the note's", b2, 0.445f * period, period, true},
        {"a stray period, 1.6 times the note's", b2, 1.6f * period, period, true},
        {"a third of it (its third harmonic)", b2, period / 3.0f, period, false},
        {"twice it", b2, 2.0f * period, period, false},
        {"the same note, 2 % off", b2, 1.02f * period, period, false},
        {"no period standing", b2, 0.445f * period, 0.0f, false},
        {"the note has changed", c3, static_cast<float>(rate / 130.81), period, false},
    };
    for (const auto& c : cases) {
        PeriodCheck check(rate);
        for (double v : c.signal) {
            check.write(v);
        }
        EXPECT_EQ(check.standingHolds(c.publication, c.standing), c.holds) << c.what;
    }
}

// Deterministic white noise of peak `level` added to x.
std::vector<double> withNoise(std::vector<double> x, double level) {
    uint32_t seed = 7;
    for (double& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v += level * ((seed >> 8) / 16777216.0 - 0.5);
    }
    return x;
}

// A first period some percent off the note (as the search's few terms can put a bright note's
// dip) is measured again on full sums and lands on the note; a period the signal already
// bears out stays bit for bit, and a signal without a dip in the span leaves it as it is.
TEST(PeriodCheck, RefinedMovesAnEstimateOffTheNoteOntoIt) {
    struct Case {
        double hz;
        int rate;
        double off;
    } cases[] = {
        {554.37, 48000, 1.068}, {554.37, 48000, 0.94}, {493.88, 44100, 1.06},
        {329.63, 96000, 0.95},  {196.0, 48000, 1.07},  {110.0, 44100, 0.93},
    };
    for (const Case& c : cases) {
        PeriodCheck check(c.rate);
        for (double s : tone(c.hz, c.rate, 0.3, 0.5)) {
            check.write(s);
        }
        const double truePeriod = c.rate / c.hz;
        const float estimate = static_cast<float>(c.off * truePeriod);
        ASSERT_GT(check.differenceAt(estimate), PeriodCheck::kRepeats) << c.hz << " x" << c.off;
        EXPECT_NEAR(check.refined(estimate, check.longestLag), truePeriod, 0.005 * truePeriod)
            << c.hz << " Hz x" << c.off << " at " << c.rate;
        const float near = check.refined(static_cast<float>(truePeriod), check.longestLag);
        EXPECT_EQ(check.refined(near, check.longestLag), near) << c.hz;
    }
    PeriodCheck noise(48000);
    for (double s : withNoise(std::vector<double>(14400, 0.0), 0.5)) {
        noise.write(s);
    }
    EXPECT_EQ(noise.refined(100.0f, noise.longestLag), 100.0f);
}

// Strays of other kinds: one shorter than two of the shortest lags (crossings timing a fragment
// of a period), one after which only a loose fraction repeats (3.16 periods: a third of it lies
// 5 % from the period), and a stray on a noisy note whose period repeats only loosely. Each gives
// way to the standing period; a standing period a semitone off stays behind.
TEST(PeriodCheck, StrayOfAnyLengthKeepsTheStandingPeriod) {
    const int rate = 48000;
    struct Case {
        const char* what;
        double hz;
        double noise;
        double stray; // in periods
    } cases[] = {
        {"fragment", 392.0, 0.0, 0.43},
        {"loose fraction", 196.0, 0.0, 3.16},
        {"noisy note", 196.0, 0.15, 0.75},
    };
    for (const Case& c : cases) {
        const auto x = withNoise(tone(c.hz, rate, 0.3, 1.0), c.noise);
        const double truePeriod = rate / c.hz;
        const float period = static_cast<float>(truePeriod);
        const float stray = static_cast<float>(c.stray * truePeriod);
        EXPECT_EQ(checkAfter(x, rate, stray, period), period) << c.what;
        const float semitoneOff = static_cast<float>(truePeriod * 1.0594630943592953);
        EXPECT_NE(checkAfter(x, rate, stray, semitoneOff), semitoneOff) << c.what;
    }
}

TEST(PeriodCheck, NothingToJudge) {
    PeriodCheck check(48000);
    // Silence: no lag repeats, nothing changes.
    EXPECT_EQ(check.correct(600.0f, 200.0f), 600.0f);
    EXPECT_EQ(check.difference(100.0, 480), 2.0);
    // Longer than the ring holds behind a window, or shorter than two of the shortest lags.
    const auto x = tone(30.0, 48000, 0.3, 1.0);
    const float tooLong = static_cast<float>(check.longestLag + 1);
    EXPECT_EQ(checkAfter(x, 48000, tooLong, 0.0f), tooLong);
    EXPECT_EQ(checkAfter(x, 48000, 3.0f, 0.0f), 3.0f);
}

// A ring that cannot be allocated leaves a check that does nothing: set-up does not throw, and
// the detector publishes exactly what the design as written publishes.
TEST(PeriodCheck, WithoutItsRingPassesEveryPublication) {
    const int rate = 48000;
    failNothrowArrays = true;
    PeriodCheck check(rate);
    Tune unchecked(0.025, kThreshold, rate);
    failNothrowArrays = false;
    EXPECT_FALSE(check.ready());
    EXPECT_FALSE(unchecked.periodCheck.ready());

    const auto x = tone(246.94, rate, 0.3, 1.0);
    for (double s : x) {
        check.write(s);
    }
    const float fivePeriods = static_cast<float>(5.0 * rate / 246.94);
    EXPECT_EQ(check.correct(fivePeriods, 0.0f), fivePeriods);

    Tune reference(0.025, kThreshold, rate);
    reference.referenceDesign = true;
    std::vector<float> got(x.size());
    std::vector<float> want(x.size());
    unchecked.detectBlock(x.data(), got.data(), static_cast<int32_t>(x.size() / 2));
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) {
        got[i] = unchecked.detect(x[i]);
    }
    reference.detectBlock(x.data(), want.data(), static_cast<int32_t>(x.size()));
    EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * x.size()), 0);
}

// The normalised difference term by term around the ring, each position masked: the sums in
// their plain order, which every faster form must give bit for bit.
double literalDifference(const PeriodCheck& c, double lag, int32_t window, const double* signal,
                         int32_t terms) {
    const int32_t step = std::max(c.stride, (window + terms - 1) / terms);
    const double* s = signal != nullptr ? signal : c.ring;
    int32_t now = (c.writePos - 1) & c.mask;
    int32_t then = (now - static_cast<int32_t>(lag + 0.5)) & c.mask;
    double diff = 0.0;
    double energy = 0.0;
    for (int32_t i = 0; i < window; i += step) {
        diff += (s[now] - s[then]) * (s[now] - s[then]);
        energy += s[now] * s[now] + s[then] * s[then];
        now = (now - step) & c.mask;
        then = (then - step) & c.mask;
    }
    return energy > 0.0 ? diff / energy : 2.0;
}

// Differences taken one or two at a time, and the two first-period searches side by side, give
// bit for bit what they give one at a time: on a tone, on noise and on silence, with the newest
// sample in the middle of the ring and just past its end (so that runs of terms wrap around it).
TEST(PeriodCheck, SideBySideAsOneByOne) {
    const int rate = 48000;
    PeriodCheck check(rate);
    const int32_t length = check.mask + 1;
    const auto x = tone(110.0, rate, 0.2, 1.0);
    std::vector<double> noise(static_cast<std::size_t>(length));
    uint32_t seed = 12345u;
    for (double& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    }
    std::vector<double> silence(static_cast<std::size_t>(length), 0.0);
    std::vector<double> toneRing(static_cast<std::size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        toneRing[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i) % x.size()];
        check.ring[i] = x[static_cast<std::size_t>(i + 997) % x.size()];
    }
    const double* const signals[] = {toneRing.data(), noise.data(), silence.data(), nullptr};
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };

    struct Pair {
        double lag0;
        int32_t window0;
        double lag1;
        int32_t window1;
        int32_t terms;
    };
    const Pair pairs[] = {
        {436.4, 436, 218.2, 436, PeriodCheck::kTerms},       // one window, different lags
        {120.0, 120, 124.0, 124, PeriodCheck::kSearchTerms}, // steps agree, counts differ
        {300.0, 300, 310.0, 310, PeriodCheck::kSearchTerms}, // steps differ
        {130.0, 130, 250.0, 250, PeriodCheck::kSearchTerms}, // both differ
        {250.0, 250, 130.0, 130, PeriodCheck::kSearchTerms},
        {1500.0, 960, 30.0, 120, PeriodCheck::kTerms}, // far apart
        {50.0, 960, 7000.0, 30, 7},                    // few terms, a long lag
    };
    for (int32_t pos : {length / 2, 3, 200}) {
        check.writePos = pos;
        for (const double* signal : signals) {
            for (const Pair& c : pairs) {
                double at0 = -1.0;
                double at1 = -1.0;
                check.differences(c.lag0, c.window0, c.lag1, c.window1, at0, at1, signal, c.terms);
                const double want0 = literalDifference(check, c.lag0, c.window0, signal, c.terms);
                const double want1 = literalDifference(check, c.lag1, c.window1, signal, c.terms);
                EXPECT_TRUE(same(check.difference(c.lag0, c.window0, signal, c.terms), want0))
                    << pos << " " << c.lag0;
                EXPECT_TRUE(same(at0, want0)) << pos << " " << c.lag0;
                EXPECT_TRUE(same(at1, want1)) << pos << " " << c.lag1;
            }
            for (const double* second : signals) {
                for (int32_t longest : {40, 700, 2400, check.longestLag}) {
                    const float first = check.firstPeriod(longest, signal);
                    const float expected =
                        first > 0.0f ? first : check.firstPeriod(longest, second);
                    EXPECT_EQ(check.firstPeriod(longest, signal, second), expected)
                        << pos << " " << longest;
                }
            }
        }
    }
    // The tone's period is found in it, whichever signal is searched first.
    check.writePos = length / 2;
    const float found = check.firstPeriod(2400, noise.data(), toneRing.data());
    EXPECT_NEAR(found, rate / 110.0, 1.0);
    EXPECT_EQ(check.firstPeriod(2400, toneRing.data(), silence.data()), found);
}

// The ring covers the longest lag with its window at every rate, and is a power of two.
TEST(PeriodCheck, RingCoversTheLongestLag) {
    for (int rate : {22050, 44100, 48000, 96000, 192000}) {
        PeriodCheck check(rate);
        const int32_t length = check.mask + 1;
        EXPECT_EQ(length & check.mask, 0) << rate;
        EXPECT_GE(check.longestLag, static_cast<int32_t>(0.065 * rate)) << rate;
        EXPECT_LE(check.longestLag + check.longWindow, length) << rate;
        EXPECT_GE(check.shortestLag, 2) << rate;
    }
}

} // namespace
