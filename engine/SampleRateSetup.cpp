// Set-up: the engine for a sample rate (every processing object, the one-second delay line and
// the engine state) and the block buffers for the largest block the host announces. A repeated
// announcement of the rate in force changes nothing; any other rate rebuilds the engine. Host
// control thread, meant to run while the effect is suspended.
//
// Everything is built apart from the effect first and then swapped in under paramLock, in one
// step, so that even a host that announces while a block runs never lets a block see half an
// engine; what it replaces is freed after the lock is released. Nothing here throws: every
// allocation is non-throwing, and a failure leaves the audio passing through dry until the next
// announcement.
#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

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

template <typename T> std::unique_ptr<T[]> array(int32_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

} // namespace

// The block buffers for blocks of up to `capacity` samples, including the fader's table of
// effective switch values.
struct Trelm::BlockBuffers {
    explicit BlockBuffers(int32_t capacity)
        : crossfadeGain(array<double>(capacity)), faderGain(array<double>(capacity)),
          periodBuffer(array<float>(capacity)), voiceBuffer(array<double>(capacity)),
          switchStates(array<float>(capacity)),
          capacity(crossfadeGain && faderGain && periodBuffer && voiceBuffer && switchStates
                       ? capacity
                       : 0) {}

    std::unique_ptr<double[]> crossfadeGain;
    std::unique_ptr<double[]> faderGain;
    std::unique_ptr<float[]> periodBuffer;
    std::unique_ptr<double[]> voiceBuffer;
    std::unique_ptr<float[]> switchStates;
    int32_t capacity;
};

// Every object the engine is made of for one rate, under the names the effect gives them.
struct Trelm::EngineParts {
    std::unique_ptr<Tune> detector;
    std::unique_ptr<double[]> delayLine;
    std::unique_ptr<lfoTriangle> modulator;
    std::unique_ptr<ToneCurve> toneCurves[4];
    std::unique_ptr<IIRFilter> lowPass;
    std::unique_ptr<OnOffFader> fader;

    // The one list of the parts: f(a's part, b's part) for each, where a and b are the effect or
    // a set of parts.
    template <typename A, typename B, typename F> static void eachPart(A& a, B& b, F&& f) {
        f(a.detector, b.detector);
        f(a.delayLine, b.delayLine);
        f(a.modulator, b.modulator);
        for (int i = 0; i < 4; ++i) {
            f(a.toneCurves[i], b.toneCurves[i]);
        }
        f(a.lowPass, b.lowPass);
        f(a.fader, b.fader);
    }

    // True when `holder` has every part, with a detector that got its filters.
    template <typename H> static bool allBuilt(const H& holder) {
        bool all = true;
        eachPart(holder, holder, [&all](const auto& part, const auto&) { all = all && part; });
        return all && holder.detector->ready();
    }

    bool complete() const { return allBuilt(*this); }
};

int32_t Trelm::blockCapacityFor(int32_t announced) {
    return std::min(std::max(announced, 1), kHistoryLength);
}

// Under paramLock: the buffers in `b` become the effect's, its previous ones go to `b`.
void Trelm::swapBlockBuffers(BlockBuffers& b) {
    std::swap(crossfadeGain, b.crossfadeGain);
    std::swap(faderGain, b.faderGain);
    std::swap(periodBuffer, b.periodBuffer);
    std::swap(voiceBuffer, b.voiceBuffer);
    if (fader) {
        std::swap(fader->switchStates, b.switchStates);
        fader->switchCapacity = b.capacity;
        fader->lastCount = 0;
    }
    std::swap(blockCapacity, b.capacity);
}

// Under paramLock: the objects in `parts` become the effect's, its previous ones go to `parts`.
void Trelm::swapEngine(EngineParts& parts) {
    EngineParts::eachPart(*this, parts, [](auto& mine, auto& theirs) { std::swap(mine, theirs); });
}

void Trelm::destroyEngine() {
    EngineParts none;
    BlockBuffers empty(0);
    {
        ScopedParamLock hold(paramLock);
        swapEngine(none);
        swapBlockBuffers(empty);
        blockCapacity = 0;
        lastBlockSize = 0;
    }
}

bool Trelm::engineReady() const {
    return EngineParts::allBuilt(*this);
}

void Trelm::reserveBlockBuffers(int32_t announced) {
    const int32_t capacity = blockCapacityFor(announced);
    if (capacity == blockCapacity) {
        return;
    }
    BlockBuffers buffers(capacity);
    if (buffers.capacity == 0) {
        return; // out of memory: the buffers that stand serve on, in pieces of their length
    }
    ScopedParamLock hold(paramLock);
    swapBlockBuffers(buffers);
    // The previous buffers are freed as `buffers` goes, after the lock.
}

// A size below 1 announces nothing: the announcement in force stands.
void Trelm::setBlockSize(int32_t size) {
    if (size < 1) {
        return;
    }
    AudioEffectX::setBlockSize(size);
    reserveBlockBuffers(size);
}

void Trelm::setSampleRate(float rate) {
    AudioEffectX::setSampleRate(rate);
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

    const int32_t length = static_cast<int32_t>(newRate);
    EngineParts parts;
    parts.detector.reset(new (std::nothrow) Tune(windowSeconds, detectorThreshold, length));
    // Value-initialised: the new line starts silent.
    parts.delayLine = array<double>(length);
    parts.modulator.reset(new (std::nothrow) lfoTriangle(newRate));

    const bool rate48k = length == 48000;
    const double lowRangeA = 0.998;
    const double lowRangeB = rate48k ? 0.767 : 0.749;
    const double highRangeA = 0.0;
    const double highRangeB = rate48k ? 0.968 : 0.965;
    parts.toneCurves[0].reset(makeCurve(kPowerCurve, lowRangeA, lowRangeB, 1.0f, 0.0f, 0.0f, 3.0f));
    parts.toneCurves[1].reset(
        makeCurve(kArcTanCurve, highRangeA, highRangeB, 2.5f, 0.5f, 0.0f, 0.0f));
    parts.toneCurves[2].reset(makeCurve(kPowerCurve, 0.8, 0.45, -8.0f, 0.35f, 1.0f, 3.0f));
    parts.toneCurves[3].reset(makeCurve(kPowerCurve, 6.0, 0.0, 1.0f, 0.0f, 0.0f, 4.0f));

    IIRDesign lowPassDesign{kLowPass2, 10000.0, 0.0, 0.0, 1.0, 0.0, newRate};
    parts.lowPass.reset(new (std::nothrow) IIRFilter(lowPassDesign));
    parts.fader.reset(new (std::nothrow) OnOffFader(newRate, liveOnOff));
    BlockBuffers buffers(blockCapacityFor(blockSize));

    if (!parts.complete() || buffers.capacity == 0) {
        // Out of memory: run dry rather than half-built, and build again at the next
        // announcement. What was built goes with `parts` and `buffers`.
        destroyEngine();
        engineRate = -1.0;
        engineRateF = rate;
        delayLength = 0;
        return;
    }

    {
        ScopedParamLock hold(paramLock);
        swapEngine(parts);
        swapBlockBuffers(buffers);

        engineRateF = rate;
        engineRate = newRate;
        delayLength = length;
        lowPoleRangeA = lowRangeA;
        lowPoleRangeB = lowRangeB;
        highPoleRangeA = highRangeA;
        highPoleRangeB = highRangeB;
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
        tonePrevIn = highPrevOut = 0.0;
        toneGlideLeft = 0;
        lastMix = 0.0;
        scaleIndex = 0;
        keyIndex = 0;
        lastPeriod = 0;
        lastBlockPeriod = 0.0f;
        lastBlockSize = 0;
        lastKey = lastScale = lastTone = -1.0f;
        resume();
    }
    // The previous engine is freed as `parts` and `buffers` go, after the lock.
}
