/*
 * Turns an IIRDesign record into the coefficients that the header's per-sample steps run on. The
 * constructor zeroes the state and designs at once; a later call to design replaces the
 * coefficients and clears the state only if the kind changed. Each bilinear case divides its
 * numerator and denominator by the same term, so the leading feedback coefficient is 1 and is not
 * stored. Coefficients are written in place one by one, so no sample may be processed while design
 * runs.
 */
#include "dsp/IIRFilter.h"

#include <cmath>

IIRFilter::IIRFilter(IIRDesign& record)
    : a1(0.0), a2(0.0), b0(0.0), b1(0.0), b2(0.0), s1(0.0), s2(0.0), pi(3.141592653589794),
      prevKind(-1), order(0) {
    design(record);
}

IIRFilter::~IIRFilter() = default;

void IIRFilter::design(IIRDesign& d) {
    if (d.q <= 0.0) {
        d.q = 1.0;
    }
    if (d.freq <= 0.0) {
        d.freq = 20.0;
    }
    if (d.freq > d.sampleRate * 0.5) {
        d.freq = d.sampleRate * 0.5;
    }

    // Pre-warped frequencies. The grouping of each product is part of the result's rounding.
    const double K = std::tan((1.0 / d.sampleRate) * (pi * d.freq));
    // The band edges are used as given: only freq is clamped, and above half the rate tan turns
    // negative.
    const double Kl = std::tan(d.freqLow * (1.0 / d.sampleRate) * pi);
    const double Kh = std::tan(d.freqHigh * (1.0 / d.sampleRate) * pi);
    const double q = d.q;
    const double sqrt2 = std::sqrt(2.0);
    const double KK = K * K;

    // First-order cases leave a2 and b2 unset, yet they run through the same biquad step, so
    // values from an earlier design must not remain.
    a1 = a2 = b0 = b1 = b2 = 0.0;

    switch (d.kind) {
    case kLowPass1:
        // At a quarter of the rate K is 1, giving b0 = b1 = 0.5 and a1 = 0.
        b0 = K / (1.0 + K);
        b1 = b0;
        a1 = (1.0 - K) / (1.0 + K);
        order = 1;
        break;
    case kHighPass1:
        b0 = 1.0 / (1.0 + K);
        b1 = -1.0 / (1.0 + K);
        a1 = (1.0 - K) / (1.0 + K);
        order = 1;
        break;
    case kLowPass2:
    case kHighPass2: {
        const double D2 = 1.0 + sqrt2 * K + KK;
        if (d.kind == kLowPass2) {
            b0 = KK / D2;
            b1 = 2.0 * KK / D2;
        } else {
            b0 = 1.0 / D2;
            b1 = -2.0 / D2;
        }
        b2 = b0;
        a1 = 2.0 * (1.0 - KK) / D2;
        // The step adds its feedback, so a1 and a2 hold the denominator's terms with their signs
        // flipped.
        a2 = -(1.0 - sqrt2 * K + KK) / D2;
        order = 2;
        break;
    }
    case kBandPass:
    case kBandStop: {
        const double Db = 1.0 + Kh - Kl + Kl * Kh;
        if (d.kind == kBandPass) {
            b0 = (Kh - Kl) / Db;
            b1 = 0.0;
            b2 = -b0;
        } else {
            b0 = (1.0 + Kl * Kh) / Db;
            b1 = -2.0 * (1.0 - Kl * Kh) / Db;
            b2 = b0;
        }
        a1 = 2.0 * (1.0 - Kl * Kh) / Db;
        a2 = -(1.0 - Kh + Kl + Kl * Kh) / Db;
        order = 2;
        break;
    }
    case kLowPassQ:
    case kHighPassQ: {
        // With the sqrt2 factor, q = 1 gives the same response as kLowPass2 and kHighPass2; kinds
        // 8 to 10 use K / q without it.
        const double Dq = 1.0 + sqrt2 * K / q + KK;
        if (d.kind == kLowPassQ) {
            b0 = KK / Dq;
            b1 = 2.0 * KK / Dq;
            a1 = 2.0 / Dq - 2.0 * KK / Dq;
        } else {
            b0 = 1.0 / Dq;
            b1 = -2.0 / Dq;
            a1 = 2.0 * (1.0 - KK) / Dq;
        }
        b2 = b0;
        a2 = -(1.0 - sqrt2 * K / q + KK) / Dq;
        order = 2;
        break;
    }
    case kBandPassQ: {
        const double Dp = 1.0 + K / q + KK;
        b0 = (K / q) / Dp;
        b1 = 0.0;
        b2 = -b0;
        a1 = 2.0 * (1.0 - KK) / Dp;
        a2 = -(1.0 - K / q + KK) / Dp;
        order = 2;
        break;
    }
    case kNotchQ: {
        const double Dp = 1.0 + K / q + KK;
        b0 = (1.0 + KK) / Dp;
        b1 = -2.0 * (1.0 - KK) / Dp;
        b2 = b0;
        a1 = 2.0 * (1.0 - KK) / Dp;
        // Equals -(1 - K / q + KK) / Dp apart from rounding.
        a2 = (K / q) / Dp - b0;
        order = 2;
        break;
    }
    case kPeak:
        // A gain of 0 dB takes the cut branch with V = 1, where numerator and denominator match
        // and the signal passes unchanged.
        if (d.gainDb > 0.0) {
            const double V = std::pow(10.0, 0.05 * d.gainDb);
            const double Dp = 1.0 + K / q + KK;
            b0 = (1.0 + V * K / q + KK) / Dp;
            b1 = -2.0 * (1.0 - KK) / Dp;
            b2 = (1.0 - V * K / q + KK) / Dp;
            a1 = 2.0 * (1.0 - KK) / Dp;
            a2 = -(1.0 - K / q + KK) / Dp;
        } else {
            // Cut: the reciprocal of the boost with the same |gainDb|.
            const double V = std::pow(10.0, -0.05 * d.gainDb);
            const double Dc = 1.0 + V * K / q + KK;
            b0 = (1.0 + K / q + KK) / Dc;
            b1 = -2.0 * (1.0 - KK) / Dc;
            b2 = (1.0 - K / q + KK) / Dc;
            a1 = 2.0 * (1.0 - KK) / Dc;
            a2 = -(1.0 - V * K / q + KK) / Dc;
        }
        order = 2;
        break;
    case kLowShelf1: {
        const double V = std::pow(10.0, 0.05 * d.gainDb);
        // Gain is V at 0 Hz and 1 at half the rate; the high shelf is the other way round.
        b0 = (1.0 + V * K) / (1.0 + K);
        b1 = (V * K - 1.0) / (1.0 + K);
        a1 = (1.0 - K) / (1.0 + K);
        order = 1;
        break;
    }
    case kHighShelf1: {
        const double W = std::pow(10.0, -0.05 * d.gainDb);
        const double V = 1.0 / W;
        b0 = (V + K) / (1.0 + K);
        b1 = (K - V) / (1.0 + K);
        a1 = (1.0 - K) / (1.0 + K);
        order = 1;
        break;
    }
    default: {
        // One-pole smoother: p is the smaller root of (1 - g)p^2 - 2(1 - g u)p + (1 - g) = 0,
        // the pole at which the power gain at freq is g; the last factor is -1/(1 - g).
        const double u = std::cos((1.0 / d.sampleRate) * (pi * d.freq) * 2.0);
        const double g = 0.5011872337;
        // The two roots multiply to 1, so the smaller one is the stable pole. At a quarter of the
        // rate u = 0 and p is about 0.267. Changing g means changing the last factor too.
        const double p = (std::sqrt(((u + 1.0) * g - 2.0) * (u - 1.0) * g) + (u * g - 1.0)) *
                         -2.0047602378295424;
        b0 = p;
        a1 = 1.0 - p;
        order = 0;
        break;
    }
    }

    // The state words mean different things in the two structures, so they cannot carry over.
    // Values are compared, not structures: going from 13 to 14 also clears them, though both are
    // smoothers.
    if (d.kind != prevKind) {
        s1 = 0.0;
        s2 = 0.0;
    }
    prevKind = d.kind;
}
