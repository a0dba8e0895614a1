/*
 * Creates an effect and hands it out as a bare record or inside an Orv_TypeIF; the facade is
 * allocated before the effect, so each failure has at most one object to undo and the caller gets
 * null.
 */
#include "plugin/OrvTypeIF.h"

#include <new>

#include "plugin/Factory.h"
#include "plugin/Trelm.h"

AEffect* createTrelmEffect(audioMasterCallback audioMaster) {
    try {
        if (audioMaster == nullptr ||
            audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
            return nullptr;
        }
        Trelm* effect = new (std::nothrow) Trelm(audioMaster);
        // The constructor signals a failed program allocation by leaving programs empty, so such
        // an effect is deleted here and never reaches a host.
        if (effect != nullptr && !effect->programs) {
            deleteThroughTable(effect);
            effect = nullptr;
        }
        return effect != nullptr ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

extern "C" TRELM_EXPORT Orv_TypeIF* getinterface(audioMasterCallback audioMaster) {
    Orv_TypeIF* facade = new (std::nothrow) Orv_TypeIF();
    if (facade == nullptr) {
        return nullptr;
    }
    AEffect* effect = createTrelmEffect(audioMaster);
    if (effect == nullptr) {
        deleteThroughTable(facade);
        return nullptr;
    }
    facade->effect = effect;
    return facade;
}

#if !defined(_WIN32)
// The same function under the second name the host looks for.
extern "C" TRELM_EXPORT Orv_TypeIF* OrvTypeIF(audioMasterCallback audioMaster)
    __attribute__((alias("getinterface")));
#endif
