// A minimal host for tests: a host callback that counts its calls and answers the version query,
// and helpers that reach an effect the way the maker's host does, through the factory and the
// AEffect record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "plugin/OrvTypeIF.h"
#include "plugin/Trelm.h"

namespace testhost {

struct CallLog {
    std::atomic<int> calls{0};
    std::atomic<int> versionCalls{0};
    std::atomic<int> lastOpcode{-1};
};

inline CallLog& log() {
    static CallLog instance;
    return instance;
}

inline void resetLog() {
    log().calls = 0;
    log().versionCalls = 0;
    log().lastOpcode = -1;
}

extern "C" inline intptr_t hostCallback(AEffect* /*effect*/, int32_t opcode, int32_t /*index*/,
                                        intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
    ++log().calls;
    log().lastOpcode = opcode;
    if (opcode == audioMasterVersion) {
        ++log().versionCalls;
        return 2400;
    }
    return 0;
}

extern "C" inline intptr_t silentHost(AEffect*, int32_t, int32_t, intptr_t, void*, float) {
    return 0;
}

inline intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// What a host sends before processing: the largest block, the rate, then mains on.
inline void start(AEffect* e, float rate, intptr_t maxBlock) {
    dispatch(e, effSetBlockSize, 0, maxBlock);
    dispatch(e, effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(e, effMainsChanged, 0, 1);
}

inline Orv_TypeBase* extended(AEffect* e) {
    return static_cast<Orv_TypeBase*>(e->object);
}
inline Trelm* trelmOf(AEffect* e) {
    return static_cast<Trelm*>(e->object);
}

// An effect created through the factory and closed through the dispatcher at the end.
class Effect {
public:
    Effect() {
        Orv_TypeIF* facade = getinterface(hostCallback);
        effect = facade != nullptr ? facade->effect : nullptr;
        delete facade;
    }
    ~Effect() {
        if (effect != nullptr) {
            dispatch(effect, effClose);
        }
    }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    AEffect* operator->() const { return effect; }
    AEffect* get() const { return effect; }
    Trelm& trelm() const { return *trelmOf(effect); }
    Orv_TypeBase& ext() const { return *extended(effect); }

    std::string text(int32_t opcode, int32_t index = 0, std::size_t size = 256) const {
        std::string buffer(size, '\0');
        dispatch(effect, opcode, index, 0, buffer.data());
        return std::string(buffer.c_str());
    }

    AEffect* effect = nullptr;
};

} // namespace testhost
