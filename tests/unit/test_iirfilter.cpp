/*
 * Checks the filter from three sides: the response its coefficients describe, the samples it
 * returns when stepped, and the state it carries from one design to the next. record() and band()
 * fill an IIRDesign, the constructor designs from it and may write corrected values back into it,
 * and magnitude() turns the resulting coefficients into a gain at one frequency. measuredGain()
 * ties that calculated gain to what process() really does. The redesign tests run noise through
 * the filter first, because kept and cleared state differ only when the state is nonzero. The last
 * test steps two filters as a pair and compares them with the same filters stepped alone.
 */
#include "dsp/IIRFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
// Slightly more than one half. The one-pole kinds are held to this power ratio at their frequency,
// whereas the second-order corners are held to exactly 0.5.
constexpr double kMinus3Db = 0.5011872336272722; // 10^(-3/10), power ratio

// Leaves both band edges at 0, so it suits the kinds that are designed from freq. Callers keep the
// result in a named variable because the filter writes corrected values into it.
IIRDesign record(int16_t kind, double freq, double q = 1.0, double gainDb = 0.0,
                 double rate = kRate) {
    return IIRDesign{kind, freq, 0.0, 0.0, q, gainDb, rate};
}

// The counterpart for kinds designed from two edges; freq, q and the gain get fixed ordinary
// values.
IIRDesign band(int16_t kind, double freqLow, double freqHigh, double rate = kRate) {
    return IIRDesign{kind, 1000.0, freqLow, freqHigh, 1.0, 0.0, rate};
}

// Magnitude of the transfer function the coefficients describe, at f Hz. The step adds a1 and
// a2, so the denominator is 1 - a1 z^-1 - a2 z^-2; the one-pole form is a1 / (1 - b0 z^-1).
double magnitude(const IIRFilter& f, double hz, double rate = kRate) {
    // At 0 Hz this is 1 and at half the sample rate it is -1, so those two points reduce to sums
    // and differences of the coefficients.
    const std::complex<double> zi = std::polar(1.0, -2.0 * M_PI * hz / rate); // z^-1
    // Order 0 marks the one-pole form, where b0 holds the pole and a1 the input gain. The general
    // formula below would read b0 as a feed-forward term and give a wrong result.
    if (f.order == 0) {
        return std::abs(f.a1 / (1.0 - f.b0 * zi));
    }
    const std::complex<double> num = f.b0 + f.b1 * zi + f.b2 * zi * zi;
    const std::complex<double> den = 1.0 - f.a1 * zi - f.a2 * zi * zi;
    return std::abs(num / den);
}

// Expects an amplitude ratio, not a power. A gain of 0 gives minus infinity, which is why the
// points of silence are tested on magnitude() itself.
double db(double gain) {
    return 20.0 * std::log10(gain);
}

// Gain measured by running a sine through process(): RMS ratio over whole periods after the
// filter has settled.
double measuredGain(IIRFilter& f, double hz, double rate = kRate) {
    // One second to settle and one second to measure. For a whole number of hertz the measured
    // second holds whole periods, so the sine's phase does not bias the sums.
    const int settle = static_cast<int>(rate); // one second
    const int span = static_cast<int>(rate);
    double inPower = 0.0;
    double outPower = 0.0;
    for (int n = 0; n < settle + span; ++n) {
        const double x = std::sin(2.0 * M_PI * hz * n / rate);
        const double y = f.process(x);
        if (n >= settle) {
            inPower += x * x;
            outPower += y * y;
        }
    }
    // Both sums cover the same samples, so their count cancels and needs no division.
    return std::sqrt(outPower / inPower);
}

// The generator is seeded on each call, so equal arguments give the same samples again and a
// failure can be repeated.
std::vector<double> noise(int count, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> out(static_cast<size_t>(count));
    for (double& v : out) {
        v = dist(gen);
    }
    return out;
}

TEST(IIRFilter, ConstructionState) {
    IIRDesign d = record(kLowPass2, 1000.0);
    IIRFilter f(d);
    EXPECT_EQ(f.pi, 3.141592653589794);
    // The filter's pi is a little larger than M_PI. Tests that compare coefficients bit for bit
    // must use this literal, since M_PI could change the last bits.
    EXPECT_GT(f.pi, M_PI);
    EXPECT_EQ(f.prevKind, kLowPass2);
    EXPECT_EQ(f.order, 2);
    EXPECT_EQ(f.s1, 0.0);
    EXPECT_EQ(f.s2, 0.0);
}

// A kind of -1 equals prevKind before the first design; construction still starts cleared.
TEST(IIRFilter, ConstructionClearsStateForEveryKind) {
    for (int16_t kind : {int16_t(-1), int16_t(0), int16_t(10), int16_t(13)}) {
        IIRDesign d = record(kind, 500.0);
        IIRFilter f(d);
        EXPECT_EQ(f.s1, 0.0) << kind;
        EXPECT_EQ(f.s2, 0.0) << kind;
        EXPECT_EQ(f.prevKind, kind);
    }
}

// ProcessMatchesResponse uses the same struct with zeros in the last two fields, as it takes the
// expected gain from the coefficients instead.
struct PointCase {
    const char* name;
    IIRDesign d;
    double hz;       // where the response is checked
    double expectDb; // expected gain there
    double tolDb;
};

// The promised response of each kind at its characteristic frequencies.
TEST(IIRFilter, ResponseAtCharacteristicFrequencies) {
    // Half the power, 10 * log10(0.5) = -3.0103 dB.
    const double m3 = db(std::sqrt(0.5));
    const PointCase cases[] = {
        {"lp1 corner", record(kLowPass1, 1000.0), 1000.0, m3, 1e-9},
        {"lp1 dc", record(kLowPass1, 1000.0), 0.0, 0.0, 1e-9},
        {"hp1 corner", record(kHighPass1, 300.0), 300.0, m3, 1e-9},
        {"hp1 nyquist", record(kHighPass1, 300.0), kRate / 2, 0.0, 1e-9},
        {"lp2 corner", record(kLowPass2, 2000.0), 2000.0, m3, 1e-9},
        {"lp2 dc", record(kLowPass2, 2000.0), 0.0, 0.0, 1e-9},
        {"hp2 corner", record(kHighPass2, 150.0), 150.0, m3, 1e-9},
        {"hp2 nyquist", record(kHighPass2, 150.0), kRate / 2, 0.0, 1e-9},
        {"bp low edge", band(kBandPass, 400.0, 1600.0), 400.0, m3, 1e-9},
        {"bp high edge", band(kBandPass, 400.0, 1600.0), 1600.0, m3, 1e-9},
        {"bs low edge", band(kBandStop, 400.0, 1600.0), 400.0, m3, 1e-9},
        {"bs high edge", band(kBandStop, 400.0, 1600.0), 1600.0, m3, 1e-9},
        {"bs dc", band(kBandStop, 400.0, 1600.0), 0.0, 0.0, 1e-9},
        {"lpq q1 corner", record(kLowPassQ, 1200.0, 1.0), 1200.0, m3, 1e-9},
        {"lpq q0.7 corner", record(kLowPassQ, 1200.0, 0.7), 1200.0, db(0.7 / std::sqrt(2.0)), 1e-9},
        {"lpq q4 corner", record(kLowPassQ, 1200.0, 4.0), 1200.0, db(4.0 / std::sqrt(2.0)), 1e-9},
        {"hpq q0.5 corner", record(kHighPassQ, 90.0, 0.5), 90.0, db(0.5 / std::sqrt(2.0)), 1e-9},
        {"hpq q2 corner", record(kHighPassQ, 90.0, 2.0), 90.0, db(2.0 / std::sqrt(2.0)), 1e-9},
        {"bpq centre", record(kBandPassQ, 3000.0, 2.0), 3000.0, 0.0, 1e-9},
        {"peak boost", record(kPeak, 2500.0, 1.5, 6.0), 2500.0, 6.0, 1e-9},
        {"peak boost dc", record(kPeak, 2500.0, 1.5, 6.0), 0.0, 0.0, 1e-9},
        {"peak cut", record(kPeak, 2500.0, 1.5, -9.0), 2500.0, -9.0, 1e-9},
        {"peak cut nyquist", record(kPeak, 2500.0, 1.5, -9.0), kRate / 2, 0.0, 1e-9},
        {"lshelf +6 dc", record(kLowShelf1, 800.0, 1.0, 6.0), 0.0, 6.0, 1e-9},
        {"lshelf +6 nyq", record(kLowShelf1, 800.0, 1.0, 6.0), kRate / 2, 0.0, 1e-9},
        {"lshelf +6 freq", record(kLowShelf1, 800.0, 1.0, 6.0), 800.0, 3.96, 0.01},
        {"lshelf -6 freq", record(kLowShelf1, 800.0, 1.0, -6.0), 800.0, -2.04, 0.01},
        {"hshelf -16.2 dc", record(kHighShelf1, 11700.0, 1.0, -16.2), 0.0, 0.0, 1e-9},
        {"hshelf -16.2 nyq", record(kHighShelf1, 11700.0, 1.0, -16.2), kRate / 2, -16.2, 1e-9},
        {"hshelf +6 freq", record(kHighShelf1, 5000.0, 1.0, 6.0), 5000.0, 3.96, 0.01},
    };
    for (const PointCase& c : cases) {
        // The table is const and the constructor may write to its record, so each filter gets its
        // own copy.
        IIRDesign d = c.d;
        IIRFilter f(d);
        EXPECT_NEAR(db(magnitude(f, c.hz)), c.expectDb, c.tolDb) << c.name;
    }
}

TEST(IIRFilter, NotchIsSilentAtItsFrequency) {
    IIRDesign d = record(kNotchQ, 1000.0, 3.0);
    IIRFilter f(d);
    // Rounding may leave a tiny remainder at the notch, so the test asks for almost zero and not
    // for exactly zero.
    EXPECT_LT(magnitude(f, 1000.0), 1e-12);
    EXPECT_NEAR(magnitude(f, 0.0), 1.0, 1e-12);
    EXPECT_NEAR(magnitude(f, kRate / 2), 1.0, 1e-12);
}

// The band-pass is 0 dB where the pre-warped frequency is the geometric mean of the warped edges.
TEST(IIRFilter, BandPassUnityAtWarpedCentre) {
    IIRDesign d = band(kBandPass, 200.0, 5000.0);
    IIRFilter f(d);
    const double kl = std::tan(M_PI * 200.0 / kRate);
    const double kh = std::tan(M_PI * 5000.0 / kRate);
    // Takes the geometric mean of the warped edges and undoes the warping. Here kl is about 0.0131
    // and kh about 0.3395, their mean 0.0667, and the centre comes out near 1017 Hz. The plain
    // geometric mean of 200 and 5000 is 1000 Hz, hence the tolerance of 30 below.
    const double centre = std::atan(std::sqrt(kl * kh)) * kRate / M_PI;
    EXPECT_NEAR(magnitude(f, centre), 1.0, 1e-12);
    EXPECT_NEAR(centre, std::sqrt(200.0 * 5000.0), 30.0);
    EXPECT_LT(magnitude(f, 0.0), 1e-12);
    EXPECT_LT(magnitude(f, kRate / 2), 1e-12);
}

TEST(IIRFilter, BandPassQBandwidth) {
    IIRDesign d = record(kBandPassQ, 4000.0, 4.0);
    IIRFilter f(d);
    // -3 dB edges (pre-warped) lie about freq/q apart.
    double lo = 0.0;
    double hi = 0.0;
    // Walks up in 1 Hz steps. lo becomes the first frequency with at least half the power, and hi
    // the first one after it that falls below half. Zero means "not found yet" for both, so the
    // walk has to start above 0.
    for (double hz = 1.0; hz < kRate / 2; hz += 1.0) {
        const double p = magnitude(f, hz) * magnitude(f, hz);
        if (lo == 0.0 && p >= 0.5) {
            lo = hz;
        }
        if (lo != 0.0 && hi == 0.0 && p < 0.5) {
            hi = hz;
        }
    }
    // The expected width is 4000 / 4 = 1000 Hz. The warping shifts the two edges by different
    // amounts, so the width is only held to within 100 Hz.
    EXPECT_NEAR(hi - lo, 4000.0 / 4.0, 100.0);
}

// Fixes the scale of q: a value of 1 is the maximally flat filter, and the gain at the corner is q
// / sqrt(2).
TEST(IIRFilter, LowPassQWithQOneIsTheButterworthLowPass) {
    IIRDesign dq = record(kLowPassQ, 1234.0, 1.0);
    IIRDesign d2 = record(kLowPass2, 1234.0);
    IIRFilter fq(dq);
    IIRFilter f2(d2);
    EXPECT_NEAR(fq.b0, f2.b0, 1e-15);
    EXPECT_NEAR(fq.b1, f2.b1, 1e-15);
    EXPECT_NEAR(fq.b2, f2.b2, 1e-15);
    EXPECT_NEAR(fq.a1, f2.a1, 1e-15);
    EXPECT_NEAR(fq.a2, f2.a2, 1e-15);
    for (double hz : {50.0, 600.0, 1234.0, 5000.0, 20000.0}) {
        EXPECT_NEAR(magnitude(fq, hz), magnitude(f2, hz), 1e-12) << hz;
    }
    // 0.7 / sqrt(2) is about 0.495, or -6.1 dB.
    IIRDesign d7 = record(kLowPassQ, 1200.0, 0.7);
    IIRFilter f7(d7);
    EXPECT_NEAR(db(magnitude(f7, 1200.0)), -6.1, 0.05);
}

TEST(IIRFilter, PeakBoostAndCutMirror) {
    IIRDesign up = record(kPeak, 1800.0, 0.9, 6.0);
    IIRDesign down = record(kPeak, 1800.0, 0.9, -6.0);
    IIRFilter fu(up);
    IIRFilter fd(down);
    for (double hz = 20.0; hz < kRate / 2; hz *= 1.25) {
        // A cut must be the exact inverse of the boost with the same q, so that one undoes the
        // other at every frequency tried and not only at the peak.
        EXPECT_NEAR(db(magnitude(fu, hz)), -db(magnitude(fd, hz)), 1e-9) << hz;
    }
    EXPECT_NEAR(db(magnitude(fu, 1800.0)), 6.0, 1e-9);
}

TEST(IIRFilter, ShelvesMirror) {
    for (int16_t kind : {kLowShelf1, kHighShelf1}) {
        IIRDesign up = record(kind, 2000.0, 1.0, 6.0);
        IIRDesign down = record(kind, 2000.0, 1.0, -6.0);
        IIRFilter fu(up);
        IIRFilter fd(down);
        // At freq the power gain is the mean of the two ends of the shelf. For +6 dB that is (1 +
        // 3.98) / 2 = 2.49, or 3.96 dB; for -6 dB it is (1 + 0.251) / 2 = 0.626, or -2.04 dB.
        EXPECT_NEAR(db(magnitude(fu, 2000.0)), 3.96, 0.01) << kind;
        EXPECT_NEAR(db(magnitude(fd, 2000.0)), -2.04, 0.01) << kind;
    }
}

// At 0 dB the numerator and denominator have to cancel, whatever the frequency or q.
TEST(IIRFilter, ZeroGainKindsPassTheSignal) {
    for (int16_t kind : {kPeak, kLowShelf1, kHighShelf1}) {
        IIRDesign d = record(kind, 3000.0, 0.8, 0.0);
        IIRFilter f(d);
        for (double hz : {0.0, 100.0, 3000.0, 15000.0, kRate / 2}) {
            EXPECT_NEAR(magnitude(f, hz), 1.0, 1e-12) << kind << " " << hz;
        }
        // magnitude() reads coefficients only, so the filter still has its cleared state here and
        // the output must follow the input from the first sample on.
        for (double x : noise(2000, 7)) {
            EXPECT_NEAR(f.process(x), x, 1e-12) << kind;
        }
    }
}

// Running sines through the step agrees with the response of the coefficients.
TEST(IIRFilter, ProcessMatchesResponse) {
    const PointCase cases[] = {
        {"lp2", record(kLowPass2, 2000.0), 2000.0, 0, 0},
        {"lp2 stop", record(kLowPass2, 2000.0), 9000.0, 0, 0},
        {"hp1", record(kHighPass1, 7.0), 82.0, 0, 0},
        {"bp", band(kBandPass, 400.0, 1600.0), 400.0, 0, 0},
        {"lpq", record(kLowPassQ, 1200.0, 0.7), 1200.0, 0, 0},
        {"peak", record(kPeak, 2500.0, 1.5, -6.0), 2500.0, 0, 0},
        {"hshelf", record(kHighShelf1, 11700.0, 1.0, -16.2), 15000.0, 0, 0},
        {"onepole", record(kOnePole, 60.0), 60.0, 0, 0},
        {"onepole high", record(kOnePole, 1000.0), 5000.0, 0, 0},
    };
    for (const PointCase& c : cases) {
        IIRDesign d = c.d;
        IIRFilter f(d);
        const double expected = magnitude(f, c.hz);
        // The allowance is 0.1 percent of the expected gain, plus a small fixed part that keeps
        // the check usable where the gain itself is low.
        EXPECT_NEAR(measuredGain(f, c.hz), expected, 1e-3 * expected + 1e-6) << c.name;
    }
}

TEST(IIRFilter, OnePoleForEveryKindOutsideTheTable) {
    for (int16_t kind : {int16_t(13), int16_t(14), int16_t(100), int16_t(-5)}) {
        for (double hz : {60.0, 1000.0, 10000.0}) {
            // The q of 0.7 and the gain of 12 dB are there to be ignored: the checks below expect
            // unity gain at 0 Hz regardless.
            IIRDesign d = record(kind, hz, 0.7, 12.0);
            IIRFilter f(d);
            EXPECT_EQ(f.order, 0) << kind;
            EXPECT_EQ(f.b1, 0.0);
            EXPECT_EQ(f.b2, 0.0);
            EXPECT_EQ(f.a2, 0.0);
            // The input gain is one minus the pole, which is what makes the gain at 0 Hz equal to
            // 1.
            EXPECT_NEAR(f.a1 + f.b0, 1.0, 1e-15) << kind;
            EXPECT_NEAR(magnitude(f, 0.0), 1.0, 1e-12) << kind;
            const double m = magnitude(f, hz);
            EXPECT_NEAR(m * m, 0.5011872337, 1e-9) << kind << " " << hz;
            const double p = f.b0;
            // At half the sample rate z^-1 is -1, so a1 / (1 - p * z^-1) turns into (1 - p) / (1 +
            // p).
            EXPECT_NEAR(magnitude(f, kRate / 2), (1.0 - p) / (1.0 + p), 1e-12);
        }
    }
    IIRDesign d = record(kOnePole, 60.0);
    IIRFilter f(d);
    // A frequency far below the sample rate puts the pole just under 1; at 1 or above the smoother
    // would no longer settle.
    EXPECT_GT(f.b0, 0.99);
    EXPECT_LT(f.a1, 0.01);
    EXPECT_GT(f.a1, 0.0);
    EXPECT_NEAR(kMinus3Db, 0.5011872337, 1e-10);
}

// The smoother's step is p * y_prev + (1 - p) * x: a unit step reaches 1 monotonically.
TEST(IIRFilter, OnePoleStepResponse) {
    IIRDesign d = record(kOnePole, 60.0);
    IIRFilter f(d);
    // From a cleared state the previous output is 0, which leaves only (1 - p) * 1.
    EXPECT_DOUBLE_EQ(f.process(1.0), f.a1);
    double prev = f.a1;
    for (int n = 0; n < 48000; ++n) {
        const double y = f.process(1.0);
        // Equality is allowed because the output stops changing once the remaining step is smaller
        // than the rounding.
        EXPECT_GE(y, prev);
        prev = y;
    }
    EXPECT_NEAR(prev, 1.0, 1e-9);
    EXPECT_EQ(f.s2, 0.0);
}

// Equal edges make kh - kl zero, and that difference is the numerator of b0. The output is
// therefore exactly zero, not merely small.
TEST(IIRFilter, BandPassWithEqualEdgesIsSilent) {
    IIRDesign d = band(kBandPass, 1000.0, 1000.0);
    IIRFilter f(d);
    for (double x : noise(4800, 3)) {
        EXPECT_EQ(f.process(x), 0.0);
    }
}

TEST(IIRFilter, ClampsAreWrittenBack) {
    {
        IIRDesign d = record(kLowPass2, 0.0);
        IIRFilter f(d);
        // The corrected frequency is visible to the caller in its own record. The response check
        // that follows shows that the coefficients were made from 20 Hz too, not from the original
        // 0.
        EXPECT_EQ(d.freq, 20.0);
        EXPECT_NEAR(db(magnitude(f, 20.0)), db(std::sqrt(0.5)), 1e-9);
    }
    {
        IIRDesign d = record(kLowPass2, -300.0);
        IIRFilter f(d);
        EXPECT_EQ(d.freq, 20.0);
    }
    {
        IIRDesign d = record(kLowPass1, 30000.0);
        IIRFilter f(d);
        // The upper limit is half the sample rate, 48000 / 2. The next case shows that a value
        // exactly on the limit stays as it is.
        EXPECT_EQ(d.freq, 24000.0);
    }
    {
        IIRDesign d = record(kLowPass1, 24000.0);
        IIRFilter f(d);
        EXPECT_EQ(d.freq, 24000.0);
    }
    {
        IIRDesign d = record(kLowPassQ, 1000.0, 0.0);
        IIRFilter f(d);
        EXPECT_EQ(d.q, 1.0);
        // Comparing with a filter designed at q = 1 proves that the replacement reached the
        // coefficients and not just the record.
        IIRDesign ref = record(kLowPassQ, 1000.0, 1.0);
        IIRFilter fr(ref);
        EXPECT_EQ(f.b0, fr.b0);
        EXPECT_EQ(f.a2, fr.a2);
    }
    {
        IIRDesign d = record(kBandPassQ, 1000.0, -2.0);
        IIRFilter f(d);
        EXPECT_EQ(d.q, 1.0);
    }
    {
        // Band edges and the other fields are used unchanged.
        IIRDesign d{kBandPass, 1000.0, -10.0, 90000.0, 2.0, -3.0, kRate};
        IIRFilter f(d);
        EXPECT_EQ(d.freqLow, -10.0);
        EXPECT_EQ(d.freqHigh, 90000.0);
        EXPECT_EQ(d.q, 2.0);
        EXPECT_EQ(d.gainDb, -3.0);
        EXPECT_EQ(d.sampleRate, kRate);
    }
}

class Redesign : public ::testing::Test {
protected:
    void run(IIRFilter& f) {
        // A hundred samples of noise are enough to leave both state values of a second-order
        // filter nonzero.
        for (double x : noise(100, 11)) {
            f.process(x);
        }
    }
};

// A design of the same kind swaps the coefficients under the running filter and leaves s1 and s2
// alone, so retuning does not restart it.
TEST_F(Redesign, SameKindKeepsState) {
    IIRDesign d = record(kLowPass2, 1000.0);
    IIRFilter f(d);
    run(f);
    const double s1 = f.s1;
    const double s2 = f.s2;
    // Without these two guards a filter whose state had been cleared all along would pass the
    // comparison below.
    ASSERT_NE(s1, 0.0);
    ASSERT_NE(s2, 0.0);
    IIRDesign d2 = record(kLowPass2, 2000.0);
    f.design(d2);
    EXPECT_EQ(f.s1, s1);
    EXPECT_EQ(f.s2, s2);
    IIRDesign ref = record(kLowPass2, 2000.0);
    IIRFilter fr(ref);
    // Exact equality: the new coefficients depend on the new record alone, with no trace of the
    // 1000 Hz design.
    EXPECT_EQ(f.b0, fr.b0);
    EXPECT_EQ(f.a1, fr.a1);
}

// State built up under one kind does not fit the coefficients of another. design() compares the
// record's kind with prevKind, clears on a difference and then remembers the new kind.
TEST_F(Redesign, OtherKindClearsState) {
    IIRDesign d = record(kLowPass2, 1000.0);
    IIRFilter f(d);
    run(f);
    IIRDesign d2 = record(kHighPass2, 1000.0);
    f.design(d2);
    EXPECT_EQ(f.s1, 0.0);
    EXPECT_EQ(f.s2, 0.0);
    EXPECT_EQ(f.prevKind, kHighPass2);
}

// Two out-of-table kinds are both the smoother, yet they are different kinds.
TEST_F(Redesign, OnePoleKindsCompareByValue) {
    IIRDesign d = record(13, 100.0);
    IIRFilter f(d);
    run(f);
    ASSERT_NE(f.s1, 0.0);
    IIRDesign same = record(13, 200.0);
    f.design(same);
    EXPECT_NE(f.s1, 0.0);
    IIRDesign other = record(14, 200.0);
    // Only the kind number differs from the previous record, so the clearing can come from nothing
    // else.
    f.design(other);
    EXPECT_EQ(f.s1, 0.0);
}

// Switching to a kind with fewer coefficients zeroes the ones it does not name.
TEST_F(Redesign, UnnamedCoefficientsAreZeroed) {
    IIRDesign d = record(kLowPass2, 1000.0);
    IIRFilter f(d);
    IIRDesign d1 = record(kLowPass1, 1000.0);
    // The second-order low-pass filled b2 and a2. Left in place, they would go on feeding old
    // terms into a first-order filter.
    f.design(d1);
    EXPECT_EQ(f.b2, 0.0);
    EXPECT_EQ(f.a2, 0.0);
    EXPECT_EQ(f.order, 1);
    IIRDesign d0 = record(kOnePole, 1000.0);
    f.design(d0);
    EXPECT_EQ(f.b1, 0.0);
    EXPECT_EQ(f.order, 0);
}

TEST(IIRFilter, FirstOrderKindsKeepSecondStateAtZero) {
    for (int16_t kind : {kLowPass1, kHighPass1, kLowShelf1, kHighShelf1}) {
        IIRDesign d = record(kind, 700.0, 1.0, 5.0);
        IIRFilter f(d);
        EXPECT_EQ(f.order, 1);
        for (double x : noise(48000, 5)) {
            f.process(x);
            // An ASSERT inside the long loop stops at the first wrong sample instead of reporting
            // up to 48000 of them.
            ASSERT_EQ(f.s2, 0.0) << kind;
        }
        EXPECT_NE(f.s1, 0.0);
    }
}

TEST(IIRFilter, OrderOfEachKind) {
    // Indexed by the kind's number, so a new or moved kind needs its entry here as well as a new
    // loop limit.
    const int32_t expected[13] = {1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1};
    for (int16_t kind = 0; kind < 13; ++kind) {
        // band() sets freq as well as both edges, so one record serves all thirteen kinds.
        IIRDesign d = band(kind, 300.0, 3000.0);
        IIRFilter f(d);
        EXPECT_EQ(f.order, expected[kind]) << kind;
    }
}

// Coefficients follow the stated expressions bit for bit.
TEST(IIRFilter, LowPassCoefficientsExact) {
    IIRDesign d = record(kLowPass1, 1000.0);
    IIRFilter f(d);
    // The grouping of the factors is part of the check. Here pi * freq is formed first and then
    // scaled by 1 / rate, whereas the band edges below go freq, 1 / rate, pi; another order may
    // round differently in the last bit.
    const double K = std::tan((1.0 / kRate) * (3.141592653589794 * 1000.0));
    EXPECT_EQ(f.b0, K / (1.0 + K));
    EXPECT_EQ(f.b1, K / (1.0 + K));
    EXPECT_EQ(f.a1, (1.0 - K) / (1.0 + K));
    IIRDesign db2 = band(kBandPass, 300.0, 3000.0);
    IIRFilter fb(db2);
    const double kl = std::tan(300.0 * (1.0 / kRate) * 3.141592653589794);
    const double kh = std::tan(3000.0 * (1.0 / kRate) * 3.141592653589794);
    EXPECT_EQ(fb.b0, (kh - kl) / (1.0 + kh - kl + kl * kh));
}

} // namespace

// Two filters stepped as a pair give what each gives alone, bit for bit, on inputs of their own:
// the detector's shelf beside its low-pass, a first-order kind beside a second-order one.
TEST(IIRFilter, PairStepsLikeEachAlone) {
    const struct {
        int16_t kindA;
        double freqA, gainA;
        int16_t kindB;
        double freqB, qB;
    } cases[] = {
        {kHighShelf1, 11700.0, -16.2, kLowPassQ, 1200.0, 0.7},
        {kLowPassQ, 1200.0, 0.0, kHighPass1, 7.0, 1.0},
        {kPeak, 3000.0, 6.0, kBandPassQ, 440.0, 4.0},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kindA << " beside " << c.kindB);
        IIRDesign da{c.kindA, c.freqA, 0.0, 0.0, 1.0, c.gainA, 48000.0};
        IIRDesign db{c.kindB, c.freqB, 0.0, 0.0, c.qB, 0.0, 48000.0};
        IIRFilter aloneA(da), aloneB(db), pairedA(da), pairedB(db);
        // The order of calls matters: the locals are made from the filters, the pair from the
        // locals, and after the loop split() and then storeState() bring the state back. pairedA
        // and pairedB are read only after that.
        IIRFilterLocal<1> localA(pairedA), localB(pairedB);
        IIRFilterPair pair(localA, localB);
        for (int i = 0; i < 2000; ++i) {
            // Now and then a zero of either sign and a large value.
            const double xa = i % 97 == 0 ? -0.0 : sample(random);
            // The intervals 97 and 89 share no factor, so within 2000 samples the negative zero
            // and the large value meet only at i = 0.
            const double xb = i % 89 == 0 ? 1e6 : sample(random);
            double ya = 0.0;
            double yb = 0.0;
            pair.process(xa, xb, ya, yb);
            const double ea = aloneA.process(xa);
            const double eb = aloneB.process(xb);
            // memcmp also tells -0.0 from 0.0, which a comparison with == would accept as equal.
            ASSERT_EQ(std::memcmp(&ya, &ea, sizeof ya), 0) << i;
            ASSERT_EQ(std::memcmp(&yb, &eb, sizeof yb), 0) << i;
        }
        pair.split(localA, localB);
        localA.storeState(pairedA);
        localB.storeState(pairedB);
        // Equal outputs alone would not show that the state was handed back to the right filter,
        // so the stored values are compared too.
        EXPECT_EQ(pairedA.s1, aloneA.s1);
        EXPECT_EQ(pairedA.s2, aloneA.s2);
        EXPECT_EQ(pairedB.s1, aloneB.s1);
        EXPECT_EQ(pairedB.s2, aloneB.s2);
    }
}
