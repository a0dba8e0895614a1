// What the audio thread publishes for the display and the note log: plain atomics written once
// per block and read by the main thread, so neither side ever waits for the other. Note changes
// also go into a single-producer, single-consumer ring, so that the log sees every one of them
// however slowly it is read.
#pragma once

#include <atomic>
#include <cstdint>

namespace live {

// A note change: the block at which it happened and the notes after it (MIDI numbers, -1 for
// none: no pitch heard, or the effect switched off).
struct NoteEvent {
    int64_t frame = 0;
    int32_t heard = -1;
    int32_t added = -1;
};

class NoteRing {
public:
    static constexpr uint32_t kSize = 1024; // a power of two

    // Audio thread. Answers false (the event is dropped and counted) when the ring is full.
    bool push(const NoteEvent& e) {
        const uint32_t head = writePos.load(std::memory_order_relaxed);
        if (head - readPos.load(std::memory_order_acquire) >= kSize) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        events[head & (kSize - 1)] = e;
        writePos.store(head + 1, std::memory_order_release);
        return true;
    }
    // Main thread.
    bool pop(NoteEvent& e) {
        const uint32_t tail = readPos.load(std::memory_order_relaxed);
        if (tail == writePos.load(std::memory_order_acquire)) {
            return false;
        }
        e = events[tail & (kSize - 1)];
        readPos.store(tail + 1, std::memory_order_release);
        return true;
    }

    std::atomic<uint32_t> dropped{0};

private:
    NoteEvent events[kSize];
    std::atomic<uint32_t> writePos{0};
    std::atomic<uint32_t> readPos{0};
};

// Raises `a` to `v` if `v` is larger; lock-free.
inline void raiseTo(std::atomic<float>& a, float v) {
    float seen = a.load(std::memory_order_relaxed);
    while (v > seen && !a.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
    }
}

struct Readouts {
    // The engine's view after the latest block.
    std::atomic<int32_t> heardMidi{-1}; // -1: no pitch
    std::atomic<float> heardHz{0.0f};
    std::atomic<int32_t> addedMidi{-1}; // -1: no pitch, or the effect is off
    std::atomic<int32_t> semitones{0};
    // Largest absolute sample since the display last took them.
    std::atomic<float> inPeak{0.0f};
    std::atomic<float> outPeak{0.0f};
    // Time spent in the process callback against the time the blocks stand for, in
    // nanoseconds, summed since the start; and the largest share of one block since the display
    // last took it.
    std::atomic<uint64_t> busyNs{0};
    std::atomic<uint64_t> periodNs{0};
    std::atomic<float> loadPeak{0.0f};
    std::atomic<float> loadPeakTotal{0.0f};
    std::atomic<int64_t> frames{0}; // processed since the start
    // Blocks left silent because the server's block size or rate differed from the announced one.
    std::atomic<uint64_t> silentBlocks{0};
    std::atomic<uint32_t> xruns{0};
    NoteRing notes;
};

static_assert(std::atomic<float>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "the readouts must be lock-free");

} // namespace live
