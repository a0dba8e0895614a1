// Tone curve: maps a control value x (32-bit, normally 0..1) through one of a few shapes onto the
// span between two end values, giving one 64-bit coefficient of the tone stage.
//
// For a shape with y(0) = 0 and y(1) = 1 the result runs from rangeB at x = 0 to rangeA at
// x = 1; when rangeA is the lower end the input is mirrored (1 - x) first so that this still
// holds. A shape that leaves 0..1 carries the result beyond the range ends; nothing clamps it.
// The arithmetic runs in single precision, with the library functions (pow, atan) in double and
// rounded back, so the result is always a 32-bit value widened to 64 bits.
//
// Real-time safety: `evaluate` reads the record only; no allocation, no lock, no state.
#pragma once

#include <cstdint>
#include <memory>

enum : int32_t { kPowerCurve = 0, kRootTwoCurve = 1, kArcTanCurve = 2, kPolynomialCurve = 3 };

// One curve. Kinds (x after mirroring):
//   kPowerCurve       factor * (x - offset)^exponent + bias
//   kRootTwoCurve     x^sqrt(2), the root rounded to single precision
//   kArcTanCurve      S-curve through 0.5 at x = offset, 0 at offset - 0.5, 1 at offset + 0.5;
//                     factor sets the steepness and must not be 0
//   kPolynomialCurve  coefficients[0] * x^(n-1) + ... + coefficients[n-1], n = numCoefficients
//   any other kind    x
// Fields a kind does not use need not be set. The record owns its coefficient table.
struct ToneCurve {
    std::unique_ptr<float[]> coefficients; // kPolynomialCurve: highest power first
    int32_t curveKind = 0;
    double rangeA = 0.0; // result at x = 1 for a shape from 0 to 1
    double rangeB = 0.0; // result at x = 0 for a shape from 0 to 1
    float factor = 0.0f;
    float offset = 0.0f;
    float bias = 0.0f;
    float exponent = 0.0f;
    int32_t numCoefficients = 0;
};

// Maps x through the curve. A polynomial curve without a table (null, or numCoefficients below 1)
// has the shape 0. Audio thread, inside the process call; needs no lock.
double evaluate(const ToneCurve& curve, float x);
