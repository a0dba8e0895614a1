// A NoteResolver for any host that brings none: the nearest equal-tempered note to the frequency,
// with A4 = 440 Hz. Real-time safe: no allocation, no lock.
#pragma once

#include "engine/NoteResolver.h"

class EqualTemperedResolver : public NoteResolver {
public:
    void resolve(float hz) override;

    // The note number (1 = C ... 12 = B) of a frequency, or 0 for none.
    static int32_t noteOf(float hz);
};
