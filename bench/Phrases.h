// Deterministic test phrases for the benchmarks, at 48 kHz: plucked-string notes of a guitar
// line and of a bass line, a decaying tail that falls through the denormal range, silence.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/PluckedString.h"

namespace trelm_bench {

constexpr double kRate = 48000.0;

// Notes of `seconds` each, one after another, each string ringing with the given decay time.
inline std::vector<double> notes(const std::vector<double>& pitches, double seconds, double t60,
                                 uint32_t seed) {
    std::vector<double> s;
    for (double hz : pitches) {
        const auto note = trelm_test::pluckedString(hz, kRate, seconds, t60, 0.5, seed++);
        s.insert(s.end(), note.begin(), note.end());
    }
    return s;
}

// A guitar line around the open strings and the first positions, 4.8 s.
inline std::vector<double> guitarPhrase() {
    return notes({164.8, 196.0, 246.9, 329.6, 392.0, 293.7, 220.0, 130.8}, 0.6, 2.5, 101);
}

// A bass line on the low strings, 4.8 s.
inline std::vector<double> bassPhrase() {
    return notes({41.2, 55.0, 61.7, 73.4, 49.0, 82.4}, 0.8, 3.5, 201);
}

// A note whose level falls steadily from 0.5 through the whole range of the format: normal
// values, then denormal ones (about the last tenth), then zero. 2 s.
inline std::vector<double> decayingTail(double hz) {
    auto s = trelm_test::pluckedString(hz, kRate, 2.0, 10.0, 0.5, 301);
    // 10^-340 at the end: the last ~0.1 s lies below the smallest normal double.
    const double decadesPerSample = 340.0 / static_cast<double>(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] *= std::pow(10.0, -decadesPerSample * static_cast<double>(i));
    }
    return s;
}

// The same note held at a denormal level throughout (a host feeding denormal noise).
inline std::vector<double> denormalNote(double hz) {
    auto s = trelm_test::pluckedString(hz, kRate, 2.0, 10.0, 0.5, 401);
    for (double& v : s) {
        v *= 1e-310;
    }
    return s;
}

} // namespace trelm_bench
