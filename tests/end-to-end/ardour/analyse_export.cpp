// Compares two exports of the same session: one with the harmonizer active ("wet") and one with
// it bypassed ("dry"). Both carry the same test tone, locked to the transport position, so the
// sample-wise difference wet - dry is the voice the harmonizer added (scaled by Mix). Checks:
//   - the dry export holds the tone at the expected frequency (the source reached the export),
//   - the difference is loud enough (the effect really is in the signal chain),
//   - the difference's strongest peak lies at the expected voice frequency,
//   - the difference holds little of the tone itself (the exports line up and the voice is not
//     merely a copy of the input).
// Prints every measurement and exits with 0 when all checks pass, 1 otherwise, 2 on bad input.
//
// Usage: analyse_export WET.wav DRY.wav TONE_HZ VOICE_HZ
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/Spectrum.h"

namespace {

struct Audio {
    double rate = 0.0;
    std::vector<double> left; // first channel, -1..1
};

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Reads a RIFF/WAVE file of 16-bit PCM or 32-bit float samples; keeps the first channel.
bool readWav(const std::string& path, Audio& audio) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "%s: not a WAVE file\n", path.c_str());
        return false;
    }
    uint16_t format = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        const uint32_t size = le32(bytes.data() + pos + 4);
        const unsigned char* body = bytes.data() + pos + 8;
        if (pos + 8 + size > bytes.size()) {
            break;
        }
        if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            format = le16(body);
            channels = le16(body + 2);
            audio.rate = le32(body + 4);
            bits = le16(body + 14);
            if (format == 0xFFFE && size >= 26) { // extensible: the sub-format's first word
                format = le16(body + 24);
            }
        } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0 && channels > 0) {
            const std::size_t frameBytes = std::size_t(channels) * bits / 8;
            const std::size_t frames = size / frameBytes;
            audio.left.resize(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                const unsigned char* s = body + i * frameBytes;
                if (format == 1 && bits == 16) {
                    audio.left[i] = int16_t(le16(s)) / 32768.0;
                } else if (format == 3 && bits == 32) {
                    float f;
                    std::memcpy(&f, s, 4);
                    audio.left[i] = f;
                } else {
                    std::fprintf(stderr, "%s: unsupported format %u/%u bits\n", path.c_str(),
                                 format, bits);
                    return false;
                }
            }
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    std::fprintf(stderr, "%s: no audio data\n", path.c_str());
    return false;
}

// The amplitude of a sine at `hz` in x[begin, begin + count), from the windowed DFT.
double amplitudeAt(const std::vector<double>& x, std::size_t begin, std::size_t count, double hz,
                   double rate) {
    return 4.0 * trelm_test::dftMagnitude(x, begin, count, hz, rate) / double(count);
}

double rms(const std::vector<double>& x, std::size_t begin, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = begin; i < begin + count; ++i) {
        sum += x[i] * x[i];
    }
    return std::sqrt(sum / double(count));
}

double dB(double ratio) {
    return 20.0 * std::log10(ratio > 1e-12 ? ratio : 1e-12);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WET.wav DRY.wav TONE_HZ VOICE_HZ\n", argv[0]);
        return 2;
    }
    Audio wet;
    Audio dry;
    if (!readWav(argv[1], wet) || !readWav(argv[2], dry)) {
        return 2;
    }
    const double toneHz = std::atof(argv[3]);
    const double voiceHz = std::atof(argv[4]);
    const double rate = wet.rate;
    std::printf("wet: %zu frames at %.0f Hz; dry: %zu frames at %.0f Hz\n", wet.left.size(),
                wet.rate, dry.left.size(), dry.rate);
    // Skip the first second (note onset, detector lock, the effect's fade-in) and the last 0.2 s.
    const std::size_t begin = std::size_t(rate);
    const std::size_t end = std::min(wet.left.size(), dry.left.size()) - std::size_t(0.2 * rate);
    if (rate != dry.rate || rate <= 0.0 || end <= begin + std::size_t(rate)) {
        std::fprintf(stderr, "exports differ in rate or are shorter than 2.2 s\n");
        return 2;
    }
    const std::size_t count = end - begin;

    std::vector<double> diff(wet.left.size());
    for (std::size_t i = 0; i < diff.size() && i < dry.left.size(); ++i) {
        diff[i] = wet.left[i] - dry.left[i];
    }
    const double lo = 0.5 * toneHz;
    const double hi = 3.0 * toneHz;
    const double dryRms = rms(dry.left, begin, count);
    const double diffRms = rms(diff, begin, count);
    const double dryPeak = trelm_test::peakFrequency(dry.left, begin, count, rate, lo, hi);
    const double voicePeak = trelm_test::peakFrequency(diff, begin, count, rate, lo, hi);
    const double voiceCents = 1200.0 * std::log2(voicePeak / voiceHz);
    const double toneInDry = amplitudeAt(dry.left, begin, count, toneHz, rate);
    const double toneInDiff = amplitudeAt(diff, begin, count, toneHz, rate);
    const double voiceInDiff = amplitudeAt(diff, begin, count, voicePeak, rate);

    std::printf("dry: rms %.1f dBFS, peak %.2f Hz (tone %.2f Hz)\n", dB(dryRms), dryPeak, toneHz);
    std::printf("wet - dry: rms %.1f dBFS (%.1f dB relative to dry)\n", dB(diffRms),
                dB(diffRms / dryRms));
    std::printf("added voice: peak %.2f Hz, expected %.2f Hz (%+.1f cents), amplitude %.1f dBFS\n",
                voicePeak, voiceHz, voiceCents, dB(voiceInDiff));
    std::printf("tone left in wet - dry: %.1f dB relative to the tone in dry\n",
                dB(toneInDiff / toneInDry));

    int failures = 0;
    const auto check = [&failures](bool ok, const char* what) {
        std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
        failures += ok ? 0 : 1;
    };
    check(dryRms > 0.01 && std::fabs(1200.0 * std::log2(dryPeak / toneHz)) < 10.0,
          "the bypassed export carries the test tone");
    check(dB(diffRms / dryRms) > -20.0, "the harmonizer changes the exported audio");
    check(std::fabs(voiceCents) < 15.0, "the added voice lies at the expected interval");
    check(dB(toneInDiff / toneInDry) < -20.0, "the difference is the added voice, not the tone");
    return failures == 0 ? 0 : 1;
}
