// The built module as a host loads it: through the platform loader, by its exported names only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include "plugin/OrvTypeIF.h"
#include "support/TestHost.h"

namespace {

// Runs nm on the file and keeps what follows the last space of each line, so "0000000000001139 T
// getinterface" gives "getinterface". If the pipe can't open or nm prints nothing, the set is
// empty and the comparison with the two names fails instead of passing unnoticed.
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
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        const std::size_t space = s.rfind(' ');
        if (space != std::string::npos) {
            names.insert(s.substr(space + 1));
        }
    }
    pclose(pipe);
    return names;
}

} // namespace

TEST(Module, ExportsExactlyTheFactoryUnderItsTwoNames) {
    const std::set<std::string> names = definedDynamicSymbols(TRELM_MODULE_PATH);
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"getinterface", "OrvTypeIF"}));
}

TEST(Module, LoadsAndDrivesAnEffectThroughBothNames) {
    // RTLD_NOW resolves undefined functions at load, so a missing one fails here with dlerror's
    // text and not at a later call.
    void* module = dlopen(TRELM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Factory = Orv_TypeIF* (*)(audioMasterCallback);
    auto byName = reinterpret_cast<Factory>(dlsym(module, "getinterface"));
    auto byAlias = reinterpret_cast<Factory>(dlsym(module, "OrvTypeIF"));
    ASSERT_NE(byName, nullptr);
    ASSERT_NE(byAlias, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(byName), reinterpret_cast<void*>(byAlias));
    // The mangled name of Trelm's constructor taking the host callback; a null result shows that
    // the class can't be reached by symbol.
    EXPECT_EQ(dlsym(module, "_ZN5TrelmC1EPFlP7AEffectiilPvfE"), nullptr);

    for (Factory factory : {byName, byAlias}) {
        Orv_TypeIF* facade = factory(testhost::hostCallback);
        ASSERT_NE(facade, nullptr);
        // Taken out before the facade is deleted, because the effect outlives it and every later
        // call goes through this pointer.
        AEffect* effect = facade->effect;
        delete facade; // through the module's own virtual destructor
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->magic, 0x56737450);
        char name[64] = {};
        EXPECT_EQ(effect->dispatcher(effect, effGetEffectName, 0, 0, name, 0.0f), 1);
        EXPECT_STREQ(name, "NEW TRELM");
        effect->setParameter(effect, kMix, 0.5f);
        EXPECT_EQ(effect->getParameter(effect, kMix), 0.5f);

        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        double in[64] = {};
        double out[64];
        double* ins[1] = {in};
        double* outs[1] = {out};
        // An impulse in the first sample only, so out[0] shows the dry path alone.
        in[0] = 0.25;
        effect->processDoubleReplacing(effect, ins, outs, 64);
        EXPECT_EQ(out[0], 0.25 * 1.0) << "dry sample passes at unity with no pitch yet";
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    // Comes after both effects are closed, since their dispatcher and process functions live in
    // the module.
    dlclose(module);
}
