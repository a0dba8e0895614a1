/*
 * Checks evaluate(), which turns a control value into a parameter: the curve's kind derives a
 * shape from the input, and the shape is then mapped onto the span between rangeB and rangeA, with
 * the steps in single precision. Curves come from makeCurve(), and setCoefficients() adds the
 * table that a polynomial needs before it is evaluated. A table of named points covers the kinds
 * other than the polynomial, each point building its own curve. The tests after it pin what single
 * points can't show: overshoot, monotonic runs, rounding order, and results that are not a number.
 */
#include "dsp/ToneCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

// The shape parameters default to 0, so a kind that doesn't use them is given only its range. The
// coefficient table is left as the default record has it, null with a count of 0.
ToneCurve makeCurve(int32_t kind, double rangeA, double rangeB, float factor = 0.0f,
                    float offset = 0.0f, float bias = 0.0f, float exponent = 0.0f) {
    ToneCurve curve;
    curve.curveKind = kind;
    curve.rangeA = rangeA;
    curve.rangeB = rangeB;
    curve.factor = factor;
    curve.offset = offset;
    curve.bias = bias;
    curve.exponent = exponent;
    return curve;
}

// Values run from the highest power down to the constant, so {2, 3} is 2x + 3. A second call
// replaces the earlier table and its count together; a test that wants them to disagree must set
// numCoefficients afterwards.
void setCoefficients(ToneCurve& curve, std::initializer_list<float> values) {
    curve.numCoefficients = static_cast<int32_t>(values.size());
    curve.coefficients.reset(new float[values.size()]);
    int32_t k = 0;
    for (float v : values) {
        curve.coefficients[k++] = v;
    }
}

// True where the trip through float loses nothing. Not a number fails as well, since it never
// equals itself.
bool isSingle(double v) {
    return static_cast<double>(static_cast<float>(v)) == v;
}

// makeCurve() relies on these defaults for the table and the count, which it doesn't set.
TEST(ToneCurve, DefaultRecordIsEmpty) {
    const ToneCurve curve;
    EXPECT_EQ(curve.coefficients, nullptr);
    EXPECT_EQ(curve.curveKind, 0);
    EXPECT_EQ(curve.rangeA, 0.0);
    EXPECT_EQ(curve.rangeB, 0.0);
    EXPECT_EQ(curve.numCoefficients, 0);
}

struct Point {
    const char* name;
    // A function rather than a curve, so that a row stays a plain value to copy and each test
    // builds a fresh curve.
    ToneCurve (*make)();
    float x;
    double expected;
    double tolerance; // 0: exact
};

// The cubic that maps Tone onto the high-section gain's 0..6 span.
ToneCurve cubic() {
    return makeCurve(kPowerCurve, 6.0, 0.0, 1.0f, 0.0f, 0.0f, 3.0f);
}
// A cubic whose shape exceeds 1 at x = 0 (about 1.34): the result lies beyond rangeA.
ToneCurve overshooting() {
    // At x = 0 the shape is 1 - 8 * (-0.35)^3 = 1.343, and 1.343 * (0.8 - 0.45) + 0.45 = 0.92.
    return makeCurve(kPowerCurve, 0.8, 0.45, -8.0f, 0.35f, 1.0f, 3.0f);
}
// An arctangent S-curve with rangeA the lower end: the input is mirrored.
ToneCurve arcTan() {
    return makeCurve(kArcTanCurve, 0.0, 0.968, 2.5f, 0.5f);
}
// With rangeA the upper end, the result climbs from 0.767 at x = 0 to 0.998 at x = 1.
ToneCurve rootTwoFalling() {
    return makeCurve(kRootTwoCurve, 0.998, 0.767);
}
ToneCurve rootTwoRising() {
    return makeCurve(kRootTwoCurve, 0.2, 0.9);
}
// A kind without a formula of its own passes the input through as the shape: 0.3 stays 0.3 over
// the range 0 to 1.
ToneCurve kindFour() {
    return makeCurve(4, 1.0, 0.0);
}
ToneCurve kindMinusOne() {
    return makeCurve(-1, 1.0, 0.0);
}
// With rangeA the lower end, the input 0.25 acts as 1 - 0.25 = 0.75.
ToneCurve identityMirrored() {
    return makeCurve(4, 0.0, 1.0);
}
// The shape overshoots here too, but a span of 0 cancels it, so both ends of the control give
// exactly 0.3f.
ToneCurve equalEnds() {
    return makeCurve(kPowerCurve, 0.3, 0.3, -8.0f, 0.35f, 1.0f, 3.0f);
}

// The first 0.35f is the curve's offset, the second the span 0.8 - 0.45. The power is rounded to
// float before scaling, as the curve does it.
const double kOvershoot = (1.0f - 8.0f * static_cast<float>(std::pow(-0.35f, 3.0))) * 0.35f + 0.45f;

const Point kPoints[] = {
    {"cubic_half", cubic, 0.5f, 0.75, 0.0},
    {"cubic_zero", cubic, 0.0f, 0.0, 0.0},
    {"cubic_one", cubic, 1.0f, 6.0, 0.0},
    {"overshoot_zero", overshooting, 0.0f, 0.92, 0.001},
    {"overshoot_zero_exact", overshooting, 0.0f, static_cast<float>(kOvershoot), 1e-7},
    {"overshoot_one", overshooting, 1.0f, 0.03, 0.01},
    {"arctan_zero", arcTan, 0.0f, static_cast<double>(0.968f), 0.0},
    {"arctan_one", arcTan, 1.0f, 0.0, 0.0},
    {"arctan_half", arcTan, 0.5f, static_cast<double>(0.968f * 0.5f), 0.0},
    {"root_two_falling_zero", rootTwoFalling, 0.0f, 0.767, 1e-6},
    {"root_two_falling_one", rootTwoFalling, 1.0f, 0.998, 1e-6},
    {"root_two_falling_half", rootTwoFalling, 0.5f, 0.767 + 0.231 * std::pow(0.5, M_SQRT2), 1e-6},
    {"root_two_rising_zero", rootTwoRising, 0.0f, 0.9, 1e-6},
    {"root_two_rising_one", rootTwoRising, 1.0f, 0.2, 1e-6},
    {"kind_four", kindFour, 0.3f, static_cast<double>(0.3f), 0.0},
    {"kind_minus_one", kindMinusOne, 0.7f, static_cast<double>(0.7f), 0.0},
    {"identity_mirrored", identityMirrored, 0.25f, 0.75, 0.0},
    {"equal_ends_zero", equalEnds, 0.0f, static_cast<double>(0.3f), 0.0},
    {"equal_ends_one", equalEnds, 1.0f, static_cast<double>(0.3f), 0.0},
};

class ToneCurvePoint : public ::testing::TestWithParam<Point> {};

TEST_P(ToneCurvePoint, Evaluates) {
    const Point& p = GetParam();
    const ToneCurve curve = p.make();
    const double y = evaluate(curve, p.x);
    if (p.tolerance == 0.0) {
        EXPECT_EQ(y, p.expected);
    } else {
        EXPECT_NEAR(y, p.expected, p.tolerance);
    }
    // Every result is a single-precision value.
    EXPECT_TRUE(isSingle(y)) << y;
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, ToneCurvePoint, ::testing::ValuesIn(kPoints),
                         [](const ::testing::TestParamInfo<Point>& info) {
                             return std::string(info.param.name);
                         });

// The shape is not clamped at either end: at x = 1 it is 1 - 8 * 0.65^3 = -1.197, which gives
// about 0.031, below rangeB.
TEST(ToneCurve, OvershootLiesBeyondUpperEnd) {
    const ToneCurve curve = overshooting();
    EXPECT_GT(evaluate(curve, 0.0f), 0.8);
    EXPECT_LT(evaluate(curve, 1.0f), 0.45);
}

// The curves run monotonically between their ends over the whole control range.
TEST(ToneCurve, MonotonicOverControlRange) {
    const ToneCurve rising = cubic();
    const ToneCurve falling = arcTan();
    // Both starting values lie outside the curves' ranges, so the first comparison always has room
    // to pass.
    double lastRising = -1.0;
    double lastFalling = 2.0;
    for (int32_t k = 0; k <= 1000; ++k) {
        const float x = static_cast<float>(k) / 1000.0f;
        const double r = evaluate(rising, x);
        const double f = evaluate(falling, x);
        ASSERT_GE(r, lastRising) << x;
        ASSERT_LE(f, lastFalling) << x;
        lastRising = r;
        lastFalling = f;
    }
}

// Kind 2 crosses half the span at x = offset, whatever the offset.
TEST(ToneCurve, ArcTanCentredOnOffset) {
    const ToneCurve curve = makeCurve(kArcTanCurve, 1.0, 0.0, 4.0f, 0.25f);
    EXPECT_EQ(evaluate(curve, 0.25f), 0.5);
    // Half a unit either side of the offset the curve reaches the ends of its span; -0.25 lies
    // outside the control range and is still evaluated.
    EXPECT_NEAR(evaluate(curve, 0.75f), 1.0, 1e-6);
    EXPECT_NEAR(evaluate(curve, -0.25f), 0.0, 1e-6);
}

// Kind 0 steps are rounded to single precision: the power is rounded before it is scaled.
TEST(ToneCurve, PowerRoundedBeforeScaling) {
    const ToneCurve curve = makeCurve(kPowerCurve, 1.0, 0.0, 3.0f, 0.0f, 0.125f, 1.5f);
    const float x = 0.3f;
    const float p = static_cast<float>(std::pow(static_cast<double>(x), 1.5));
    const float expected = p * 3.0f + 0.125f;
    EXPECT_EQ(evaluate(curve, x), static_cast<double>(expected));
}

// A negative base with a whole exponent gives the signed power; a fractional one not a number.
TEST(ToneCurve, NegativeBase) {
    const ToneCurve square = makeCurve(kPowerCurve, 1.0, 0.0, 1.0f, 0.5f, 0.0f, 2.0f);
    // The base is x - offset = -0.5: its square is 0.25, while its square root below has no real
    // value.
    EXPECT_EQ(evaluate(square, 0.0f), 0.25);
    const ToneCurve root = makeCurve(kPowerCurve, 1.0, 0.0, 1.0f, 0.5f, 0.0f, 0.5f);
    EXPECT_TRUE(std::isnan(evaluate(root, 0.0f)));
}

TEST(ToneCurve, ArcTanWithZeroFactorIsNotANumber) {
    const ToneCurve curve = makeCurve(kArcTanCurve, 1.0, 0.0, 0.0f, 0.5f);
    EXPECT_TRUE(std::isnan(evaluate(curve, 0.3f)));
}

TEST(ToneCurve, PolynomialLinear) {
    ToneCurve curve = makeCurve(kPolynomialCurve, 1.0, 0.0);
    setCoefficients(curve, {2.0f, 3.0f}); // 2x + 3
    EXPECT_EQ(evaluate(curve, 0.5f), 4.0);
    EXPECT_EQ(evaluate(curve, 0.0f), 3.0);
    setCoefficients(curve, {5.0f}); // constant
    EXPECT_EQ(evaluate(curve, 0.9f), 5.0);
}

// Terms are added in rising powers, each power by repeated multiplication; Horner's scheme rounds
// differently for these values.
TEST(ToneCurve, PolynomialSumsRisingPowers) {
    ToneCurve curve = makeCurve(kPolynomialCurve, 1.0, 0.0);
    const float c0 = 0.7f, c1 = -1.3f, c2 = 0.1f, c3 = 0.9f;
    setCoefficients(curve, {c0, c1, c2, c3});
    // Counts the inputs where the two orders of summing disagree; were there none, the exact
    // comparison below could not tell them apart.
    int32_t differsFromHorner = 0;
    for (int32_t k = 0; k <= 100; ++k) {
        const float x = static_cast<float>(k) / 100.0f;
        float y = c3;
        float p = x;
        y = c2 * p + y;
        p = p * x;
        y = c1 * p + y;
        p = p * x;
        y = c0 * p + y;
        const float horner = ((c0 * x + c1) * x + c2) * x + c3;
        if (horner != y) {
            ++differsFromHorner;
        }
        ASSERT_EQ(evaluate(curve, x), static_cast<double>(y)) << x;
    }
    EXPECT_GT(differsFromHorner, 0);
}

// A polynomial without a table has the shape 0 rather than reading through a null pointer.
TEST(ToneCurve, PolynomialWithoutTableIsZero) {
    ToneCurve curve = makeCurve(kPolynomialCurve, 2.0, 1.0);
    // A count without a table, then below a table with a count of 0: either way the shape is 0 and
    // the result is rangeB, 1.
    curve.numCoefficients = 3;
    EXPECT_EQ(evaluate(curve, 0.5f), 1.0);
    setCoefficients(curve, {1.0f});
    curve.numCoefficients = 0;
    EXPECT_EQ(evaluate(curve, 0.5f), 1.0);
}

// The range ends are rounded to single precision before mapping.
TEST(ToneCurve, RangeRoundedToSingle) {
    // With rangeB 0 and x = 1 the result is rangeA itself, so it must equal that end rounded to
    // float.
    const ToneCurve curve = makeCurve(4, 0.1 + 1e-12, 0.0);
    EXPECT_EQ(evaluate(curve, 1.0f), static_cast<double>(static_cast<float>(0.1 + 1e-12)));
}

} // namespace
