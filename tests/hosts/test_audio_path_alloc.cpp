// Audio-path discipline: from the first block on nothing is allocated and no lock but paramLock
// is taken, in the 64-bit and the 32-bit call alike, whatever the block lengths and whatever the
// parameters do between blocks. Allocations are counted by replacing the global
// operator new (and, outside sanitizer builds, malloc); locks by interposing pthread_mutex_lock.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "dsp/lfoTriangle.h"
#include "support/EngineHarness.h"

#define TRELM_TEST_HOOK_MALLOC_AND_LOCKS 1
#include "support/AllocationHooks.h"

namespace {
// Counting is switched on per thread, only around the process calls under test.
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local int locks = 0;
thread_local int foreignLocks = 0;
thread_local const void* allowedLock = nullptr;
} // namespace

bool trelm_test::onAllocation() {
    if (counting) {
        ++allocations;
    }
    return true;
}

// Every mutex the process call locks must be paramLock.
void trelm_test::onLock(const void* mutex) {
    if (counting) {
        ++locks;
        if (mutex != allowedLock) {
            ++foreignLocks;
        }
    }
}

namespace {

struct Counts {
    int allocations = 0;
    int locks = 0;
    int foreignLocks = 0;
};

// Runs `body` with counting switched on for this thread.
template <typename F> Counts counted(const Trelm& effect, F&& body) {
    allocations = locks = foreignLocks = 0;
    allowedLock = &effect.paramLock;
    counting = true;
    body();
    counting = false;
    return Counts{allocations, locks, foreignLocks};
}

// Between blocks the control side changes everything that re-derives state in a block: Scale
// and Key (re-quantised, pitch update at every sample), Tone (four curves), Mix, and On/Off
// (a fade across blocks).
void changeParameters(Trelm& t, int block) {
    t.setParameter(kScale, static_cast<float>(block % 10) / 10.0f + 0.05f);
    t.setParameter(kKey, static_cast<float>(block % 12) / 12.0f + 0.01f);
    t.setParameter(kTone, static_cast<float>(block % 7) / 7.0f);
    t.setParameter(kMix, static_cast<float>(block % 5) / 5.0f);
    t.setParameter(kOnOff, block % 4 == 1 ? 0.0f : 1.0f);
}

struct Case {
    int32_t announced;           // block size announced before the rate, 0: none (1024 is assumed)
    std::vector<int32_t> blocks; // the host's block lengths, in turn
    bool singlePrecision;
};

class AudioPath : public ::testing::TestWithParam<Case> {};

// From the very first block nothing is allocated, whatever the host's block lengths: the block
// buffers are sized when the host announces its block size and the rate, and a longer block is
// processed in pieces of the announced length, each under paramLock once.
TEST_P(AudioPath, AllocatesNothingFromTheFirstBlock) {
    const Case c = GetParam();
    auto t = std::make_unique<Trelm>(harness::host);
    if (c.announced > 0) {
        t->setBlockSize(c.announced);
    }
    t->setSampleRate(48000.0f);
    const int32_t piece = Trelm::blockCapacityFor(c.announced > 0 ? c.announced : 1024);
    ASSERT_EQ(t->blockCapacity, piece);
    const std::vector<double> tone = harness::harmonicTone(196.0, 48000.0, 1.0);
    int32_t longest = 0;
    for (int32_t n : c.blocks) {
        longest = std::max(longest, n);
    }
    std::vector<double> in(static_cast<std::size_t>(longest)), out(in.size());
    std::vector<float> inF(in.size()), outF(in.size());
    std::size_t pos = 0;
    auto block = [&](int32_t n) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            in[i] = tone[(pos + i) % tone.size()];
            inF[i] = static_cast<float>(in[i]);
        }
        pos += static_cast<std::size_t>(n);
        if (c.singlePrecision) {
            float* ins[1] = {inF.data()};
            float* outs[1] = {outF.data()};
            t->processReplacing(ins, outs, n);
        } else {
            double* ins[1] = {in.data()};
            double* outs[1] = {out.data()};
            t->processDoubleReplacing(ins, outs, n);
        }
    };
    int engineBlocks = 0;
    Counts total;
    std::size_t played = 0;
    for (int round = 0; played < 96000 || round < 2; ++round) {
        for (int32_t n : c.blocks) {
            changeParameters(*t, round);
            const Counts k = counted(*t, [&] { block(n); });
            total.allocations += k.allocations;
            total.locks += k.locks;
            total.foreignLocks += k.foreignLocks;
            engineBlocks += n > 0 ? (n + piece - 1) / piece : 1;
            played += static_cast<std::size_t>(n);
        }
    }
    EXPECT_EQ(total.allocations, 0);
    EXPECT_EQ(total.foreignLocks, 0) << "a lock other than paramLock";
#if !defined(TRELM_TEST_SANITIZED)
    EXPECT_EQ(total.locks, engineBlocks) << "paramLock once per engine block";
#endif
    EXPECT_NE(t->semitones, 0) << "the blocks were harmonized";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AudioPath,
    ::testing::Values(Case{0, {1}, false}, Case{64, {64}, false}, Case{512, {512}, false},
                      Case{4096, {4096}, false}, Case{48000, {48000}, false},
                      Case{100000, {100000}, false}, Case{0, {512, 3000, 17, 0, 1024}, false},
                      Case{256, {256, 1000, 255, 1}, false}, Case{64, {64}, true},
                      Case{512, {512}, true}, Case{4096, {4096}, true}, Case{0, {512}, true},
                      Case{1024, {700, 3000, 0, 1}, true}, Case{100000, {100000, 7}, true}));

// A host that changes its block size while suspended: the buffers follow the announcement, and
// the blocks after it allocate nothing either.
TEST(AudioPathVaryingBlocks, ReannouncedBlockSizesAllocateNothingWhileProcessing) {
    auto t = harness::makeEffect(44100.0f, 2048);
    const std::vector<double> tone = harness::harmonicTone(196.0, 44100.0, 1.0);
    std::vector<double> out(tone.size());
    auto block = [&](std::size_t pos, int32_t n) {
        double* ins[1] = {const_cast<double*>(tone.data()) + pos};
        double* outs[1] = {out.data() + pos};
        t->processDoubleReplacing(ins, outs, n);
    };
    const int32_t sizes[] = {17, 512, 2048, 1, 333, 1024, 0, 2000};
    const int32_t announced[] = {2048, 256, 4096, 1};
    std::size_t pos = 0;
    for (int32_t size : announced) {
        t->setBlockSize(size);
        EXPECT_EQ(t->blockCapacity, size);
        for (int32_t n : sizes) {
            const Counts c = counted(*t, [&] { block(pos, n); });
            EXPECT_EQ(c.allocations, 0) << "block of " << n << ", announced " << size;
            pos = (pos + static_cast<std::size_t>(n)) % (tone.size() - 2048);
        }
    }
    EXPECT_NE(t->semitones, 0);
}

} // namespace
