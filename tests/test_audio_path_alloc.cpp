// Audio-path discipline: once a block of a given size has been processed, further blocks of that
// size allocate nothing and take no lock but paramLock, in the 64-bit and the 32-bit call alike,
// whatever the parameters do between blocks. Allocations are counted by replacing the global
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TRELM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRELM_TEST_SANITIZED 1
#endif
#endif

#if defined(__GNUC__) && !defined(__clang__)
// The replaced operators below pair new with free on purpose: both ends are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// Counting is switched on per thread, only around the process calls under test.
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local int locks = 0;
thread_local int foreignLocks = 0;
thread_local const void* allowedLock = nullptr;

void noteAllocation() {
    if (counting) {
        ++allocations;
    }
}
} // namespace

void* operator new(std::size_t size) {
    noteAllocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    noteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#if !defined(TRELM_TEST_SANITIZED)
extern "C" {
extern void* __libc_malloc(std::size_t);
extern void* __libc_calloc(std::size_t, std::size_t);
extern void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    noteAllocation();
    return __libc_realloc(p, size);
}

// Every mutex the process call locks must be paramLock.
int pthread_mutex_lock(pthread_mutex_t* m) {
    using Lock = int (*)(pthread_mutex_t*);
    static Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting) {
        ++locks;
        if (static_cast<const void*>(m) != allowedLock) {
            ++foreignLocks;
        }
    }
    return next(m);
}
}
#endif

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
    int32_t block;
    bool singlePrecision;
    int32_t announced; // block size announced beforehand (sizes the 32-bit buffers), 0: none
};

class AudioPath : public ::testing::TestWithParam<Case> {};

TEST_P(AudioPath, AllocatesNothingAfterTheFirstBlockOfASize) {
    const Case c = GetParam();
    auto t = harness::makeEffect(48000.0f);
    if (c.announced > 0) {
        t->setBlockSize(c.announced);
    }
    const std::vector<double> tone = harness::harmonicTone(196.0, 48000.0, 1.0);
    std::vector<double> in(static_cast<std::size_t>(c.block)), out(in.size());
    std::vector<float> inF(in.size()), outF(in.size());
    auto block = [&](int b) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] = tone[(static_cast<std::size_t>(b) * in.size() + i) % tone.size()];
            inF[i] = static_cast<float>(in[i]);
        }
        if (c.singlePrecision) {
            float* ins[1] = {inF.data()};
            float* outs[1] = {outF.data()};
            t->processReplacing(ins, outs, c.block);
        } else {
            double* ins[1] = {in.data()};
            double* outs[1] = {out.data()};
            t->processDoubleReplacing(ins, outs, c.block);
        }
    };
    block(0); // the first block of this size may allocate
    const int blocks = std::max(8, 96000 / c.block);
    int engineBlocks = 0;
    Counts total;
    for (int b = 1; b <= blocks; ++b) {
        changeParameters(*t, b);
        const Counts n = counted(*t, [&] { block(b); });
        total.allocations += n.allocations;
        total.locks += n.locks;
        total.foreignLocks += n.foreignLocks;
        const int32_t piece = c.singlePrecision ? t->conversionCapacity : kHistoryLength;
        engineBlocks += (c.block + piece - 1) / piece;
    }
    EXPECT_EQ(total.allocations, 0) << "block of " << c.block;
    EXPECT_EQ(total.foreignLocks, 0) << "a lock other than paramLock";
#if !defined(TRELM_TEST_SANITIZED)
    EXPECT_EQ(total.locks, engineBlocks) << "paramLock once per engine block";
#endif
    EXPECT_NE(t->semitones, 0) << "the blocks were harmonized";
}

// Blocks within the announced maximum (1024 when none was announced), and longer ones: those
// run in pieces (48000 samples for the engine, the announced size for the 32-bit buffers), and
// the block buffers, which only grow, serve every piece.
INSTANTIATE_TEST_SUITE_P(Sizes, AudioPath,
                         ::testing::Values(Case{1, false, 0}, Case{64, false, 0},
                                           Case{512, false, 0}, Case{4096, false, 0},
                                           Case{48000, false, 0}, Case{100000, false, 0},
                                           Case{64, true, 64}, Case{512, true, 512},
                                           Case{4096, true, 4096}, Case{512, true, 0},
                                           Case{700, true, 1024}, Case{3000, true, 1024}));

TEST(AudioPathVaryingBlocks, NothingIsAllocatedOnceTheLongestBlockHasPassed) {
    auto t = harness::makeEffect(44100.0f);
    const std::vector<double> tone = harness::harmonicTone(196.0, 44100.0, 1.0);
    std::vector<double> out(tone.size());
    auto block = [&](std::size_t pos, int32_t n) {
        double* ins[1] = {const_cast<double*>(tone.data()) + pos};
        double* outs[1] = {out.data() + pos};
        t->processDoubleReplacing(ins, outs, n);
    };
    block(0, 2048);
    const int32_t sizes[] = {17, 512, 2048, 1, 333, 1024, 0, 2000};
    std::size_t pos = 2048;
    for (int round = 0; round < 4; ++round) {
        for (int32_t n : sizes) {
            const Counts c = counted(*t, [&] { block(pos, n); });
            EXPECT_EQ(c.allocations, 0) << "block of " << n;
            pos += static_cast<std::size_t>(n);
        }
    }
    EXPECT_NE(t->semitones, 0);
}

} // namespace
