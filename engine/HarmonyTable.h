// Semitones from the played note to the added voice, by interval choice (row, "-6th" ... "6th")
// and by the played note's degree in the key (column 1 = tonic ... 12 = eleven semitones above).
// Column 0 is never read, so the degree indexes the row directly. No entry is 0: the added
// voice is never in unison with the played note.
#pragma once

#include <cstdint>

constexpr int32_t kHarmonyTable[10][13] = {
    {0, -8, -8, -9, -9, -9, -8, -8, -8, -8, -9, -9, -9}, // -6th, major
    {0, -7, -7, -7, -7, -7, -6, -6, -7, -7, -7, -7, -7}, // -5th, major
    {0, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -6}, // -4th, major
    {0, -3, -3, -3, -4, -4, -3, -3, -3, -4, -4, -4, -4}, // -3th, major
    {0, -4, -4, -4, -3, -3, -3, -4, -4, -3, -3, -3, -4}, // -m3th, natural minor
    {0, 3, 4, 3, 4, 3, 3, 3, 3, 4, 3, 4, 3},             // m3th, natural minor
    {0, 4, 4, 3, 3, 3, 4, 4, 4, 4, 3, 3, 3},             // 3th, major
    {0, 5, 5, 5, 5, 5, 6, 6, 5, 5, 5, 5, 5},             // 4th, major
    {0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6},             // 5th, major
    {0, 9, 9, 9, 9, 8, 9, 9, 9, 9, 8, 9, 8},             // 6th, major
};
