// The pitch shifter's circular delay line as its taps read it: `length` samples, the newest at
// `writeIndex`, read `delay` samples back with linear interpolation between delays d and d + 1
// (delay 0 is the newest sample). Stateless; real-time safe.
#pragma once

#include <cstdint>

// `longest` is length - 1 as a double. Tap delays stay far below the line's length; a delay
// outside 0 .. longest (or not a number) is clamped into it, which only keeps a fault in bounds.
inline double readDelayLine(const double* line, int32_t length, double longest, int32_t writeIndex,
                            double delay) {
    if (!(delay >= 0.0)) {
        delay = 0.0;
    } else if (delay > longest) {
        delay = longest;
    }
    const int32_t d = static_cast<int32_t>(delay);
    if (d < writeIndex) {
        // Both samples lie behind the newest without wrapping: the common case.
        const double* const at = line + (writeIndex - d);
        return at[0] + (at[-1] - at[0]) * (delay - d);
    }
    int32_t j0 = writeIndex - d;
    const int32_t j1 = length + j0 - 1;
    if (j0 < 0) {
        j0 = length + j0;
    }
    return line[j0] + (line[j1] - line[j0]) * (delay - d);
}
