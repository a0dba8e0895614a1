// trelm-live: the NEW TRELM module played live as a JACK client.
//
// Road of a run: parse the options; load the module and set its parameters exactly as
// trelm-render does; open a client on a running server (never starting one), announce its rate
// and block size to the effect and activate; connect. Then the main thread loops until a quit
// key, SIGINT, SIGTERM or the server's going away: on a terminal it redraws the display at 20
// frames a second from what the process callback published and applies the keys; otherwise it
// prints one line per note change. On the way out the terminal is put back first, the client
// is deactivated and closed, and a line sums up the DSP load.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/Trelm.h"
#include "plugin/params/Parameters.h"
#include "tools/plugin-host/PluginHost.h"
#include "tools/plugin-host/SoundOptions.h"
#include "tools/trelm-live/Display.h"
#include "tools/trelm-live/LiveClient.h"
#include "tools/trelm-live/LiveOptions.h"
#include "tools/trelm-live/Notes.h"
#include "tools/trelm-live/Readouts.h"

namespace {

using namespace live;

volatile sig_atomic_t stopSignal = 0;
int wakePipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
    stopSignal = signal;
    if (wakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
    }
}

void installSignals() {
    if (::pipe(wakePipe) == 0) {
        for (int fd : wakePipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(s, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "trelm-live: %s\n", message.c_str());
    return code;
}

// The index of the choice the plug-in shows for parameter `index`.
int shownChoice(const pluginhost::PluginHost& c, int index, const char* const* names, int count) {
    const std::string shown = c.display(index);
    for (int i = 0; i < count; ++i) {
        if (shown == names[i]) {
            return i;
        }
    }
    return 0;
}

// Tone and Mix as --tone and --mix take them (0..1; the plug-in's own display shows ten times
// that).
std::string unitText(float value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// Applies a key on the main thread; answers what it did, for the display's message line.
std::string applyKey(pluginhost::PluginHost& c, Key key) {
    auto step = [&](int index, int count, const char* const* names, int by) {
        const int next = (shownChoice(c, index, names, count) + by + count) % count;
        c.setParameter(index, pluginhost::choiceValue(next, count));
    };
    auto nudge = [&](int index, float by) {
        const float v = std::round((c.value(index) + by) * 100.0f) / 100.0f;
        c.setParameter(index, std::fmin(1.0f, std::fmax(0.0f, v)));
    };
    switch (key) {
    case Key::kScaleNext:
    case Key::kScalePrevious:
        step(kScale, 10, kScaleNames, key == Key::kScaleNext ? 1 : -1);
        return "Scale " + c.display(kScale);
    case Key::kKeyNext:
    case Key::kKeyPrevious:
        step(kKey, 12, kKeyNames, key == Key::kKeyNext ? 1 : -1);
        return "Key " + c.display(kKey);
    case Key::kToneUp:
    case Key::kToneDown:
        nudge(kTone, key == Key::kToneUp ? 0.05f : -0.05f);
        return "Tone " + unitText(c.value(kTone));
    case Key::kMixUp:
    case Key::kMixDown:
        nudge(kMix, key == Key::kMixUp ? 0.05f : -0.05f);
        return "Mix " + unitText(c.value(kMix));
    case Key::kOnOff:
        c.setParameter(kOnOff, c.value(kOnOff) == 1.0f ? 0.0f : 1.0f);
        return "effect " + c.display(kOnOff);
    case Key::kProgramNext:
    case Key::kProgramPrevious:
        c.loadProgram((c.program() + (key == Key::kProgramNext ? 1 : kNumPrograms - 1)) %
                      kNumPrograms);
        return "program " + std::to_string(c.program()) + " loaded";
    default:
        return {};
    }
}

// The display's state: what the effect shows now and what the audio thread published since the
// previous refresh.
class Refresh {
public:
    Snapshot take(const LiveClient& c, const pluginhost::PluginHost& h, Readouts& r) {
        Snapshot s;
        s.client = c.clientName();
        s.rate = c.rate();
        s.block = c.blockSize();
        s.heardMidi = r.heardMidi.load();
        s.heardHz = r.heardHz.load();
        s.addedMidi = r.addedMidi.load();
        s.semitones = r.semitones.load();
        s.scale = h.display(kScale);
        s.key = h.display(kKey);
        s.tone = unitText(h.value(kTone));
        s.mix = unitText(h.value(kMix));
        s.onOff = h.display(kOnOff);
        s.gtBs = h.display(kGtBs);
        s.program = h.program();
        s.programName = h.programName();
        s.inPeak = r.inPeak.exchange(0.0f);
        s.outPeak = r.outPeak.exchange(0.0f);
        s.xruns = r.xruns.load();
        const uint64_t busy = r.busyNs.load();
        const uint64_t period = r.periodNs.load();
        s.load = period > lastPeriod ? 100.0 * (busy - lastBusy) / (period - lastPeriod) : lastLoad;
        lastBusy = busy;
        lastPeriod = period;
        lastLoad = s.load;
        s.loadPeak = 100.0 * r.loadPeak.exchange(0.0f);
        s.serverLoad = c.serverLoad();
        return s;
    }

private:
    uint64_t lastBusy = 0;
    uint64_t lastPeriod = 0;
    double lastLoad = 0.0;
};

void printNote(const NoteEvent& e, double rate) {
    std::printf("%.3f %s %s\n", rate > 0.0 ? e.frame / rate : 0.0, midiName(e.heard).c_str(),
                midiName(e.added).c_str());
}

int run(const LiveOptions& o) {
    pluginhost::PluginHost host;
    if (std::string e = host.load(o.pluginPath); !e.empty()) {
        return fail(kRuntimeError, e);
    }
    if (std::string e = host.configure(o.sound); !e.empty()) {
        return fail(kRuntimeError, e);
    }

    static Readouts readouts; // large (the note ring); lives as long as the client
    LiveClient client(host, readouts);
    if (Failure f = client.open(o)) {
        return fail(f.code, f.message);
    }
    installSignals();
    if (Failure f = client.start(o)) {
        return fail(f.code, f.message);
    }

    const bool interactive = isatty(STDOUT_FILENO) != 0;
    TerminalSession terminal;
    if (interactive) {
        terminal.enter();
    } else {
        std::fprintf(stderr, "trelm-live: running as '%s' at %.0f Hz, %d frames; %s\n",
                     client.clientName().c_str(), client.rate(), client.blockSize(),
                     client.connections().c_str());
    }

    using Clock = std::chrono::steady_clock;
    const auto startTime = Clock::now();
    auto lastDraw = Clock::now() - std::chrono::seconds(1);
    Refresh refresh;
    std::string message;
    bool quitKey = false;
    const bool keys = interactive && isatty(STDIN_FILENO);
    while (stopSignal == 0 && !quitKey && !client.serverGone()) {
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
        ::poll(fds, 2, interactive ? 25 : 20);
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[16];
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char pressed[32];
            const ssize_t n = ::read(STDIN_FILENO, pressed, sizeof pressed);
            for (ssize_t i = 0; i < n; ++i) {
                const Key key = decodeKey(pressed[i]);
                if (key == Key::kQuit) {
                    quitKey = true;
                } else if (key != Key::kNone) {
                    message = applyKey(host, key);
                }
            }
        }
        client.poll();
        NoteEvent e;
        bool printed = false;
        while (readouts.notes.pop(e)) {
            if (!interactive) {
                printNote(e, client.rate());
                printed = true;
            }
        }
        if (printed) {
            std::fflush(stdout);
        }
        if (interactive && Clock::now() - lastDraw >= std::chrono::milliseconds(50)) {
            lastDraw = Clock::now();
            Snapshot s = refresh.take(client, host, readouts);
            s.message = message;
            const std::string f = drawFrame(s);
            [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, f.data(), f.size());
        }
    }

    terminal.restore();
    const bool gone = client.serverGone();
    client.stop();
    const double seconds = std::chrono::duration<double>(Clock::now() - startTime).count();
    const uint64_t period = readouts.periodNs.load();
    const uint64_t silent = readouts.silentBlocks.load();
    std::fprintf(stderr,
                 "trelm-live: stopped after %.1f s at %.0f Hz, %d frames: DSP load mean %.2f %%, "
                 "block peak %.2f %%, %u xrun(s)%s\n",
                 seconds, client.rate(), client.blockSize(),
                 period > 0 ? 100.0 * readouts.busyNs.load() / period : 0.0,
                 100.0 * readouts.loadPeakTotal.load(), readouts.xruns.load(),
                 silent > 0 ? (", " + std::to_string(silent) +
                               " block(s) left silent while the effect was set up again")
                                  .c_str()
                            : "");
    if (gone) {
        const std::string why = client.shutdownReason();
        return fail(kRuntimeError, "the JACK server went away" +
                                       (why.empty() ? "" : " (" + why + ")") + "; stopped");
    }
    return kStopped;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = parseOptions(args);
    if (parsed.options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kStopped;
    }
    if (!parsed.error.empty()) {
        return fail(kUsageError, parsed.error);
    }
    return run(parsed.options);
}
