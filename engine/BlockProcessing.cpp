#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/DelayLine.h"
#include "dsp/IIRFilter.h"
#include "dsp/OnOffFader.h"
#include "dsp/SpliceRules.h"
#include "dsp/ToneCurve.h"
#include "dsp/ToneStage.h"
#include "dsp/Tune.h"
#include "dsp/lfoTriangle.h"
#include "plugin/Trelm.h"

namespace {
constexpr double kSpliceGain = 0.1; // with the modulator's x10 this is a plain triangle

// Input samples the engine's state takes as silence: not a number, infinite, or more than 80 dB
// above full scale. The dry path passes them on unchanged; the detector and the delay line see
// 0.0, so that a burst of bad samples cannot poison their state for good.
constexpr double kLargestEngineSample = 1.0e4;
inline double engineSample(double x) {
    return std::fabs(x) <= kLargestEngineSample ? x : 0.0;
}

// The input as the engine takes it into `x`, then the detector's period for each sample of it.
template <typename Sample>
void detectPeriods(Tune& detector, const Sample* in, double* x, float* periods, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        x[i] = engineSample(static_cast<double>(in[i]));
    }
    detector.detectBlock(x, periods, n);
}

// The modulator's gains for the samples from `from` on, up to the first sample that makes a
// pitch update (a period whose integer part is not `periodNow`); returns that sample, or n.
// Every run of the engine has its constant
// shaping gains, which this copy of the run states so that the shaping folds. Not inlined: on
// its own the run stays in registers, where in the caller's loop the calls of a pitch update
// would put it on the stack.
__attribute__((noinline)) int32_t gainsUntilUpdate(lfoTriangle& lfo, lfoTriangle::Run& run,
                                                   const float* periods, double* gains,
                                                   int32_t from, int32_t n, int32_t periodNow) {
    lfoTriangle::Run r = run;
    r.upperGain = kSpliceGain;
    r.lowerGain = kSpliceGain;
    int32_t i = from;
    for (; i < n; ++i) {
        const float period = periods[i];
        if (period != 0.0f && static_cast<int32_t>(period) != periodNow) {
            break;
        }
        gains[i] = lfo.nextGain(r, i);
    }
    run = r;
    return i;
}
// The glide of one coefficient across a block: from + k x step at block position k.
struct Glide {
    double from;
    double step;

    double at(double k) const { return from + k * step; }
    // True when every position gives `from` itself: a zero step, unless it is +0 and `from` is -0
    // (which the sum would turn into +0).
    bool stands() const {
        return step == 0.0 && (std::signbit(step) || from != 0.0 || !std::signbit(from));
    }
};

struct ToneGlides {
    Glide lowPole, highPole, lowGain, highGain, mix;

    bool stand() const {
        return lowPole.stands() && highPole.stands() && lowGain.stands() && highGain.stands() &&
               mix.stands();
    }
};

// The mix pass: the shifted voice through the low-pass and the tone stage, scaled by Mix and
// added to the dry sample, times the fader gain; the dry sample times the fader gain where the
// fader's effective switch is not exactly on. kResting is a block whose coefficients stand and
// whose fader rests on (every gain 1.0, every switch value 1.0): the same arithmetic without the
// glides and the gain of 1.0, which change no bit there.
template <bool kResting, int kForm, typename Sample>
void mixVoice(IIRFilterLocal<kForm>& lowPass, const double* voice, const Sample* in, Sample* out,
              const double* fadeGains, const float* switchStates, int32_t n,
              const ToneGlides& glides, double& lowState, double& highState) {
    double lowMemory = lowState;
    double highMemory = highState;
    if (kResting) {
        const double lowPole = glides.lowPole.from;
        const double highPole = glides.highPole.from;
        const double lowGain = glides.lowGain.from;
        const double highGain = glides.highGain.from;
        const double mix = glides.mix.from;
        for (int32_t i = 0; i < n; ++i) {
            const double dry = static_cast<double>(in[i]);
            const double y = lowPass.process(voice[i]);
            const ToneSections tone = toneStep(0.5 * y, lowPole, highPole, lowMemory, highMemory);
            const double wet = lowGain * tone.lowOut + highGain * tone.highOut;
            out[i] = static_cast<Sample>(wet * mix + dry);
        }
    } else {
        double k = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const double dry = static_cast<double>(in[i]);
            const double y = lowPass.process(voice[i]);

            const double lowPole = glides.lowPole.at(k);
            const double highPole = glides.highPole.at(k);
            const ToneSections tone = toneStep(0.5 * y, lowPole, highPole, lowMemory, highMemory);

            if (switchStates[i] == 1.0f) {
                const double lowGain = glides.lowGain.at(k);
                const double highGain = glides.highGain.at(k);
                const double mix = glides.mix.at(k);
                const double wet = lowGain * tone.lowOut + highGain * tone.highOut;
                out[i] = static_cast<Sample>((wet * mix + dry) * fadeGains[i]);
            } else {
                out[i] = static_cast<Sample>(fadeGains[i] * dry);
            }

            k += 1.0;
        }
    }
    lowState = lowMemory;
    highState = highMemory;
}

template <int kForm, typename Sample>
void mixVoiceAs(IIRFilter& filter, bool resting, const double* voice, const Sample* in, Sample* out,
                const double* fadeGains, const float* switchStates, int32_t n,
                const ToneGlides& glides, double& lowState, double& highState) {
    IIRFilterLocal<kForm> lowPass(filter);
    if (resting) {
        mixVoice<true>(lowPass, voice, in, out, fadeGains, switchStates, n, glides, lowState,
                       highState);
    } else {
        mixVoice<false>(lowPass, voice, in, out, fadeGains, switchStates, n, glides, lowState,
                        highState);
    }
    lowPass.storeState(filter);
}
} // namespace

// One block of at most blockCapacity samples; the caller holds paramLock, and the block runs
// with flush-to-zero. 32-bit samples are widened where they are read and rounded where the
// output is written; the arithmetic between is the same.
//
// The road of a block, as the code runs it:
// 1. Prologue: Scale, Key and Tone are re-derived when they changed since the last block; the
//    tone coefficients and Mix glide linearly to their new values across it; the fader fills
//    the block's gains and effective switch values.
// 2. The detector runs over the whole block first (it depends on the input alone), leaving a
//    period for every sample.
// 3. Pitch and taps: the splice modulator's crossfade gains are produced run by run, from one
//    pitch update to the next (the literal form generates the whole block and regenerates the
//    rest at each update). A pitch update, where the integer period (or, after a Scale or Key
//    change, any period) changes, chooses the splice window, asks the note resolver, sets the
//    interval and starts a new modulator run. Each sample enters the delay line, and the two taps,
//    drifting by (ratio - 1) samples per sample and restarted while their gain is zero, are read
//    and crossfaded into the voice.
// 4. Mix: the voice passes the 10 kHz low-pass and the two tone sections, is scaled by Mix, added
//    to the dry sample and multiplied by the fader gain; while the fader's effective switch is not
//    exactly on, the output is the dry sample times the fader gain.
// 5. Epilogue: the last-used copies take this block's values.
template <typename Sample> void Trelm::processBlock(const Sample* in, Sample* out, int32_t n) {
    FlushToZeroScope flushToZero;

    if (liveScale != lastScale) {
        updateScaleIndex(liveScale);
    }
    if (liveKey != lastKey) {
        updateKeyIndex(liveKey);
    }
    const float scaleNow = liveScale;
    const float keyNow = liveKey;
    const float toneNow = liveTone;
    const float mixNow = liveMix;
    const float onOffNow = liveOnOff;

    if (toneNow != lastTone) {
        // The curves are shaped for Tone in 0..1; beyond it they can give poles outside the unit
        // circle. They are evaluated on Tone limited to that range (not a number counts as 0),
        // so that no Tone value can make the tone stage unstable; the stored value stays as set.
        const float tone = toneNow >= 0.0f ? std::min(toneNow, 1.0f) : 0.0f;
        lowPoleTarget = evaluate(*toneCurves[0], tone);
        highPoleTarget = evaluate(*toneCurves[1], tone);
        lowGainTarget = evaluate(*toneCurves[2], tone);
        highGainTarget = evaluate(*toneCurves[3], tone);
    }

    // Tone or Mix values far outside 0..1 can leave the tone stage or a glide's starting point
    // infinite or not a number. The stage then restarts from rest and the glide from its target,
    // so that the output is finite again as soon as the values are.
    if (!std::isfinite(lowState) || !std::isfinite(highState)) {
        lowState = 0.0;
        highState = 0.0;
    }
    if (!std::isfinite(lowPoleLast) || !std::isfinite(highPoleLast) ||
        !std::isfinite(lowGainLast) || !std::isfinite(highGainLast) || !std::isfinite(lastMix)) {
        lowPoleLast = lowPoleTarget;
        highPoleLast = highPoleTarget;
        lowGainLast = lowGainTarget;
        highGainLast = highGainTarget;
        lastMix = static_cast<double>(mixNow);
    }

    const double step = n > 1 ? 1.0 / (n - 1) : 0.0;
    const double lowPoleInc = (lowPoleTarget - lowPoleLast) * step;
    const double highPoleInc = (highPoleTarget - highPoleLast) * step;
    const double lowGainInc = (lowGainTarget - lowGainLast) * step;
    const double highGainInc = (highGainTarget - highGainLast) * step;
    const double mixInc = (static_cast<double>(mixNow) - lastMix) * step;

    // The design the block runs, handed to the units that carry a form of their own.
    const bool reference = referenceDesign;
    fader->referenceDesign = reference;
    detector->referenceDesign = reference;
    builtinResolver.setHolding(!reference);

    if (faderSyncPending) {
        fader->lastSwitch = onOffNow;
        faderSyncPending = false;
    }

    // The block buffers, the fader's switch states among them, were sized at set-up for blocks
    // of this length.
    // A fader that stands on before the block and is given the same value stays so throughout it.
    const bool faderRests = fader->fadeState == kSteady && onOffNow == fader->lastSwitch &&
                            onOffNow == 1.0f && fader->steadyGain == 1.0;
    run(*fader, onOffNow, faderGain.get(), n);

    // The crossfade gains. The literal form generates the whole block here and, at each
    // pitch update, rewinds and regenerates the rest of the block: quadratic in the block
    // length when Scale or Key changed. Otherwise each gain is produced as the loop reaches
    // it and a pitch update starts a new run from the current phase: the same bits, linear.
    double* const gains = crossfadeGain.get();
    lfoTriangle& lfo = *modulator;
    const bool literalRerun = literalModulatorRerun;
    // The lazy form's run lives in this local for the block, handed back to the modulator
    // at each pitch update and at the end. Its shaping gains are the engine's from the
    // start, so that every run of the block has the same constant gains and the compiler can
    // fold the shaping (0.1 x 10.0 is exactly 1.0).
    lfoTriangle::Run lfoRun{};
    lfoRun.upperGain = kSpliceGain;
    lfoRun.lowerGain = kSpliceGain;
    if (literalRerun) {
        lfo.generate(modRate, kSpliceGain, kSpliceGain, n, gains, 0);
    } else {
        lfoRun = lfo.startRun(modRate, kSpliceGain, kSpliceGain, n);
    }
    // The detector depends on the input alone, so it runs over the whole block first, in
    // chunks of the input as the engine sees it.
    float* const periods = periodBuffer.get();
    double* const voice = voiceBuffer.get();
    detectPeriods(*detector, in, voice, periods, n);

    const bool voiceAbove = semitones > 0;
    const double* const fadeGains = faderGain.get();
    const float* const switchStates = fader->switchStates.get();
    // The per-sample state lives in locals for the block: the resolver and the interval
    // update are calls the compiler cannot see into, and every store to a sample buffer
    // might be a store to a member, which would otherwise force the members to be reloaded
    // and stored at every sample. Written back after the loops.
    //
    // Two passes: the first follows the pitch and runs the modulator and the taps, leaving
    // the crossfaded taps in `voice`; the second runs the low-pass, the tone stage and the
    // mix. Each sample sees the same arithmetic in the same order as in one loop; the short
    // loops keep their state in registers.
    double* const line = delayLine.get();
    const int32_t length = delayLength;
    const double longest = length - 1;
    const double minTapDelay = minDelay;
    int32_t writePos = writeIndex;
    double delayA = tapDelayA;
    double delayB = tapDelayB;
    double lowMemory = lowState;
    double highMemory = highState;
    const double lowPoleFrom = lowPoleLast;
    const double highPoleFrom = highPoleLast;
    const double lowGainFrom = lowGainLast;
    const double highGainFrom = highGainLast;
    const double mixFrom = lastMix;
    // Scale and Key are those of the whole block; lastScale and lastKey change only after it.
    const bool indicesChanged = !(scaleNow == lastScale && keyNow == lastKey);
    int32_t periodNow = lastPeriod;
    // What only a pitch update changes.
    double restartDelay = voiceAbove ? window + minTapDelay : minTapDelay;
    double drift = ratio - 1.0;
    double wrap = reference ? 0.0 : window * 0.5;
    // updateInterval is a function of the note, the window and the block's indices: a call
    // with the same note and window as the block's previous call changes nothing.
    int32_t intervalNote = -1;
    int32_t intervalWindow = -1;

    // One sample of the taps: restart a tap while its gain is zero, write the sample into
    // the delay line, read and crossfade the taps, let them drift.
    auto tapSample = [&](int32_t i, double& tapA, double& tapB, int32_t& w, double restart,
                         double r, double jump) {
        voice[i] = spliceTapStep(line, length, longest, minTapDelay, gains[i], voice[i], tapA, tapB,
                                 w, restart, r, jump);
    };

    // The pitch update at sample i: window, note, interval, a new modulator run (or the
    // literal re-run of the rest of the block) and what the taps follow.
    auto pitchUpdate = [&](int32_t i, float period) {
        const int32_t p = static_cast<int32_t>(period);
        window = chooseWindow(period, prevWindow, maxPeriod, defaultWindow, windowCap, reference);
        NoteResolver* resolver = noteResolver;
        if (resolver == nullptr) {
            resolver = &builtinResolver;
            // The first pitch after silence (the detector had no period) names the
            // nearest note, holding nothing from the note before.
            if ((i > 0 ? periods[i - 1] : lastBlockPeriod) == 0.0f) {
                builtinResolver.forget();
            }
        }
        resolver->request = 1;
        resolver->resolve(engineRateF / period);
        const int32_t note = resolver->note;
        if (note != intervalNote || window != intervalWindow) {
            updateInterval(note);
            intervalNote = note;
            intervalWindow = window;
        }

        if (literalRerun) {
            lfo.phase = lfo.phaseHistory[i];
            lfo.falling = lfo.fallingHistory[i] != 0;
            lfo.generate(modRate, kSpliceGain, kSpliceGain, n - i, gains + i, i);
        } else if (!(lfoRun.delta == 0.0 && lfoRun.fromRate == modRate &&
                     lfo.lastRate == modRate)) {
            // A run that already goes at this rate without a glide steps exactly as a new
            // run would (index x 0 + rate is rate), so only a change of rate starts one: in
            // a block that updates at every sample, nearly every update keeps its run.
            lfo.storeRun(lfoRun);
            lfoRun = lfo.startRun(modRate, kSpliceGain, kSpliceGain, n - i);
        }
        prevWindow = window;
        lastPeriod = p;
        periodNow = p;
        restartDelay = voiceAbove ? window + minTapDelay : minTapDelay;
        drift = ratio - 1.0;
        wrap = reference ? 0.0 : window * 0.5;
    };

    if (indicesChanged || literalRerun) {
        // A block after a Scale or Key change updates at every sample with a pitch (and the
        // literal form regenerates at each update): one loop, sample by sample.
        double tapA = delayA;
        double tapB = delayB;
        int32_t w = writePos;
        for (int32_t i = 0; i < n; ++i) {
            const float period = periods[i];
            if (period != 0.0f && (static_cast<int32_t>(period) != periodNow || indicesChanged)) {
                pitchUpdate(i, period);
            }
            if (!literalRerun) {
                gains[i] = lfo.nextGain(lfoRun, i);
            }
            tapSample(i, tapA, tapB, w, restartDelay, drift, wrap);
        }
        delayA = tapA;
        delayB = tapB;
        writePos = w;
    } else {
        // Otherwise updates are rare: the modulator runs from one update to the next in a
        // call-free helper, and the taps then catch up to the update with the restart delay
        // and drift in force before it, so that each keeps its state in registers.
        auto runTaps = [&](int32_t from, int32_t to) {
            const double restart = restartDelay;
            const double r = drift;
            const double jump = wrap;
            double tapA = delayA;
            double tapB = delayB;
            int32_t w = writePos;
            for (int32_t i = from; i < to; ++i) {
                tapSample(i, tapA, tapB, w, restart, r, jump);
            }
            delayA = tapA;
            delayB = tapB;
            writePos = w;
        };
        int32_t tapsDone = 0;
        int32_t i = 0;
        for (;;) {
            i = gainsUntilUpdate(lfo, lfoRun, periods, gains, i, n, periodNow);
            if (i == n) {
                break;
            }
            runTaps(tapsDone, i);
            tapsDone = i;
            pitchUpdate(i, periods[i]);
            gains[i] = lfo.nextGain(lfoRun, i);
            ++i;
        }
        runTaps(tapsDone, n);
    }

    // The shifted voice through the low-pass and the tone stage, mixed with the dry signal.
    const ToneGlides glides{{lowPoleFrom, lowPoleInc},
                            {highPoleFrom, highPoleInc},
                            {lowGainFrom, lowGainInc},
                            {highGainFrom, highGainInc},
                            {mixFrom, mixInc}};
    const bool resting = faderRests && fader->fadeState == kSteady && glides.stand();
    if (lowPass->order != 0) {
        mixVoiceAs<1>(*lowPass, resting, voice, in, out, fadeGains, switchStates, n, glides,
                      lowMemory, highMemory);
    } else {
        mixVoiceAs<-1>(*lowPass, resting, voice, in, out, fadeGains, switchStates, n, glides,
                       lowMemory, highMemory);
    }
    if (n > 0) {
        lastBlockPeriod = periods[n - 1];
    }
    if (!literalRerun) {
        lfo.storeRun(lfoRun);
    }

    writeIndex = writePos;
    tapDelayA = delayA;
    tapDelayB = delayB;
    lowState = lowMemory;
    highState = highMemory;

    lastKey = keyNow;
    lastScale = scaleNow;
    lastBlockSize = n;
    lastTone = toneNow;
    lastMix = static_cast<double>(mixNow);
    lowPoleLast = lowPoleTarget;
    highPoleLast = highPoleTarget;
    lowGainLast = lowGainTarget;
    highGainLast = highGainTarget;
}

template void Trelm::processBlock<double>(const double* in, double* out, int32_t n);
template void Trelm::processBlock<float>(const float* in, float* out, int32_t n);
