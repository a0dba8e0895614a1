// The terminal side of trelm-live: the terminal's own settings saved and put back on every way
// out, the display drawn from one snapshot of the readouts, and the keys.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace live {

// Raw keys without echo on standard input, the screen of standard output switched to a page of
// its own with the cursor hidden. restore() (also run by the destructor) puts everything back;
// it is safe to call more than once.
class TerminalSession {
public:
    TerminalSession() = default;
    ~TerminalSession() { restore(); }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool enter();
    void restore();

private:
    bool entered = false;
    bool keys = false; // standard input was a terminal and is in raw mode
    termios saved{};
};

// One refresh of the display.
struct Snapshot {
    std::string client;
    double rate = 0.0;
    int block = 0;
    int32_t heardMidi = -1;
    float heardHz = 0.0f;
    int32_t addedMidi = -1;
    int32_t semitones = 0;
    std::string scale, key, tone, mix, onOff, gtBs;
    int program = 0;
    std::string programName;
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    uint32_t xruns = 0;
    double load = 0.0;     // percent of the period, over the last refresh
    double loadPeak = 0.0; // percent, largest single block since the last refresh
    double serverLoad = 0.0;
    std::string message; // the last key's effect, or empty
};

// The whole screen: cursor home, every line cleared to its end.
std::string drawFrame(const Snapshot& s);

enum class Key {
    kNone,
    kScaleNext,
    kScalePrevious,
    kKeyNext,
    kKeyPrevious,
    kToneUp,
    kToneDown,
    kMixUp,
    kMixDown,
    kOnOff,
    kProgramNext,
    kProgramPrevious,
    kQuit,
};

Key decodeKey(char c);

} // namespace live
