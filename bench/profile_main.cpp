// A fixed amount of the engine's work for counting instructions (valgrind --tool=callgrind
// --toggle-collect='measure*'): the effect warmed up on the guitar phrase as the benchmarks run
// it, then `measure` processes a fixed run of blocks, so that every count is the same on every
// run and per sample is the count divided by the samples printed.
//
// trelm_profile CASE, CASE one of: steady (256-sample blocks, 64-bit call), narrow (the same
// through the 32-bit call), scale (a Scale change before every 4096-sample block), silence.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/EngineRun.h"

namespace {

enum class Case { Steady, Narrow, Scale, Silence };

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

} // namespace

int main(int argc, char** argv) {
    const char* names[] = {"steady", "narrow", "scale", "silence"};
    const Case cases[] = {Case::Steady, Case::Narrow, Case::Scale, Case::Silence};
    if (argc != 2) {
        std::fprintf(stderr, "usage: trelm_profile steady|narrow|scale|silence\n");
        return 2;
    }
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(argv[1], names[i]) != 0) {
            continue;
        }
        const Case c = cases[i];
        const auto guitar = trelm_bench::guitarPhrase();
        const int32_t block = c == Case::Scale ? 4096 : 256;
        const int32_t blocks = c == Case::Scale ? 56 : 900; // 4.8 s either way
        std::vector<double> input =
            c == Case::Silence ? std::vector<double>(guitar.size(), 0.0) : guitar;
        std::vector<float> narrow(input.begin(), input.end());
        trelm_bench::Engine engine(guitar, block);
        measure(engine, c, input, narrow, block, blocks);
        std::printf("%s: %d samples in blocks of %d\n", names[i], block * blocks, block);
        return 0;
    }
    std::fprintf(stderr, "trelm_profile: no case named %s\n", argv[1]);
    return 2;
}
