// A minimal standard MIDI file (format 0, one track) of single notes on channels 0 and 1: one
// program, reverb and chorus sends at zero, then each note's on and off at millisecond times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace harmony {

struct PhraseNote {
    int midi = 60;
    int onMs = 0;    // note-on time
    int offMs = 0;   // note-off time
    int channel = 0; // 0 or 1: notes that overlap (one starts as the last one is muted) alternate
};

namespace detail {

inline void putVarLen(std::string& out, uint32_t value) {
    unsigned char bytes[5];
    int count = 0;
    do {
        bytes[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out += static_cast<char>(bytes[--count] | 0x80);
    }
    out += static_cast<char>(bytes[0]);
}

inline void putBigEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace detail

// How long a damped note takes to fall silent after its note-off, milliseconds; a note stopped
// by the next one on the same string falls silent faster.
constexpr int kDampMs = 30;
constexpr int kStopMs = 8;

// The file's bytes. `program` is the General MIDI instrument number (1..128); 1000 ticks of a
// quarter note at one quarter per second make one tick a millisecond. The track ends `tailMs`
// after the last note-off, so the last release is rendered too.
//
// Damped, each note falls silent within kDampMs of its note-off, as a player mutes a string:
// its channel's volume ramps down, all its sound is cut, and the volume comes back. A note that
// starts at the previous one's note-off (a new note stopping the last) sounds on the other
// channel, so that the damping of the one leaves the other alone. Some instruments of the soundfont
// (the steel-string guitar among them) otherwise ring on for seconds after a note-off, so that two
// notes sound at once.
inline std::string midiFile(int program, const std::vector<PhraseNote>& notes, int velocity = 100,
                            int tailMs = 500, bool damped = true) {
    struct Event {
        int ms;
        int order; // note-offs before note-ons at the same time
        std::string bytes;
    };
    std::vector<Event> events;
    auto bytes = [](std::initializer_list<int> list) {
        std::string s;
        for (int b : list) {
            s += static_cast<char>(b);
        }
        return s;
    };
    for (int channel = 0; channel < 2; ++channel) {
        events.push_back({0, 0, bytes({0xC0 | channel, (program - 1) & 0x7F})});
        events.push_back({0, 0, bytes({0xB0 | channel, 91, 0})}); // reverb send
        events.push_back({0, 0, bytes({0xB0 | channel, 93, 0})}); // chorus send
    }
    int end = 0;
    for (const PhraseNote& n : notes) {
        const int c = n.channel & 1;
        events.push_back({n.onMs, 2, bytes({0x90 | c, n.midi & 0x7F, velocity & 0x7F})});
        events.push_back({n.offMs, 1, bytes({0x80 | c, n.midi & 0x7F, 0})});
        end = std::max(end, n.offMs);
        if (damped) {
            const bool stopped = std::any_of(
                notes.begin(), notes.end(), [&](const PhraseNote& m) { return m.onMs == n.offMs; });
            const int dampMs = stopped ? kStopMs : kDampMs;
            for (int ms = 0; ms < dampMs; ms += 2) {
                const int volume = 100 * (dampMs - ms) / dampMs;
                events.push_back({n.offMs + ms, 0, bytes({0xB0 | c, 7, volume})});
            }
            events.push_back({n.offMs + dampMs, 0, bytes({0xB0 | c, 120, 0})}); // all sound off
            events.push_back({n.offMs + dampMs + 1, 0, bytes({0xB0 | c, 7, 100})});
            end = std::max(end, n.offMs + dampMs + 1);
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.ms != b.ms ? a.ms < b.ms : a.order < b.order;
    });

    std::string track;
    track += bytes({0x00, 0xFF, 0x51, 0x03}); // tempo: 1000000 microseconds per quarter
    detail::putBigEndian(track, 1000000, 3);
    int now = 0;
    for (const Event& e : events) {
        detail::putVarLen(track, static_cast<uint32_t>(e.ms - now));
        track += e.bytes;
        now = e.ms;
    }
    detail::putVarLen(track, static_cast<uint32_t>(end + tailMs - now));
    track += bytes({0xFF, 0x2F, 0x00});

    std::string file = "MThd";
    detail::putBigEndian(file, 6, 4);
    detail::putBigEndian(file, 0, 2);    // format 0
    detail::putBigEndian(file, 1, 2);    // one track
    detail::putBigEndian(file, 1000, 2); // ticks per quarter note
    file += "MTrk";
    detail::putBigEndian(file, static_cast<uint32_t>(track.size()), 4);
    return file + track;
}

} // namespace harmony
