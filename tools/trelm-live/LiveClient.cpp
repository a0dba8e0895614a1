/*
 * Joins a plug-in host to a running JACK server and carries each audio block through the effect.
 * The calls go open, start, poll again and again, then stop: open sets up ports, effect and
 * callbacks while the client is idle, and start activates it before connecting. From then on the
 * audio thread applies MIDI, runs the effect and publishes peaks, notes and load in the Readouts.
 * The notification callbacks only record what the server reports; poll compares the rate and block
 * size with those last announced and restarts the effect when they differ. settingUp and inProcess
 * keep that restart and a running block apart.
 */
#include "tools/trelm-live/LiveClient.h"

#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "plugin/Trelm.h"
#include "tools/trelm-live/Notes.h"

namespace live {

namespace {

// JACK's library reports every failed attempt to reach a server on standard error in several
// lines; the tool says what went wrong in one.
void quiet(const char*) {}

uint64_t nowNs() {
    // The monotonic clock does not jump when the wall time is set, so the difference of two
    // readings in process() cannot go negative.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// The ports of `type` and `flags` known to the server, in its order.
std::vector<std::string> listPorts(jack_client_t* client, const char* type, unsigned long flags) {
    std::vector<std::string> names;
    // JACK answers null when nothing matches, which gives an empty list. Otherwise the array ends
    // with a null pointer and belongs to the caller, so the names are copied before it is freed.
    if (const char** ports = jack_get_ports(client, nullptr, type, flags)) {
        for (const char** p = ports; *p != nullptr; ++p) {
            names.emplace_back(*p);
        }
        jack_free(ports);
    }
    return names;
}

} // namespace

LiveClient::LiveClient(pluginhost::PluginHost& host, Readouts& readouts)
    : host(host), readouts(readouts) {}

LiveClient::~LiveClient() {
    // Closes the client after a failed open() or start() too; after an explicit stop() this second
    // call finds a null client and does nothing.
    stop();
}

std::string LiveClient::shutdownReason() const {
    return pluginhost::trim(reason);
}

std::string LiveClient::clientName() const {
    // Asks JACK instead of the options, because the server may alter a name that is already taken;
    // start() builds its full port names from this answer.
    return client != nullptr ? jack_get_client_name(client) : "";
}

float LiveClient::serverLoad() const {
    return client != nullptr && !shutdown.load() ? jack_cpu_load(client) : 0.0f;
}

Failure LiveClient::open(const LiveOptions& o) {
    onOffCc = o.onOffCc;
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);

    const char* envServer = std::getenv("JACK_DEFAULT_SERVER");
    // Used in the error messages only: without --server the library picks the server itself. An
    // empty environment variable counts as unset here.
    const std::string server = !o.serverName.empty()                ? o.serverName
                               : envServer != nullptr && *envServer ? envServer
                                                                    : "default";
    jack_status_t status{};
    if (o.serverName.empty()) {
        client = jack_client_open(o.clientName.c_str(), JackNoStartServer, &status);
    } else {
        client = jack_client_open(o.clientName.c_str(),
                                  static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                  &status, o.serverName.c_str());
    }
    if (client == nullptr) {
        // The status is a set of bits, so one bit is masked out instead of comparing the whole
        // value.
        if ((status & JackServerFailed) != 0) {
            return {kRuntimeError, "no JACK server '" + server +
                                       "' is running; start one (jackd, or qjackctl), or run "
                                       "under PipeWire as pw-jack trelm-live"};
        }
        return {kRuntimeError, "the JACK server '" + server + "' refused the client '" +
                                   o.clientName + "' (status 0x" +
                                   [&] {
                                       char hex[16];
                                       std::snprintf(hex, sizeof hex, "%x",
                                                     static_cast<unsigned>(status));
                                       return std::string(hex);
                                   }() +
                                   "); try another --name"};
    }

    // Every named port must exist and carry audio the right way before anything is connected.
    struct Wanted {
        const std::vector<std::string>& names;
        const char* option;
        unsigned long direction; // the flag the named port must have
        const char* needs;
    } wanted[] = {{o.ins, "--in", JackPortIsOutput, "an output port (one that gives audio)"},
                  {o.outs, "--out", JackPortIsInput, "an input port (one that takes audio)"}};
    for (const Wanted& w : wanted) {
        for (const std::string& name : w.names) {
            // A failure from here on leaves the client open for stop() or the destructor, which
            // skip the deactivation because `active` is still false.
            jack_port_t* port = jack_port_by_name(client, name.c_str());
            if (port == nullptr) {
                return {kUsageError, "no JACK port '" + name + "' for " + w.option +
                                         " (jack_lsp lists the ports)"};
            }
            // Directions are those of the named port, not of this client: a capture port gives
            // audio and is therefore an output port, which is what --in needs.
            if ((jack_port_flags(port) & w.direction) == 0 ||
                std::strcmp(jack_port_type(port), JACK_DEFAULT_AUDIO_TYPE) != 0) {
                return {kUsageError, std::string("port '") + name + "' cannot be used with " +
                                         w.option + ": it needs " + w.needs + " of audio"};
            }
        }
    }

    inPort = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    outPort = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (o.midi) {
        midiPort =
            jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    }
    if (inPort == nullptr || outPort == nullptr || (o.midi && midiPort == nullptr)) {
        return {kRuntimeError, "the JACK server did not register the client's ports"};
    }

    serverRate = jack_get_sample_rate(client);
    serverBlock = jack_get_buffer_size(client);
    // The effect is started before the client is activated, so no block can reach it unprepared.
    // The announced values are set to match, since process() writes silence for as long as they
    // differ from the server's.
    host.start(serverRate.load(), static_cast<int>(serverBlock.load()));
    announcedRate = serverRate.load();
    announcedBlock = serverBlock.load();

    // JACK accepts callbacks only while the client is inactive, so they are all set here and not
    // in start().
    jack_set_process_callback(client, processEntry, this);
    jack_set_buffer_size_callback(client, bufferSizeEntry, this);
    jack_set_sample_rate_callback(client, sampleRateEntry, this);
    jack_set_xrun_callback(client, xrunEntry, this);
    jack_on_info_shutdown(client, shutdownEntry, this);
    return {};
}

Failure LiveClient::start(const LiveOptions& o) {
    // Activation precedes the connections because JACK refuses to connect ports of an inactive
    // client.
    if (jack_activate(client) != 0) {
        return {kRuntimeError, "the JACK server did not activate the client"};
    }
    // Set before connecting, so that stop() also deactivates after a failed connection.
    active = true;
    if (!o.connect) {
        connected = "nothing connected";
        return {};
    }
    const std::string self = clientName();
    std::vector<std::string> ins = o.ins;
    std::vector<std::string> outs = o.outs;
    if (ins.empty()) {
        const auto capture =
            listPorts(client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
        // Without a physical capture port the list stays empty and the run goes on unconnected;
        // the output and MIDI defaults below behave the same.
        if (!capture.empty()) {
            ins.push_back(capture[0]);
        }
    }
    if (outs.empty()) {
        const auto playback =
            listPorts(client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        // The single output feeds up to two playback ports, so a stereo device sounds on both
        // sides; a device with one port gets one link.
        for (std::size_t i = 0; i < playback.size() && i < 2; ++i) {
            outs.push_back(playback[i]);
        }
    }
    std::vector<std::string> midiIns;
    if (midiPort != nullptr) {
        const auto midi =
            listPorts(client, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput);
        if (!midi.empty()) {
            midiIns.push_back(midi[0]);
        }
    }
    auto join = [](const std::vector<std::string>& names) {
        std::string s;
        for (const std::string& n : names) {
            s += (s.empty() ? "" : ", ") + n;
        }
        return s.empty() ? std::string("nothing") : s;
    };
    struct Link {
        const std::vector<std::string>& others;
        std::string port;
        bool toUs;
    } links[] = {{ins, self + ":in", true},
                 {outs, self + ":out", false},
                 {midiIns, self + ":midi_in", true}};
    for (const Link& l : links) {
        for (const std::string& other : l.others) {
            // jack_connect takes the source first and the destination second, so `toUs` decides
            // which side this client's port stands on.
            const std::string& from = l.toUs ? other : l.port;
            const std::string& to = l.toUs ? l.port : other;
            const int rc = jack_connect(client, from.c_str(), to.c_str());
            // EEXIST means the link is already there, for example when the same port was given
            // twice, and counts as success.
            if (rc != 0 && rc != EEXIST) {
                return {kRuntimeError, "cannot connect '" + from + "' to '" + to + "'"};
            }
        }
    }
    connected = "in <- " + join(ins) + "; out -> " + join(outs);
    if (midiPort != nullptr) {
        connected += "; midi_in <- " + join(midiIns);
    }
    return {};
}

void LiveClient::stop() {
    if (client == nullptr) {
        return;
    }
    // Once the server has gone there is nothing left to deactivate from, but the client handle
    // must still be closed to release it.
    if (active && !shutdown.load()) {
        jack_deactivate(client);
    }
    active = false;
    jack_client_close(client);
    client = nullptr;
}

void LiveClient::poll() {
    if (client == nullptr || shutdown.load()) {
        return;
    }
    // Both values are copied once, so what is announced below is exactly what the effect was
    // given. If the server changes again during the restart, the next poll() sees the difference.
    const double rate = serverRate.load();
    const jack_nframes_t block = serverBlock.load();
    if (rate == announcedRate.load() && block == announcedBlock.load()) {
        return;
    }
    // The flag goes up before the wait: a callback that starts later sees it and keeps off the
    // effect, and one already running is waited for. Only the main thread sleeps.
    settingUp.store(true);
    while (inProcess.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    host.restart(rate, static_cast<int>(block));
    // The new values are stored before the flag is lowered, so the first callback to pass it
    // compares against the current setup.
    announcedRate.store(rate);
    announcedBlock.store(block);
    settingUp.store(false);
}

// Callbacks ------------------------------------------------------------------------------------

int LiveClient::processEntry(jack_nframes_t frames, void* self) {
    return static_cast<LiveClient*>(self)->process(frames);
}

int LiveClient::bufferSizeEntry(jack_nframes_t frames, void* self) {
    // Only notes the new size, as the effect is restarted by poll() on the main thread. A server
    // going from 256 to 512 frames gets silent blocks until then.
    static_cast<LiveClient*>(self)->serverBlock.store(frames);
    return 0;
}

int LiveClient::sampleRateEntry(jack_nframes_t rate, void* self) {
    static_cast<LiveClient*>(self)->serverRate.store(rate);
    return 0;
}

int LiveClient::xrunEntry(void* self) {
    static_cast<LiveClient*>(self)->readouts.xruns.fetch_add(1);
    return 0;
}

void LiveClient::shutdownEntry(jack_status_t, const char* why, void* self) {
    auto* live = static_cast<LiveClient*>(self);
    if (why != nullptr) {
        // At most 255 characters are copied into the zero-filled array, so its last byte stays
        // zero and ends the text.
        std::strncpy(live->reason, why, sizeof live->reason - 1);
    }
    // Raised after the text is written, so a thread that sees the flag can also read the reason.
    live->shutdown.store(true);
}

// The audio thread ----------------------------------------------------------------------------

int LiveClient::process(jack_nframes_t frames) {
    const uint64_t begin = nowNs();
    // Must come before the test of `settingUp`. Each side raises its own flag and then reads the
    // other's, and with the default sequentially consistent order they cannot both miss each
    // other.
    inProcess.store(true);
    auto* out = static_cast<float*>(jack_port_get_buffer(outPort, frames));
    // `frames` is compared as well as the recorded rate, so a block of unannounced length never
    // reaches the effect. Silent blocks return early and add nothing to the load or the frame
    // count.
    if (settingUp.load() || frames != announcedBlock.load() ||
        serverRate.load() != announcedRate.load()) {
        std::fill(out, out + frames, 0.0f);
        readouts.silentBlocks.fetch_add(1, std::memory_order_relaxed);
        inProcess.store(false);
        return 0;
    }
    auto* in = static_cast<float*>(jack_port_get_buffer(inPort, frames));
    if (midiPort != nullptr) {
        // Handled before the effect runs, so a change applies to the whole block, wherever in the
        // block its event lies.
        handleMidi(jack_port_get_buffer(midiPort, frames));
    }
    host.process(in, out, static_cast<int>(frames));
    publish(in, out, frames);
    inProcess.store(false);

    const uint64_t busy = nowNs() - begin;
    // The time the block stands for: 256 frames at 48000 Hz last about 5.33 ms, so 0.8 ms of work
    // is a load of 0.15.
    const double period = 1e9 * frames / announcedRate.load(std::memory_order_relaxed);
    readouts.busyNs.fetch_add(busy, std::memory_order_relaxed);
    readouts.periodNs.fetch_add(static_cast<uint64_t>(period), std::memory_order_relaxed);
    const float load = static_cast<float>(busy / period);
    // The display resets the first peak whenever it reads it; the second is kept for the summary
    // at the end of the run.
    raiseTo(readouts.loadPeak, load);
    raiseTo(readouts.loadPeakTotal, load);
    return 0;
}

void LiveClient::handleMidi(void* buffer) {
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 2) {
            continue;
        }
        // The low four bits hold the channel and are masked off, so messages on all sixteen
        // channels are obeyed.
        const unsigned status = event.buffer[0] & 0xF0u;
        if (status == 0xC0u && event.buffer[1] < kNumPrograms) {
            host.loadProgram(event.buffer[1]);
        } else if (status == 0xB0u && event.size >= 3 && event.buffer[1] == onOffCc) {
            // With no controller chosen `onOffCc` is -1, which no data byte can equal. Values 0 to
            // 63 switch off, 64 to 127 on.
            host.setParameter(kOnOff, event.buffer[2] >= 64 ? 1.0f : 0.0f);
        }
    }
}

void LiveClient::publish(const float* in, const float* out, jack_nframes_t frames) {
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    for (jack_nframes_t i = 0; i < frames; ++i) {
        inPeak = std::max(inPeak, std::fabs(in[i]));
        outPeak = std::max(outPeak, std::fabs(out[i]));
    }
    raiseTo(readouts.inPeak, inPeak);
    raiseTo(readouts.outPeak, outPeak);

    const pluginhost::EngineState s = host.state();
    const int32_t heard = s.period > 0.0f ? midiOfClass(s.heardHz, s.note) : -1;
    const bool on = host.value(kOnOff) == 1.0f;
    // Heard note 57 with a shift of 4 semitones gives 61; without a pitch, or with the effect off,
    // there is no added note.
    const int32_t added = heard >= 0 && on ? heard + s.semitones : -1;
    readouts.heardMidi.store(heard, std::memory_order_relaxed);
    readouts.heardHz.store(heard >= 0 ? s.heardHz : 0.0f, std::memory_order_relaxed);
    readouts.addedMidi.store(added, std::memory_order_relaxed);
    readouts.semitones.store(s.semitones, std::memory_order_relaxed);

    // The count before this block is added, so a note change carries the position of the block's
    // first frame.
    const int64_t start = readouts.frames.load(std::memory_order_relaxed);
    // Only changes enter the ring, so a held note takes one slot however many blocks it lasts.
    if (heard != lastHeard || added != lastAdded) {
        readouts.notes.push({start, heard, added});
        lastHeard = heard;
        lastAdded = added;
    }
    readouts.frames.store(start + frames, std::memory_order_relaxed);
}

} // namespace live
