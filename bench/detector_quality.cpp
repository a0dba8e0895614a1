// The pitch detector on plucked strings across the guitar's and the bass's range, at 44.1 and
// 48 kHz, in the design as first written ("reference") and with the period check ("checked"):
// how soon the first period comes, how far it and the later ones lie from the string's pitch,
// and how many samples carry a period. A table for comparing designs; the verdicts on musical
// behaviour come from the tests on sampled instruments.
//
// Exits 1 when a result is neither 0 nor a positive period (what the detector promises).
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "dsp/Tune.h"
#include "support/PluckedString.h"

namespace {

constexpr double kWindowSec = 0.025;
constexpr double kThreshold = 0.003162;

struct Quality {
    double firstMs = -1.0;   // time to the first non-zero result
    double firstCents = 0.0; // error of the first result
    double meanCents = 0.0;  // mean |error| over the non-zero results (per sample)
    double maxCents = 0.0;   // largest |error|
    double coverage = 0.0;   // fraction of samples with a non-zero result
    double inTune = 0.0;     // fraction of the non-zero results within 50 cents
    bool promiseKept = true; // every result 0 or a positive period
};

Quality measure(double hz, int rate, double seconds, double t60, bool reference) {
    Quality q;
    auto t = std::make_unique<Tune>(kWindowSec, kThreshold, rate);
    t->referenceDesign = reference;
    const std::vector<double> x =
        trelm_test::pluckedString(hz, static_cast<double>(rate), seconds, t60);
    const double truePeriod = rate / hz;
    double sum = 0.0;
    std::size_t nonZero = 0;
    std::size_t close = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const float p = t->detect(x[n]);
        if (!(p >= 0.0f) || !std::isfinite(p)) {
            q.promiseKept = false;
        }
        if (!(p > 0.0f)) {
            continue;
        }
        const double cents = 1200.0 * std::log2(truePeriod / p);
        if (q.firstMs < 0.0) {
            q.firstMs = 1000.0 * n / rate;
            q.firstCents = cents;
        }
        sum += std::fabs(cents);
        q.maxCents = std::fmax(q.maxCents, std::fabs(cents));
        ++nonZero;
        if (std::fabs(cents) <= 50.0) {
            ++close;
        }
    }
    if (nonZero > 0) {
        q.meanCents = sum / nonZero;
        q.inTune = static_cast<double>(close) / nonZero;
    }
    q.coverage = static_cast<double>(nonZero) / x.size();
    return q;
}

} // namespace

int main() {
    struct Range {
        const char* name;
        std::vector<double> notes;
        double t60;
    };
    const Range ranges[] = {
        {"guitar", {82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 659.26}, 3.0},
        {"bass", {41.2, 55.0, 73.42, 98.0, 130.81, 164.81, 200.0}, 4.0},
    };
    std::printf("%-9s %-7s %8s %6s %9s %11s %10s %9s %8s %8s\n", "design", "range", "Hz", "rate",
                "first ms", "first cents", "mean cents", "max cents", "coverage", "<=50c");
    int broken = 0;
    for (bool reference : {true, false}) {
        for (const Range& r : ranges) {
            for (int rate : {44100, 48000}) {
                for (double hz : r.notes) {
                    const Quality q = measure(hz, rate, 2.0, r.t60, reference);
                    std::printf("%-9s %-7s %8.2f %6d %9.1f %11.2f %10.2f %9.2f %7.1f%% %7.1f%%%s\n",
                                reference ? "reference" : "checked", r.name, hz, rate, q.firstMs,
                                q.firstCents, q.meanCents, q.maxCents, 100.0 * q.coverage,
                                100.0 * q.inTune, q.promiseKept ? "" : "  (negative period)");
                    broken += q.promiseKept ? 0 : 1;
                }
            }
        }
    }
    if (broken > 0) {
        std::fprintf(stderr, "detector: %d runs gave a result that is neither 0 nor a period\n",
                     broken);
        return 1;
    }
    return 0;
}
