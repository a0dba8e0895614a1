// Writes a phrase of the live stage as a 32-bit float WAV file at 48 kHz, played on the General
// MIDI steel-string guitar by fluidsynth, with its notes beside it in FILE.notes ("midi onMs
// offMs" per line). Every phrase starts with 200 ms of silence.
//
//   live_phrase melody|repeated FILE.wav
//
// melody: E3 G3 A3 C4 D4, 500 ms each; repeated: A3 struck again every second, seven times.
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/harmony/Measure.h"
#include "bench/harmony/Synth.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: live_phrase melody|repeated FILE.wav\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string path = argv[2];
    constexpr int kSteelGuitar = 26;
    harmony::Phrase phrase;
    if (kind == "melody") {
        phrase = harmony::makePhrase("live-melody", "melody", kSteelGuitar, false,
                                     {52, 55, 57, 60, 62}, 500, 100);
    } else if (kind == "repeated") {
        phrase = harmony::makePhrase("live-repeated", "repeated", kSteelGuitar, false,
                                     std::vector<int>(7, 57), 900, 100);
    } else {
        std::fprintf(stderr, "live_phrase: unknown phrase '%s'\n", kind.c_str());
        return 2;
    }
    const std::string dir =
        path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    harmony::Rendered rendered;
    const std::string error = harmony::renderPhrase(dir + "/phrase-cache", phrase.name,
                                                    phrase.program, phrase.notes, 48000, rendered);
    if (!error.empty()) {
        std::fprintf(stderr, "live_phrase: %s\n", error.c_str());
        return 1;
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) {
        std::fprintf(stderr, "live_phrase: cannot write %s\n", path.c_str());
        return 1;
    }
    const sf_count_t n = static_cast<sf_count_t>(rendered.samples.size());
    const bool written = sf_writef_double(sf, rendered.samples.data(), n) == n;
    sf_close(sf);
    FILE* notes = std::fopen((path + ".notes").c_str(), "w");
    if (!written || notes == nullptr) {
        std::fprintf(stderr, "live_phrase: cannot write %s\n", path.c_str());
        return 1;
    }
    for (const harmony::PhraseNote& note : phrase.notes) {
        std::fprintf(notes, "%d %d %d\n", note.midi, note.onMs, note.offMs);
    }
    return std::fclose(notes) == 0 ? 0 : 1;
}
