// Fixed scenarios whose every output bit and end state are pinned by a hash: guitar and bass
// phrases through the engine at several block sizes, with Scale, Key, Tone, Mix and On/Off
// changes along the way, using the built-in note resolver. Work that makes the engine cheaper
// must leave these hashes unchanged; a changed hash means some output bit moved.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "dsp/IIRFilter.h"
#include "dsp/OnOffFader.h"
#include "dsp/Tune.h"
#include "dsp/lfoTriangle.h"
#include "support/EngineHarness.h"
#include "support/PluckedString.h"

namespace {

constexpr float kRate = 48000.0f;

// FNV-1a over raw bytes, 64 bits.
class Hash {
public:
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            value = (value ^ p[i]) * 0x100000001b3ULL;
        }
    }
    template <typename T> void add(const T& v) { bytes(&v, sizeof(T)); }
    uint64_t value = 0xcbf29ce484222325ULL;
};

std::vector<double> notes(const std::vector<double>& pitches, double seconds, double t60,
                          uint32_t seed) {
    std::vector<double> s;
    for (double hz : pitches) {
        const auto note = trelm_test::pluckedString(hz, kRate, seconds, t60, 0.5, seed++);
        s.insert(s.end(), note.begin(), note.end());
        // A short silence after every third note lets the gate close and open again.
        if (seed % 3 == 0) {
            s.insert(s.end(), 2400, 0.0);
        }
    }
    return s;
}

std::vector<double> guitar() {
    return notes({164.8, 196.0, 246.9, 329.6, 392.0, 293.7, 220.0, 130.8}, 0.45, 2.5, 101);
}

std::vector<double> bass() {
    return notes({41.2, 55.0, 61.7, 73.4, 49.0, 82.4}, 0.6, 3.5, 201);
}

// One parameter change, applied before the first block that starts at or after `at` samples.
struct Change {
    int32_t at;
    int32_t index;
    float value;
};

const std::vector<Change>& schedule() {
    static const std::vector<Change> changes = [] {
        std::vector<Change> c = {{0, kOnOff, 1.0f},
                                 {0, kScale, 0.65f},
                                 {0, kKey, 0.0f},
                                 {0, kTone, 0.5f},
                                 {0, kMix, 0.7f}};
        const float scales[] = {0.85f, 0.15f, 0.45f, 0.95f, 0.3f, 0.65f, 0.05f, 0.75f};
        const float keys[] = {0.3f, 0.7f, 0.05f, 0.95f, 0.5f};
        const float tones[] = {0.1f, 0.9f, 0.0f, 1.0f, 0.33f};
        const float mixes[] = {1.0f, 0.2f, 0.0f, 0.55f};
        int32_t at = 3000;
        for (int32_t i = 0; i < 48; ++i) {
            switch (i % 6) {
            case 0:
            case 3:
                c.push_back({at, kScale, scales[(i / 3) % 8]});
                break;
            case 1:
                c.push_back({at, kKey, keys[(i / 6) % 5]});
                break;
            case 2:
                c.push_back({at, kTone, tones[(i / 6) % 5]});
                break;
            case 4:
                c.push_back({at, kMix, mixes[(i / 6) % 4]});
                break;
            default:
                // Off and on again a little later: a fade-out and a fade-in.
                c.push_back({at, kOnOff, 0.0f});
                c.push_back({at + 2500, kOnOff, 1.0f});
                break;
            }
            at += 4700;
        }
        return c;
    }();
    return changes;
}

void hashFilter(Hash& h, const IIRFilter& f) {
    h.add(f.s1);
    h.add(f.s2);
}

// Every bit of engine state that processing advances.
void hashState(Hash& h, const Trelm& e) {
    h.add(e.writeIndex);
    h.add(e.tapDelayA);
    h.add(e.tapDelayB);
    h.add(e.window);
    h.add(e.prevWindow);
    h.add(e.lastPeriod);
    h.add(e.semitones);
    h.add(e.ratio);
    h.add(e.modRate);
    h.add(e.lowState);
    h.add(e.highState);
    h.add(e.lastMix);
    h.add(e.lowPoleLast);
    h.add(e.highPoleLast);
    h.add(e.lowGainLast);
    h.add(e.highGainLast);
    h.add(e.scaleIndex);
    h.add(e.keyIndex);
    h.add(e.lastBlockSize);
    h.bytes(e.delayLine.get(), sizeof(double) * static_cast<std::size_t>(e.delayLength));
    hashFilter(h, *e.lowPass);

    const Tune& t = *e.detector;
    hashFilter(h, *t.shelfFilter);
    hashFilter(h, *t.lowPass1);
    hashFilter(h, *t.lowPass2);
    hashFilter(h, *t.highPass);
    hashFilter(h, *t.envFilter);
    h.add(t.sampleCount);
    h.add(t.envelope);
    h.add(t.signal);
    h.add(t.prevSignal);
    h.add(t.envHold);
    h.add(t.slope);
    h.add(t.refSlope);
    h.add(t.interval);
    h.add(t.awaitingRef);
    h.add(t.history);
    h.add(t.candidate);
    h.add(t.accum);
    h.add(t.period);
    h.add(t.accumCount);
    h.add(t.intervalsLeft);

    const lfoTriangle& m = *e.modulator;
    h.add(m.phase);
    h.add(m.lastRate);
    h.add(m.falling);

    const OnOffFader& f = *e.fader;
    h.add(f.rampPos);
    h.add(f.lastSwitch);
    h.add(f.fadeState);
}

// Output hash and end-state hash of one phrase at one block size.
// `in` through an effect in blocks of `block` samples, with the parameter changes of the
// schedule; setParameter and process are the host's entries of either form of effect.
template <typename SetParameter, typename Process>
std::vector<double> render(const std::vector<double>& in, int32_t block, SetParameter set,
                           Process process) {
    const auto& changes = schedule();
    std::size_t next = 0;
    std::vector<double> out(in.size());
    for (std::size_t pos = 0; pos < in.size(); pos += static_cast<std::size_t>(block)) {
        while (next < changes.size() && static_cast<std::size_t>(changes[next].at) <= pos) {
            set(changes[next].index, changes[next].value);
            ++next;
        }
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(block, in.size() - pos));
        double* ins[1] = {const_cast<double*>(in.data()) + pos};
        double* outs[1] = {out.data() + pos};
        process(ins, outs, n);
    }
    return out;
}

std::vector<double> render(Trelm& effect, const std::vector<double>& in, int32_t block) {
    return render(
        in, block, [&](int32_t index, float value) { effect.setParameter(index, value); },
        [&](double** ins, double** outs, int32_t n) {
            effect.processDoubleReplacing(ins, outs, n);
        });
}

uint64_t hashOf(const std::vector<double>& samples) {
    Hash h;
    h.bytes(samples.data(), sizeof(double) * samples.size());
    return h.value;
}

// Output hash and end-state hash of one phrase at one block size.
std::pair<uint64_t, uint64_t> run(const std::vector<double>& in, int32_t block) {
    auto effect = harness::makeEffect(kRate);
    // The recorded hashes are those of the design as first written, which a build configured
    // with TRELM_REFERENCE_DESIGN selects by default.
    if (!kReferenceDesignDefault) {
        effect->referenceDesign = true;
    }
    EXPECT_TRUE(effect->referenceDesign);
    const uint64_t output = hashOf(render(*effect, in, block));
    Hash state;
    hashState(state, *effect);
    return {output, state.value};
}

struct Golden {
    const char* phrase;
    int32_t block;
    uint64_t output;
    uint64_t state;
};

// Recorded from the engine as it stood before the performance work.
const Golden kGolden[] = {
    {"guitar", 1, 0xee840a0a0d14548bULL, 0x56e43475a4fb1084ULL},
    {"guitar", 64, 0x44442e646f461cc7ULL, 0xc59aa6657f4c813cULL},
    {"guitar", 512, 0xb0d4cb8eefbace34ULL, 0xf9d3e76c6d931aa1ULL},
    {"guitar", 4096, 0xfed8776335bdfd74ULL, 0xbf8ad2313782c6abULL},
    {"guitar", 48000, 0xa4e70865512eaf82ULL, 0xb7f05c2ed22bd56eULL},
    {"guitar", 100000, 0x83ab115fcbd35fe2ULL, 0x7b077ad06d451bfeULL},
    {"bass", 1, 0x1b7b3e7b20746a0eULL, 0x94c7f5964c2aa215ULL},
    {"bass", 64, 0xfdee464f75403c67ULL, 0x3df91666861e4bd1ULL},
    {"bass", 512, 0x4ff859d98fae24bcULL, 0x47b8e9abffe74281ULL},
    {"bass", 4096, 0x4cc72b5cd786f1a8ULL, 0x4eb06361f5f7d9eULL},
    {"bass", 48000, 0xfe0650cd46081995ULL, 0xec8b44d5cf9200f5ULL},
    {"bass", 100000, 0x44b9941a3c12f4c5ULL, 0x9e8d910b26c13353ULL},
};

TEST(GoldenOutput, EveryBitAsRecorded) {
    const auto g = guitar();
    const auto b = bass();
    for (const Golden& c : kGolden) {
        const auto& in = std::strcmp(c.phrase, "bass") == 0 ? b : g;
        const auto [output, state] = run(in, c.block);
        EXPECT_EQ(output, c.output) << c.phrase << ", blocks of " << c.block << std::hex
                                    << ", output 0x" << output << ", state 0x" << state;
        EXPECT_EQ(state, c.state) << c.phrase << ", blocks of " << c.block << std::hex
                                  << ", output 0x" << output << ", state 0x" << state;
    }
}

// The generic-host module, driven as a host drives it, gives the engine's output bit for bit; in
// a build configured with TRELM_REFERENCE_DESIGN that is the recorded output.
TEST(GoldenOutput, ModuleGivesTheEngineOutput) {
    void* module = dlopen(TRELM_VST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    AEffect* e = entry(harness::host);
    ASSERT_NE(e, nullptr);
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
    e->dispatcher(e, effSetBlockSize, 0, 512, nullptr, 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    const auto in = guitar();
    const uint64_t moduleOutput = hashOf(render(
        in, 512, [&](int32_t index, float value) { e->setParameter(e, index, value); },
        [&](double** ins, double** outs, int32_t n) {
            e->processDoubleReplacing(e, ins, outs, n);
        }));
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    dlclose(module);

    // The same phrase through the engine with the module's default design.
    auto effect = harness::makeEffect(kRate);
    EXPECT_EQ(moduleOutput, hashOf(render(*effect, in, 512)));
    if (kReferenceDesignDefault) {
        EXPECT_EQ(moduleOutput, 0xb0d4cb8eefbace34ULL) << "the recorded guitar, blocks of 512";
    }
}

} // namespace
