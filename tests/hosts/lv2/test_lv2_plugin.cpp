// The LV2 plug-in as an LV2 host reaches it: the bundle's shared object loaded with dlopen, its
// descriptor, instantiation with and without the host's block-length options, port connection
// and runs. Its output is held bit for bit to TrelmVST.so driven as a VST host drives it, through
// the same blocks and parameter values, with the read-outs connected or not; the read-outs show
// the frequency and note heard and the interval added; control values outside the ports' ranges
// reach the effect held to them. From the first run on, runs of any length allocate nothing and
// lock only once per engine block and once per changed control. Allocations are counted by
// replacing the global operator new (and, outside sanitizer builds, malloc); locks by interposing
// pthread_mutex_lock.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#define TRELM_TEST_HOOK_MALLOC_AND_LOCKS 1
#include "support/AllocationHooks.h"

#include "plugin/lv2/Lv2Ports.h"
#include "vstbase/AEffect.h"

namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local int locks = 0;
} // namespace

bool trelm_test::onAllocation() {
    if (counting) {
        ++allocations;
    }
    return true;
}

void trelm_test::onLock(const void*) {
    if (counting) {
        ++locks;
    }
}

namespace {

// Program 0's values, the ports' defaults.
const float kDefaults[kNumParams] = {1.0f, 0.0f, 0.6f, 0.0f, 0.6f, 0.7f};

// The test signal: a harmonic tone with a slight vibrato, a new note every 0.2 s.
std::vector<float> playedNotes(double rate, double seconds) {
    const double notes[] = {220.0, 329.63, 146.83, 261.63, 392.0};
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = notes[static_cast<std::size_t>(t / 0.2) % 5] *
                          (1.0 + 0.003 * std::sin(2.0 * M_PI * 5.0 * t));
        phase += 2.0 * M_PI * hz / rate;
        s[i] = static_cast<float>(0.3 * (std::sin(phase) + 0.4 * std::sin(2.0 * phase + 0.3) +
                                         0.15 * std::sin(3.0 * phase + 1.1)));
    }
    return s;
}

// The values of the c-th control change: every parameter moves, through all choices.
void changedValues(int c, float* values) {
    values[kOnOff] = c % 4 == 1 ? 0.0f : 1.0f;
    values[kGtBs] = static_cast<float>(c % 2);
    values[kScale] = static_cast<float>(c % 10) / 10.0f + 0.05f;
    values[kKey] = static_cast<float>(c % 12) / 12.0f + 0.01f;
    values[kTone] = static_cast<float>(c % 7) / 7.0f;
    values[kMix] = 0.2f + static_cast<float>(c % 5) / 5.0f;
}

// How the host tells the plug-in its block length.
enum class Announce { None, MaxOption, NominalOption, OptionsInterface };

class UridMap {
public:
    UridMap() {
        feature.URI = LV2_URID__map;
        feature.data = &map;
        map.handle = this;
        map.map = [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
            auto& uris = static_cast<UridMap*>(handle)->uris;
            for (std::size_t i = 0; i < uris.size(); ++i) {
                if (uris[i] == uri) {
                    return static_cast<LV2_URID>(i + 1);
                }
            }
            uris.push_back(uri);
            return static_cast<LV2_URID>(uris.size());
        };
    }
    LV2_URID operator()(const char* uri) { return map.map(this, uri); }

    LV2_Feature feature{};

private:
    LV2_URID_Map map{};
    std::vector<std::string> uris;
};

// An LV2 host for one instance: loads the descriptor from the bundle's shared object.
class Lv2Host {
public:
    Lv2Host(double rate, Announce announce, int32_t length) {
        module = dlopen(TRELM_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(module, nullptr) << dlerror();
        entry = module ? reinterpret_cast<Entry>(dlsym(module, "lv2_descriptor")) : nullptr;
        descriptor = entry ? entry(0) : nullptr;
        if (descriptor == nullptr) {
            ADD_FAILURE() << "no descriptor";
            return;
        }
        blockLength = length;
        const LV2_URID atomInt = urids(LV2_ATOM__Int);
        const LV2_URID key = announce == Announce::NominalOption
                                 ? urids(LV2_BUF_SIZE__nominalBlockLength)
                                 : urids(LV2_BUF_SIZE__maxBlockLength);
        const int32_t atInstantiation =
            announce == Announce::OptionsInterface ? kLv2FallbackBlockLength : length;
        LV2_Options_Option list[2] = {
            {LV2_OPTIONS_INSTANCE, 0, key, sizeof(int32_t), atomInt, &atInstantiation},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        LV2_Feature options{LV2_OPTIONS__options, list};
        const LV2_Feature* features[3] = {&urids.feature, nullptr, nullptr};
        if (announce != Announce::None) {
            features[1] = &options;
        }
        handle = descriptor->instantiate(descriptor, rate, "", features);
        EXPECT_NE(handle, nullptr);
        if (announce == Announce::OptionsInterface && handle != nullptr) {
            auto* iface = static_cast<const LV2_Options_Interface*>(
                descriptor->extension_data(LV2_OPTIONS__interface));
            list[0].value = &length;
            EXPECT_EQ(iface->set(handle, list), 0u);
        }
        for (int32_t i = 0; i < kNumParams; ++i) {
            controls[i] = kDefaults[i];
        }
    }
    ~Lv2Host() {
        if (handle != nullptr) {
            if (active) {
                descriptor->deactivate(handle);
            }
            descriptor->cleanup(handle);
        }
        if (module != nullptr) {
            dlclose(module);
        }
    }
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    bool ready() const { return handle != nullptr; }
    void connect(uint32_t port, void* data) { descriptor->connect_port(handle, port, data); }
    void connectControls() {
        for (uint32_t i = 0; i < kNumParams; ++i) {
            connect(kLv2FirstControl + i, &controls[i]);
        }
    }
    void connectReadouts() {
        connect(kLv2HeardFrequency, &heardHz);
        connect(kLv2HeardNote, &heardNote);
        connect(kLv2AddedInterval, &addedInterval);
    }
    void activate() {
        descriptor->activate(handle);
        active = true;
    }
    void deactivate() {
        descriptor->deactivate(handle);
        active = false;
    }
    void run(const float* in, float* out, uint32_t n) {
        connect(kLv2AudioIn, const_cast<float*>(in));
        connect(kLv2AudioOut, out);
        descriptor->run(handle, n);
    }
    // A run with the ports as they are connected now.
    void runAsConnected(uint32_t n) { descriptor->run(handle, n); }

    using Entry = const LV2_Descriptor* (*)(uint32_t);
    Entry entry = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    float controls[kNumParams];
    // The read-outs, marked as never written.
    float heardHz = -1.0f;
    float heardNote = -1.0f;
    float addedInterval = -100.0f;
    int32_t blockLength = 0;

private:
    void* module = nullptr;
    LV2_Handle handle = nullptr;
    UridMap urids;
    bool active = false;
};

// The VST side: TrelmVST.so through VSTPluginMain, announced and switched on as a VST host does.
extern "C" intptr_t vstHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

class VstHost {
public:
    VstHost(float rate, int32_t blockLength) {
        module = dlopen(TRELM_VST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(module, nullptr) << dlerror();
        using Entry = AEffect* (*)(audioMasterCallback);
        auto entry = module ? reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain")) : nullptr;
        effect = entry ? entry(vstHost) : nullptr;
        EXPECT_NE(effect, nullptr);
        if (effect != nullptr) {
            effect->dispatcher(effect, effSetBlockSize, 0, blockLength, nullptr, 0.0f);
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, rate);
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        }
    }
    ~VstHost() {
        if (effect != nullptr) {
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        }
        if (module != nullptr) {
            dlclose(module);
        }
    }
    VstHost(const VstHost&) = delete;
    VstHost& operator=(const VstHost&) = delete;

    // A later block-length announcement, as the options interface passes one on.
    void announceAgain(int32_t blockLength) {
        effect->dispatcher(effect, effSetBlockSize, 0, blockLength, nullptr, 0.0f);
    }
    void set(int32_t index, float value) { effect->setParameter(effect, index, value); }
    void process(const float* in, float* out, int32_t n) {
        float* ins[1] = {const_cast<float*>(in)};
        float* outs[1] = {out};
        effect->processReplacing(effect, ins, outs, n);
    }

    AEffect* effect = nullptr;

private:
    void* module = nullptr;
};

// The block length the plug-in announces to the effect for a host's announcement; through the
// options interface the instance has announced the fallback before.
int32_t announcedLength(Announce announce, int32_t length) {
    if (announce == Announce::None) {
        return kLv2FallbackBlockLength;
    }
    return std::min(length, kLv2LargestBlockLength);
}

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return i;
        }
    }
    return a.size();
}

struct Case {
    const char* name;
    double rate;
    Announce announce;
    int32_t length;             // the host's block length
    std::vector<uint32_t> runs; // run lengths, repeated to the end of the signal
    int controlEvery;           // the controls change before every n-th run; 0: never
    bool controlsConnected;
    bool inPlace; // the output buffer is the input buffer
    bool readoutsConnected = true;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SameAsVst : public ::testing::TestWithParam<Case> {};

TEST_P(SameAsVst, BitForBitThroughTheSameBlocksAndValues) {
    const Case c = GetParam();
    const double seconds = c.runs.size() == 1 && c.runs[0] == 1 ? 0.6 : 1.0;
    const std::vector<float> signal = playedNotes(c.rate, seconds);
    Lv2Host lv2(c.rate, c.announce, c.length);
    ASSERT_TRUE(lv2.ready());
    VstHost vst(static_cast<float>(c.rate), c.announce == Announce::OptionsInterface
                                                ? kLv2FallbackBlockLength
                                                : announcedLength(c.announce, c.length));
    ASSERT_NE(vst.effect, nullptr);
    if (c.announce == Announce::OptionsInterface) {
        vst.announceAgain(c.length);
    }
    if (c.controlsConnected) {
        lv2.connectControls();
    }
    if (c.readoutsConnected) {
        lv2.connectReadouts();
    }
    lv2.activate();

    std::vector<float> lv2Out(signal.size()), vstOut(signal.size());
    std::vector<float> buffer;
    int changes = 0;
    std::size_t done = 0;
    for (std::size_t r = 0; done < signal.size(); ++r) {
        const uint32_t n = static_cast<uint32_t>(
            std::min<std::size_t>(c.runs[r % c.runs.size()], signal.size() - done));
        if (c.controlEvery > 0 && r % static_cast<std::size_t>(c.controlEvery) == 0) {
            changedValues(changes++, lv2.controls);
            for (int32_t i = 0; i < kNumParams; ++i) {
                vst.set(i, lv2.controls[i]);
            }
        }
        if (c.inPlace) {
            buffer.assign(signal.begin() + done, signal.begin() + done + n);
            lv2.run(buffer.data(), buffer.data(), n);
            std::copy(buffer.begin(), buffer.end(), lv2Out.begin() + done);
        } else {
            lv2.run(signal.data() + done, lv2Out.data() + done, n);
        }
        vst.process(signal.data() + done, vstOut.data() + done, static_cast<int32_t>(n));
        done += n;
    }
    EXPECT_EQ(firstDifference(lv2Out, vstOut), signal.size()) << "first differing sample";
    EXPECT_LT(firstDifference(lv2Out, signal), signal.size() / 10) << "the effect left it dry";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SameAsVst,
    ::testing::Values(
        // lv2apply: single frames, no options, the defaults.
        Case{"SingleFramesNoOptions", 44100.0, Announce::None, 0, {1}, 0, true, false, false},
        Case{"SingleFramesChangingControls", 44100.0, Announce::None, 0, {1}, 997, true, false},
        Case{"HostBlocksWithMaxOption", 48000.0, Announce::MaxOption, 256, {256}, 7, true, false},
        Case{"RunsLongerThanAnnounced",
             48000.0,
             Announce::MaxOption,
             128,
             {128, 300, 1000, 57},
             3,
             true,
             true},
        Case{"NominalOptionOnly",
             96000.0,
             Announce::NominalOption,
             512,
             {512, 1024, 100},
             2,
             true,
             false},
        Case{"OptionsInterfaceLater",
             44100.0,
             Announce::OptionsInterface,
             64,
             {64, 200},
             5,
             true,
             false},
        Case{"HugeMaxIsCapped",
             48000.0,
             Announce::MaxOption,
             1 << 24,
             {4096, 70000},
             2,
             true,
             false},
        Case{"RunsLongerThanFallback", 44100.0, Announce::None, 0, {5000, 9000}, 1, true, true},
        Case{"ControlsNeverConnected", 44100.0, Announce::None, 0, {512}, 0, false, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A control port disconnected with a null pointer keeps the value it last had; the host's buffer
// behind it is no longer read.
TEST(Lv2Ports, ADisconnectedControlKeepsItsLastValue) {
    const std::vector<float> signal = playedNotes(48000.0, 0.5);
    Lv2Host lv2(48000.0, Announce::MaxOption, 512);
    ASSERT_TRUE(lv2.ready());
    VstHost vst(48000.0f, 512);
    lv2.connectControls();
    lv2.activate();
    lv2.controls[kScale] = 0.85f; // "5th"
    vst.set(kScale, 0.85f);
    std::vector<float> lv2Out(signal.size()), vstOut(signal.size());
    for (std::size_t done = 0; done < signal.size(); done += 512) {
        if (done == 512 * 4) {
            lv2.connect(kLv2FirstControl + kScale, nullptr);
            lv2.controls[kScale] = 0.05f; // "-6th", but no longer connected
        }
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(512, signal.size() - done));
        lv2.run(signal.data() + done, lv2Out.data() + done, n);
        vst.process(signal.data() + done, vstOut.data() + done, static_cast<int32_t>(n));
    }
    EXPECT_EQ(firstDifference(lv2Out, vstOut), signal.size());
}

// Audio ports that are not connected: nothing is read or written through a null pointer, and an
// output without an input is silence.
TEST(Lv2Ports, UnconnectedAudioIsSafe) {
    Lv2Host lv2(44100.0, Announce::None, 0);
    ASSERT_TRUE(lv2.ready());
    lv2.activate();
    lv2.runAsConnected(256); // nothing connected at all
    std::vector<float> out(256, 1.0f);
    lv2.connect(kLv2AudioOut, out.data());
    lv2.runAsConnected(256);
    EXPECT_EQ(out, std::vector<float>(256, 0.0f));
    std::vector<float> in(256, 0.5f);
    lv2.connect(kLv2AudioOut, nullptr);
    lv2.connect(kLv2AudioIn, in.data());
    lv2.runAsConnected(256);
    EXPECT_EQ(in, std::vector<float>(256, 0.5f));
    lv2.connect(kLv2NumPorts, out.data()); // no such port: ignored
    lv2.run(in.data(), out.data(), 0);
}

struct PathCase {
    const char* name;
    Announce announce;
    int32_t length;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioPath : public ::testing::TestWithParam<PathCase> {};

// From the first run on (the effect sizes its block buffers when the block length is announced
// at instantiation), runs of any length, shorter, equal or longer, with or without control
// changes, allocate nothing. Each run locks once per piece of the announced length and once per
// control that changed.
TEST_P(AudioPath, RunsAllocateNothingAndLockPerBlockAndChange) {
    const PathCase c = GetParam();
    Lv2Host lv2(48000.0, c.announce, c.length);
    ASSERT_TRUE(lv2.ready());
    lv2.connectControls();
    lv2.connectReadouts();
    lv2.activate();
    const uint32_t length = static_cast<uint32_t>(announcedLength(c.announce, c.length));
    const std::vector<float> signal = playedNotes(48000.0, 1.0);
    std::vector<float> in(4 * length + 5), out(in.size());
    std::size_t at = 0;
    auto fill = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++at) {
            in[i] = signal[at % signal.size()];
        }
    };
    fill(length);
    allocations = 0;
    counting = true;
    lv2.run(in.data(), out.data(), length);
    counting = false;
    EXPECT_EQ(allocations, 0) << "the first run";

    const uint32_t lengths[] = {1, 7, length, length + 1, 3 * length + 5, length / 2 + 1};
    int change = 0;
    for (int round = 0; round < 4; ++round) {
        for (uint32_t n : lengths) {
            float before[kNumParams];
            std::memcpy(before, lv2.controls, sizeof before);
            if (round % 2 == 1) {
                changedValues(change++, lv2.controls);
                lv2.controls[kGtBs] = before[kGtBs]; // one control stays as it was
            }
            int changed = 0;
            for (int32_t i = 0; i < kNumParams; ++i) {
                changed += std::memcmp(&before[i], &lv2.controls[i], sizeof(float)) != 0;
            }
            fill(n);
            allocations = locks = 0;
            counting = true;
            lv2.run(in.data(), out.data(), n);
            counting = false;
            EXPECT_EQ(allocations, 0) << "run of " << n << ", round " << round;
#if !defined(TRELM_TEST_SANITIZED)
            const int pieces = static_cast<int>((n + length - 1) / length);
            EXPECT_EQ(locks, pieces + changed) << "run of " << n << ", round " << round;
#endif
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Announcements, AudioPath,
                         ::testing::Values(PathCase{"MaxOption256", Announce::MaxOption, 256},
                                           PathCase{"NoOptions", Announce::None, 0},
                                           PathCase{"Nominal1000", Announce::NominalOption, 1000}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

// Deactivated and activated again after audio has run, the plug-in starts afresh: the rest of
// the signal comes out as from a new VST effect with the same values, not as from one that heard
// the first part.
TEST(Lv2Activation, AnActivationAfterAudioStartsAfresh) {
    const std::vector<float> signal = playedNotes(48000.0, 0.8);
    const std::size_t half = 512 * 40;
    Lv2Host lv2(48000.0, Announce::MaxOption, 512);
    ASSERT_TRUE(lv2.ready());
    lv2.connectControls();
    lv2.controls[kScale] = 0.85f;
    lv2.activate();
    VstHost fresh(48000.0f, 512);
    VstHost continued(48000.0f, 512);
    fresh.set(kScale, 0.85f);
    continued.set(kScale, 0.85f);
    std::vector<float> lv2Out(signal.size()), freshOut(signal.size()), continuedOut(signal.size());
    for (std::size_t done = 0; done < signal.size(); done += 512) {
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(512, signal.size() - done));
        if (done == half) {
            lv2.deactivate();
            lv2.activate();
        }
        lv2.run(signal.data() + done, lv2Out.data() + done, n);
        continued.process(signal.data() + done, continuedOut.data() + done,
                          static_cast<int32_t>(n));
        if (done >= half) {
            fresh.process(signal.data() + done, freshOut.data() + done, static_cast<int32_t>(n));
        }
    }
    const std::vector<float> lv2Rest(lv2Out.begin() + half, lv2Out.end());
    const std::vector<float> freshRest(freshOut.begin() + half, freshOut.end());
    const std::vector<float> continuedRest(continuedOut.begin() + half, continuedOut.end());
    EXPECT_EQ(firstDifference(lv2Rest, freshRest), lv2Rest.size());
    EXPECT_LT(firstDifference(lv2Rest, continuedRest), lv2Rest.size());
}

// One played note: a harmonic tone with a slight vibrato (+-0.3 % at 5 Hz), as a string sounds.
std::vector<float> playedNote(double hz, double rate, double seconds) {
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * M_PI * hz * (1.0 + 0.003 * std::sin(2.0 * M_PI * 5.0 * t)) / rate;
        s[i] = static_cast<float>(0.3 * (std::sin(phase) + 0.3 * std::sin(2.0 * phase + 0.5)));
    }
    return s;
}

// Runs the signal through the plug-in in host blocks of 256.
void runThrough(Lv2Host& lv2, const std::vector<float>& signal) {
    std::vector<float> out(256);
    for (std::size_t done = 0; done < signal.size(); done += 256) {
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(256, signal.size() - done));
        lv2.run(signal.data() + done, out.data(), n);
    }
}

float keyValue(int keyIndex) {
    return static_cast<float>(keyIndex) / 12.0f + 0.01f;
}

struct ReadoutCase {
    const char* name;
    double hz; // the note played
    float scale;
    float key;
    float note;     // the MIDI note it is
    float interval; // the diatonic interval in semitones, in that key's major scale
};

void PrintTo(const ReadoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Readouts : public ::testing::TestWithParam<ReadoutCase> {};

TEST_P(Readouts, ShowTheNoteHeardAndTheIntervalAdded) {
    const ReadoutCase c = GetParam();
    Lv2Host lv2(48000.0, Announce::MaxOption, 256);
    ASSERT_TRUE(lv2.ready());
    lv2.connectControls();
    lv2.connectReadouts();
    lv2.controls[kScale] = c.scale;
    lv2.controls[kKey] = c.key;
    lv2.activate();
    runThrough(lv2, playedNote(c.hz, 48000.0, 1.0));
    EXPECT_NEAR(lv2.heardHz, c.hz, c.hz * 0.01);
    EXPECT_EQ(lv2.heardNote, c.note);
    EXPECT_EQ(lv2.addedInterval, c.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, Readouts,
    ::testing::Values(
        // A in C major with the defaults ("3th"): a third up is C, three semitones.
        ReadoutCase{"A3Defaults", 220.0, 0.6f, keyValue(0), 57.0f, 3.0f},
        // A fifth up from A is E, seven semitones.
        ReadoutCase{"A3Fifth", 220.0, 0.85f, keyValue(0), 57.0f, 7.0f},
        // A#3 is B flat, the fourth degree of F major: a third up is D, four semitones.
        ReadoutCase{"ASharp3InF", 233.08, 0.6f, keyValue(5), 58.0f, 4.0f},
        // The low E of a guitar in E, a fifth down ("-5th"): A, seven semitones below.
        ReadoutCase{"E2InEFifthDown", 82.41, 0.15f, keyValue(4), 40.0f, -7.0f}),
    [](const ::testing::TestParamInfo<ReadoutCase>& info) { return std::string(info.param.name); });

// Silence reads no frequency and no note, before any note and after one; the interval stays
// that of the last note, as the voice keeps it.
TEST(Readouts, SilenceReadsNoPitch) {
    Lv2Host lv2(48000.0, Announce::MaxOption, 256);
    ASSERT_TRUE(lv2.ready());
    lv2.connectControls();
    lv2.connectReadouts();
    lv2.activate();
    const std::vector<float> silence(48000, 0.0f);
    runThrough(lv2, std::vector<float>(silence.begin(), silence.begin() + 4800));
    EXPECT_EQ(lv2.heardHz, 0.0f);
    EXPECT_EQ(lv2.heardNote, 0.0f);
    EXPECT_EQ(lv2.addedInterval, 0.0f);
    runThrough(lv2, playedNote(220.0, 48000.0, 0.5));
    EXPECT_GT(lv2.heardHz, 0.0f);
    runThrough(lv2, silence);
    EXPECT_EQ(lv2.heardHz, 0.0f);
    EXPECT_EQ(lv2.heardNote, 0.0f);
    EXPECT_EQ(lv2.addedInterval, 3.0f);
}

// A slide over two octaves, up and down, in runs of 256: after every run the note heard is the
// note of the named class nearest to the frequency heard (within half an octave of it) and no
// more than a semitone and a half from it, however long the frequency stayed near one note; the
// note follows the slide through every semitone on the way.
TEST(Readouts, FollowASlideNoteByNote) {
    Lv2Host lv2(48000.0, Announce::MaxOption, 256);
    ASSERT_TRUE(lv2.ready());
    lv2.connectControls();
    lv2.connectReadouts();
    lv2.activate();
    const double rate = 48000.0;
    const double seconds = 8.0;
    std::vector<float> slide(static_cast<std::size_t>(rate * seconds));
    double phase = 0.0;
    for (std::size_t i = 0; i < slide.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double octaves = t < seconds / 2 ? t / 2.0 : (seconds - t) / 2.0;
        phase += 2.0 * M_PI * 110.0 * std::exp2(octaves) / rate;
        slide[i] = static_cast<float>(0.3 * (std::sin(phase) + 0.3 * std::sin(2.0 * phase + 0.5)));
    }
    std::vector<float> out(256);
    std::vector<bool> notesHeard(128, false);
    int runsWithPitch = 0;
    for (std::size_t done = 0; done + 256 <= slide.size(); done += 256) {
        lv2.run(slide.data() + done, out.data(), 256);
        if (!(lv2.heardHz > 0.0f) || lv2.heardNote == 0.0f) {
            continue;
        }
        ++runsWithPitch;
        const double midi = 69.0 + 12.0 * std::log2(lv2.heardHz / 440.0);
        ASSERT_LE(std::fabs(lv2.heardNote - midi), 1.5)
            << "at " << lv2.heardHz << " Hz, after " << done + 256 << " samples";
        notesHeard[static_cast<std::size_t>(lv2.heardNote)] = true;
    }
    EXPECT_GT(runsWithPitch, 1000);
    for (int note = 46; note <= 68; ++note) { // A2 = 45 to A4 = 69, the ends left out
        EXPECT_TRUE(notesHeard[static_cast<std::size_t>(note)]) << "note " << note;
    }
}

// Notes an octave apart have the same pitch class: the note heard follows the octave of each.
TEST(Readouts, OctaveJumpsOfOneClass) {
    Lv2Host lv2(48000.0, Announce::MaxOption, 256);
    ASSERT_TRUE(lv2.ready());
    lv2.connectControls();
    lv2.connectReadouts();
    lv2.activate();
    const struct {
        double hz;
        float note;
    } played[] = {{110.0, 45.0f}, {220.0, 57.0f}, {440.0, 69.0f}, {220.0, 57.0f}, {880.0, 81.0f}};
    for (const auto& p : played) {
        runThrough(lv2, playedNote(p.hz, 48000.0, 0.5));
        EXPECT_EQ(lv2.heardNote, p.note) << p.hz << " Hz";
    }
}

struct ControlCase {
    const char* name;
    int32_t index;
    float hostValue;   // what the host sets the port to
    float effectValue; // what the effect must get
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlValues : public ::testing::TestWithParam<ControlCase> {};

// A control value outside the port's range reaches the effect held to it, not-a-number as the
// port's default; a toggle is on above 0 and off at or below 0 and at not-a-number. The output
// equals TrelmVST.so's given the value the effect must get, through the same blocks.
TEST_P(ControlValues, ReachTheEffectAsThePortDeclaresThem) {
    const ControlCase c = GetParam();
    const std::vector<float> signal = playedNotes(48000.0, 0.6);
    Lv2Host lv2(48000.0, Announce::MaxOption, 512);
    ASSERT_TRUE(lv2.ready());
    VstHost vst(48000.0f, 512);
    lv2.connectControls();
    lv2.activate();
    std::vector<float> lv2Out(signal.size()), vstOut(signal.size());
    for (std::size_t done = 0; done < signal.size(); done += 512) {
        if (done == 512 * 10) {
            lv2.controls[c.index] = c.hostValue;
            vst.set(c.index, c.effectValue);
        }
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(512, signal.size() - done));
        lv2.run(signal.data() + done, lv2Out.data() + done, n);
        vst.process(signal.data() + done, vstOut.data() + done, static_cast<int32_t>(n));
    }
    EXPECT_EQ(firstDifference(lv2Out, vstOut), signal.size()) << "first differing sample";
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Ranges, ControlValues,
                         ::testing::Values(ControlCase{"MixFarAbove", kMix, 1000.0f, 1.0f},
                                           ControlCase{"MixInfinite", kMix, kInfinity, 1.0f},
                                           ControlCase{"MixBelow", kMix, -2.0f, 0.0f},
                                           ControlCase{"MixNaNIsTheDefault", kMix, kNaN, 0.7f},
                                           ControlCase{"ToneAbove", kTone, 5.0f, 1.0f},
                                           ControlCase{"ToneNaNIsTheDefault", kTone, kNaN, 0.6f},
                                           ControlCase{"ScaleNaNIsTheDefault", kScale, kNaN, 0.6f},
                                           ControlCase{"KeyNaNIsTheDefault", kKey, kNaN, 0.0f},
                                           ControlCase{"OnOffHalfIsOn", kOnOff, 0.5f, 1.0f},
                                           ControlCase{"OnOffAlmostOneIsOn", kOnOff, 0.999f, 1.0f},
                                           ControlCase{"OnOffTwoIsOn", kOnOff, 2.0f, 1.0f},
                                           ControlCase{"OnOffZeroIsOff", kOnOff, 0.0f, 0.0f},
                                           ControlCase{"OnOffNegativeIsOff", kOnOff, -1.0f, 0.0f},
                                           ControlCase{"OnOffNaNIsOff", kOnOff, kNaN, 0.0f}),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Lv2Descriptor, OnePluginUnderItsOwnUri) {
    Lv2Host lv2(44100.0, Announce::None, 0);
    ASSERT_NE(lv2.descriptor, nullptr);
    EXPECT_STREQ(lv2.descriptor->URI, kLv2PluginUri);
    EXPECT_EQ(lv2.entry(1), nullptr);
    EXPECT_NE(lv2.descriptor->extension_data(LV2_OPTIONS__interface), nullptr);
    EXPECT_EQ(lv2.descriptor->extension_data(LV2_CORE__hardRTCapable), nullptr);
}

} // namespace
