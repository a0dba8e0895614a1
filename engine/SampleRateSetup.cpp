// Building the engine for a sample rate: every processing object, the one-second delay line and
// the engine state. A repeated announcement of the rate in force changes nothing; any other
// rate rebuilds everything. Host control thread, only while the effect is suspended; no lock.
#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/IIRFilter.h"
#include "dsp/OnOffFader.h"
#include "dsp/ToneCurve.h"
#include "dsp/Tune.h"
#include "dsp/lfoTriangle.h"
#include "plugin/Trelm.h"

namespace {

// Rates the engine can serve: the fade needs at least one sample per ramp (62.5 Hz), and the
// one-second delay line must be countable in 32 bits and allocatable.
constexpr double kLowestRate = 62.5;
constexpr double kHighestRate = 4.0e6;

bool usableRate(double rate) {
    return rate >= kLowestRate && rate <= kHighestRate;
}

ToneCurve* makeCurve(int32_t kind, double rangeA, double rangeB, float factor, float offset,
                     float bias, float exponent) {
    ToneCurve* curve = new (std::nothrow) ToneCurve();
    if (curve != nullptr) {
        curve->curveKind = kind;
        curve->rangeA = rangeA;
        curve->rangeB = rangeB;
        curve->factor = factor;
        curve->offset = offset;
        curve->bias = bias;
        curve->exponent = exponent;
    }
    return curve;
}

} // namespace

void Trelm::destroyEngine() {
    modulator.reset();
    delayLine.reset();
    detector.reset();
    for (auto& curve : toneCurves) {
        curve.reset();
    }
    lowPass.reset();
    crossfadeGain.reset();
    fader.reset();
    faderGain.reset();
    periodBuffer.reset();
    voiceBuffer.reset();
    blockCapacity = 0;
    lastBlockSize = 0;
}

bool Trelm::engineReady() const {
    return delayLine && modulator && detector && lowPass && fader && toneCurves[0] &&
           toneCurves[1] && toneCurves[2] && toneCurves[3];
}

void Trelm::setSampleRate(float rate) {
    // The 32-bit process call needs its buffers before the first block.
    reserveConversion(std::max<int32_t>(blockSize, 1));

    const double newRate = rate;
    if (newRate == engineRate) {
        return;
    }
    if (!usableRate(newRate)) {
        // Nothing sensible can run at this rate: audio passes through dry until a usable rate
        // is announced.
        destroyEngine();
        engineRate = -1.0;
        engineRateF = rate;
        delayLength = 0;
        return;
    }

    engineRateF = rate;
    engineRate = newRate;
    delayLength = static_cast<int32_t>(newRate);

    const bool rate48k = delayLength == 48000;
    lowPoleRangeA = 0.998;
    lowPoleRangeB = rate48k ? 0.767 : 0.749;
    highPoleRangeB = rate48k ? 0.968 : 0.965;
    highPoleRangeA = 0.0;

    detector.reset();
    detector.reset(new (std::nothrow) Tune(windowSeconds, detectorThreshold, delayLength));

    maxPeriod = engineRate * windowSeconds;
    defaultWindow = static_cast<int32_t>(maxPeriod);
    window = defaultWindow;
    prevWindow = defaultWindow;
    windowCap = static_cast<int32_t>(engineRate * (windowSeconds + 0.0001666666666));
    minDelay = engineRate * 0.005;
    tapDelayA = 0.0;
    tapDelayB = window * 0.5 + minDelay;
    writeIndex = 0;
    modRate = 0.0;
    semitones = 0;
    ratio = 1.0;
    lowPoleTarget = highPoleTarget = lowGainTarget = highGainTarget = 0.0;
    lowPoleLast = highPoleLast = lowGainLast = highGainLast = 0.0;
    lowState = highState = 0.0;
    lastMix = 0.0;
    scaleIndex = 0;
    keyIndex = 0;
    lastPeriod = 0;
    lastBlockPeriod = 0.0f;
    lastBlockSize = 0;
    lastKey = lastScale = lastTone = -1.0f;

    delayLine.reset();
    delayLine.reset(new (std::nothrow) double[static_cast<std::size_t>(delayLength)]);

    modulator.reset();
    modulator.reset(new (std::nothrow) lfoTriangle(engineRate));

    for (auto& curve : toneCurves) {
        curve.reset();
    }
    toneCurves[0].reset(
        makeCurve(kPowerCurve, lowPoleRangeA, lowPoleRangeB, 1.0f, 0.0f, 0.0f, 3.0f));
    toneCurves[1].reset(
        makeCurve(kArcTanCurve, highPoleRangeA, highPoleRangeB, 2.5f, 0.5f, 0.0f, 0.0f));
    toneCurves[2].reset(makeCurve(kPowerCurve, 0.8, 0.45, -8.0f, 0.35f, 1.0f, 3.0f));
    toneCurves[3].reset(makeCurve(kPowerCurve, 6.0, 0.0, 1.0f, 0.0f, 0.0f, 4.0f));

    lowPass.reset();
    IIRDesign lowPassDesign{kLowPass2, 10000.0, 0.0, 0.0, 1.0, 0.0, engineRate};
    lowPass.reset(new (std::nothrow) IIRFilter(lowPassDesign));

    fader.reset();
    fader.reset(new (std::nothrow) OnOffFader(engineRate, liveOnOff));

    if (!engineReady()) {
        // Out of memory: run dry rather than half-built, and build again at the next
        // announcement.
        destroyEngine();
        engineRate = -1.0;
        delayLength = 0;
        return;
    }
    resume();
}
