// Cost of the engine at 48 kHz on a guitar phrase and a bass phrase: steady state at several
// block sizes, silence, decaying tails, a Scale change at every block, a control thread changing
// parameters during processing, and other pitch shifters on the same input. Every case reports
// ns per sample and the real-time factor; after the run a summary table gives the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/EngineRun.h"
#include "bench/Peers.h"
#include "bench/Phrases.h"
#include "dsp/Tune.h"
#include "plugin/Trelm.h"
#if TRELM_HAVE_LILV
#include "bench/Lv2Peers.h"
#include "plugin/lv2/Lv2Ports.h"
#endif

namespace {

using trelm_bench::kRate;

using trelm_bench::Engine;
using trelm_bench::Feed;
using trelm_bench::kScaleFifthUp;
using trelm_bench::kScaleThirdUp;

const std::vector<double>& phraseNamed(const std::string& name) {
    static const auto guitar = trelm_bench::guitarPhrase();
    static const auto bass = trelm_bench::bassPhrase();
    return name == "bass" ? bass : guitar;
}

// The signals of the level cases, after the phrase has played once.
enum class Level { Signal, Silence, Tail, Denormal };

std::vector<double> levelInput(Level level, const std::string& phrase) {
    const double hz = phrase == "bass" ? 55.0 : 196.0;
    switch (level) {
    case Level::Silence:
        return std::vector<double>(static_cast<std::size_t>(kRate), 0.0);
    case Level::Tail:
        return trelm_bench::decayingTail(hz);
    case Level::Denormal:
        return trelm_bench::denormalNote(hz);
    case Level::Signal:
        break;
    }
    return phraseNamed(phrase);
}

void setRateCounters(benchmark::State& state, int64_t samples) {
    const double s = static_cast<double>(samples);
    state.SetItemsProcessed(samples);
    state.counters["ns/sample"] =
        benchmark::Counter(s * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x realtime"] = benchmark::Counter(s / kRate, benchmark::Counter::kIsRate);
}

void engineLevel(benchmark::State& state, std::string phrase, Level level, int32_t block,
                 bool reference) {
    Engine engine(phraseNamed(phrase), block);
    engine.effect->referenceDesign = reference;
    Feed feed(levelInput(level, phrase));
    for (auto _ : state) {
        engine.process(feed.next(block), block);
    }
    setRateCounters(state, state.iterations() * block);
}

// Scale flips between two intervals before every block, so every sample with a pitch makes an
// update; `literal` selects the re-run of the rest of the block at each update.
void scaleChange(benchmark::State& state, std::string phrase, int32_t block, bool literal,
                 bool reference) {
    Engine engine(phraseNamed(phrase), block);
    engine.effect->literalModulatorRerun = literal;
    engine.effect->referenceDesign = reference;
    Feed feed(phraseNamed(phrase));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        engine.effect->setParameter(kScale, flip ? kScaleFifthUp : kScaleThirdUp);
        engine.process(feed.next(block), block);
    }
    setRateCounters(state, state.iterations() * block);
}

// The pitch detector alone over the phrase, in blocks as the engine runs it, with the period
// check or as first designed.
void detectorOnly(benchmark::State& state, std::string phrase, int32_t block, bool reference) {
    Tune detector(0.025, 0.003162, static_cast<int>(kRate));
    detector.referenceDesign = reference;
    const auto& input = phraseNamed(phrase);
    std::vector<float> periods(static_cast<std::size_t>(block));
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= input.size();
         pos += static_cast<std::size_t>(block)) {
        detector.detectBlock(input.data() + pos, periods.data(), block);
    }
    Feed feed(input);
    for (auto _ : state) {
        detector.detectBlock(feed.next(block), periods.data(), block);
        benchmark::DoNotOptimize(periods.data());
    }
    setRateCounters(state, state.iterations() * block);
}

// A control thread calls setParameter as fast as it can (Scale, Key, Tone and Mix in turn) while
// blocks are processed; with `control` false the same blocks run without it, as the baseline.
void controlThread(benchmark::State& state, std::string phrase, int32_t block, bool control) {
    Engine engine(phraseNamed(phrase), block);
    Feed feed(phraseNamed(phrase));
    std::atomic<bool> stop{false};
    std::atomic<int64_t> calls{0};
    std::thread changer;
    if (control) {
        changer = std::thread([&] {
            static const float values[] = {0.05f, 0.35f, 0.65f, 0.95f, 0.25f, 0.75f};
            int64_t count = 0;
            for (std::size_t v = 0; !stop.load(std::memory_order_relaxed); ++v) {
                const float value = values[v % 6];
                engine.effect->setParameter(kScale, value);
                engine.effect->setParameter(kKey, value);
                engine.effect->setParameter(kTone, value);
                engine.effect->setParameter(kMix, value);
                count += 4;
            }
            calls.store(count);
        });
    }
    double worst = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        engine.process(feed.next(block), block);
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                .count();
        worst = std::max(worst, us);
        total += us;
    }
    stop.store(true);
    if (changer.joinable()) {
        changer.join();
    }
    setRateCounters(state, state.iterations() * block);
    state.counters["worst block us"] = worst;
    state.counters["mean block us"] = total / static_cast<double>(state.iterations());
    state.counters["budget us"] = 1e6 * block / kRate;
    if (control) {
        state.counters["setParameter/s"] =
            benchmark::Counter(static_cast<double>(calls.load()), benchmark::Counter::kIsRate);
    }
}

void peer(benchmark::State& state, std::string phrase, trelm_bench::Peer which, int32_t block) {
    auto shifter = trelm_bench::makePeer(which, block);
    if (!shifter) {
        state.SkipWithError("peer not built in");
        return;
    }
    const auto& input = phraseNamed(phrase);
    std::vector<double> out(static_cast<std::size_t>(block));
    // Warm-up: the phrase once, in the benchmark's block size.
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= input.size();
         pos += static_cast<std::size_t>(block)) {
        shifter->process(input.data() + pos, out.data(), block);
    }
    Feed feed(input);
    for (auto _ : state) {
        shifter->process(feed.next(block), out.data(), block);
        benchmark::DoNotOptimize(out.data());
    }
    setRateCounters(state, state.iterations() * block);
}

// The engine and the linked peers on the same blocks in turn: every iteration hands each the
// same block and times only its own call, so that the machine's drift falls on all of them alike
// (the separate cases above run minutes apart on a shared machine). The counters
// "<case> ns/sample" give each one's cost, and the summary takes them as cases.
void linkedPeers(benchmark::State& state, std::string phrase, int32_t block) {
    const auto& input = phraseNamed(phrase);
    Engine engine(input, block);
    struct Running {
        const char* name;
        std::unique_ptr<trelm_bench::PeerShifter> shifter;
        double ns = 0.0;
    };
    std::vector<Running> peers;
    for (const auto& p : {std::make_pair("interleaved-soundtouch", trelm_bench::Peer::SoundTouch),
                          std::make_pair("interleaved-rubberband-r2-hc",
                                         trelm_bench::Peer::RubberBandFasterConsistent)}) {
        auto shifter = trelm_bench::makePeer(p.second, block);
        if (shifter) {
            peers.push_back({p.first, std::move(shifter)});
        }
    }
    std::vector<double> out(static_cast<std::size_t>(block));
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= input.size();
         pos += static_cast<std::size_t>(block)) {
        for (Running& r : peers) {
            r.shifter->process(input.data() + pos, out.data(), block);
        }
    }
    const auto timed = [](auto&& call) {
        const auto begin = std::chrono::steady_clock::now();
        call();
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(end - begin).count();
    };
    double ours = 0.0;
    Feed feed(input);
    for (auto _ : state) {
        const double* in = feed.next(block);
        double total = timed([&] { engine.process(in, block); });
        ours += total;
        benchmark::DoNotOptimize(engine.out.data());
        for (Running& r : peers) {
            const double ns = timed([&] { r.shifter->process(in, out.data(), block); });
            r.ns += ns;
            total += ns;
            benchmark::DoNotOptimize(out.data());
        }
        state.SetIterationTime(total * 1e-9);
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["interleaved-trelm ns/sample"] = samples > 0 ? ours / samples : 0.0;
    for (const Running& r : peers) {
        state.counters[std::string(r.name) + " ns/sample"] = samples > 0 ? r.ns / samples : 0.0;
    }
}

#if TRELM_HAVE_LILV
// The LV2 plug-ins through one lilv host: this project's trelm.lv2 (set as the engine cases are),
// the x42 autotune (a pitch-tracked period-splicing retuner) two semitones up, and Rubber Band's
// LV2 pitch shifter (its faster engine) four semitones up. Every iteration hands each instance the
// same block in turn and times only its run(), so the machine's drift falls on all of them alike;
// the counters "<case> ns/sample" give each one's cost, and the summary takes them as cases.
struct Lv2Case {
    const char* name;
    const char* uri;
    std::vector<trelm_bench::Lv2Control> controls;
};

const std::vector<Lv2Case>& lv2Cases() {
    static const std::vector<Lv2Case> cases = {
        {"lv2-trelm",
         kLv2PluginUri,
         {{"on_off", 1.0f},
          {"scale", kScaleThirdUp},
          {"key", 0.0f},
          {"tone", 0.5f},
          {"mix", 0.7f}}},
        {"lv2-x42-autotune", "http://gareus.org/oss/lv2/fat1", {{"offset", 2.0f}}},
        {"lv2-rubberband",
         "http://breakfastquay.com/rdf/lv2-rubberband#mono",
         {{"semitones", 4.0f}}},
    };
    return cases;
}

void lv2Peers(benchmark::State& state, std::string phrase, int32_t block) {
    static trelm_bench::Lv2Peers host;
    struct Running {
        const char* name;
        std::unique_ptr<trelm_bench::Lv2Instance> instance;
        double ns = 0.0;
    };
    std::vector<Running> running;
    for (const Lv2Case& c : lv2Cases()) {
        std::string why;
        auto instance = host.instantiate(c.uri, c.controls, block, why);
        if (instance) {
            running.push_back({c.name, std::move(instance)});
        } else if (running.empty()) {
            state.SkipWithError((std::string(c.uri) + " " + why).c_str());
            return;
        } else {
            std::fprintf(stderr, "lv2: %s %s; its row is left out\n", c.uri, why.c_str());
        }
    }
    const auto& input = phraseNamed(phrase);
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= input.size();
         pos += static_cast<std::size_t>(block)) {
        for (Running& r : running) {
            r.instance->feed(input.data() + pos, block);
            r.instance->timedRun(block);
        }
    }
    Feed feed(input);
    for (auto _ : state) {
        const double* in = feed.next(block);
        double total = 0.0;
        for (Running& r : running) {
            r.instance->feed(in, block);
            const double ns = r.instance->timedRun(block);
            r.ns += ns;
            total += ns;
            benchmark::DoNotOptimize(r.instance->output());
        }
        state.SetIterationTime(total * 1e-9);
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(state.iterations() * block);
    for (const Running& r : running) {
        state.counters[std::string(r.name) + " ns/sample"] = samples > 0 ? r.ns / samples : 0.0;
    }
}
#endif

// Console output as usual, and after the run a table of ns per sample, instances per core and
// the ratios that the targets are stated in.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const std::string name = run.benchmark_name();
            const std::string suffix = " ns/sample";
            for (const auto& counter : run.counters) {
                // "ns/sample" is the case's own; "<case> ns/sample" one of several measured
                // side by side in one case, named as a case of the same phrase and block.
                const std::string& key = counter.first;
                if (key == "ns/sample") {
                    keepBest(name, counter.second.value);
                } else if (key.size() > suffix.size() &&
                           key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    // "lv2/guitar/256/manual_time" gives "<case>/guitar/256" (and the same
                    // for "linked/...").
                    const auto slash = name.find('/');
                    const auto extra = name.find("/manual_time");
                    keepBest(
                        key.substr(0, key.size() - suffix.size()) +
                            (slash == std::string::npos ? "" : name.substr(slash, extra - slash)),
                        counter.second.value);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n| case | guitar ns/sample | bass ns/sample | instances per core (guitar) |\n"
                    "|---|---:|---:|---:|\n");
        std::vector<std::string> cases;
        for (const auto& entry : nsPerSample) {
            const std::string& name = entry.first;
            const auto slash = name.find("/guitar");
            if (slash != std::string::npos) {
                cases.push_back(name.substr(0, slash) + name.substr(slash + 7));
            }
        }
        for (const auto& c : cases) {
            const double g = get(with(c, "guitar"));
            const double b = get(with(c, "bass"));
            std::printf("| %s | %.2f | %.2f | %.0f |\n", c.c_str(), g, b,
                        g > 0 ? 1e9 / (g * kRate) : 0.0);
        }
        std::printf("\n| ratio | guitar | bass | target |\n|---|---:|---:|---|\n");
        ratio("Scale change at every 4096 block / steady 4096", "scale-change/%s/4096",
              "steady/%s/4096", "<= 1.5");
        ratio("steady 256 / the same, design as written", "steady/%s/256",
              "steady-reference/%s/256", "<= 1.15");
        ratio("steady 4096 / the same, design as written", "steady/%s/4096",
              "steady-reference/%s/4096", "<= 1.15");
        ratio("Scale change 4096 / the same, design as written", "scale-change/%s/4096",
              "scale-change-reference/%s/4096", "");
        ratio("pitch detector alone, 256 blocks / design as written", "detector/%s/256",
              "detector-reference/%s/256", "");
        ratio("Rubber Band R2 (faster) / this, 256 blocks", "rubberband-r2/%s/256", "steady/%s/256",
              "");
        ratio("Rubber Band R2, OptionPitchHighConsistency / this, 256 blocks",
              "rubberband-r2-hc/%s/256", "steady/%s/256", ">= 50");
        ratio("Rubber Band R3 (finer) / this, 256 blocks", "rubberband-r3/%s/256", "steady/%s/256",
              "");
        ratio("SoundTouch / this, 256 blocks", "soundtouch/%s/256", "steady/%s/256", ">= 2");
        ratio("SoundTouch / this, interleaved block by block, 256 blocks",
              "interleaved-soundtouch/%s/256", "interleaved-trelm/%s/256", ">= 2");
        ratio("Rubber Band R2, OptionPitchHighConsistency / this, interleaved, 256 blocks",
              "interleaved-rubberband-r2-hc/%s/256", "interleaved-trelm/%s/256", ">= 50");
        ratio("LV2: x42 autotune / trelm.lv2, 256 blocks", "lv2-x42-autotune/%s/256",
              "lv2-trelm/%s/256", ">= 4");
        ratio("LV2: Rubber Band shifter / trelm.lv2, 256 blocks", "lv2-rubberband/%s/256",
              "lv2-trelm/%s/256", ">= 60");
        ratio("LV2: trelm.lv2 / this engine linked, 256 blocks", "lv2-trelm/%s/256",
              "steady/%s/256", "");
        ratio("silence / signal, 256 blocks", "silence/%s/256", "steady/%s/256", "<= 1.2");
        ratio("decaying tail / signal, 256 blocks", "tail/%s/256", "steady/%s/256", "<= 1.2");
        ratio("denormal input / signal, 256 blocks", "denormal/%s/256", "steady/%s/256", "");
        ratio("literal re-run / lazy, Scale change at every 4096 block",
              "scale-change-literal/%s/4096", "scale-change/%s/4096", "");
        std::fflush(stdout);
    }

private:
    void keepBest(const std::string& name, double value) {
        auto found = nsPerSample.find(name);
        if (found == nsPerSample.end() || value < found->second) {
            nsPerSample[name] = value; // the best of any repetitions
        }
    }

    static std::string with(const std::string& c, const char* phrase) {
        const auto slash = c.find('/');
        return c.substr(0, slash) + "/" + phrase + c.substr(slash);
    }

    double get(const std::string& name) const {
        const auto it = nsPerSample.find(name);
        return it == nsPerSample.end() ? 0.0 : it->second;
    }

    static std::string format(const char* pattern, const char* phrase) {
        char text[128];
        std::snprintf(text, sizeof text, pattern, phrase);
        return text;
    }

    void ratio(const char* label, const char* top, const char* base, const char* target) {
        double r[2] = {0.0, 0.0};
        const char* phrases[2] = {"guitar", "bass"};
        for (int p = 0; p < 2; ++p) {
            const double a = get(format(top, phrases[p]));
            const double b = get(format(base, phrases[p]));
            r[p] = b > 0 ? a / b : 0.0;
        }
        std::printf("| %s | %.2f | %.2f | %s |\n", label, r[0], r[1], target);
    }

    std::map<std::string, double> nsPerSample;
};

void registerAll() {
    using benchmark::RegisterBenchmark;
    using trelm_bench::Peer;
    for (const std::string phrase : {"guitar", "bass"}) {
        for (int32_t block : {32, 64, 256, 1024, 4096}) {
            RegisterBenchmark(("steady/" + phrase + "/" + std::to_string(block)).c_str(),
                              engineLevel, phrase, Level::Signal, block, false);
        }
        // The design as written (reference switch on), for the cost of the corrections.
        for (int32_t block : {256, 4096}) {
            RegisterBenchmark(("steady-reference/" + phrase + "/" + std::to_string(block)).c_str(),
                              engineLevel, phrase, Level::Signal, block, true);
        }
        RegisterBenchmark(("scale-change-reference/" + phrase + "/4096").c_str(), scaleChange,
                          phrase, 4096, false, true);
        RegisterBenchmark(("detector/" + phrase + "/256").c_str(), detectorOnly, phrase, 256,
                          false);
        RegisterBenchmark(("detector-reference/" + phrase + "/256").c_str(), detectorOnly, phrase,
                          256, true);
        RegisterBenchmark(("silence/" + phrase + "/256").c_str(), engineLevel, phrase,
                          Level::Silence, 256, false);
        RegisterBenchmark(("tail/" + phrase + "/256").c_str(), engineLevel, phrase, Level::Tail,
                          256, false);
        RegisterBenchmark(("denormal/" + phrase + "/256").c_str(), engineLevel, phrase,
                          Level::Denormal, 256, false);
        for (int32_t block : {512, 4096, 48000}) {
            RegisterBenchmark(("scale-change/" + phrase + "/" + std::to_string(block)).c_str(),
                              scaleChange, phrase, block, false, false);
        }
        // The literal re-run, for comparison: quadratic, so the longest block runs only once.
        for (int32_t block : {512, 4096}) {
            RegisterBenchmark(
                ("scale-change-literal/" + phrase + "/" + std::to_string(block)).c_str(),
                scaleChange, phrase, block, true, false);
        }
        RegisterBenchmark(("scale-change-literal/" + phrase + "/48000").c_str(), scaleChange,
                          phrase, 48000, true, false)
            ->Iterations(1);
        RegisterBenchmark(("control-quiet/" + phrase + "/256").c_str(), controlThread, phrase, 256,
                          false)
            ->UseRealTime();
        RegisterBenchmark(("control-setParameter/" + phrase + "/256").c_str(), controlThread,
                          phrase, 256, true)
            ->UseRealTime();
        const struct {
            const char* name;
            Peer which;
        } peers[] = {{"rubberband-r2", Peer::RubberBandFaster},
                     {"rubberband-r2-hc", Peer::RubberBandFasterConsistent},
                     {"rubberband-r3", Peer::RubberBandFiner},
                     {"soundtouch", Peer::SoundTouch}};
        for (const auto& p : peers) {
            for (int32_t block : {64, 256, 1024}) {
                RegisterBenchmark(
                    (std::string(p.name) + "/" + phrase + "/" + std::to_string(block)).c_str(),
                    peer, phrase, p.which, block);
            }
        }
        RegisterBenchmark(("linked/" + phrase + "/256").c_str(), linkedPeers, phrase, 256)
            ->UseManualTime();
#if TRELM_HAVE_LILV
        RegisterBenchmark(("lv2/" + phrase + "/256").c_str(), lv2Peers, phrase, 256)
            ->UseManualTime();
#endif
    }
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
