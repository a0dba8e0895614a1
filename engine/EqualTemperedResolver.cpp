#include "engine/EqualTemperedResolver.h"

#include <cmath>

int32_t EqualTemperedResolver::noteOf(float hz) {
    const double f = hz;
    if (!std::isfinite(f) || f <= 0.0) {
        return 0;
    }
    const double midi = 69.0 + 12.0 * std::log2(f / 440.0);
    const int64_t n = static_cast<int64_t>(std::floor(midi + 0.5));
    return static_cast<int32_t>(((n % 12) + 12) % 12 + 1);
}

void EqualTemperedResolver::resolve(float hz) {
    // Equal frequencies have equal notes (+0 and -0 both name none); a NaN never compares equal
    // and is computed, giving 0.
    if (!(hz == lastHz)) {
        lastHz = hz;
        lastNote = noteOf(hz);
    }
    note = lastNote;
}
