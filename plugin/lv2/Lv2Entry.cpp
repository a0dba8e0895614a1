// The LV2 plug-in. Each instance creates one effect through the factory the VST entry uses and
// drives it through its AEffect record as a VST 2.4 host does: sample rate and block size at
// instantiation, mains on at activation, then, per run, the control ports that changed as
// parameter changes and the 32-bit process call, after which the read-outs take what the effect
// heard and added. The process call goes straight to the effect's own, which the record's entry
// would call: the record's entry and its virtual call are left out of every run. Notes are named
// by the effect's built-in resolver, since an LV2 host attaches none.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plugin/Factory.h"
#include "plugin/lv2/Lv2Ports.h"
#include "vstbase/AudioEffect.h"

namespace {

// The effect asks its host for the VST version when it is created; nothing else is answered.
intptr_t hostCallback(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/, intptr_t /*value*/,
                      void* /*ptr*/, float /*opt*/) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The note number midiNoteOf answers is the same for every frequency of a band around the one it
// was derived from: the notes of the class lie an octave apart, so the answer changes only half
// an octave above or below the note. The band stops short of those edges by a millionth of the
// frequency (about 1.7e-5 semitones), far more than the rounding of the arithmetic, so that every
// frequency inside it gives the note exactly as the logarithm would.
struct NoteBand {
    double low = INFINITY; // empty until a note is derived
    double high = -INFINITY;

    bool holds(float hz) const { return hz >= low && hz <= high; }
    // The band of the MIDI note `note` (before the clamp to 0..127, which the band then keeps).
    static NoteBand of(double note) {
        const double edge = 1e-6;
        NoteBand band;
        band.low = 440.0 * std::exp2((note - 69.0 - 6.0) / 12.0) * (1.0 + edge);
        band.high = 440.0 * std::exp2((note - 69.0 + 6.0) / 12.0) * (1.0 - edge);
        return band;
    }
};

// The MIDI note number (A4 = 440 Hz is 69) of the note the resolver named as a pitch class
// (1 = C ... 12 = B), in the octave of the frequency heard: of the notes of that class, the one
// nearest to the frequency. 0 when no note was named.
// `band` takes the band of frequencies that give the same answer (empty when none was named).
int32_t midiNoteOf(float hz, int32_t pitchClass, NoteBand& band) {
    band = NoteBand();
    if (!(hz > 0.0f) || !std::isfinite(hz) || pitchClass < 1 || pitchClass > 12) {
        return 0;
    }
    const double midi = 69.0 + 12.0 * std::log2(static_cast<double>(hz) / 440.0);
    const double cls = pitchClass - 1;
    const double note = cls + 12.0 * std::floor((midi - cls) / 12.0 + 0.5);
    band = NoteBand::of(note);
    return static_cast<int32_t>(std::clamp(note, 0.0, static_cast<double>(kLv2HeardNoteMaximum)));
}

// The URIDs of the block-length options, mapped once at instantiation (0 without urid:map).
struct OptionKeys {
    LV2_URID maxBlockLength = 0;
    LV2_URID nominalBlockLength = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomLong = 0;
};

// The block length an option announces, or 0 when the option is not an integer or not positive.
int64_t blockLengthOf(const LV2_Options_Option& option, const OptionKeys& keys) {
    if (option.value == nullptr) {
        return 0;
    }
    int64_t length = 0;
    if (keys.atomInt != 0 && option.type == keys.atomInt && option.size == sizeof(int32_t)) {
        length = *static_cast<const int32_t*>(option.value);
    } else if (keys.atomLong != 0 && option.type == keys.atomLong &&
               option.size == sizeof(int64_t)) {
        length = *static_cast<const int64_t*>(option.value);
    }
    return length > 0 ? length : 0;
}

// The host's maximum block length if it gives one, else its nominal one, else 0. The list ends
// with an option whose key and value are both zero.
int64_t announcedBlockLength(const LV2_Options_Option* options, const OptionKeys& keys) {
    int64_t maxLength = 0;
    int64_t nominalLength = 0;
    for (const LV2_Options_Option* o = options; o != nullptr && (o->key != 0 || o->value); ++o) {
        if (o->context != LV2_OPTIONS_INSTANCE) {
            continue;
        }
        if (keys.maxBlockLength != 0 && o->key == keys.maxBlockLength) {
            maxLength = blockLengthOf(*o, keys);
        } else if (keys.nominalBlockLength != 0 && o->key == keys.nominalBlockLength) {
            nominalLength = blockLengthOf(*o, keys);
        }
    }
    return maxLength > 0 ? maxLength : nominalLength;
}

class Lv2Instance {
public:
    Lv2Instance(AEffect* e, const OptionKeys& k) : keys(k) { adopt(e); }
    ~Lv2Instance() { dispatch(effClose, 0); }
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    // Instantiation threading class: announce the block length and the rate, as a VST host
    // does while the effect is suspended. The block length goes first, so that the effect's
    // 32-bit buffers hold exactly the announced length.
    void announce(float newRate, int64_t blockLength) {
        rate = newRate;
        announceBlockLength(blockLength);
        dispatch(effSetSampleRate, 0, rate);
    }
    void announceBlockLength(int64_t length) {
        if (length <= 0) {
            length = kLv2FallbackBlockLength;
        }
        announcedLength = std::min<int64_t>(length, kLv2LargestBlockLength);
        dispatch(effSetBlockSize, static_cast<intptr_t>(announcedLength));
    }
    const OptionKeys& optionKeys() const { return keys; }

    // Instantiation threading class. An activation after audio has run starts from a new
    // effect, announced as the first one was, so that nothing of the earlier audio remains;
    // the next run applies the control ports to it. Then mains on, as a VST host switches on.
    void activate() {
        if (ran) {
            if (AEffect* fresh = createTrelmEffect(hostCallback)) {
                dispatch(effClose, 0);
                adopt(fresh);
                announce(rate, announcedLength);
            }
            ran = false;
        }
        dispatch(effMainsChanged, 1);
    }
    void deactivate() { dispatch(effMainsChanged, 0); }

    // Audio threading class. A null pointer disconnects the port: a control input then keeps
    // its last value, a read-out is no longer written, and audio ports must both be connected
    // for the effect to run.
    void connect(uint32_t port, void* data) {
        if (port == kLv2AudioIn) {
            input = static_cast<const float*>(data);
        } else if (port == kLv2AudioOut) {
            output = static_cast<float*>(data);
        } else if (port >= kLv2FirstControl && port < kLv2HeardFrequency) {
            controls[port - kLv2FirstControl] = static_cast<const float*>(data);
        } else if (port >= kLv2HeardFrequency && port < kLv2NumPorts) {
            readouts[port - kLv2HeardFrequency] = static_cast<float*>(data);
        }
    }

    // Audio thread. The controls are read once, so the whole run sees one set of values; the
    // effect processes runs longer than the announced block length in pieces of that length.
    // Then the read-outs are written. Allocates nothing and takes no lock but the effect's own.
    // A port whose value has the bits it had at the previous run gives the effect the value it
    // gave then, which the effect already has: only a port that moved is held to its range and
    // compared with what the effect was last handed.
    void run(uint32_t sampleCount) {
        ran = true;
        for (int32_t i = 0; i < kNumParams; ++i) {
            if (controls[i] == nullptr) {
                continue;
            }
            const float port = *controls[i];
            if (bitsOf(port) == seen[i]) {
                continue;
            }
            seen[i] = bitsOf(port);
            const float value = effectValue(i, port);
            const uint32_t bits = bitsOf(value);
            if (bits != applied[i]) {
                effect->setParameter(effect, i, value);
                applied[i] = bits;
            }
        }
        process(sampleCount);
        writeReadouts();
    }

private:
    void process(uint32_t sampleCount) {
        if (output == nullptr) {
            return;
        }
        if (input == nullptr) {
            std::fill(output, output + sampleCount, 0.0f);
            return;
        }
        float* ins[1] = {const_cast<float*>(input)};
        float* outs[1] = {output};
        constexpr uint32_t kLongestCall = 1u << 30; // the process call counts in int32
        for (uint32_t done = 0; done < sampleCount;) {
            const uint32_t n = std::min(sampleCount - done, kLongestCall);
            trelm->Trelm::processReplacing(ins, outs, static_cast<int32_t>(n));
            ins[0] += n;
            outs[0] += n;
            done += n;
        }
    }

    // The value the effect gets for a control port's value. A toggle is on above 0 and off at
    // 0, below it and at not-a-number, as LV2 hosts treat toggles; the effect's switch is on at
    // exactly 1. Any other control is held to the port's range, not-a-number taken as the
    // port's default.
    float effectValue(int32_t index, float value) const {
        if (toggled[index]) {
            return value > 0.0f ? kLv2ControlMaximum : kLv2ControlMinimum;
        }
        if (std::isnan(value)) {
            return defaults[index];
        }
        if (!(value > kLv2ControlMinimum)) {
            return kLv2ControlMinimum;
        }
        return value < kLv2ControlMaximum ? value : kLv2ControlMaximum;
    }

    // What the effect's last block left: the detector's period at its last sample (0: no
    // pitch), the note the built-in resolver named and the interval the voice sings. The
    // fields are written by the process call on this thread; set-up, which rebuilds them, is
    // of the instantiation class and never runs alongside.
    // On a held note the period, the note and the rate stay from run to run: the frequency and
    // the note number of the previous run are used again. While the frequency stays inside the
    // band of the previous note number, that number is used again too.
    void writeReadouts() {
        const float period = trelm->lastBlockPeriod;
        const int32_t pitchClass = trelm->builtinResolver.note;
        const float engineRate = trelm->engineRateF;
        if (!(bitsOf(period) == heardPeriodBits && pitchClass == heardClass &&
              bitsOf(engineRate) == heardRateBits)) {
            float hz = period > 0.0f ? engineRate / period : 0.0f;
            if (!std::isfinite(hz)) {
                hz = 0.0f;
            }
            heardHz = hz;
            if (!(pitchClass == heardClass && heardBand.holds(hz))) {
                heardNote = midiNoteOf(hz, pitchClass, heardBand);
            }
            heardPeriodBits = bitsOf(period);
            heardClass = pitchClass;
            heardRateBits = bitsOf(engineRate);
        }
        const float values[kLv2NumPorts - kLv2HeardFrequency] = {
            heardHz, static_cast<float>(heardNote), static_cast<float>(trelm->semitones)};
        for (uint32_t i = 0; i < kLv2NumPorts - kLv2HeardFrequency; ++i) {
            if (readouts[i] != nullptr) {
                *readouts[i] = values[i];
            }
        }
    }

    // The effect starts with program 0 applied, whose values are the ports' defaults; a control
    // port only changes what differs.
    void adopt(AEffect* e) {
        effect = e;
        trelm = static_cast<Trelm*>(static_cast<AudioEffect*>(effect->object));
        for (int32_t i = 0; i < kNumParams; ++i) {
            defaults[i] = effect->getParameter(effect, i);
            applied[i] = bitsOf(defaults[i]);
            seen[i] = kNoneSeen;
            VstParameterProperties properties;
            toggled[i] = trelm->getParameterProperties(i, &properties) &&
                         (properties.flags & kVstParameterIsSwitch) != 0;
        }
    }
    void dispatch(int32_t opcode, intptr_t value, float opt = 0.0f) {
        effect->dispatcher(effect, opcode, 0, value, nullptr, opt);
    }

    AEffect* effect = nullptr;
    Trelm* trelm = nullptr; // the effect behind the record, whose state the read-outs show
    OptionKeys keys;
    float rate = 0.0f;
    int64_t announcedLength = kLv2FallbackBlockLength;
    bool ran = false; // audio ran since the last activation
    const float* input = nullptr;
    float* output = nullptr;
    const float* controls[kNumParams] = {};
    float* readouts[kLv2NumPorts - kLv2HeardFrequency] = {};
    float defaults[kNumParams] = {};
    bool toggled[kNumParams] = {};
    uint32_t applied[kNumParams] = {}; // bits of the value last handed to the effect
    // Bits of each control port's value at the last run that read it; kNoneSeen, which no
    // 32-bit value has, until one has since the effect was adopted.
    static constexpr uint64_t kNoneSeen = ~uint64_t{0};
    uint64_t seen[kNumParams] = {};
    // The read-outs' frequency and note and what they were derived from (before the first run
    // a pitch class of -1, which no run leaves).
    uint32_t heardPeriodBits = 0x7fffffffu;
    int32_t heardClass = -1;
    uint32_t heardRateBits = 0x7fffffffu;
    float heardHz = 0.0f;
    int32_t heardNote = 0;
    NoteBand heardBand; // the frequencies that give heardNote for heardClass
};

Lv2Instance* instanceOf(LV2_Handle handle) {
    return static_cast<Lv2Instance*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor* /*descriptor*/, double rate,
                       const char* /*bundlePath*/, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0) {
            map = static_cast<const LV2_URID_Map*>((*f)->data);
        } else if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0) {
            options = static_cast<const LV2_Options_Option*>((*f)->data);
        }
    }
    OptionKeys keys;
    if (map != nullptr && map->map != nullptr) {
        keys.maxBlockLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
        keys.nominalBlockLength = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
        keys.atomInt = map->map(map->handle, LV2_ATOM__Int);
        keys.atomLong = map->map(map->handle, LV2_ATOM__Long);
    }

    AEffect* effect = createTrelmEffect(hostCallback);
    if (effect == nullptr) {
        return nullptr;
    }
    Lv2Instance* instance = new (std::nothrow) Lv2Instance(effect, keys);
    if (instance == nullptr) {
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        return nullptr;
    }
    instance->announce(static_cast<float>(rate), announcedBlockLength(options, keys));
    return instance;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    instanceOf(handle)->connect(port, data);
}

void activate(LV2_Handle handle) {
    instanceOf(handle)->activate();
}

void run(LV2_Handle handle, uint32_t sampleCount) {
    instanceOf(handle)->run(sampleCount);
}

void deactivate(LV2_Handle handle) {
    instanceOf(handle)->deactivate();
}

void cleanup(LV2_Handle handle) {
    delete instanceOf(handle);
}

// Options interface, instantiation threading class: a new block length is announced to the
// effect as a VST host would; no option can be read back.
uint32_t getOptions(LV2_Handle /*handle*/, LV2_Options_Option* options) {
    uint32_t status = LV2_OPTIONS_SUCCESS;
    for (LV2_Options_Option* o = options; o != nullptr && o->key != 0; ++o) {
        status |= LV2_OPTIONS_ERR_UNKNOWN;
    }
    return status;
}

uint32_t setOptions(LV2_Handle handle, const LV2_Options_Option* options) {
    Lv2Instance* instance = instanceOf(handle);
    const int64_t length = announcedBlockLength(options, instance->optionKeys());
    if (length > 0) {
        instance->announceBlockLength(length);
    }
    return LV2_OPTIONS_SUCCESS;
}

const void* extensionData(const char* uri) {
    static const LV2_Options_Interface optionsInterface = {getOptions, setOptions};
    return std::strcmp(uri, LV2_OPTIONS__interface) == 0 ? &optionsInterface : nullptr;
}

const LV2_Descriptor kDescriptor = {kLv2PluginUri, instantiate, connectPort, activate,
                                    run,           deactivate,  cleanup,     extensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
