/*
 * Puts the terminal into a state fit for a live display, builds the picture as text and translates
 * key bytes into actions. TerminalSession sends its own control sequences on entering and leaving,
 * while drawFrame() only returns a string for the caller to write. Each frame overwrites the one
 * before from the top left corner instead of clearing the screen first, so its layout keeps the
 * same number of lines whatever the snapshot holds.
 */
#include "tools/trelm-live/Display.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "tools/trelm-live/Notes.h"

namespace live {

namespace {

void writeAll(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        // write may accept only part of the text, so the loop goes on from what was taken. An
        // error or a zero result ends it, and the rest is dropped without a report.
        const ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A level meter from -60 dBFS to 0 dBFS, with the peak in dB.
std::string meter(float peak) {
    constexpr int kWidth = 40;
    // The logarithm of 0 is minus infinity, so silence gets a finite value far below the meter's
    // range.
    const double db = peak > 0.0f ? 20.0 * std::log10(peak) : -200.0;
    // The clamps keep the count within 0..40; a negative one would turn into a huge length in the
    // string constructors below. A peak of 0.1 is -20 dB, and 40 / 60 * 40 = 26.7 fills 26 cells.
    const int filled = db <= -60.0 ? 0
                       : db >= 0.0 ? kWidth
                                   : static_cast<int>((db + 60.0) / 60.0 * kWidth);
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(kWidth - filled), '.') + "]";
    char text[32];
    if (db <= -60.0) {
        std::snprintf(text, sizeof text, "  < -60 dB");
    } else {
        // CLIP follows the peak itself, not the rounded figure: 0.999 prints as -0.0 dB without
        // it.
        std::snprintf(text, sizeof text, " %6.1f dB%s", db, peak >= 1.0f ? " CLIP" : "");
    }
    return bar + text;
}

} // namespace

bool TerminalSession::enter() {
    // A repeated call must stop here, or the raw settings would be saved as the ones to put back.
    if (entered) {
        return true;
    }
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios raw = saved;
        // Without ICANON a key arrives before Enter is pressed. ISIG is untouched, so Ctrl-C keeps
        // its setting.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With both at 0 a read returns at once, with no bytes if no key is waiting, so polling
        // for keys does not hold up the display.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        raw.c_cc[VSUSP] = _POSIX_VDISABLE; // Ctrl-Z would leave the terminal raw
        keys = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    writeAll("\033[?1049h\033[?25l\033[2J");
    entered = true;
    return true;
}

// The screen is put back even if standard input was no terminal; its settings are put back only if
// enter() changed them. Clearing the flags makes a second call do nothing and lets enter() be used
// again.
void TerminalSession::restore() {
    if (!entered) {
        return;
    }
    writeAll("\033[?25h\033[?1049l");
    if (keys) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        keys = false;
    }
    entered = false;
}

std::string drawFrame(const Snapshot& s) {
    std::string f = "\033[H";
    // Erasing to the end of the line removes what a longer text left there in the previous frame.
    auto line = [&](const std::string& text) { f += text + "\033[K\r\n"; };
    char text[256];

    // snprintf cuts at 255 characters, so a long client name shortens the line instead of
    // overrunning the buffer. At 48000 Hz, 256 frames show as 5.3 ms; a rate of 0 shows 0.0
    // instead of dividing by it.
    std::snprintf(text, sizeof text, "NEW TRELM live   %s   %.0f Hz, %d frames (%.1f ms)",
                  s.client.c_str(), s.rate, s.block,
                  s.rate > 0.0 ? 1000.0 * s.block / s.rate : 0.0);
    line(text);
    line("");
    // Note 0 is a valid MIDI number, so only negative values mean that there is no note.
    if (s.heardMidi >= 0) {
        std::snprintf(text, sizeof text, "  Heard   %-4s %8.1f Hz", midiName(s.heardMidi).c_str(),
                      static_cast<double>(s.heardHz));
    } else {
        std::snprintf(text, sizeof text, "  Heard   -");
    }
    line(text);
    if (s.addedMidi >= 0) {
        std::snprintf(text, sizeof text, "  Added   %-4s %+4d semitones",
                      midiName(s.addedMidi).c_str(), s.semitones);
    } else {
        // The hint depends on the exact text "on"; any other text, even an empty one, counts as
        // off.
        std::snprintf(text, sizeof text, "  Added   -%s",
                      s.onOff == "on" ? "" : "    (effect off)");
    }
    line(text);
    line("");
    std::snprintf(text, sizeof text, "  Scale %-5s  Key %-2s  Tone %5s  Mix %5s  %-3s  %s",
                  s.scale.c_str(), s.key.c_str(), s.tone.c_str(), s.mix.c_str(), s.onOff.c_str(),
                  s.gtBs.c_str());
    line(text);
    std::snprintf(text, sizeof text, "  Program %d  %s", s.program, s.programName.c_str());
    line(text);
    line("");
    line("  In  " + meter(s.inPeak));
    line("  Out " + meter(s.outPeak));
    line("");
    std::snprintf(text, sizeof text, "  xruns %u   DSP %.1f %% (block peak %.1f %%)   JACK %.1f %%",
                  s.xruns, s.load, s.loadPeak, s.serverLoad);
    line(text);
    line("");
    line("  s/S Scale  k/K Key  t/T Tone  m/M Mix  space On/Off  p/P program  q quit");
    // The line is written even without a message, which wipes the previous one and keeps the
    // height constant.
    line(s.message.empty() ? "" : "  " + s.message);
    f += "\033[J";
    return f;
}

// For the stepping keys lower case goes forward or up and upper case back or down, so Caps Lock
// reverses them. Bytes without a meaning give kNone.
Key decodeKey(char c) {
    switch (c) {
    case 's':
        return Key::kScaleNext;
    case 'S':
        return Key::kScalePrevious;
    case 'k':
        return Key::kKeyNext;
    case 'K':
        return Key::kKeyPrevious;
    case 't':
        return Key::kToneUp;
    case 'T':
        return Key::kToneDown;
    case 'm':
        return Key::kMixUp;
    case 'M':
        return Key::kMixDown;
    case ' ':
        return Key::kOnOff;
    case 'p':
        return Key::kProgramNext;
    case 'P':
        return Key::kProgramPrevious;
    case 'q':
    case 'Q':
        return Key::kQuit;
    default:
        return Key::kNone;
    }
}

} // namespace live
