// The two-section tone stage that shapes the added voice: a one-pole low section (gain 1 at 0 Hz,
// 0 at half the sample rate) and a one-pole high section (gain 0 at 0 Hz, 1 at half the rate),
// each of u, whose outputs the engine weights with the low and high gains. Stateless apart from
// the two section states the caller keeps; real-time safe.
#pragma once

struct ToneSections {
    double lowOut;
    double highOut;
};

// One sample u through both sections with poles lowPole and highPole; updates the states.
inline ToneSections toneStep(double u, double lowPole, double highPole, double& lowState,
                             double& highState) {
    const double newLow = u + lowPole * (lowState - u);
    const double lowOut = newLow + lowState;
    lowState = newLow;
    const double newHigh = u + highPole * (u + highState);
    const double highOut = newHigh - highState;
    highState = newHigh;
    return {lowOut, highOut};
}
