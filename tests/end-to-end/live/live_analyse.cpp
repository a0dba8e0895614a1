// Measurements of the live stage on recorded files, by the tests' own means:
//
//   live_analyse equal A.wav B.wav
//       the two files hold the same samples, bit for bit
//   live_analyse equal-tail A.wav B.wav
//       the length in seconds of the longest stretch at the end in which they are equal
//   live_analyse intervals PLAYED.wav RECORDED.wav
//       per note of PLAYED.wav.notes, the added voice (recorded minus played: with the effect on
//       the dry signal passes unchanged) tracked by the harmony benchmark's YIN over the note's
//       steady part, as "midi semitones-above-it" lines (median; "none" when it found no pitch)
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/harmony/PitchTrack.h"

namespace {

bool readMono(const char* path, std::vector<double>& samples, int& rate) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path, SFM_READ, &info);
    if (sf == nullptr || info.channels != 1) {
        std::fprintf(stderr, "live_analyse: cannot read the mono file %s\n", path);
        if (sf != nullptr) {
            sf_close(sf);
        }
        return false;
    }
    samples.resize(static_cast<std::size_t>(info.frames));
    sf_readf_double(sf, samples.data(), info.frames);
    sf_close(sf);
    rate = info.samplerate;
    return true;
}

int equal(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        std::printf("different lengths: %zu and %zu samples\n", a.size(), b.size());
        return 1;
    }
    std::size_t differing = 0;
    std::size_t first = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            first = differing == 0 ? i : first;
            ++differing;
            largest = std::max(largest, std::fabs(a[i] - b[i]));
        }
    }
    if (differing > 0) {
        std::printf(
            "%zu of %zu samples differ, the first at %zu (block %zu), largest difference %g\n",
            differing, a.size(), first, first / 256, largest);
        return 1;
    }
    std::printf("equal: %zu samples\n", a.size());
    return 0;
}

int equalTail(const std::vector<double>& a, const std::vector<double>& b, int rate) {
    if (a.size() != b.size()) {
        std::printf("different lengths: %zu and %zu samples\n", a.size(), b.size());
        return 1;
    }
    std::size_t n = a.size();
    while (n > 0 && a[n - 1] == b[n - 1]) {
        --n;
    }
    std::printf("%.2f\n", static_cast<double>(a.size() - n) / rate);
    return 0;
}

int intervals(const std::vector<double>& played, const std::vector<double>& recorded, int rate,
              const std::string& notesPath) {
    std::ifstream notes(notesPath);
    if (!notes || played.size() != recorded.size()) {
        std::fprintf(stderr, "live_analyse: no notes in %s, or lengths differ\n",
                     notesPath.c_str());
        return 1;
    }
    std::vector<double> voice(played.size());
    for (std::size_t i = 0; i < voice.size(); ++i) {
        voice[i] = recorded[i] - played[i];
    }
    // Tracked at 24 kHz, from 150 ms after each note-on to its note-off, every 10 ms.
    const int factor = std::max(1, rate / 24000);
    const std::vector<double> v = harmony::decimate(voice, factor);
    const double trackRate = static_cast<double>(rate) / factor;
    int midi = 0, onMs = 0, offMs = 0;
    while (notes >> midi >> onMs >> offMs) {
        const double played = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
        const std::size_t first = static_cast<std::size_t>((onMs + 150) * 1e-3 * trackRate);
        const std::size_t last =
            std::min(v.size(), static_cast<std::size_t>(offMs * 1e-3 * trackRate));
        std::vector<double> offs;
        if (last > first) {
            const std::vector<double> slice(v.begin() + static_cast<long>(first),
                                            v.begin() + static_cast<long>(last));
            // Looked for around a fourth above, so that every interval up to an octave either
            // way lies within the tracker's lag range.
            harmony::Yin yin(slice, trackRate, played * std::pow(2.0, 5.0 / 12.0));
            const std::size_t hop = static_cast<std::size_t>(0.01 * trackRate);
            for (std::size_t s = 0; s + yin.frameLength() <= slice.size(); s += hop) {
                const harmony::PitchFrame f = yin.frame(s);
                if (f.hz > 0.0 && f.aperiodicity < 0.3) {
                    offs.push_back(12.0 * std::log2(f.hz / played));
                }
            }
        }
        if (offs.empty()) {
            std::printf("%d none\n", midi);
            continue;
        }
        std::nth_element(offs.begin(), offs.begin() + static_cast<long>(offs.size() / 2),
                         offs.end());
        std::printf("%d %.2f\n", midi, offs[offs.size() / 2]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "equal" && mode != "equal-tail" && mode != "intervals") || argc != 4) {
        std::fprintf(stderr, "usage: live_analyse equal|equal-tail A.wav B.wav\n"
                             "       live_analyse intervals PLAYED.wav RECORDED.wav\n");
        return 2;
    }
    std::vector<double> a, b;
    int rateA = 0, rateB = 0;
    if (!readMono(argv[2], a, rateA) || !readMono(argv[3], b, rateB)) {
        return 2;
    }
    if (rateA != rateB) {
        std::printf("different rates: %d and %d Hz\n", rateA, rateB);
        return 1;
    }
    if (mode == "equal") {
        return equal(a, b);
    }
    if (mode == "equal-tail") {
        return equalTail(a, b, rateA);
    }
    return intervals(a, b, rateA, std::string(argv[2]) + ".notes");
}
