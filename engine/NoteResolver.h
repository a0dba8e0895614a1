// The note object the host hands the effect. The engine sees a pointer to its table of virtual
// operations followed by two 32-bit integers: before each call it stores 1 in `request`, calls
// `resolve` (the virtual operation after the destructor; on Windows, table position 1, as the
// maker's host lays it out) with the frequency in Hz, and then reads `note`: 1 for C, 2 for C#,
// ... 12 for B; any other number means no note.
// Called on the audio thread with paramLock held, at most once per sample.
#pragma once

#include <cstdint>

#include "vstbase/HostDestructor.h"

class NoteResolver {
public:
    TRELM_ROOT_DESTRUCTOR(NoteResolver) = default;
    virtual void resolve(float hz) = 0;

    int32_t request = 0;
    int32_t note = 0;
};
