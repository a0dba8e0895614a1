// Control side against audio side, as a host drives them: one thread processes blocks while a
// control thread hammers setParameter, loadProgram, program changes, names and displays, and a
// reader thread polls the lock-free reads (getParameter, displays, properties, current program).
// Built with ThreadSanitizer this must report no race; in every build each block must see one
// set of parameter values from its first sample to its last. The note resolver, which the engine
// calls under paramLock inside the block, snapshots the live values at every call, so a change
// landing in the middle of a block shows as two different snapshots within that block.
//
// TRELM_STRESS_BLOCKS sets the number of blocks (default: a brief run for the normal build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/EqualTemperedResolver.h"
#include "support/EngineHarness.h"
#include "support/TestHost.h"

namespace {

struct Snapshot {
    float values[kNumParams];
    bool operator==(const Snapshot& o) const {
        return std::memcmp(values, o.values, sizeof values) == 0;
    }
};

// Resolves like the equal-tempered resolver and checks that the parameters stand still within
// the block. Audio thread only, under paramLock.
class ProbeResolver : public NoteResolver {
public:
    explicit ProbeResolver(Trelm& t) : effect(t) {}
    void resolve(float hz) override {
        Snapshot now;
        for (int32_t i = 0; i < kNumParams; ++i) {
            now.values[i] = effect.getParameter(i);
        }
        if (!haveFirst) {
            first = now;
            haveFirst = true;
        } else if (!(now == first)) {
            ++tornBlocks;
        }
        ++calls;
        note = EqualTemperedResolver::noteOf(hz);
    }
    void startBlock() { haveFirst = false; }

    Trelm& effect;
    Snapshot first{};
    bool haveFirst = false;
    long calls = 0;
    long tornBlocks = 0;
};

long stressBlocks() {
    const char* env = std::getenv("TRELM_STRESS_BLOCKS");
    const long n = env != nullptr ? std::atol(env) : 0;
    return n > 0 ? n : 400;
}

TEST(Concurrency, ControlRequestsDuringProcessing) {
    testhost::Effect fx;
    ASSERT_NE(fx.get(), nullptr);
    AEffect* e = fx.get();
    testhost::start(e, 48000.0f, 256);
    ProbeResolver probe(fx.trelm());
    fx.ext().setNoteResolver(&probe);

    const long blocks = stressBlocks();
    std::atomic<bool> done{false};
    std::atomic<long> controlOps{0};
    std::atomic<long> readOps{0};

    // The control side: every request a host's control thread makes while audio runs.
    std::thread control([&] {
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        char text[64];
        while (!done.load(std::memory_order_relaxed)) {
            const uint32_t r = next();
            switch (r % 8) {
            case 0:
            case 1:
                e->setParameter(e, static_cast<int32_t>(r % 6),
                                static_cast<float>(next() % 1001) / 1000.0f);
                break;
            case 2:
                fx.ext().loadProgram(static_cast<int32_t>(next() % kNumPrograms));
                break;
            case 3:
                testhost::dispatch(e, effSetProgram, 0, static_cast<intptr_t>(next() % 16));
                break;
            case 4: {
                std::snprintf(text, sizeof text, "Prog %u", next() % 1000);
                testhost::dispatch(e, effSetProgramName, 0, 0, text);
                testhost::dispatch(e, effGetProgramName, 0, 0, text);
                testhost::dispatch(e, effGetProgramNameIndexed, static_cast<int32_t>(r % 16), 0,
                                   text);
                break;
            }
            case 5:
                testhost::dispatch(e, effGetParamDisplay, static_cast<int32_t>(r % 6), 0, text);
                testhost::dispatch(e, effGetParamName, static_cast<int32_t>(r % 6), 0, text);
                testhost::dispatch(e, effGetParamLabel, static_cast<int32_t>(r % 6), 0, text);
                break;
            case 6:
                fx.ext().getParameterDisplayForValue(static_cast<int32_t>(r % 6), 0.5f, text);
                testhost::dispatch(e, effGetEffectName, 0, 0, text);
                testhost::dispatch(e, effGetVendorString, 0, 0, text);
                break;
            default:
                fx.ext().setNoteResolver(&probe);
                (void)testhost::dispatch(e, effGetProgram);
                break;
            }
            controlOps.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // A second host thread that only reads, without the lock, program names included while the
    // control thread renames programs.
    std::thread reader([&] {
        char text[16];
        char name[kProgramNameSize];
        alignas(8) unsigned char properties[156];
        float sum = 0.0f;
        while (!done.load(std::memory_order_relaxed)) {
            for (int32_t i = 0; i < kNumParams; ++i) {
                sum += e->getParameter(e, i);
                testhost::dispatch(e, effGetParamDisplay, i, 0, text);
                testhost::dispatch(e, effGetParameterProperties, i, 0, properties);
            }
            sum += static_cast<float>(testhost::dispatch(e, effGetProgram));
            testhost::dispatch(e, effGetProgramName, 0, 0, name);
            EXPECT_LT(std::strlen(name), kProgramNameSize);
            testhost::dispatch(e, effGetProgramNameIndexed, static_cast<int32_t>(readOps % 16), 0,
                               name);
            readOps.fetch_add(1, std::memory_order_relaxed);
        }
        EXPECT_TRUE(std::isfinite(sum) || std::isnan(sum));
    });

    // The audio side: a steady tone in blocks of 256, in both process calls.
    const std::vector<double> tone = harness::harmonicTone(110.0, 48000.0, 1.0, 0.3, 0.002);
    std::vector<double> in(256), out(256);
    std::vector<float> inF(256), outF(256);
    long nonFinite = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = tone[(static_cast<std::size_t>(b) * in.size() + i) % tone.size()];
            inF[i] = static_cast<float>(in[i]);
        }
        probe.startBlock();
        if (b % 4 == 3) {
            float* ins[1] = {inF.data()};
            float* outs[1] = {outF.data()};
            e->processReplacing(e, ins, outs, 256);
            for (float v : outF) {
                nonFinite += std::isfinite(v) ? 0 : 1;
            }
        } else {
            double* ins[1] = {in.data()};
            double* outs[1] = {out.data()};
            e->processDoubleReplacing(e, ins, outs, 256);
            for (double v : out) {
                nonFinite += std::isfinite(v) ? 0 : 1;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    control.join();
    reader.join();
    fx.ext().setNoteResolver(nullptr);

    std::printf("[ stress ] %ld blocks in %.2f s; %ld control requests, %ld read rounds, %ld "
                "resolver calls\n",
                blocks, seconds, controlOps.load(), readOps.load(), probe.calls);
    EXPECT_EQ(probe.tornBlocks, 0) << "a parameter changed inside a block";
    EXPECT_EQ(nonFinite, 0);
    EXPECT_GT(probe.calls, 0) << "the probe never ran inside a block";
}

} // namespace

namespace {

// An effect that runs one block from inside the first setParameter of a program load, as the
// audio thread may between loadProgram's separately locked changes.
class BlockDuringLoad : public Trelm {
public:
    BlockDuringLoad() : Trelm(harness::host) {}
    void setParameter(int32_t index, float value) override {
        if (interleave) {
            interleave = false;
            std::vector<double> in(64, 0.0), out(64);
            double* ins[1] = {in.data()};
            double* outs[1] = {out.data()};
            processDoubleReplacing(ins, outs, 64);
        }
        Trelm::setParameter(index, value);
    }
    bool interleave = false;
};

TEST(Concurrency, BlockBetweenTheChangesOfAProgramLoadLosesNoProgramValue) {
    BlockDuringLoad t;
    t.setSampleRate(48000.0f);
    std::vector<double> in(64, 0.0), out(64);
    double* ins[1] = {in.data()};
    double* outs[1] = {out.data()};
    t.loadProgram(3);
    t.setParameter(kScale, 0.85f);
    t.setParameter(kKey, 0.5f);
    t.processDoubleReplacing(ins, outs, 64);

    // The host turns Scale and Key on program 0 and loads program 3 before any block ran.
    t.loadProgram(0);
    t.setParameter(kScale, 0.15f);
    t.setParameter(kKey, 0.95f);
    t.interleave = true;
    t.loadProgram(3);
    EXPECT_FALSE(t.interleave) << "the block ran";
    EXPECT_EQ(t.getParameter(kScale), 0.85f);
    EXPECT_EQ(t.getParameter(kKey), 0.5f);
    EXPECT_EQ(static_cast<float>(t.programs[3].scale), 0.85f);
    EXPECT_EQ(static_cast<float>(t.programs[3].key), 0.5f);
    EXPECT_EQ(static_cast<float>(t.programs[0].scale), 0.15f);
}

} // namespace

namespace {

// A host that announces rates and block sizes while blocks run (the interface says it must not;
// some do): set-up builds apart and swaps under paramLock, so each block runs on one whole
// engine, or passes through dry while no usable rate stands. No race, no crash, finite output.
TEST(Concurrency, SetUpAnnouncedWhileBlocksRun) {
    testhost::Effect fx;
    ASSERT_NE(fx.get(), nullptr);
    AEffect* e = fx.get();
    testhost::start(e, 48000.0f, 256);
    const long blocks = std::max(200L, stressBlocks() / 20);
    std::atomic<bool> done{false};
    std::atomic<long> announcements{0};

    std::thread control([&] {
        const float rates[] = {44100.0f, 48000.0f, 96000.0f, 10.0f, 22050.0f};
        const intptr_t sizes[] = {128, 256, 1, 4096, 700};
        for (long i = 0; !done.load(std::memory_order_relaxed); ++i) {
            if (i % 2 == 0) {
                testhost::dispatch(e, effSetSampleRate, 0, 0, nullptr, rates[(i / 2) % 5]);
            } else {
                testhost::dispatch(e, effSetBlockSize, 0, sizes[(i / 2) % 5]);
            }
            announcements.fetch_add(1, std::memory_order_relaxed);
        }
    });

    const std::vector<double> tone = harness::harmonicTone(196.0, 48000.0, 0.5);
    std::vector<double> out(512);
    std::vector<float> inF(512), outF(512);
    bool finite = true;
    for (long b = 0; b < blocks || announcements.load() < 40; ++b) {
        const std::size_t pos = static_cast<std::size_t>(b * 512) % (tone.size() - 512);
        if (b % 2 == 0) {
            double* ins[1] = {const_cast<double*>(tone.data()) + pos};
            double* outs[1] = {out.data()};
            e->processDoubleReplacing(e, ins, outs, 512);
            for (double v : out) {
                finite = finite && std::isfinite(v);
            }
        } else {
            for (std::size_t i = 0; i < 512; ++i) {
                inF[i] = static_cast<float>(tone[pos + i]);
            }
            float* ins[1] = {inF.data()};
            float* outs[1] = {outF.data()};
            e->processReplacing(e, ins, outs, 512);
            for (float v : outF) {
                finite = finite && std::isfinite(v);
            }
        }
    }
    done = true;
    control.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(announcements.load(), 0);
}

} // namespace

namespace {

// A resolver that takes its time (200 us a call), as a host's may. It counts its calls and says
// while one is in progress; a host deletes it once it has detached it.
class SlowResolver : public NoteResolver {
public:
    void resolve(float hz) override {
        inside.store(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        note = EqualTemperedResolver::noteOf(hz);
        calls.fetch_add(1);
        inside.store(false);
    }
    std::atomic<bool> inside{false};
    std::atomic<long> calls{0};
};

// Blocks of a tone with vibrato on a thread of their own, so that the resolver is asked often,
// until told to stop; each block is counted.
class AudioThread {
public:
    explicit AudioThread(AEffect* e)
        : effect(e), tone(harness::harmonicTone(110.0, 48000.0, 1.0, 0.3, 0.004)),
          worker([this] { loop(); }) {}
    ~AudioThread() {
        done = true;
        worker.join();
    }
    // Waits until `more` further blocks have run.
    void waitBlocks(long more) {
        const long target = blocks.load() + more;
        while (blocks.load() < target) {
            std::this_thread::yield();
        }
    }

    std::atomic<bool> nonFinite{false};

private:
    void loop() {
        std::vector<double> out(256);
        for (long b = 0; !done.load(); ++b) {
            const std::size_t pos = static_cast<std::size_t>(b * 256) % (tone.size() - 256);
            double* ins[1] = {const_cast<double*>(tone.data()) + pos};
            double* outs[1] = {out.data()};
            effect->processDoubleReplacing(effect, ins, outs, 256);
            for (double v : out) {
                if (!std::isfinite(v)) {
                    nonFinite = true;
                }
            }
            blocks.fetch_add(1);
        }
    }

    AEffect* effect;
    std::vector<double> tone;
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread worker;
};

// Once setNoteResolver returns, the resolver it replaced is neither running nor called again,
// so the host may delete it at once: detached in the middle of one of its calls, each time.
TEST(Concurrency, DetachedResolverIsNeitherRunningNorCalledAgain) {
    testhost::Effect fx;
    ASSERT_NE(fx.get(), nullptr);
    testhost::start(fx.get(), 48000.0f, 256);
    AudioThread audio(fx.get());
    for (int round = 0; round < 5; ++round) {
        auto* resolver = new SlowResolver;
        fx.ext().setNoteResolver(resolver);
        while (!resolver->inside.load()) {
            std::this_thread::yield();
        }
        fx.ext().setNoteResolver(nullptr);
        EXPECT_FALSE(resolver->inside.load()) << "still running after it was detached";
        const long calls = resolver->calls.load();
        audio.waitBlocks(20);
        EXPECT_EQ(resolver->calls.load(), calls) << "called after it was detached";
        delete resolver;
    }
    EXPECT_FALSE(audio.nonFinite.load());
}

// A host that switches the mains on while its audio thread still runs blocks: the delay line is
// cleared under the lock, never under a block's taps.
TEST(Concurrency, MainsOnWhileBlocksRun) {
    testhost::Effect fx;
    ASSERT_NE(fx.get(), nullptr);
    testhost::start(fx.get(), 48000.0f, 256);
    AudioThread audio(fx.get());
    for (int i = 0; i < 200; ++i) {
        testhost::dispatch(fx.get(), effMainsChanged, 0, 1);
        if (i % 20 == 0) {
            audio.waitBlocks(1);
        }
    }
    audio.waitBlocks(5);
    EXPECT_FALSE(audio.nonFinite.load());
}

} // namespace
