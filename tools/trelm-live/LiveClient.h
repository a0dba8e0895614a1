// The JACK side of trelm-live: one client with the ports 'in', 'out' and optionally 'midi_in',
// whose process callback runs the loaded effect through its 32-bit process call and publishes
// what the engine heard and chose (Readouts). Everything else (opening, announcing a changed
// block size or rate, connecting, closing) happens on the main thread.
//
// The process callback takes no lock but the effect's own (the effect holds it for each block;
// a MIDI program or On/Off change takes it once per parameter), allocates nothing, prints nothing
// and never waits. While the server runs at a block size or rate the effect has not been told
// of, it writes silence until the main thread has announced the new values (poll()).
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>

#include "tools/plugin-host/PluginHost.h"
#include "tools/trelm-live/LiveOptions.h"
#include "tools/trelm-live/Readouts.h"

namespace live {

enum ExitCode { kStopped = 0, kRuntimeError = 1, kUsageError = 2 };

struct Failure {
    int code = kStopped;
    std::string message; // empty: no failure
    explicit operator bool() const { return !message.empty(); }
};

class LiveClient {
public:
    LiveClient(pluginhost::PluginHost& host, Readouts& readouts);
    ~LiveClient();
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Opens the client without starting a server, checks the ports to connect, registers the
    // ports and announces the server's rate and block size to the effect.
    Failure open(const LiveOptions& options);
    // Activates the client and makes the connections.
    Failure start(const LiveOptions& options);
    // Main thread, often: announces a block size or rate the server has moved to.
    void poll();
    // Deactivates and closes the client (also after the server has gone).
    void stop();

    bool serverGone() const { return shutdown.load(); }
    std::string shutdownReason() const;
    double rate() const { return announcedRate.load(); }
    int blockSize() const { return static_cast<int>(announcedBlock.load()); }
    std::string clientName() const;
    std::string connections() const { return connected; }
    float serverLoad() const; // the server's own DSP load estimate, percent

private:
    static int processEntry(jack_nframes_t frames, void* self);
    static int bufferSizeEntry(jack_nframes_t frames, void* self);
    static int sampleRateEntry(jack_nframes_t rate, void* self);
    static int xrunEntry(void* self);
    static void shutdownEntry(jack_status_t code, const char* reason, void* self);
    int process(jack_nframes_t frames);
    void handleMidi(void* buffer);
    void publish(const float* in, const float* out, jack_nframes_t frames);

    pluginhost::PluginHost& host;
    Readouts& readouts;
    jack_client_t* client = nullptr;
    jack_port_t* inPort = nullptr;
    jack_port_t* outPort = nullptr;
    jack_port_t* midiPort = nullptr;
    int onOffCc = -1;
    bool active = false;
    std::string connected;

    // What the effect was told, and what the server reports.
    std::atomic<double> announcedRate{0.0};
    std::atomic<jack_nframes_t> announcedBlock{0};
    std::atomic<double> serverRate{0.0};
    std::atomic<jack_nframes_t> serverBlock{0};
    // Hand-shake with the process callback while the effect is set up again: the main thread
    // raises `settingUp` and waits until `inProcess` is down; the callback raises `inProcess`
    // and leaves the effect alone while `settingUp` is up.
    std::atomic<bool> settingUp{false};
    std::atomic<bool> inProcess{false};

    std::atomic<bool> shutdown{false};
    char reason[256] = {};

    // Audio thread only.
    int32_t lastHeard = -1;
    int32_t lastAdded = -1;
};

} // namespace live
