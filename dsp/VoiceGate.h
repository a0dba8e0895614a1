// Voice gate: silences the added voice from a new note's onset until the note's period is known
// and the splice taps read the new note alone, then brings it back.
//
// At an onset the gain falls to 0 over kFadeSec, so that the harmony of the note before, still
// coming out of the delay line, does not sound against the new note; the new note unshifted or a
// mixture of the two are not heard either. Once the detector has published the new note's period
// (`confirm`) and the gain is 0, the owner restarts the taps where they read only what came after
// the onset and opens the gate: the gain rises to 1 over kRiseSec, a little slower than it fell,
// so that the voice enters as a soft attack rather than a step (a pitch tracker reads a stretch
// that the voice enters with a step as an octave below it).
//
// Real-time safe: no allocation, no call. One gate per engine, rebuilt with the sample rate.
#pragma once

#include <cstdint>

class VoiceGate {
public:
    VoiceGate() = default;
    explicit VoiceGate(double rate);

    static constexpr double kFadeSec = 0.003;
    static constexpr double kRiseSec = 0.006;

    // True while anything is pending: waiting for the period, waiting to restart, or fading.
    bool busy() const { return awaiting || confirmed || gain != 1.0 || target != 1.0; }

    // A new note starts: fade out and wait for its period.
    void onset() {
        periodAgain();
        age = 0;
    }
    // The note's period is taken again (a longer one found early in the note): fade out and wait
    // for it as at an onset, but the delay line has held the note since its onset, so the age
    // runs on and the taps may restart as soon as the voice is silent.
    void periodAgain() {
        target = 0.0;
        awaiting = true;
        confirmed = false;
    }
    // The new note's period is known: the taps may restart.
    void confirm() {
        awaiting = false;
        confirmed = true;
    }
    // True when the taps may restart at this sample for a heard tap `lag` samples back: the
    // period is known, the voice is silent and the delay line holds `lag` samples of the note.
    bool readyToRestart(double lag) const {
        return confirmed && gain == 0.0 && static_cast<double>(age) >= lag;
    }
    // The taps have restarted: fade in.
    void open() {
        target = 1.0;
        confirmed = false;
    }
    // The gain for this sample; then the gain moves one step towards its target.
    double next() {
        const double g = gain;
        // Within half a step of the target the ramp ends on it exactly.
        if (gain > target) {
            gain = gain - step > target + 0.5 * step ? gain - step : target;
        } else if (gain < target) {
            gain = gain + riseStep < target - 0.5 * riseStep ? gain + riseStep : target;
        }
        if (age < kAgeLimit) {
            ++age;
        }
        return g;
    }

    static constexpr int32_t kAgeLimit = 1 << 30;
    double sampleRate = 0.0; // the rate it was built for
    double step = 1.0;       // gain change per sample while fading out
    double riseStep = 1.0;   // and while fading in
    double gain = 1.0;
    double target = 1.0;
    bool awaiting = false;  // an onset waits for the new note's period
    bool confirmed = false; // the period is known; the taps have not yet restarted
    int32_t age = 0;        // samples since the last onset, up to kAgeLimit
};
