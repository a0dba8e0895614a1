// The six parameters: where each value lives, their names and display texts (Scale and Key
// quantised as engine/ChoiceIndex.h says, as the engine does), and the number formatter of the
// Tone and Mix displays.
#pragma once

#include <cstdint>

#include "plugin/Trelm.h"

// The program field and the live value of a parameter index 0..5.
Relaxed<float>& programField(TrelmProgram& program, int32_t index);
Relaxed<float>& liveField(Trelm& effect, int32_t index);

extern const char* const kScaleNames[10];
extern const char* const kKeyNames[12];
extern const char* const kParameterNames[kNumParams];

// Writes the display text of `value` for parameter `index` (0..5) as 9 bytes: the text
// zero-padded to 8 bytes and a terminator. Other indexes write nothing.
void parameterDisplay(const Trelm& effect, int32_t index, float value, char* text);

// Formats value with a sign column and two decimals, rounded, in at most maxLen characters
// plus terminator: " 6.00", "-2.50"; "Huge!" beyond eight columns.
void float2string(float value, char* text, int32_t maxLen);
