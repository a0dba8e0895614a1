// LV2 plug-ins run through lilv as a host runs them, one mono instance each at 48 kHz: this
// project's trelm.lv2 and other pitch shifters published as LV2, for their cost per sample in one
// host. Linked into the benchmark only, when lilv is found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trelm_bench {

// A control input set by its symbol; every other control input takes the port's default.
struct Lv2Control {
    const char* symbol;
    float value;
};

class Lv2Instance {
public:
    virtual ~Lv2Instance() = default;
    // Takes n samples (at most the block length) as the next block's input, outside the timing.
    virtual void feed(const double* in, int32_t n) = 0;
    // Runs the block fed last and answers the nanoseconds the plug-in's run() took; nothing else
    // is timed.
    virtual double timedRun(int32_t n) = 0;
    // The output of the latest run.
    virtual const float* output() const = 0;
};

// Loads every LV2 bundle on the LV2 path (LV2_PATH; unset, the build's lv2 folder and the
// system's), once per process.
class Lv2Peers {
public:
    Lv2Peers();
    ~Lv2Peers();
    Lv2Peers(const Lv2Peers&) = delete;
    Lv2Peers& operator=(const Lv2Peers&) = delete;

    // The plug-in of that URI, instantiated and activated for blocks of up to blockLength samples,
    // or null with a message in `why`.
    std::unique_ptr<Lv2Instance> instantiate(const std::string& uri,
                                             const std::vector<Lv2Control>& controls,
                                             int32_t blockLength, std::string& why);

private:
    struct World;
    std::unique_ptr<World> world;
};

} // namespace trelm_bench
