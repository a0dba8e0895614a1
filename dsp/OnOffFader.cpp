#include "dsp/OnOffFader.h"

#include <cmath>
#include <new>

namespace {

constexpr double kFadeTime = 0.016;

// Samples per ramp: floor(rate x fade time). Rates whose ramp would be shorter than one sample,
// not a number, or too long to count in 32 bits give 0.
int32_t rampLength(double sampleRate) {
    const double v = std::floor(sampleRate * kFadeTime);
    if (!(v >= 1.0) || v > 2147483647.0) {
        return 0;
    }
    return static_cast<int32_t>(v);
}

// A change during a fade-in: the fade-out starts from the gain of the last fade-in sample,
// (k-1)/L for ramp position k, which is fade-out entry L-k+1. Where that gain is 0 (the fade-in
// has not risen yet) the fade-in starts again from 0 with the new position instead.
void restartFromGainReached(OnOffFader& fader) {
    if (fader.rampPos <= 1) {
        fader.rampPos = 0;
        return;
    }
    fader.fadeState = kFadingOut;
    fader.rampPos = fader.fadeLength - fader.rampPos + 1;
}

// A change during a fade-out back to the position in force (its effective switch value would
// flip to the other path in the middle of the fade): the fade-in starts from the gain of the
// last fade-out sample, (L-k+1)/L for ramp position k, which is fade-in entry L-k+1. Where that
// gain is 1 (the fade-out has not fallen yet) the fader is steady again.
void returnFromGainReached(OnOffFader& fader) {
    const int32_t up = fader.fadeLength - fader.rampPos + 1;
    if (fader.rampPos <= 1 || up >= fader.fadeLength) {
        fader.fadeState = kSteady;
        fader.rampPos = 0;
        return;
    }
    fader.fadeState = kFadingIn;
    fader.rampPos = up;
}

} // namespace

OnOffFader::OnOffFader(double sampleRate, float initialSwitch)
    : fadeLength(rampLength(sampleRate)), fadeLengthF(static_cast<double>(fadeLength)),
      fadeTime(kFadeTime), sampleRate(sampleRate), steadyGain(1.0), rampPos(0), lastCount(0),
      lastSwitch(initialSwitch), fadeState(kSteady) {
    if (fadeLength > 0) {
        rampUp.reset(new (std::nothrow) double[fadeLength]);
        rampDown.reset(new (std::nothrow) double[fadeLength]);
        if (!rampUp || !rampDown) {
            rampUp.reset();
            rampDown.reset();
            fadeLength = 0;
            fadeLengthF = 0.0;
        }
    }
    // One reciprocal, multiplied: a fading sample costs a table read and no division.
    const double inv = 1.0 / fadeLengthF;
    double i = 0.0;
    for (int32_t k = 0; k < fadeLength; ++k, i += 1.0) {
        rampUp[k] = i * inv;
        rampDown[k] = (fadeLengthF - i) * inv;
    }
}

OnOffFader::~OnOffFader() = default;

void run(OnOffFader& fader, float v, double* gains, int32_t count) {
    const int32_t n = count > 0 ? count : 0;
    // Not a number is off, as its display says, and the same value as the one before: not a
    // fade at every block. The reference design takes it as a change at every run.
    if (std::isnan(v) && !fader.referenceDesign) {
        v = 0.0f;
    }
    // The table only grows: a host that varies its block length does not make the audio path
    // allocate at every change.
    if (n > fader.switchCapacity || !fader.switchStates) {
        fader.switchStates.reset();
        fader.switchCapacity = 0;
        if (n > 0) {
            fader.switchStates.reset(new (std::nothrow) float[n]);
            fader.switchCapacity = fader.switchStates ? n : 0;
        }
    }
    float* states = fader.switchStates.get();

    const bool changed = !(v == fader.lastSwitch); // not-a-number counts as a change
    if (!changed && fader.fadeState == kSteady) {
        for (int32_t i = 0; i < n; ++i) {
            gains[i] = fader.steadyGain;
        }
        if (states != nullptr) {
            for (int32_t i = 0; i < n; ++i) {
                states[i] = v;
            }
        }
    } else {
        if (changed) {
            // During a fade-out the effective value is the opposite of the newest switch value:
            // a change that flips it goes back to the position in force.
            const bool flipsFadeOut = (v == 1.0f) != (fader.lastSwitch == 1.0f);
            if (fader.referenceDesign) {
                fader.fadeState = kFadingOut; // rampPos keeps its value
            } else if (fader.fadeState == kFadingIn) {
                restartFromGainReached(fader);
            } else if (fader.fadeState == kFadingOut && flipsFadeOut) {
                returnFromGainReached(fader);
            } else {
                fader.fadeState = kFadingOut; // rampPos keeps its value
            }
        }
        if (fader.fadeLength <= 0) {
            // Without ramps a change takes effect at once.
            fader.fadeState = kSteady;
            fader.rampPos = 0;
        }
        // The position in force before the change, for switch values 0.0 and 1.0.
        const float opposite = v == 1.0f ? 0.0f : 1.0f;
        for (int32_t i = 0; i < n; ++i) {
            float state = v;
            switch (fader.fadeState) {
            case kFadingOut:
                gains[i] = fader.rampDown[fader.rampPos];
                state = opposite;
                if (++fader.rampPos >= fader.fadeLength) {
                    fader.fadeState = kFadingIn;
                    fader.rampPos = 0;
                }
                break;
            case kFadingIn:
                gains[i] = fader.rampUp[fader.rampPos];
                if (++fader.rampPos >= fader.fadeLength) {
                    fader.fadeState = kSteady;
                    fader.rampPos = 0;
                }
                break;
            default:
                gains[i] = fader.steadyGain;
                break;
            }
            if (states != nullptr) {
                states[i] = state;
            }
        }
    }
    fader.lastSwitch = v;
    fader.lastCount = states != nullptr ? n : 0;
}
