// The VST side of the LV2 checks: a small host that loads TrelmVST.so through VSTPluginMain and
// renders a file through its 32-bit process call, plus the test signal and a bit-exact file
// comparison.
//
//   vst_reference tone OUT.wav RATE SECONDS
//       a mono 32-bit float test signal: a harmonic tone with vibrato stepping through notes
//   vst_reference render MODULE IN.wav OUT.wav BLOCK ANNOUNCED [INDEX=VALUE ...]
//       announces the file's rate and ANNOUNCED as block size, switches the effect on, sets the
//       parameters and processes the file in blocks of BLOCK samples (32-bit float output)
//   vst_reference compare A.wav B.wav
//       exit 0 when both hold the same samples bit for bit, 1 otherwise (says where they differ)
//   vst_reference display MODULE INDEX VALUE
//       the effect's display text of the value, read back through the dispatcher
//
// Values are parsed as a double and rounded to float, as lv2apply does with its -c values.
#include <sndfile.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vstbase/AEffect.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: vst_reference tone OUT RATE SECONDS | render MODULE IN OUT BLOCK "
                         "ANNOUNCED [I=V ...] | compare A B | display MODULE INDEX VALUE\n");
    return 2;
}

extern "C" intptr_t hostCallback(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/,
                                 intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

AEffect* loadEffect(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "vst_reference: %s\n", dlerror());
        return nullptr;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"));
    AEffect* effect = entry != nullptr ? entry(hostCallback) : nullptr;
    if (effect == nullptr) {
        std::fprintf(stderr, "vst_reference: %s gives no effect through VSTPluginMain\n", path);
    }
    return effect;
}

bool readMono(const char* path, std::vector<float>& samples, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr || info.channels != 1) {
        std::fprintf(stderr, "vst_reference: %s: %s\n", path,
                     file == nullptr ? sf_strerror(nullptr) : "not a mono file");
        if (file != nullptr) {
            sf_close(file);
        }
        return false;
    }
    samples.resize(static_cast<std::size_t>(info.frames));
    const sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return got == info.frames;
}

bool writeMono(const char* path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "vst_reference: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    const auto n = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_writef_float(file, samples.data(), n) == n;
    return sf_close(file) == 0 && ok;
}

// A played-note stand-in: fundamental and two harmonics with a 5 Hz vibrato of 0.3 %, a new
// note every half second (A3, C4, E4, G3, D4) and a short fade at each note start.
int tone(const char* path, int rate, double seconds) {
    const double notes[] = {220.0, 261.63, 329.63, 196.0, 293.66};
    const double pi = 3.14159265358979323846;
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    double phase = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const std::size_t note = static_cast<std::size_t>(t / 0.5);
        const double hz = notes[note % 5] * (1.0 + 0.003 * std::sin(2.0 * pi * 5.0 * t));
        phase += 2.0 * pi * hz / rate;
        const double attack = std::min(1.0, (t - 0.5 * static_cast<double>(note)) / 0.005);
        samples[i] = static_cast<float>(
            0.3 * attack *
            (std::sin(phase) + 0.4 * std::sin(2.0 * phase + 0.3) + 0.15 * std::sin(3.0 * phase)));
    }
    return writeMono(path, samples, rate) ? 0 : 1;
}

int render(int argc, char** argv) {
    AEffect* effect = loadEffect(argv[2]);
    std::vector<float> in;
    SF_INFO info;
    if (effect == nullptr || !readMono(argv[3], in, info)) {
        return 1;
    }
    const int block = std::atoi(argv[5]);
    const int announced = std::atoi(argv[6]);
    if (block <= 0 || announced <= 0) {
        return usage();
    }
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr,
                       static_cast<float>(info.samplerate));
    effect->dispatcher(effect, effSetBlockSize, 0, announced, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    for (int i = 7; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr) {
            return usage();
        }
        effect->setParameter(effect, std::atoi(argv[i]),
                             static_cast<float>(std::strtod(eq + 1, nullptr)));
    }
    std::vector<float> out(in.size());
    for (std::size_t done = 0; done < in.size();) {
        const int n = static_cast<int>(std::min<std::size_t>(in.size() - done, block));
        float* ins[1] = {in.data() + done};
        float* outs[1] = {out.data() + done};
        effect->processReplacing(effect, ins, outs, n);
        done += static_cast<std::size_t>(n);
    }
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return writeMono(argv[4], out, info.samplerate) ? 0 : 1;
}

int compare(const char* pathA, const char* pathB) {
    std::vector<float> a, b;
    SF_INFO infoA, infoB;
    if (!readMono(pathA, a, infoA) || !readMono(pathB, b, infoB)) {
        return 2;
    }
    if (a.size() != b.size() || infoA.samplerate != infoB.samplerate) {
        std::printf("differ: %zu frames at %d Hz against %zu frames at %d Hz\n", a.size(),
                    infoA.samplerate, b.size(), infoB.samplerate);
        return 1;
    }
    std::size_t differing = 0;
    std::size_t first = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            first = differing == 0 ? i : first;
            ++differing;
            largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - b[i]));
        }
    }
    if (differing == 0) {
        std::printf("identical: %zu frames\n", a.size());
        return 0;
    }
    std::printf("differ: %zu of %zu frames, first at frame %zu, largest difference %.3g\n",
                differing, a.size(), first, largest);
    return 1;
}

int display(const char* path, int index, const char* value) {
    AEffect* effect = loadEffect(path);
    if (effect == nullptr) {
        return 1;
    }
    effect->setParameter(effect, index, static_cast<float>(std::strtod(value, nullptr)));
    char text[64] = {};
    effect->dispatcher(effect, effGetParamDisplay, index, 0, text, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    std::printf("%s\n", text);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "tone" && argc == 5) {
        return tone(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    }
    if (command == "render" && argc >= 7) {
        return render(argc, argv);
    }
    if (command == "compare" && argc == 4) {
        return compare(argv[2], argv[3]);
    }
    if (command == "display" && argc == 5) {
        return display(argv[2], std::atoi(argv[3]), argv[4]);
    }
    return usage();
}
