#include "engine/EqualTemperedResolver.h"

#include <cmath>

namespace {

// The frequency as a fractional MIDI note number; false for a frequency that names no note.
bool midiOf(float hz, double& midi) {
    const double f = hz;
    if (!std::isfinite(f) || f <= 0.0) {
        return false;
    }
    midi = 69.0 + 12.0 * std::log2(f / 440.0);
    return true;
}

int32_t pitchClass(int64_t n) {
    return static_cast<int32_t>(((n % 12) + 12) % 12 + 1);
}

} // namespace

int32_t EqualTemperedResolver::noteOf(float hz) {
    double midi = 0.0;
    if (!midiOf(hz, midi)) {
        return 0;
    }
    return pitchClass(static_cast<int64_t>(std::floor(midi + 0.5)));
}

void EqualTemperedResolver::forget() {
    heldValid = false;
    lastHz = 0.0f;
    lastNote = 0;
}

void EqualTemperedResolver::setHolding(bool hold) {
    if (hold != holdNotes) {
        holdNotes = hold;
        forget();
    }
}

void EqualTemperedResolver::resolve(float hz) {
    // Equal frequencies have equal answers, as the held note is the previous answer's (+0 and -0
    // both name none); a NaN never compares equal and is computed, giving 0.
    if (hz == lastHz) {
        note = lastNote;
        return;
    }
    lastHz = hz;
    double midi = 0.0;
    if (!midiOf(hz, midi)) {
        heldValid = false;
        lastNote = 0;
        note = 0;
        return;
    }
    int64_t n = static_cast<int64_t>(std::floor(midi + 0.5));
    if (holdNotes && heldValid) {
        // Distance from the held note's pitch class, in the nearest octave: a period read an
        // octave off names the same note and must not release it.
        double d = midi - static_cast<double>(heldMidi);
        const double octaves = std::floor(d / 12.0 + 0.5);
        d -= 12.0 * octaves;
        if (std::fabs(d) <= 0.5 + kHoldMargin) {
            n = heldMidi + 12 * static_cast<int64_t>(octaves);
        }
    }
    heldMidi = n;
    heldValid = true;
    lastNote = pitchClass(n);
    note = lastNote;
}
