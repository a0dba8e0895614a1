// The built module as a host loads it: through the platform loader, by its exported names only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "plugin/OrvTypeIF.h"
#include "support/TestHost.h"

namespace {

// Runs nm on the file and collects the names it lists as defined dynamic symbols. Neither nm's
// messages nor its exit status is kept: if the pipe can't be opened or nm prints nothing, the
// result is an empty set, which fails the comparisons below instead of passing them.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        // fgets keeps the line end, and a name that still carried it would never equal an expected
        // one.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        // The name is the last column: in "0000000000001139 T getinterface" the last space is at
        // index 18, so the name starts at 19.
        const std::size_t space = s.rfind(' ');
        if (space != std::string::npos) {
            names.insert(s.substr(space + 1));
        }
    }
    pclose(pipe);
    return names;
}

} // namespace

// Whole sets are compared, so a missing entry point and an additional exported symbol both fail.
TEST(Module, EachModuleExportsExactlyItsEntryPoints) {
    EXPECT_EQ(definedDynamicSymbols(TRELM_MODULE_PATH),
              (std::set<std::string>{"getinterface", "OrvTypeIF"}));
    EXPECT_EQ(definedDynamicSymbols(TRELM_VST_MODULE_PATH),
              (std::set<std::string>{"VSTPluginMain"}));
}

TEST(Module, GenericHostEntryAnswersTheEffectRecord) {
    void* module = dlopen(TRELM_VST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dlsym(module, "getinterface"), nullptr);

    // The log must be cleared before the entry calls, because the version requests are compared
    // with an exact count after them.
    testhost::resetLog();
    EXPECT_EQ(entry(testhost::silentHost), nullptr) << "a host without a version gets nothing";
    AEffect* effect = entry(testhost::hostCallback);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(testhost::log().versionCalls, 1);
    EXPECT_EQ(effect->magic, 0x56737450);
    EXPECT_EQ(effect->uniqueID, 0x4D4E5054);

    // A generic host's start-up, then 32-bit processing of a steady tone: the output carries the
    // added voice, so it differs from the input once the pitch is known.
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    float in[256];
    float out[256];
    float* ins[1] = {in};
    float* outs[1] = {out};
    double difference = 0.0;
    // 100 blocks of 256 are 25600 samples, about 0.58 s at 44100 Hz, which gives the detector time
    // to find the pitch.
    for (int block = 0; block < 100; ++block) {
        for (int i = 0; i < 256; ++i) {
            // The phase counts samples from the start of the run, so block 1 continues at sample
            // 256 and the tone has no jump at block borders.
            in[i] = 0.3f *
                    static_cast<float>(std::sin((block * 256 + i) * 2.0 * M_PI * 220.0 / 44100.0));
        }
        effect->processReplacing(effect, ins, outs, 256);
        for (int i = 0; i < 256; ++i) {
            // Keeps the largest deviation over the whole run, so early blocks that pass through
            // dry don't matter.
            difference = std::max(difference, static_cast<double>(std::fabs(out[i] - in[i])));
        }
    }
    EXPECT_GT(difference, 0.01);
    // Closing must come before dlclose, since the dispatcher's code lives in the module.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    dlclose(module);
}

TEST(Module, LoadsAndDrivesAnEffectThroughBothNames) {
    void* module = dlopen(TRELM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Factory = Orv_TypeIF* (*)(audioMasterCallback);
    auto byName = reinterpret_cast<Factory>(dlsym(module, "getinterface"));
    auto byAlias = reinterpret_cast<Factory>(dlsym(module, "OrvTypeIF"));
    ASSERT_NE(byName, nullptr);
    ASSERT_NE(byAlias, nullptr);
    // Both exports must be one function at one address, not two copies.
    EXPECT_EQ(reinterpret_cast<void*>(byName), reinterpret_cast<void*>(byAlias));
    // This is the mangled name of the Trelm constructor; C++ internals must stay hidden from the
    // loader.
    EXPECT_EQ(dlsym(module, "_ZN5TrelmC1EPFlP7AEffectiilPvfE"), nullptr);

    for (Factory factory : {byName, byAlias}) {
        Orv_TypeIF* facade = factory(testhost::hostCallback);
        ASSERT_NE(facade, nullptr);
        // The pointer is read before the facade is deleted; the effect outlives the facade and is
        // ended by effClose.
        AEffect* effect = facade->effect;
        delete facade; // through the module's own virtual destructor
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->magic, 0x56737450);
        char name[64] = {};
        EXPECT_EQ(effect->dispatcher(effect, effGetEffectName, 0, 0, name, 0.0f), 1);
        EXPECT_STREQ(name, "NEW TRELM");
        effect->setParameter(effect, kMix, 0.5f);
        // 0.5 is exact in binary, so plain equality holds.
        EXPECT_EQ(effect->getParameter(effect, kMix), 0.5f);

        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        double in[64] = {};
        double out[64];
        double* ins[1] = {in};
        double* outs[1] = {out};
        in[0] = 0.25;
        effect->processDoubleReplacing(effect, ins, outs, 64);
        EXPECT_EQ(out[0], 0.25 * 1.0) << "dry sample passes at unity with no pitch yet";
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    dlclose(module);
}
