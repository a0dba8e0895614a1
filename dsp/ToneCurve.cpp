/*
 * Evaluates a tone curve by mirroring the input where needed, bending it in shape() and scaling
 * the outcome from the lower range end upwards.
 */
#include "dsp/ToneCurve.h"

#include <cmath>

namespace {

// The square root of 2 rounded to single precision, widened.
constexpr double kRootTwo = 1.4142135381698608;

float shape(const ToneCurve& curve, float x) {
    switch (curve.curveKind) {
    case kPowerCurve: {
        const float d = x - curve.offset;
        // For a negative d, pow gives NaN unless the exponent is a whole number.
        const double p = std::pow(static_cast<double>(d), static_cast<double>(curve.exponent));
        return static_cast<float>(p) * curve.factor + curve.bias;
    }
    case kRootTwoCurve:
        return static_cast<float>(std::pow(static_cast<double>(x), kRootTwo));
    case kArcTanCurve: {
        const float a = static_cast<float>(std::atan(static_cast<double>(curve.factor)));
        const float t = ((x - curve.offset) * curve.factor) * 2.0f;
        // At x = offset + 0.5, t equals factor, so this is (a + a) / 2a = 1; at offset - 0.5 the
        // terms cancel to 0.
        return (static_cast<float>(std::atan(static_cast<double>(t))) + a) / (a * 2.0f);
    }
    case kPolynomialCurve: {
        const int32_t n = curve.numCoefficients;
        const float* c = curve.coefficients.get();
        if (c == nullptr || n < 1) {
            return 0.0f;
        }
        // Terms are summed in rising powers, each power formed by repeated multiplication (not
        // Horner's scheme); the rounding follows this order.
        float y = c[n - 1];
        float p = x;
        // With coefficients {2, 3, 4} and x = 2, y goes 4, 10, 18; a single coefficient skips the
        // loop.
        for (int32_t k = n - 2; k >= 0; --k) {
            y = c[k] * p + y;
            p = p * x;
        }
        return y;
    }
    default:
        return x;
    }
}

} // namespace

double evaluate(const ToneCurve& curve, float x) {
    if (curve.rangeA < curve.rangeB) {
        // With rangeA 2, rangeB 10 and an identity shape, x = 0.25 becomes 0.75 and gives 8 * 0.75
        // + 2 = 8.
        x = 1.0f - x;
    }
    const float y = shape(curve, x);
    float lo;
    float width;
    if (curve.rangeB > curve.rangeA) {
        lo = static_cast<float>(curve.rangeA);
        width = static_cast<float>(curve.rangeB - curve.rangeA);
    } else {
        // Equal ends also land here: width is 0, so a finite y gives rangeB.
        lo = static_cast<float>(curve.rangeB);
        width = static_cast<float>(curve.rangeA - curve.rangeB);
    }
    return static_cast<double>(width * y + lo);
}
