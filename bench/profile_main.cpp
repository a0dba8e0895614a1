// A fixed amount of the engine's work for counting instructions (valgrind --tool=callgrind
// --toggle-collect='measure*'): the effect warmed up on a phrase as the benchmarks run
// it, then `measure` processes a fixed run of blocks, so that every count is the same on every
// run and per sample is the count divided by the samples printed.
//
// trelm_profile CASE, CASE one of: steady (256-sample blocks, 64-bit call), narrow (the same
// through the 32-bit call), scale (a Scale change before every 4096-sample block), silence, lv2
// (the narrow case through this build's trelm.lv2, loaded and run as an LV2 host does, set as
// the engine is; built with the bundle), reference (the steady case, design as written). A
// second argument "bass" runs the bass phrase instead of the guitar phrase.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/EngineRun.h"

#ifdef TRELM_PROFILE_LV2_BINARY
#include <dlfcn.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "plugin/lv2/Lv2Ports.h"
#endif

namespace {

enum class Case { Steady, Narrow, Scale, Silence, Lv2, Reference };

__attribute__((noinline)) void measure(trelm_bench::Engine& engine, Case c,
                                       const std::vector<double>& input,
                                       const std::vector<float>& narrow, int32_t block,
                                       int32_t blocks) {
    std::size_t pos = 0;
    bool flip = false;
    for (int32_t b = 0; b < blocks; ++b) {
        if (pos + static_cast<std::size_t>(block) > input.size()) {
            pos = 0;
        }
        if (c == Case::Scale) {
            flip = !flip;
            engine.effect->setParameter(kScale, flip ? trelm_bench::kScaleFifthUp
                                                     : trelm_bench::kScaleThirdUp);
        }
        if (c == Case::Narrow) {
            engine.processNarrow(narrow.data() + pos, block);
        } else {
            engine.process(input.data() + pos, block);
        }
        pos += static_cast<std::size_t>(block);
    }
}

#ifdef TRELM_PROFILE_LV2_BINARY
// trelm.lv2 at 48 kHz with 256-sample blocks announced, its controls set as the engine's
// parameters are, warmed up on the phrase; each run reads the next block of the phrase in place.
class Lv2Run {
public:
    bool load(const std::vector<float>& warmUp, int32_t block) {
        library = dlopen(TRELM_PROFILE_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        auto* entry =
            library != nullptr
                ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"))
                : nullptr;
        descriptor = entry != nullptr ? entry(0) : nullptr;
        if (descriptor == nullptr) {
            return false;
        }
        blockLength = block;
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle h, const char* uri) {
            auto& uris = static_cast<Lv2Run*>(h)->uris;
            for (std::size_t i = 0; i < uris.size(); ++i) {
                if (uris[i] == uri) {
                    return static_cast<LV2_URID>(i + 1);
                }
            }
            uris.emplace_back(uri);
            return static_cast<LV2_URID>(uris.size());
        };
        const LV2_URID atomInt = map.map(this, "http://lv2plug.in/ns/ext/atom#Int");
        options[0] = {LV2_OPTIONS_INSTANCE, 0,       map.map(this, LV2_BUF_SIZE__maxBlockLength),
                      sizeof(int32_t),      atomInt, &blockLength};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        const LV2_Feature mapFeature = {LV2_URID__map, &map};
        const LV2_Feature optionsFeature = {LV2_OPTIONS__options, options};
        const LV2_Feature* features[] = {&mapFeature, &optionsFeature, nullptr};
        handle = descriptor->instantiate(descriptor, trelm_bench::kRate, "", features);
        if (handle == nullptr) {
            return false;
        }
        const float settings[kNumParams] = {1.0f, 0.0f, trelm_bench::kScaleThirdUp,
                                            0.0f, 0.5f, 0.7f};
        for (uint32_t p = 0; p < static_cast<uint32_t>(kNumParams); ++p) {
            controls[p] = settings[p];
            descriptor->connect_port(handle, kLv2FirstControl + p, &controls[p]);
        }
        for (uint32_t p = kLv2HeardFrequency; p < kLv2NumPorts; ++p) {
            descriptor->connect_port(handle, p, &readouts[p - kLv2HeardFrequency]);
        }
        out.assign(static_cast<std::size_t>(block), 0.0f);
        descriptor->connect_port(handle, kLv2AudioOut, out.data());
        descriptor->activate(handle);
        for (std::size_t pos = 0; pos + trelm_bench::kWarmUpBlock <= warmUp.size();
             pos += trelm_bench::kWarmUpBlock) {
            run(warmUp.data() + pos, trelm_bench::kWarmUpBlock);
        }
        return true;
    }
    ~Lv2Run() {
        if (handle != nullptr) {
            descriptor->deactivate(handle);
            descriptor->cleanup(handle);
        }
    }
    void run(const float* in, int32_t n) {
        descriptor->connect_port(handle, kLv2AudioIn, const_cast<float*>(in));
        descriptor->run(handle, static_cast<uint32_t>(n));
    }

private:
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    int32_t blockLength = 0;
    LV2_URID_Map map{};
    LV2_Options_Option options[2]{};
    std::vector<std::string> uris;
    float controls[kNumParams] = {};
    float readouts[kLv2NumPorts - kLv2HeardFrequency] = {};
    std::vector<float> out;
};

__attribute__((noinline)) void measureLv2(Lv2Run& lv2, const std::vector<float>& narrow,
                                          int32_t block, int32_t blocks) {
    std::size_t pos = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        if (pos + static_cast<std::size_t>(block) > narrow.size()) {
            pos = 0;
        }
        lv2.run(narrow.data() + pos, block);
        pos += static_cast<std::size_t>(block);
    }
}
#endif

} // namespace

int main(int argc, char** argv) {
    const char* names[] = {"steady", "narrow", "scale", "silence", "lv2", "reference"};
    const Case cases[] = {Case::Steady,  Case::Narrow, Case::Scale,
                          Case::Silence, Case::Lv2,    Case::Reference};
    const bool bass = argc == 3 && std::strcmp(argv[2], "bass") == 0;
    if (argc != 2 && !bass) {
        std::fprintf(stderr,
                     "usage: trelm_profile steady|narrow|scale|silence|lv2|reference [bass]\n");
        return 2;
    }
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(argv[1], names[i]) != 0) {
            continue;
        }
        const Case c = cases[i];
        const auto phrase = bass ? trelm_bench::bassPhrase() : trelm_bench::guitarPhrase();
        const int32_t block = c == Case::Scale ? 4096 : 256;
        const int32_t blocks = c == Case::Scale ? 56 : 900; // 4.8 s either way
        std::vector<double> input =
            c == Case::Silence ? std::vector<double>(phrase.size(), 0.0) : phrase;
        std::vector<float> narrow(input.begin(), input.end());
        if (c == Case::Lv2) {
#ifdef TRELM_PROFILE_LV2_BINARY
            Lv2Run lv2;
            if (!lv2.load(narrow, block)) {
                std::fprintf(stderr, "trelm_profile: %s did not load\n", TRELM_PROFILE_LV2_BINARY);
                return 1;
            }
            measureLv2(lv2, narrow, block, blocks);
#else
            std::fprintf(stderr, "trelm_profile: built without trelm.lv2\n");
            return 1;
#endif
        } else {
            trelm_bench::Engine engine(phrase, block);
            if (c == Case::Reference) {
                // The steady case with the design as written, as the benchmarks run it.
                engine.effect->referenceDesign = true;
            }
            measure(engine, c, input, narrow, block, blocks);
        }
        std::printf("%s: %d samples in blocks of %d\n", names[i], block * blocks, block);
        return 0;
    }
    std::fprintf(stderr, "trelm_profile: no case named %s\n", argv[1]);
    return 2;
}
