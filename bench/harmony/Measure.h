// One measurement: a rendered phrase harmonized through the effect as a host drives it, the added
// voice (output minus input: at Mix 1 with the effect on, the dry signal passes unchanged) tracked
// over the steady part of each note by the benchmark's own YIN, and the note the resolver named
// compared with the played one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harmony/Diatonic.h"
#include "bench/harmony/MidiFile.h"
#include "bench/harmony/PitchTrack.h"
#include "dsp/VoiceGate.h"
#include "engine/NoteResolver.h"
#include "plugin/OrvTypeIF.h"
#include "plugin/Trelm.h"

namespace harmony {

struct Phrase {
    std::string name;  // for file names: "picked-bass"
    std::string label; // for tables: "picked bass (35)"
    int program = 1;   // General MIDI instrument
    bool bass = false;
    std::vector<PhraseNote> notes;
    bool damped = true; // each note muted at its note-off; false: left to ring into the next
};

// `midis` in the order given, each `noteMs` long with `gapMs` of silence after it. With no gap
// each note starts as the last one stops (its note-off), on the other MIDI channel.
inline Phrase makePhrase(std::string name, std::string label, int program, bool bass,
                         const std::vector<int>& midis, int noteMs, int gapMs) {
    Phrase p{std::move(name), std::move(label), program, bass, {}};
    int at = 200;
    int channel = 0;
    for (int m : midis) {
        p.notes.push_back({m, at, at + noteMs, channel});
        at += noteMs + gapMs;
        channel = gapMs > 0 ? 0 : 1 - channel;
    }
    return p;
}

// The MIDI notes lo..hi, shuffled by a fixed-seed generator of our own so that every machine
// plays the same order.
inline std::vector<int> shuffledRange(int lo, int hi, uint32_t seed) {
    std::vector<int> v;
    for (int m = lo; m <= hi; ++m) {
        v.push_back(m);
    }
    for (size_t i = v.size(); i > 1; --i) {
        seed = seed * 1664525u + 1013904223u;
        std::swap(v[i - 1], v[(seed >> 8) % i]);
    }
    return v;
}

struct IntervalCase {
    int scale; // Scale choice 0..9
    int key;   // 0 = C .. 11 = B
    std::string label() const {
        return std::string(scaleChoices()[static_cast<size_t>(scale)].name) + " in " + keyName(key);
    }
};

extern "C" inline intptr_t benchHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

struct Harmonized {
    std::vector<double> voice;    // output minus input
    std::vector<int> named;       // note named at the end of each block (1 = C .. 12 = B; 0: none)
    std::vector<int32_t> periods; // the engine's integer period at the end of each block
    std::vector<int32_t> windows; // and its splice window
    int block = 256;
    std::string error;
};

inline std::string displayText(AEffect* e, int index) {
    char text[64] = {};
    e->dispatcher(e, effGetParamDisplay, index, 0, text, 0.0f);
    std::string s(text);
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Runs `in` through a fresh effect: created by the exported factory, opened, told the rate and
// block size, switched on, then fed `block` samples per 64-bit process call.
inline Harmonized harmonize(const std::vector<double>& in, int rate, const IntervalCase& c,
                            bool bass, bool referenceDesign, int block = 256) {
    Harmonized h;
    h.block = block;
    Orv_TypeIF* facade = getinterface(benchHost);
    if (facade == nullptr || facade->effect == nullptr) {
        h.error = "the factory created no effect";
        delete facade;
        return h;
    }
    AEffect* e = facade->effect;
    delete facade;
    Trelm* trelm = static_cast<Trelm*>(e->object);
    trelm->referenceDesign = referenceDesign;

    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    e->dispatcher(e, effSetBlockSize, 0, block, nullptr, 0.0f);
    e->setParameter(e, kOnOff, 1.0f);
    e->setParameter(e, kGtBs, bass ? 1.0f : 0.0f);
    e->setParameter(e, kMix, 1.0f);
    e->setParameter(e, kScale, (static_cast<float>(c.scale) + 0.5f) / 10.0f);
    e->setParameter(e, kKey, (static_cast<float>(c.key) + 0.5f) / 12.0f);
    const std::string scaleShown = displayText(e, kScale);
    const std::string keyShown = displayText(e, kKey);
    if (scaleShown != scaleChoices()[static_cast<size_t>(c.scale)].name ||
        keyShown != keyName(c.key) || displayText(e, kOnOff) != "on") {
        h.error =
            "the effect shows Scale " + scaleShown + ", Key " + keyShown + " for " + c.label();
    }
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    std::vector<double> inBlock(static_cast<size_t>(block));
    std::vector<double> outBlock(static_cast<size_t>(block));
    h.voice.resize(in.size());
    for (size_t pos = 0; pos < in.size() && h.error.empty(); pos += static_cast<size_t>(block)) {
        const size_t n = std::min(in.size() - pos, static_cast<size_t>(block));
        std::copy(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n),
                  inBlock.begin());
        double* ins[1] = {inBlock.data()};
        double* outs[1] = {outBlock.data()};
        e->processDoubleReplacing(e, ins, outs, static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            h.voice[pos + i] = outBlock[i] - inBlock[i];
        }
        // No resolver is attached, so the effect's built-in one names the notes; its latest
        // answer stands in its `note`.
        h.named.push_back(trelm->builtinResolver.note);
        h.periods.push_back(trelm->lastPeriod);
        h.windows.push_back(trelm->window);
    }
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    return h;
}

struct NoteResult {
    int midi = 0;
    int semitones = 0;           // expected interval
    int frames = 0;              // pitch frames over the steady part
    int framesRight = 0;         // of them, voice within 50 cents of the expected note
    int blocks = 0;              // blocks ending in the steady part
    int blocksNamed = 0;         // of them, the played note named
    double medianOff = 0;        // median of the voice's distance from the expected note, semitones
    int commonNamed = 0;         // the note named most often over the steady part
    int framesWrongEarly = 0;    // wrong frames starting in the first 150 ms of the steady part
    double octaveLowPercent = 0; // blocks in which the effect followed twice the played period
    // The same frames of the dry input: how many the tracker could read, and in how many it
    // followed the played note (within 50 cents, at any octave): its own ceiling where several
    // strings ring at once.
    int dryFrames = 0, dryRight = 0;
    // The attack, 10 to 150 ms after the note-on, in frames of the voice (and of the dry input
    // on the played note): right, and audible on a wrong note; the settle time in ms (note-on
    // until the voice stays right for 60 ms; the note's length if it never does).
    int attackFrames = 0, attackRight = 0, attackWrong = 0;
    int dryAttackRight = 0, dryAttackWrong = 0;
    double settleMs = 0, drySettleMs = 0;
    int gaps = 0; // gaps in the voice over the steady part (see gapsOf)
};

struct CaseResult {
    std::vector<NoteResult> notes;
    int frames = 0, framesRight = 0, blocks = 0, blocksNamed = 0, dryFrames = 0, dryRight = 0;
    int attackFrames = 0, attackRight = 0, attackWrong = 0, dryAttackRight = 0, dryAttackWrong = 0;
    int gaps = 0, notesWithGaps = 0;
    std::string error;
    double framesPercent() const { return frames > 0 ? 100.0 * framesRight / frames : 0.0; }
    double namedPercent() const { return blocks > 0 ? 100.0 * blocksNamed / blocks : 0.0; }
    double dryPercent() const { return dryFrames > 0 ? 100.0 * dryRight / dryFrames : 0.0; }
    double attackRightPercent() const { return share(attackRight); }
    double attackWrongPercent() const { return share(attackWrong); }
    double dryAttackRightPercent() const { return share(dryAttackRight); }
    double dryAttackWrongPercent() const { return share(dryAttackWrong); }
    // The settle times of the notes (the dry input's with `dry`): the share `q` (0.5: median)
    // is the time within which that share of the notes settled, ms.
    double settle(double q, bool dry = false) const {
        std::vector<double> t;
        for (const NoteResult& n : notes) {
            t.push_back(dry ? n.drySettleMs : n.settleMs);
        }
        if (t.empty()) {
            return 0.0;
        }
        std::sort(t.begin(), t.end());
        const size_t at = static_cast<size_t>(std::ceil(q * static_cast<double>(t.size()))) - 1;
        return t[std::min(at, t.size() - 1)];
    }

private:
    double share(int count) const { return attackFrames > 0 ? 100.0 * count / attackFrames : 0.0; }
};

inline double midiHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Analysis settings: the steady part of a note starts `attackMs` after its note-on and ends at
// its note-off; pitch frames start every `hopMs`. The attack is judged in frames every
// `attackHopMs` that start `attackFromMs` to `attackMs` after the note-on; a frame is
// audible within `audibleDb` of the note's steady level; a note has settled once every frame
// over `settleSpanMs` is right.
struct Analysis {
    double attackMs = 150.0;
    double hopMs = 10.0;
    double centsTolerance = 50.0;
    double attackFromMs = 10.0;
    double attackHopMs = 5.0;
    double audibleDb = 30.0;
    double settleSpanMs = 60.0;
    // A frame off the note counts wrong where the tracker finds it periodic: its difference
    // function dips to at most this at the lag it reads. A frame that is half silence and half
    // the right note (the voice coming in) or noise carries no note of its own.
    double heardAsNote = 0.5;
};

// The attack of one note in one signal `x` (the voice, or the dry input), tracked against
// `expectedHz` by frames that start from the note-on on (a frame's time is its start: it reads
// nothing from before the note). `octaveOk(frameStart, off)`
// tells whether a frame off by `off` semitones still counts right (the tracker's own octave
// errors on the input). Frames quieter than `audibleDb` below the note's steady level, and
// frames off the note that are not periodic, are neither right nor wrong.
struct Attack {
    int frames = 0, right = 0, wrong = 0;
    double settleMs = 0;
};

template <typename OctaveOk>
Attack attackOf(const std::vector<double>& x, double trackRate, double expectedHz, double onSec,
                double offSec, const Analysis& a, OctaveOk octaveOk) {
    Attack r;
    Yin yin(x, trackRate, expectedHz);
    const auto at = [&](double sec) {
        return static_cast<long>(
            std::min(std::max(sec * trackRate, 0.0), static_cast<double>(x.size())));
    };
    // The note's steady level: the RMS over its steady part.
    double steady = 0.0;
    const long s0 = at(onSec + a.attackMs * 1e-3), s1 = at(offSec);
    for (long i = s0; i < s1; ++i) {
        steady += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i)];
    }
    steady = s1 > s0 ? steady / static_cast<double>(s1 - s0) : 0.0;
    const double floor = steady * std::pow(10.0, -a.audibleDb / 10.0);
    const double hop = a.attackHopMs * 1e-3;
    std::vector<int> state; // per frame from the note-on: 1 right, -1 wrong, 0 quiet
    for (double t = 0.0; onSec + t <= offSec - 0.01; t += hop) {
        const long start = at(onSec + t);
        int v = 0;
        if (start >= 0 && static_cast<size_t>(start) + yin.frameLength() <= x.size()) {
            // Audible over the whole stretch the tracker reads: each quarter of it within
            // audibleDb of the steady level. A frame the voice enters or leaves partway carries
            // no note of its own (the tracker reads a part-silent frame an octave off).
            const long quarter = static_cast<long>(yin.frameLength()) / 4;
            bool audible = floor > 0.0 && quarter > 0;
            for (long q = 0; q < 4 && audible; ++q) {
                double level = 0.0;
                for (long i = start + q * quarter; i < start + (q + 1) * quarter; ++i) {
                    level += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i)];
                }
                audible = level / static_cast<double>(quarter) > floor;
            }
            if (audible) {
                const PitchFrame f = yin.frame(static_cast<size_t>(start));
                const double off = f.hz > 0.0 ? 12.0 * std::log2(f.hz / expectedHz) : 99.0;
                const bool right = std::fabs(off) * 100.0 <= a.centsTolerance ||
                                   octaveOk(static_cast<size_t>(start), off);
                v = right ? 1 : (f.aperiodicity <= a.heardAsNote ? -1 : 0);
            }
        }
        state.push_back(v);
        const double ms = t * 1e3;
        if (ms >= a.attackFromMs - 1e-9 && ms <= a.attackMs + 1e-9) {
            ++r.frames;
            r.right += v == 1 ? 1 : 0;
            r.wrong += v == -1 ? 1 : 0;
        }
    }
    const size_t span = static_cast<size_t>(std::lround(a.settleSpanMs / a.attackHopMs));
    r.settleMs = (offSec - onSec) * 1e3;
    for (size_t f = 0; f + span < state.size(); ++f) {
        bool all = true;
        for (size_t g = f; g <= f + span && all; ++g) {
            all = state[g] == 1;
        }
        if (all) {
            r.settleMs = static_cast<double>(f) * a.attackHopMs;
            break;
        }
    }
    return r;
}

// Gaps in a voice `x` over [fromSec, toSec): the voice's peak over one period of `expectedHz`
// falls below a tenth (20 dB) of its peak some 20 ms (at least two periods) before, which no
// decay of a string does, and counts once until it is back within 10 dB of that level. The
// peaks are taken over whole periods in turn, so that a voice's own zero crossings pass.
inline int gapsOf(const std::vector<double>& x, double rate, double expectedHz, double fromSec,
                  double toSec) {
    const long period = std::max(1L, std::lround(rate / expectedHz));
    const long back = std::max(2L, static_cast<long>(std::ceil(0.02 * rate / period)));
    const long from = std::max(0L, static_cast<long>(fromSec * rate));
    const long to = std::min(static_cast<long>(x.size()), static_cast<long>(toSec * rate));
    std::vector<double> peaks;
    for (long i = from; i + period <= to; i += period) {
        double peak = 0.0;
        for (long j = i; j < i + period; ++j) {
            peak = std::max(peak, std::fabs(x[static_cast<size_t>(j)]));
        }
        peaks.push_back(peak);
    }
    int gaps = 0;
    double before = -1.0; // the level before the gap under way; negative: none
    for (size_t k = static_cast<size_t>(back); k < peaks.size(); ++k) {
        const double reference = peaks[k - static_cast<size_t>(back)];
        if (before < 0.0 && peaks[k] < 0.1 * reference) {
            before = reference;
            ++gaps;
        } else if (before >= 0.0 && peaks[k] > std::sqrt(0.1) * before) {
            before = -1.0;
        }
    }
    return gaps;
}

// `dry` is the phrase as it went in. A frame in which the tracker reads the dry note itself an
// octave off (a string whose fundamental has faded below its second harmonic, say) counts the
// voice right at that same octave offset too: the tracker's own octave errors on the input are
// not the effect's. Elsewhere the voice must lie at the expected note.
inline CaseResult analyse(const Phrase& phrase, const IntervalCase& c, int rate,
                          const Harmonized& h, const std::vector<double>& dry,
                          const Analysis& a = {}) {
    CaseResult r;
    r.error = h.error;
    // Bass voices are tracked at about 12 kHz, guitar voices at about 24 kHz.
    const int factor =
        std::max(1, static_cast<int>(std::lround(rate / (phrase.bass ? 12000.0 : 24000.0))));
    const std::vector<double> voice = decimate(h.voice, factor);
    const std::vector<double> input = decimate(dry, factor);
    const double trackRate = static_cast<double>(rate) / factor;
    for (const PhraseNote& n : phrase.notes) {
        NoteResult nr;
        nr.midi = n.midi;
        nr.semitones = expectedSemitones(c.scale, c.key, n.midi);
        const double expectedHz = midiHz(n.midi + nr.semitones);
        const double begin = (n.onMs + a.attackMs) * 0.001;
        const double end = n.offMs * 0.001;

        const size_t first = static_cast<size_t>(begin * trackRate);
        const size_t last = std::min(voice.size(), static_cast<size_t>(end * trackRate));
        if (last > first) {
            const std::vector<double> slice(voice.begin() + static_cast<long>(first),
                                            voice.begin() + static_cast<long>(last));
            const size_t dryLast = std::min(input.size(), last);
            const std::vector<double> drySlice(input.begin() +
                                                   static_cast<long>(std::min(first, dryLast)),
                                               input.begin() + static_cast<long>(dryLast));
            Yin yin(slice, trackRate, expectedHz);
            const double playedHz = midiHz(n.midi);
            Yin yinDry(drySlice, trackRate, playedHz);
            const size_t hop = std::max<size_t>(1, static_cast<size_t>(a.hopMs * 1e-3 * trackRate));
            std::vector<double> offs;
            for (size_t s = 0; s + yin.frameLength() <= slice.size(); s += hop) {
                const PitchFrame f = yin.frame(s);
                ++nr.frames;
                // The dry input's frame: how far from the played note, in octaves (whole) and
                // semitones; 0 octaves where the tracker reads nothing.
                double dryOctaves = 0.0;
                if (s + yinDry.frameLength() <= drySlice.size()) {
                    const PitchFrame g = yinDry.frame(s);
                    ++nr.dryFrames;
                    if (g.hz > 0.0) {
                        const double octaves = std::log2(g.hz / playedHz);
                        dryOctaves = std::round(octaves);
                        const double dryOff = 12.0 * octaves;
                        nr.dryRight +=
                            std::fabs(dryOff - 12.0 * dryOctaves) * 100.0 <= a.centsTolerance ? 1
                                                                                              : 0;
                    }
                }
                bool right = false;
                if (f.hz > 0.0) {
                    const double off = 12.0 * std::log2(f.hz / expectedHz);
                    offs.push_back(off);
                    right = std::fabs(off) * 100.0 <= a.centsTolerance ||
                            (dryOctaves != 0.0 &&
                             std::fabs(off - 12.0 * dryOctaves) * 100.0 <= a.centsTolerance);
                }
                nr.framesRight += right ? 1 : 0;
                nr.framesWrongEarly += !right && static_cast<double>(s) < 0.15 * trackRate ? 1 : 0;
            }
            if (!offs.empty()) {
                std::nth_element(offs.begin(), offs.begin() + static_cast<long>(offs.size() / 2),
                                 offs.end());
                nr.medianOff = offs[offs.size() / 2];
            }
        }

        // The attack, of the voice and of the dry input.
        {
            const double playedHz = midiHz(n.midi);
            Yin yinDry(input, trackRate, playedHz);
            const Attack v = attackOf(
                voice, trackRate, expectedHz, n.onMs * 1e-3, end, a, [&](size_t start, double off) {
                    if (start + yinDry.frameLength() > input.size()) {
                        return false;
                    }
                    const PitchFrame g = yinDry.frame(start);
                    const double o = g.hz > 0.0 ? std::round(std::log2(g.hz / playedHz)) : 0.0;
                    return o != 0.0 && std::fabs(off - 12.0 * o) * 100.0 <= a.centsTolerance;
                });
            const Attack d = attackOf(input, trackRate, playedHz, n.onMs * 1e-3, end, a,
                                      [](size_t, double) { return false; });
            nr.attackFrames = v.frames;
            nr.attackRight = v.right;
            nr.attackWrong = v.wrong;
            nr.settleMs = v.settleMs;
            nr.dryAttackRight = d.right;
            nr.dryAttackWrong = d.wrong;
            nr.drySettleMs = d.settleMs;
            r.attackFrames += v.frames;
            r.attackRight += v.right;
            r.attackWrong += v.wrong;
            r.dryAttackRight += d.right;
            r.dryAttackWrong += d.wrong;
        }
        nr.gaps = gapsOf(voice, trackRate, expectedHz, begin, end);
        r.gaps += nr.gaps;
        r.notesWithGaps += nr.gaps > 0 ? 1 : 0;

        const int pitchClass = n.midi % 12 + 1;
        int counts[13] = {};
        for (size_t b = 0; b < h.named.size(); ++b) {
            const double blockEnd = static_cast<double>((b + 1) * static_cast<size_t>(h.block)) /
                                    static_cast<double>(rate);
            if (blockEnd >= begin && blockEnd <= end) {
                ++nr.blocks;
                nr.blocksNamed += h.named[b] == pitchClass ? 1 : 0;
                ++counts[std::clamp(h.named[b], 0, 12)];
            }
        }
        nr.commonNamed = static_cast<int>(std::max_element(counts, counts + 13) - counts);
        // How often the effect followed a period nearer twice the played one: an octave low.
        int steadyBlocks = 0, octaveLow = 0;
        const double truePeriod = rate / midiHz(n.midi);
        for (size_t b = 0; b < h.periods.size(); ++b) {
            const double blockEnd = static_cast<double>((b + 1) * static_cast<size_t>(h.block)) /
                                    static_cast<double>(rate);
            if (blockEnd >= begin && blockEnd <= end) {
                ++steadyBlocks;
                octaveLow += h.periods[b] > 1.5 * truePeriod ? 1 : 0;
            }
        }
        nr.octaveLowPercent = steadyBlocks > 0 ? 100.0 * octaveLow / steadyBlocks : 0.0;
        r.frames += nr.frames;
        r.framesRight += nr.framesRight;
        r.dryFrames += nr.dryFrames;
        r.dryRight += nr.dryRight;
        r.blocks += nr.blocks;
        r.blocksNamed += nr.blocksNamed;
        r.notes.push_back(nr);
    }
    return r;
}

// An ideal voice, to tell what the tracker allows from what the effect gives: the harmony notes
// themselves (`harmony`, the phrase rendered with each note moved by the expected interval),
// heard from `periods` periods of the played note after each note's sound start (`startSec`
// after its note-on) to the next note's sound start, faded in and out as the effect's voice
// gate fades (VoiceGate::kRiseSec, kFadeSec). A detector that waits for a new note to repeat
// can know it no sooner than two periods after its sound start. With `periods` 0 it is the
// harmony render as it stands, each note heard from its own start.
inline std::vector<double> idealVoice(const std::vector<double>& harmony, const Phrase& p, int rate,
                                      double periods, double startSec) {
    if (!(periods > 0.0)) {
        return harmony;
    }
    std::vector<double> gain(harmony.size(), 0.0);
    const double perSample = 1.0 / rate;
    for (size_t k = 0; k < p.notes.size(); ++k) {
        const double known = p.notes[k].onMs * 1e-3 + startSec + periods / midiHz(p.notes[k].midi);
        const double next = k + 1 < p.notes.size()
                                ? p.notes[k + 1].onMs * 1e-3 + startSec
                                : static_cast<double>(harmony.size()) * perSample;
        const size_t from = static_cast<size_t>(std::ceil(known * rate));
        const size_t to =
            std::min(harmony.size(), static_cast<size_t>((next + VoiceGate::kFadeSec) * rate) + 1);
        for (size_t i = from; i < to; ++i) {
            const double t = static_cast<double>(i) * perSample;
            double g = std::min(1.0, (t - known) / VoiceGate::kRiseSec);
            if (t > next) {
                g *= std::max(0.0, 1.0 - (t - next) / VoiceGate::kFadeSec);
            }
            gain[i] = std::max(gain[i], g);
        }
    }
    std::vector<double> v(harmony.size());
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = harmony[i] * gain[i];
    }
    return v;
}

// Where a phrase's notes start to sound after their note-on: the first sample of its first note
// (which starts from silence) within 40 dB of that note's peak over its first 100 ms.
inline double soundStartSec(const std::vector<double>& dry, const Phrase& p, int rate) {
    if (p.notes.empty()) {
        return 0.0;
    }
    const size_t from = static_cast<size_t>(p.notes[0].onMs * 1e-3 * rate);
    const size_t to = std::min(dry.size(), from + static_cast<size_t>(0.1 * rate));
    double peak = 0.0;
    for (size_t i = from; i < to; ++i) {
        peak = std::max(peak, std::fabs(dry[i]));
    }
    for (size_t i = from; i < to; ++i) {
        if (std::fabs(dry[i]) > 0.01 * peak) {
            return static_cast<double>(i - from) / rate;
        }
    }
    return 0.0;
}

} // namespace harmony
