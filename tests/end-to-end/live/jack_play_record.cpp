// The live stage's audio test client: plays a mono WAV file into one JACK port and records
// another port for as long, from the very block in which the file starts, into a 32-bit float
// WAV file. Two clients, so that the graph runs player, then the client under test, then
// recorder, all in the same cycle. It makes the connections itself.
//
//   jack_play_record PLAY.wav TO_PORT FROM_PORT RECORD.wav
//
// Exit status: 0 recorded without an xrun, 3 recorded but the server reported an xrun (the
// stage may run it again), 1 any other failure.
#include <jack/jack.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void quiet(const char*) {}

struct Session {
    std::vector<float> play;
    std::vector<float> recorded;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<bool> go{false};
    std::atomic<bool> started{false};
    std::atomic<jack_nframes_t> startFrame{0};
    std::atomic<bool> done{false};
    std::atomic<int> xruns{0};
    std::atomic<long> firstXrunAt{-1};  // frames played when the first xrun was reported
    std::atomic<std::size_t> played{0}; // written by the player thread
    std::size_t captured = 0;           // recorder thread
};

int playerProcess(jack_nframes_t n, void* arg) {
    auto* s = static_cast<Session*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(s->out, n));
    if (s->go.load() && !s->started.load()) {
        s->startFrame.store(jack_last_frame_time(s->player));
        s->started.store(true);
    }
    std::size_t at = s->played.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < n; ++i) {
        out[i] = s->started.load() && at < s->play.size() ? s->play[at++] : 0.0f;
    }
    s->played.store(at, std::memory_order_relaxed);
    return 0;
}

int recorderProcess(jack_nframes_t n, void* arg) {
    auto* s = static_cast<Session*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(s->in, n));
    if (!s->started.load() || s->done.load() ||
        static_cast<int32_t>(jack_last_frame_time(s->recorder) - s->startFrame.load()) < 0) {
        return 0;
    }
    for (jack_nframes_t i = 0; i < n && s->captured < s->recorded.size(); ++i) {
        s->recorded[s->captured++] = in[i];
    }
    if (s->captured == s->recorded.size()) {
        s->done.store(true);
    }
    return 0;
}

int xrun(void* arg) {
    auto* s = static_cast<Session*>(arg);
    if (s->xruns.fetch_add(1) == 0) {
        s->firstXrunAt.store(static_cast<long>(s->played.load()));
    }
    return 0;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "jack_play_record: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: jack_play_record PLAY.wav TO_PORT FROM_PORT RECORD.wav\n");
        return 1;
    }
    Session s;
    SF_INFO info{};
    SNDFILE* sf = sf_open(argv[1], SFM_READ, &info);
    if (sf == nullptr || info.channels != 1) {
        return fail(std::string("cannot read the mono file ") + argv[1]);
    }
    s.play.resize(static_cast<std::size_t>(info.frames));
    sf_readf_float(sf, s.play.data(), info.frames);
    sf_close(sf);
    s.recorded.assign(s.play.size(), 0.0f);

    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    s.player = jack_client_open("trelm-test-player", JackNoStartServer, nullptr);
    s.recorder = jack_client_open("trelm-test-recorder", JackNoStartServer, nullptr);
    if (s.player == nullptr || s.recorder == nullptr) {
        return fail("no JACK server");
    }
    if (jack_get_sample_rate(s.player) != static_cast<jack_nframes_t>(info.samplerate)) {
        return fail("the server runs at another rate than the file");
    }
    s.out = jack_port_register(s.player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s.in = jack_port_register(s.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(s.player, playerProcess, &s);
    jack_set_process_callback(s.recorder, recorderProcess, &s);
    jack_set_xrun_callback(s.player, xrun, &s);
    if (s.out == nullptr || s.in == nullptr || jack_activate(s.player) != 0 ||
        jack_activate(s.recorder) != 0) {
        return fail("cannot set up the clients");
    }
    const std::string outName = jack_port_name(s.out);
    const std::string inName = jack_port_name(s.in);
    if (jack_connect(s.player, outName.c_str(), argv[2]) != 0 ||
        jack_connect(s.recorder, argv[3], inName.c_str()) != 0) {
        return fail(std::string("cannot connect to ") + argv[2] + " and " + argv[3]);
    }
    // The connections take effect in the graph within a cycle or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.xruns.store(0);
    s.firstXrunAt.store(-1);
    s.go.store(true);
    const double seconds = static_cast<double>(s.play.size()) / info.samplerate;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 3.0 + 5.0);
    while (!s.done.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int xruns = s.xruns.load();
    jack_deactivate(s.recorder);
    jack_deactivate(s.player);
    jack_client_close(s.recorder);
    jack_client_close(s.player);
    if (!s.done.load()) {
        return fail("the recording did not complete in time");
    }

    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* rec = sf_open(argv[4], SFM_WRITE, &outInfo);
    if (rec == nullptr) {
        return fail(std::string("cannot write ") + argv[4]);
    }
    sf_writef_float(rec, s.recorded.data(), static_cast<sf_count_t>(s.recorded.size()));
    sf_close(rec);
    if (xruns > 0) {
        std::printf("recorded %.2f s, %d xrun(s), the first at %.2f s\n", seconds, xruns,
                    static_cast<double>(s.firstXrunAt.load()) / info.samplerate);
    } else {
        std::printf("recorded %.2f s, 0 xruns\n", seconds);
    }
    return xruns > 0 ? 3 : 0;
}
