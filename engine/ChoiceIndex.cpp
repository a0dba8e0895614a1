#include "engine/ChoiceIndex.h"

#include <cmath>

namespace {

// 0.1f ... 0.8f, then one float step above the float nearest to 0.9, so that 0.9 itself is still
// "5th".
float scaleThreshold(int32_t i) {
    static const float thresholds[9] = {
        0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, std::nextafter(0.9f, 1.0f)};
    return thresholds[i];
}

} // namespace

int32_t scaleIndexFor(float value) {
    for (int32_t i = 0; i < 9; ++i) {
        if (value < scaleThreshold(i)) {
            return i;
        }
    }
    return 9;
}

int32_t keyIndexFor(float value, double keyStep) {
    const double v = value;
    for (int32_t k = 1; k <= 11; ++k) {
        if (v < keyStep * static_cast<double>(k)) {
            return k - 1;
        }
    }
    return 11;
}
