// A NoteResolver for any host that brings none: the equal-tempered note of the frequency, with
// A4 = 440 Hz. Real-time safe: no allocation, no lock.
//
// A note once named stays named while the frequency stays within kHoldMargin semitones past the
// boundary to the next note, so that a note played near the boundary between two semitones (a
// string a little sharp, a bend, a wide vibrato) does not flip between the two. The first answer
// after `forget` (silence, or a change of rule) is the nearest note.
#pragma once

#include <cstdint>

#include "engine/NoteResolver.h"

class EqualTemperedResolver : public NoteResolver {
public:
    TRELM_DERIVED_DESTRUCTOR(EqualTemperedResolver) = default;

    // How far past the half-semitone boundary a held note still holds, in semitones (20 cents):
    // more than a played vibrato or the detector's jitter, less than any real change of note.
    static constexpr double kHoldMargin = 0.2;

    // Audio thread. A frequency equal to the previous call's gives the previous note without
    // computing it again: between two period publications the engine asks about the same
    // frequency at every pitch update.
    void resolve(float hz) override;

    // The nearest note number (1 = C ... 12 = B) of a frequency, or 0 for none.
    static int32_t noteOf(float hz);

    // The next answer is the nearest note, holding nothing from before.
    void forget();

    // True: hold named notes as above. False: the nearest note at every question.
    void setHolding(bool hold);

private:
    bool holdNotes = true;
    bool heldValid = false; // whether heldMidi holds a named note
    int64_t heldMidi = 0;   // the named note as a MIDI number
    float lastHz = 0.0f;    // frequency of the previous call; 0 names no note
    int32_t lastNote = 0;   // the answer to lastHz
};
