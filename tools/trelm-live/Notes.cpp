/*
 * Converts a frequency and note class to a MIDI number, and a MIDI number to its name.
 */
#include "tools/trelm-live/Notes.h"

#include <cmath>

namespace live {

int32_t midiOfClass(float hz, int32_t noteClass) {
    if (!(hz > 0.0f) || !std::isfinite(hz) || noteClass < 1 || noteClass > 12) {
        return -1;
    }
    const double estimate = 69.0 + 12.0 * std::log2(static_cast<double>(hz) / 440.0);
    const int32_t base = noteClass - 1; // C = 0
    // Rounding whole octaves keeps the class and picks the nearest one: 262 Hz with class 12 gives
    // (60.01 - 11) / 12 = 4.08, so 4 octaves and note 59.
    const double octaves = std::round((estimate - base) / 12.0);
    const double midi = octaves * 12.0 + base;
    return midi >= 0.0 && midi <= 127.0 ? static_cast<int32_t>(midi) : -1;
}

std::string midiName(int32_t midi) {
    static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
    if (midi < 0) {
        return "-";
    }
    return std::string(kNames[midi % 12]) + std::to_string(midi / 12 - 1);
}

} // namespace live
