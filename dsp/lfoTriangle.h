// Splice modulator: a triangle oscillator that yields, for every sample, the crossfade gain
// (0.0 ... 1.0) between the two delay taps of the pitch shifter.
//
// Input: a rate in full triangle cycles per second (Hz), reached by the last sample of a call by
// a linear glide from the rate of the previous call. Output: one gain per sample. The phase is
// set to exactly 1.0 or 0.0 at each turn, so the sample after a turn has a gain of exactly 1.0
// or 0.0. For each sample produced, the phase and direction at its start are recorded at its
// block position, so that the caller can rewind to any sample of the block by restoring
// `phase` and `falling` from the records and generating again from there.
//
// Besides `generate`, which produces a whole call's gains at once, the same sequence can be
// produced one sample at a time: `startRun` does everything `generate` does before its first
// sample and after its last and returns the run, `nextGain` produces the run's next sample and
// `storeRun` puts its phase and direction back into the object. A `generate` call with count c
// is `startRun` with c, c `nextGain` calls and `storeRun` (gains, records, state). Storing a run
// and starting a new one in the middle of it is the rewind-and-regenerate: the phase and
// direction stored are those the records would restore, since that sample is not yet made.
//
// Real-time safety: nothing here allocates, takes a lock or calls a library function.
// The records live inside the object; construct it once per sample rate, off the audio thread.
#pragma once

#include <cstdint>

constexpr int32_t kHistoryLength = 48000;

// Abstract oscillator interface.
class lfoBase {
public:
    virtual ~lfoBase();
    virtual void generate(double rate, double upperGain, double lowerGain, int32_t count,
                          double* out, int32_t start) = 0;
};

class lfoTriangle final : public lfoBase {
public:
    explicit lfoTriangle(double sampleRate);
    ~lfoTriangle() override;

    // Writes count gains to out[0 .. count-1] and records phase and direction at block positions
    // start .. start+count-1. upperGain shapes the half of the cycle where the phase is above
    // 0.5, lowerGain the other half; 0.1 for both gives a plain triangle. A count of 0 or less
    // produces nothing but still makes rate the rate the next call glides from.
    //
    // Record bounds: positions outside 0 .. kHistoryLength-1 (a negative start, or start + count
    // beyond kHistoryLength) are a caller fault. Their gains are still computed and written to
    // out, exactly as if the records were large enough, but their records are not stored, so a
    // later rewind to such a position has nothing to restore.
    //
    // Audio thread, inside the process call, under the effect's lock; no lock of its own.
    void generate(double rate, double upperGain, double lowerGain, int32_t count, double* out,
                  int32_t start) override;

    // A run in progress, held outside the object: its phase and direction, the rate it glides
    // from, the per-sample change of rate, the index of its next sample (a double counter), its
    // two shaping gains and the sample period. A caller that produces many samples keeps the
    // run in a local (so in registers), steps it with `nextGain`, and hands it back with
    // `storeRun` before anything else uses the modulator.
    struct Run {
        double phase;
        double fromRate;
        double delta;
        double index;
        double upperGain;
        double lowerGain;
        double samplePeriod;
        bool falling;
    };

    // Starts a run of count samples gliding to rate from the phase and direction in place: the
    // first-call rule, the glide step and the new lastRate exactly as `generate` applies them.
    // Returns the run. Audio thread.
    Run startRun(double rate, double upperGain, double lowerGain, int32_t count) {
        if (firstCall) {
            lastRate = rate;
            firstCall = false;
        }
        const double step = count > 1 ? 1.0 / static_cast<double>(count - 1) : 0.0;
        Run run;
        run.phase = phase;
        run.falling = falling;
        run.fromRate = lastRate;
        run.delta = (rate - lastRate) * step;
        run.upperGain = upperGain;
        run.lowerGain = lowerGain;
        run.index = 0.0;
        run.samplePeriod = samplePeriod;
        lastRate = rate;
        return run;
    }

    // Writes a run's phase and direction back to the object, where a rewind or the next
    // block finds them. Audio thread.
    void storeRun(const Run& run) {
        phase = run.phase;
        falling = run.falling;
    }

    // The next gain of `run`, for the sample at block position `position`: records the run's
    // phase and direction there and advances the run. The position must lie within
    // 0 .. kHistoryLength-1. Audio thread.
    double nextGain(Run& run, int32_t position) {
        phaseHistory[position] = run.phase;
        fallingHistory[position] = run.falling ? 1 : 0;
        return step(run);
    }

    // A run that does not glide (delta +0 or -0) moves by the same increment at every sample:
    // index x delta is then a zero of delta's sign whatever the index, so the increment is that
    // of index 0. `nextGainSteady` is `nextGain` for such a run with this increment, computed
    // once; it leaves the index as it was, and the caller adds the samples made to it.
    static double steadyIncrement(const Run& run) {
        return (0.0 * run.delta + run.fromRate) * run.samplePeriod * 2.0;
    }
    double nextGainSteady(Run& run, int32_t position, double increment) {
        phaseHistory[position] = run.phase;
        fallingHistory[position] = run.falling ? 1 : 0;
        return shape(run, increment);
    }

    // True when the shaping of `run` can never reach its limits: a plain triangle (both gains
    // 0.1, so that gain x 10 is exactly 1) whose phase lies in 0 .. 1 or is not a number. Every
    // phase the run then makes stays so (a turn sets it to 0 or 1), and each gain is
    // centred x 0.5 + 0.5 with |centred| <= 1, which the clamp of `shape` leaves as it is.
    static bool staysInRange(const Run& run) {
        return run.upperGain == 0.1 && run.lowerGain == 0.1 && !(run.phase < 0.0) &&
               !(run.phase > 1.0);
    }
    // `nextGainSteady` for a run that staysInRange: the same gain without the clamp. With
    // t = phase - 0.5, centred x 0.5 is (t x 2) x 0.5, which is t exactly: t is 0 or at least
    // 2^-54 in size, far from the range where a scaling by 2 or 0.5 rounds.
    double nextGainInRange(Run& run, int32_t position, double increment) {
        phaseHistory[position] = run.phase;
        fallingHistory[position] = run.falling ? 1 : 0;
        const double y = (run.phase - 0.5) + 0.5;
        turn(run, increment);
        return y;
    }

    double samplePeriod;                 // 1 / sample rate, seconds
    double lastRate;                     // rate of the previous call, Hz
    bool firstCall;                      // no call has happened yet: the first call does not glide
    double phase;                        // position on the triangle, 0.0 ... 1.0
    double phaseHistory[kHistoryLength]; // phase at the start of the sample at each position
    uint8_t fallingHistory[kHistoryLength]; // falling (0 or 1) at the start of that sample
    bool falling;                           // the phase is falling

private:
    // The gain of the run's current sample; the phase then moves by this sample's increment
    // and turns at 0.0 or 1.0. Records nothing.
    static double step(Run& run) {
        const double increment = (run.index * run.delta + run.fromRate) * run.samplePeriod * 2.0;
        run.index += 1.0;
        return shape(run, increment);
    }

    // The gain of the run's current sample and the phase's move by `increment`, with its turns.
    static double shape(Run& run, double increment) {
        const double centred = (run.phase - 0.5) * 2.0;
        const double gain = centred > 0.0 ? run.upperGain : run.lowerGain;
        double v = (gain * 10.0) * centred;
        if (v > 1.0) {
            v = 1.0;
        } else if (v < -1.0) {
            v = -1.0;
        }
        const double y = v * 0.5 + 0.5;
        turn(run, increment);
        return y;
    }

    // The phase's move by `increment`, with its turns.
    static void turn(Run& run, double increment) {
        run.phase = run.falling ? run.phase - increment : run.phase + increment;
        if (run.phase >= 1.0) {
            run.phase = 1.0;
            run.falling = true;
        } else if (run.phase <= 0.0) {
            run.phase = 0.0;
            run.falling = false;
        }
    }
};
