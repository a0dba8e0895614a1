// The six parameters: where each value lives, how Scale and Key are quantised to their choices
// (display and processing share these so they always agree), and the number formatter of the
// Tone and Mix displays.
#pragma once

#include <cstdint>

#include "plugin/Trelm.h"

// The program field and the live value of a parameter index 0..5.
Relaxed<float>& programField(TrelmProgram& program, int32_t index);
Relaxed<float>& liveField(Trelm& effect, int32_t index);

// Scale choice 0..9 ("-6th" ... "6th") of a value: strict float comparisons with 0.1 ... 0.8 and
// 0.90000004; a value below none of them (including NaN) is the last choice.
int32_t scaleIndexFor(float value);
// Key choice 0..11 ("C" ... "B"): the value widened to double against k * keyStep, k = 1..11.
int32_t keyIndexFor(float value, double keyStep);

extern const char* const kScaleNames[10];
extern const char* const kKeyNames[12];
extern const char* const kParameterNames[kNumParams];

// Writes the display text of `value` for parameter `index` (0..5) as 9 bytes: the text
// zero-padded to 8 bytes and a terminator. Other indexes write nothing.
void parameterDisplay(const Trelm& effect, int32_t index, float value, char* text);

// Formats value with a sign column and two decimals, rounded, in at most maxLen characters
// plus terminator: " 6.00", "-2.50"; "Huge!" beyond eight columns.
void float2string(float value, char* text, int32_t maxLen);
