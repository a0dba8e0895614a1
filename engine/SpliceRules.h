// Two small rules of the pitch shifter, kept apart so they can be checked on their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// The splice window for a period estimate: the multiple of twice the integer period closest to
// the previous window (at least 2p, the smaller of two on a tie), halved once (rounding down) when
// it exceeds the cap. Periods longer than maxPeriod use the default window.
inline int32_t chooseWindow(float period, int32_t prevWindow, double maxPeriod,
                            int32_t defaultWindow, int32_t windowCap) {
    if (static_cast<double>(period) > maxPeriod) {
        return defaultWindow;
    }
    // A period estimate below one sample would give an empty window and an infinite modulator
    // rate; the detector never publishes one, and the window never falls below two samples.
    const int32_t twoP = std::max(2 * static_cast<int32_t>(period), 2);
    int32_t window = twoP;
    while (std::abs(window - prevWindow) > std::abs(window + twoP - prevWindow)) {
        window += twoP;
    }
    if (window > windowCap) {
        window = static_cast<int32_t>(window * 0.5);
    }
    return window;
}

// A tap drifts by r = ratio - 1 samples per sample, but never below minDelay: a step that would
// take it there is skipped, not clamped.
inline double driftTap(double delay, double r, double minDelay) {
    return delay - r >= minDelay ? delay - r : delay;
}
