// The live stage's MIDI test client: sends one MIDI message (bytes in hexadecimal) to a JACK
// MIDI port in one cycle, then leaves.
//
//   jack_midi_send PORT BYTE...      for example: jack_midi_send trelm-live:midi_in C0 01
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

void quiet(const char*) {}

jack_port_t* port = nullptr;
std::vector<jack_midi_data_t> message;
std::atomic<bool> go{false};
std::atomic<bool> sent{false};

int process(jack_nframes_t n, void*) {
    void* buffer = jack_port_get_buffer(port, n);
    jack_midi_clear_buffer(buffer);
    if (go.load() && !sent.load()) {
        jack_midi_event_write(buffer, 0, message.data(), message.size());
        sent.store(true);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: jack_midi_send PORT BYTE...\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        message.push_back(static_cast<jack_midi_data_t>(std::strtoul(argv[i], nullptr, 16)));
    }
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_client_t* client = jack_client_open("trelm-test-midi", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_midi_send: no JACK server\n");
        return 1;
    }
    port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (port == nullptr || jack_activate(client) != 0 ||
        jack_connect(client, jack_port_name(port), argv[1]) != 0) {
        std::fprintf(stderr, "jack_midi_send: cannot connect to %s\n", argv[1]);
        jack_client_close(client);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go.store(true);
    for (int i = 0; i < 500 && !sent.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Let the cycle that carries the message reach the receiver before disconnecting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    jack_deactivate(client);
    jack_client_close(client);
    return sent.load() ? 0 : 1;
}
