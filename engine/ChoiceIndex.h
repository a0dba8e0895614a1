// How the Scale and Key values are quantised to their choices. The displays and the interval
// selection share these, so what the host shows is always what the engine plays.
#pragma once

#include <cstdint>

// Scale choice 0..9 ("-6th" ... "6th") of a value: strict float comparisons with 0.1 ... 0.8 and
// 0.90000004; a value below none of them (including NaN) is the last choice.
int32_t scaleIndexFor(float value);
// Key choice 0..11 ("C" ... "B"): the value widened to double against k * keyStep, k = 1..11.
int32_t keyIndexFor(float value, double keyStep);
