// The standard entry point generic VST 2.4 hosts look for. It answers the effect's AEffect
// record directly, marked as serving a generic host before the host sees it; the effect then
// harmonizes with its built-in note resolver.
#include "plugin/Factory.h"
#include "plugin/OrvTypeIF.h"
#include "plugin/Trelm.h"

extern "C" TRELM_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    AEffect* effect = createTrelmEffect(audioMaster);
    if (effect != nullptr) {
        static_cast<Trelm*>(effect->object)->genericHost = true;
    }
    return effect;
}
