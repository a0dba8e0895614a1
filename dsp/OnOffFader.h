// On/off fader: turns each change of the switch value into a dip of the output level, so that
// switching the effect on or off does not click.
//
// Per sample it yields an output gain (64-bit) and an effective switch value (32-bit). A change
// fades the gain out over fadeLength samples (16 ms, floored) with the old position in force,
// flips the effective value on the sample whose gain is exactly 0.0, and fades back in over
// fadeLength samples. A fade that does not finish within a block continues in the next one. A
// change during a fade-out continues it, unless it goes back to the position in force, which then
// fades back in from the gain reached; a change during a fade-in turns it into a fade-out from the
// gain reached. So the gain never steps by more than one ramp step, and the effective value
// changes only where the gain is 0. Not a number counts as 0.0 (off).
// With fadeLength 0 (a rate below 62.5 Hz, or ramps that could not be allocated) a change takes
// effect at once, with no fade.
//
// Real-time safety: the ramps are built at construction. `run` allocates only when the block
// is longer than any before (the switchStates table grows, never shrinks); it takes no lock and
// never throws. If that allocation fails, switchStates is null and lastCount 0 after the call; the
// gains are still written.
#pragma once

#include <cstdint>
#include <memory>

enum : int32_t { kSteady = 0, kFadingOut = 1, kFadingIn = 2 };

struct OnOffFader {
    // Builds the ramps for the rate (Hz) and starts steady at initialSwitch. Sample-rate set-up,
    // no lock.
    OnOffFader(double sampleRate, float initialSwitch);
    ~OnOffFader();
    OnOffFader(const OnOffFader&) = delete;
    OnOffFader& operator=(const OnOffFader&) = delete;

    int32_t fadeLength;                    // samples per ramp
    double fadeLengthF;                    // fadeLength as a double
    double fadeTime;                       // ramp duration, seconds
    double sampleRate;                     // rate the fader was built for, Hz
    double steadyGain;                     // gain outside fades
    std::unique_ptr<double[]> rampUp;      // fade-in gains 0, 1/L, ..., (L-1)/L
    std::unique_ptr<double[]> rampDown;    // fade-out gains 1, (L-1)/L, ..., 1/L
    int32_t rampPos;                       // next entry of the running ramp
    int32_t lastCount;                     // block length of the previous run
    float lastSwitch;                      // switch value of the previous run
    std::unique_ptr<float[]> switchStates; // effective switch value per sample of the last run
    int32_t fadeState;                     // kSteady, kFadingOut or kFadingIn
    int32_t switchCapacity = 0;            // entries switchStates holds
    // True, as first designed: a change during a fade-in restarts the fade-out at the fade-in's
    // ramp position, so the gain jumps from (k-1)/L to (L-k)/L; a change back during a fade-out
    // continues the fade-out with the effective value flipped, cutting the path in force; not a
    // number is a change at every run. False: fades turn back from the gain reached, and not a
    // number is 0.0.
    bool referenceDesign = false;
};

// Fills gains[0 .. count-1] and fader.switchStates[0 .. count-1] for switch value v. During a
// fade-out the effective value is 0.0 if v is exactly 1.0, else 1.0; otherwise it is v. A count of
// 0 or less writes nothing. Audio thread, inside the process call, under the effect's lock.
void run(OnOffFader& fader, float v, double* gains, int32_t count);
