// The interface object the maker's host receives from the factory, and the factory itself.
#pragma once

#include "vstbase/AEffect.h"
#include "vstbase/HostDestructor.h"

#if defined(_WIN32)
#define TRELM_EXPORT
#else
#define TRELM_EXPORT __attribute__((visibility("default")))
#endif

// Carries the AEffect record of one effect. It owns nothing: deleting it leaves the effect alive;
// the effect ends with the host's close request. The host deletes it through its one virtual
// operation, the destructor, at table position 0; the record pointer follows the table pointer.
class Orv_TypeIF {
public:
    explicit Orv_TypeIF(AEffect* e = nullptr) : effect(e) {}
    TRELM_ROOT_DESTRUCTOR(Orv_TypeIF) = default;

    AEffect* effect;
};

extern "C" {
// Asks the host for its VST version and creates one effect bound to the host callback. Answers
// null when the host answers 0 or the effect cannot be created. Exported also as OrvTypeIF.
TRELM_EXPORT Orv_TypeIF* getinterface(audioMasterCallback audioMaster);
}
