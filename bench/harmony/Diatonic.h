// The interval the added voice should form, worked out here from the musical rule rather than
// read from the effect: the Scale choice names a diatonic step count and direction, measured in
// the major scale of the key, or in its natural minor for the two minor thirds. For notes outside
// that scale the rule gives no answer; there the effect's documented choice is listed per Scale
// choice below.
#pragma once

#include <array>
#include <string>

namespace harmony {

struct ScaleChoice {
    const char* name; // the Scale display text
    int steps;        // scale steps from the note to the voice (2 = a third), signed
    bool minor;       // measured in the natural minor scale
    // Semitones for the notes outside the scale, at 1, 3, 6, 8 and 10 semitones above the tonic
    // (major) or 1, 4, 6, 9 and 11 (minor).
    std::array<int, 5> outside;
};

// In the order of the Scale parameter's choices (index 0 .. 9).
inline const std::array<ScaleChoice, 10>& scaleChoices() {
    static const std::array<ScaleChoice, 10> choices = {{
        {"-6th", -5, false, {-8, -9, -8, -8, -9}},
        {"-5th", -4, false, {-7, -7, -6, -7, -7}},
        {"-4th", -3, false, {-5, -5, -5, -5, -5}},
        {"-3th", -2, false, {-3, -4, -3, -4, -4}},
        {"-m3th", -2, true, {-4, -3, -4, -3, -4}},
        {"m3th", 2, true, {4, 3, 3, 3, 3}},
        {"3th", 2, false, {4, 3, 4, 4, 3}},
        {"4th", 3, false, {5, 5, 6, 5, 5}},
        {"5th", 4, false, {7, 7, 7, 7, 7}},
        {"6th", 5, false, {9, 9, 9, 9, 9}},
    }};
    return choices;
}

inline const char* keyName(int key) {
    static const char* names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};
    return names[((key % 12) + 12) % 12];
}

// Semitones from MIDI note `midi` to the voice for Scale choice `scale` (0..9) in key `key`
// (0 = C .. 11 = B).
inline int expectedSemitones(int scale, int key, int midi) {
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
    static const int minor[7] = {0, 2, 3, 5, 7, 8, 10};
    const ScaleChoice& c = scaleChoices()[static_cast<size_t>(scale)];
    const int* steps = c.minor ? minor : major;
    const int degree = (((midi - key) % 12) + 12) % 12;
    for (int s = 0; s < 7; ++s) {
        if (steps[s] == degree) {
            const int target = s + c.steps;
            const int octave = target >= 0 ? target / 7 : -((6 - target) / 7);
            return steps[target - 7 * octave] + 12 * octave - degree;
        }
    }
    // The how-manyth note outside the scale this is, counted upward from the tonic.
    int count = 0;
    for (int d = 0; d < degree; ++d) {
        bool inside = false;
        for (int s = 0; s < 7; ++s) {
            inside = inside || steps[s] == d;
        }
        count += inside ? 0 : 1;
    }
    return c.outside[static_cast<size_t>(count)];
}

} // namespace harmony
