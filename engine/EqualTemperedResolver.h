// A NoteResolver for any host that brings none: the nearest equal-tempered note to the frequency,
// with A4 = 440 Hz. Real-time safe: no allocation, no lock.
#pragma once

#include "engine/NoteResolver.h"

class EqualTemperedResolver : public NoteResolver {
public:
    TRELM_DERIVED_DESTRUCTOR(EqualTemperedResolver) = default;

    // Audio thread. A frequency equal to the previous call's gives the previous note without
    // computing it again: between two period publications the engine asks about the same
    // frequency at every pitch update.
    void resolve(float hz) override;

    // The note number (1 = C ... 12 = B) of a frequency, or 0 for none.
    static int32_t noteOf(float hz);

private:
    float lastHz = 0.0f;  // frequency of the previous call; 0 names no note
    int32_t lastNote = 0; // noteOf(lastHz)
};
