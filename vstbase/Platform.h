// The little the plug-in needs from the operating system and the processor: the effect's one lock,
// flush-to-zero for the duration of a block, and relaxed atomics for values read without the lock.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define TRELM_HAVE_SSE 1
#endif

// A recursive lock: a Windows critical section on Windows, a recursive mutex elsewhere.
class ParamLock {
public:
    ParamLock();
    ~ParamLock();
    ParamLock(const ParamLock&) = delete;
    ParamLock& operator=(const ParamLock&) = delete;

    void enter();
    void leave();
    bool tryEnter();

private:
#if defined(_WIN32)
    CRITICAL_SECTION section;
#else
    std::recursive_mutex mutex;
#endif
};

class ScopedParamLock {
public:
    explicit ScopedParamLock(ParamLock& l) : lock(l) { lock.enter(); }
    ~ScopedParamLock() { lock.leave(); }
    ScopedParamLock(const ScopedParamLock&) = delete;
    ScopedParamLock& operator=(const ScopedParamLock&) = delete;

private:
    ParamLock& lock;
};

// Switches on flush-to-zero (bit 15 of the SSE control and status register) and restores the
// saved register when it goes out of scope; every other bit is left as it was.
class FlushToZeroScope {
public:
    static constexpr uint32_t kFlushToZeroBit = 0x8000;
#if defined(TRELM_HAVE_SSE)
    FlushToZeroScope() : saved(_mm_getcsr()) {
        _mm_setcsr(saved | kFlushToZeroBit);
    }
    ~FlushToZeroScope() {
        _mm_setcsr(saved);
    }
    static uint32_t controlWord() {
        return _mm_getcsr();
    }
#else
    FlushToZeroScope() : saved(0) {}
    ~FlushToZeroScope() {}
    static uint32_t controlWord() {
        return 0;
    }
#endif
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    uint32_t saved;
};

// Rounds a 64-bit sample to the host's sample type exactly as a conversion outside a block's
// flush-to-zero would: flush-to-zero makes a result in float's subnormal range 0, so such a value
// is rounded by hand (to nearest, ties to even, as the conversion does). Doubles pass unchanged.
template <typename Sample> inline Sample narrowSample(double x) {
    return x;
}
template <> inline float narrowSample<float>(double x) {
    const float f = static_cast<float>(x);
    // f != 0.0f (a NaN included), tested on its bits without the sign: the common case.
    uint32_t fBits;
    std::memcpy(&fBits, &f, sizeof fBits);
    if (__builtin_expect((fBits << 1) != 0, 1) || x == 0.0) {
        return f;
    }
    // |x| is below the smallest normal float: its subnormal bits count units of 2^-149, an
    // exact scaling in double, rounded to an integer by the current rounding mode.
    uint32_t bits = static_cast<uint32_t>(std::nearbyint(std::fabs(x) * 0x1p149));
    if (std::signbit(x)) {
        bits |= 0x80000000u;
    }
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// A value of the same size as T that one thread writes and others read without a lock. Every
// access is a relaxed atomic access: on x86 a plain load or store, but race-free by the language.
template <typename T> class Relaxed {
public:
    Relaxed() : value(T{}) {}
    Relaxed(T v) : value(v) {}
    Relaxed(const Relaxed& other) : value(other.load()) {}
    Relaxed& operator=(const Relaxed& other) {
        store(other.load());
        return *this;
    }
    Relaxed& operator=(T v) {
        store(v);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return value.load(std::memory_order_relaxed); }
    void store(T v) { value.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

static_assert(sizeof(Relaxed<float>) == sizeof(float), "relaxed float must keep its size");
static_assert(sizeof(Relaxed<int32_t>) == sizeof(int32_t), "relaxed int must keep its size");
