// IIR filter: the one filter of the signal path, a biquad designed from an IIRDesign record.
//
// Input and output: one 64-bit sample per `process` call, at the rate the filter was designed
// for. Kinds 0 to 12 are bilinear-transform designs with pre-warped frequencies (Hz), run in a
// transposed direct form II; every other kind value is a one-pole smoother whose power gain at
// `freq` is exactly -3 dB (0.5011872337) and whose gain at 0 Hz is 1.
//
// Real-time safety: `process` is inline, non-virtual, allocation-free and branches once on
// `order`. `design` calls tan, cos and pow and belongs to set-up, off the audio thread.
// A filter has no lock; its owner runs it from one thread at a time.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum : int16_t {
    kLowPass1 = 0,
    kHighPass1,
    kLowPass2,
    kHighPass2,
    kBandPass,
    kBandStop,
    kLowPassQ,
    kHighPassQ,
    kBandPassQ,
    kNotchQ,
    kPeak,
    kLowShelf1,
    kHighShelf1,
    kOnePole = 13
};

// Design record, filled in full by the caller. `design` writes the clamped q and freq back.
struct IIRDesign {
    int16_t kind;      // one of the kinds above; any value outside 0..12 is the one-pole smoother
    double freq;       // corner, centre or shelf frequency, Hz (-3 dB point of the smoother)
    double freqLow;    // lower band edge, Hz (kBandPass, kBandStop)
    double freqHigh;   // upper band edge, Hz (kBandPass, kBandStop)
    double q;          // quality factor (kinds 6 to 10)
    double gainDb;     // gain, dB (kinds 10 to 12)
    double sampleRate; // rate the filter runs at, Hz
};

class IIRFilter {
public:
    // Designs from the record at once (clamps written back); both state words start at 0.
    explicit IIRFilter(IIRDesign& record);
    virtual ~IIRFilter();
    IIRFilter(const IIRFilter&) = delete;
    IIRFilter& operator=(const IIRFilter&) = delete;

    // Computes the coefficients and order. Clamps q <= 0 to 1, freq <= 0 to 20 Hz and freq above
    // half the rate to half the rate, in the record. The state words survive a re-design of the
    // same kind and are cleared by a design of another kind.
    void design(IIRDesign& d);

    // One sample through the filter.
    double process(double x) {
        return order != 0 ? biquadStep(x, b0, b1, b2, a1, a2, s1, s2) : onePoleStep(x, b0, a1, s1);
    }

    // The two steps on given coefficients and state words: transposed direct form II for the
    // second- and first-order kinds, and the one-pole smoother (b0 the pole, a1 the input gain).
    static double biquadStep(double x, double b0, double b1, double b2, double a1, double a2,
                             double& s1, double& s2) {
        const double y = b0 * x + s1;
        s1 = a1 * y + b1 * x + s2;
        s2 = a2 * y + b2 * x;
        return y;
    }
    static double onePoleStep(double x, double b0, double a1, double& s1) {
        const double y = b0 * s1 + a1 * x;
        s1 = y;
        return y;
    }

    double a1;        // feedback of the previous output, added by the step; smoother: input gain
    double a2;        // feedback of the output before that, added by the step
    double b0;        // direct feed-forward; smoother: the pole
    double b1;        // feed-forward of the previous input
    double b2;        // feed-forward of the input before that
    double s1;        // first state word
    double s2;        // second state word
    double pi;        // the constant used for pre-warping: 3.141592653589794
    int16_t prevKind; // kind of the latest design, -1 before the first
    int32_t order;    // 2 or 1 for the biquad kinds, 0 for the one-pole smoother
};

// A filter's coefficients and state words copied into locals for the length of a loop, so that
// the loop's stores to sample buffers need not be taken as possible writes to the filter; the
// same step as IIRFilter::process, the state words written back by storeState. kForm 1 is a
// filter known to be second or first order, 0 one known to be the one-pole smoother (the caller
// checks before the loop), -1 one whose order is looked at in every step as process does.
template <int kForm> struct IIRFilterLocal {
    explicit IIRFilterLocal(const IIRFilter& f)
        : a1(f.a1), a2(f.a2), b0(f.b0), b1(f.b1), b2(f.b2), s1(f.s1), s2(f.s2), order(f.order) {}
    // The same filter taken in another form.
    template <int kOther>
    explicit IIRFilterLocal(const IIRFilterLocal<kOther>& f)
        : a1(f.a1), a2(f.a2), b0(f.b0), b1(f.b1), b2(f.b2), s1(f.s1), s2(f.s2), order(f.order) {}

    double process(double x) {
        if (kForm == 1 || (kForm == -1 && order != 0)) {
            return IIRFilter::biquadStep(x, b0, b1, b2, a1, a2, s1, s2);
        }
        return IIRFilter::onePoleStep(x, b0, a1, s1);
    }

    void storeState(IIRFilter& f) const {
        f.s1 = s1;
        f.s2 = s2;
    }

    double a1, a2, b0, b1, b2, s1, s2;
    int32_t order;
};

// Two filters of the second- or first-order structure (IIRFilterLocal<1>) stepped side by side,
// each on its own input, for filters that do not feed each other. With SSE2 the two run in the
// lanes of packed doubles, each lane the step of IIRFilter::biquadStep, so that both give the
// same bits as when run alone; elsewhere they run one after the other.
#if defined(__SSE2__)
class IIRFilterPair {
public:
    template <int kFirst, int kSecond>
    IIRFilterPair(const IIRFilterLocal<kFirst>& first, const IIRFilterLocal<kSecond>& second)
        : b0(_mm_set_pd(second.b0, first.b0)), b1(_mm_set_pd(second.b1, first.b1)),
          b2(_mm_set_pd(second.b2, first.b2)), a1(_mm_set_pd(second.a1, first.a1)),
          a2(_mm_set_pd(second.a2, first.a2)), s1(_mm_set_pd(second.s1, first.s1)),
          s2(_mm_set_pd(second.s2, first.s2)) {}

    // The first filter's step on x0 into y0, the second's on x1 into y1.
    void process(double x0, double x1, double& y0, double& y1) {
        const __m128d x = _mm_set_pd(x1, x0);
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
        s1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(a1, y), _mm_mul_pd(b1, x)), s2);
        s2 = _mm_add_pd(_mm_mul_pd(a2, y), _mm_mul_pd(b2, x));
        y0 = _mm_cvtsd_f64(y);
        y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(y, y));
    }

    // The state words back into the two filters the pair was made from.
    template <int kFirst, int kSecond>
    void split(IIRFilterLocal<kFirst>& first, IIRFilterLocal<kSecond>& second) const {
        first.s1 = _mm_cvtsd_f64(s1);
        second.s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(s1, s1));
        first.s2 = _mm_cvtsd_f64(s2);
        second.s2 = _mm_cvtsd_f64(_mm_unpackhi_pd(s2, s2));
    }

private:
    __m128d b0, b1, b2, a1, a2, s1, s2;
};
#else
class IIRFilterPair {
public:
    template <int kFirst, int kSecond>
    IIRFilterPair(const IIRFilterLocal<kFirst>& first, const IIRFilterLocal<kSecond>& second)
        : one(first), two(second) {}

    void process(double x0, double x1, double& y0, double& y1) {
        y0 = one.process(x0);
        y1 = two.process(x1);
    }

    template <int kFirst, int kSecond>
    void split(IIRFilterLocal<kFirst>& first, IIRFilterLocal<kSecond>& second) const {
        first.s1 = one.s1;
        first.s2 = one.s2;
        second.s1 = two.s1;
        second.s2 = two.s2;
    }

private:
    IIRFilterLocal<1> one;
    IIRFilterLocal<1> two;
};
#endif
