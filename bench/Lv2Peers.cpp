/*
 * Runs LV2 plug-ins through lilv and times nothing but their run() calls. Lv2Peers loads the
 * plug-in world once. instantiate then describes the host to a plug-in through World's features,
 * gives each port memory owned by an Instance, and activates it. After that the caller alternates
 * feed, which fills the input and resets the event buffers, with timedRun, and reads output.
 * Plug-ins receive pointers into World, and lilv's world backs their libraries, so an Lv2Peers
 * must outlive the instances it made.
 */
#include "bench/Lv2Peers.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

namespace trelm_bench {
namespace {

// Used twice, as the rate passed to lilv and as the sampleRate option, so the two agree.
constexpr double kLv2Rate = 48000.0;
// Room for what an event output may write in one block.
constexpr uint32_t kAtomCapacity = 8192;

// Gives each distinct URI a number, its position in uris plus one, because LV2 keeps 0 for "no
// id". The first URI mapped gets 1, the second 2, and the first asked for again still gets 1.
class UridMap {
public:
    UridMap() {
        mapData.handle = this;
        // LV2 wants plain C function pointers. The lambda captures nothing so that it converts to
        // one, and the object comes back through the handle.
        mapData.map = [](LV2_URID_Map_Handle handle, const char* uri) {
            return static_cast<UridMap*>(handle)->map(uri);
        };
        unmapData.handle = this;
        unmapData.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) {
            const auto& uris = static_cast<UridMap*>(handle)->uris;
            // Id 1 reads uris[0]; 0 and ids not yet handed out answer null instead of reading
            // outside the vector.
            return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
        };
        mapFeature = {LV2_URID__map, &mapData};
        unmapFeature = {LV2_URID__unmap, &unmapData};
    }
    // The handles and features hold addresses inside this object, so a copy would still point at
    // the original.
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri) {
        for (std::size_t i = 0; i < uris.size(); ++i) {
            if (uris[i] == uri) {
                return static_cast<LV2_URID>(i + 1);
            }
        }
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    LV2_Feature mapFeature{};
    LV2_Feature unmapFeature{};

private:
    LV2_URID_Map mapData{};
    LV2_URID_Unmap unmapData{};
    std::vector<std::string> uris;
};

// An atom port's buffer: an empty sequence for an input, room to write for an output; reset
// before every run, outside the timing.
struct AtomBuffer {
    // 64-bit words give the buffer the 8-byte alignment that atoms need; 8192 bytes make 1024
    // words.
    std::vector<uint64_t> words = std::vector<uint64_t>(kAtomCapacity / 8);
    bool input = true;

    void reset(LV2_URID sequence, LV2_URID chunk) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(words.data());
        // The size excludes the 8-byte atom header. An input claims just the sequence body, 8
        // bytes and so no events; an output announces 8192 - 8 = 8184 bytes of room, typed as a
        // chunk until the plug-in writes its sequence there.
        seq->atom.size = input ? static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body))
                               : kAtomCapacity - static_cast<uint32_t>(sizeof(LV2_Atom));
        seq->atom.type = input ? sequence : chunk;
        seq->body.unit = 0;
        seq->body.pad = 0;
    }
};

// Owns a running plug-in and the memory its ports point to. The vectors are destroyed after the
// destructor's body, so the buffers are still there while the plug-in is deactivated and freed.
class Instance final : public Lv2Instance {
public:
    ~Instance() override {
        if (instance != nullptr) {
            // instantiate can give up after the plug-in exists but before it is activated, and
            // deactivate must only follow activate.
            if (active) {
                lilv_instance_deactivate(instance);
            }
            lilv_instance_free(instance);
        }
    }

    // Narrows to float in place, in the buffer the input port is already connected to, so n must
    // not exceed the block length given to instantiate.
    void feed(const double* in, int32_t n) override {
        for (int32_t i = 0; i < n; ++i) {
            input[static_cast<std::size_t>(i)] = static_cast<float>(in[i]);
        }
        // A run replaces the capacity in an output's header with the size it wrote, so the header
        // has to be restored for the next run.
        for (AtomBuffer& atom : atoms) {
            atom.reset(sequenceUrid, chunkUrid);
        }
    }

    // The conversion and resets are left to feed, so only the plug-in's own work lies between the
    // two clock readings.
    double timedRun(int32_t n) override {
        const auto begin = std::chrono::steady_clock::now();
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(end - begin).count();
    }

    const float* output() const override { return out; }

    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<float> input;
    std::vector<std::vector<float>> audio; // further audio ports, and the first output
    // One slot per port, indexed by port number; control outputs write to theirs too.
    std::vector<float> controls;
    std::vector<AtomBuffer> atoms; // reserved for every port, so none moves once connected
    const float* out = nullptr;
    LV2_URID sequenceUrid = 0;
    LV2_URID chunkUrid = 0;
};

} // namespace

// What the host tells plug-ins about itself. The options point at blockLength and rate, and the
// features point at the options and the URID map, so the struct must stay at one address while
// plug-ins use it.
struct Lv2Peers::World {
    LilvWorld* world = nullptr;
    UridMap urids;
    int32_t blockLength = 0;
    float rate = static_cast<float>(kLv2Rate);
    LV2_Options_Option options[4]{};
    LV2_Feature optionsFeature{};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[5]{};

    // Fills the options and features for blocks of up to length samples; it has to run before
    // lilv_plugin_instantiate, where plug-ins read them.
    void announce(int32_t length) {
        blockLength = length;
        const LV2_URID atomInt = urids.map(LV2_ATOM__Int);
        const LV2_URID atomFloat = urids.map(LV2_ATOM__Float);
        options[0] = {LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__maxBlockLength),
                      sizeof(int32_t),      atomInt, &blockLength};
        options[1] = {LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__nominalBlockLength),
                      sizeof(int32_t),      atomInt, &blockLength};
        options[2] = {LV2_OPTIONS_INSTANCE,
                      0,
                      urids.map("http://lv2plug.in/ns/ext/parameters#sampleRate"),
                      sizeof(float),
                      atomFloat,
                      &rate};
        // A zeroed entry ends the options array, as the null pointer ends the feature list below.
        options[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        optionsFeature = {LV2_OPTIONS__options, options};
        features[0] = &urids.mapFeature;
        features[1] = &urids.unmapFeature;
        features[2] = &optionsFeature;
        features[3] = &boundedFeature;
        features[4] = nullptr;
    }
};

Lv2Peers::Lv2Peers() : world(std::make_unique<World>()) {
#ifdef TRELM_LV2_BUILD_DIR
    // Unset, the path is this build's bundle first, then the system's, so that the trelm.lv2
    // measured is the one just built.
    setenv("LV2_PATH", TRELM_LV2_BUILD_DIR ":/usr/local/lib/lv2:/usr/lib/lv2", 0);
#endif
    world->world = lilv_world_new();
    // lilv looks up LV2_PATH while loading, so the variable has to be set before this call.
    lilv_world_load_all(world->world);
}

// Defined here because World is incomplete in the header, and unique_ptr needs the full type to
// delete it.
Lv2Peers::~Lv2Peers() {
    lilv_world_free(world->world);
}

// Each failure sets why and returns null; once result exists, its destructor frees whatever was
// created so far.
std::unique_ptr<Lv2Instance> Lv2Peers::instantiate(const std::string& uri,
                                                   const std::vector<Lv2Control>& settings,
                                                   int32_t blockLength, std::string& why) {
    LilvWorld* w = world->world;
    LilvNode* uriNode = lilv_new_uri(w, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uriNode);
    // The node was needed only for the lookup; the plugin belongs to the world.
    lilv_node_free(uriNode);
    if (plugin == nullptr) {
        why = "not on the LV2 path";
        return nullptr;
    }
    world->announce(blockLength);
    auto result = std::make_unique<Instance>();
    result->sequenceUrid = world->urids.map(LV2_ATOM__Sequence);
    result->chunkUrid = world->urids.map(LV2_ATOM__Chunk);
    result->instance = lilv_plugin_instantiate(plugin, kLv2Rate, world->features);
    if (result->instance == nullptr) {
        why = "did not instantiate";
        return nullptr;
    }

    LilvNode* audioClass = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* atomClass = lilv_new_uri(w, LV2_ATOM__AtomPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(ports), maxs(ports), defaults(ports);
    // lilv reports a bound or default that the plug-in doesn't state as NaN, which the control
    // branch below relies on.
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    const std::size_t length = static_cast<std::size_t>(blockLength);
    result->input.assign(length, 0.0f);
    result->controls.assign(ports, 0.0f);
    // Sized before any port is connected, so that no buffer moves afterwards.
    result->audio.assign(ports, std::vector<float>());
    result->atoms.reserve(ports);
    bool inputTaken = false;
    // Every port gets memory, used or not, since a plug-in may access any of them in run().
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool isInput = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass)) {
            // Only the first audio input receives the benchmark's signal; later ones get buffers
            // of their own that stay at zero.
            if (isInput && !inputTaken) {
                lilv_instance_connect_port(result->instance, p, result->input.data());
                inputTaken = true;
                continue;
            }
            result->audio[p].assign(length, 0.0f);
            lilv_instance_connect_port(result->instance, p, result->audio[p].data());
            if (!isInput && result->out == nullptr) {
                result->out = result->audio[p].data();
            }
        } else if (lilv_port_is_a(plugin, port, controlClass)) {
            // Falls back from the default to the minimum, then to 0: with no default and a minimum
            // of -1, the port starts at -1.
            float value =
                std::isnan(defaults[p]) ? (std::isnan(mins[p]) ? 0.0f : mins[p]) : defaults[p];
            const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            // A setting whose symbol matches no control input has no effect, and of two with the
            // same symbol the later wins.
            for (const Lv2Control& c : settings) {
                if (isInput && std::strcmp(c.symbol, symbol) == 0) {
                    value = c.value;
                }
            }
            result->controls[p] = value;
            lilv_instance_connect_port(result->instance, p, &result->controls[p]);
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
            result->atoms.emplace_back();
            AtomBuffer& atom = result->atoms.back();
            atom.input = isInput;
            atom.reset(result->sequenceUrid, result->chunkUrid);
            lilv_instance_connect_port(result->instance, p, atom.words.data());
        } else {
            // Any other kind of port (CV, for one) reads or writes a block of samples.
            result->audio[p].assign(length, 0.0f);
            lilv_instance_connect_port(result->instance, p, result->audio[p].data());
        }
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(inputClass);
    lilv_node_free(atomClass);
    // Checked after the nodes are released, so this exit leaks none of them. Ports beyond the
    // first input and output don't disqualify a plug-in.
    if (!inputTaken || result->out == nullptr) {
        why = "has no mono audio input and output";
        return nullptr;
    }
    // Activation comes after every port is connected, and the flag tells the destructor to undo
    // it.
    lilv_instance_activate(result->instance);
    result->active = true;
    return result;
}

} // namespace trelm_bench
