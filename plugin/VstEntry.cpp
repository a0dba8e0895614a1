// The standard entry point generic VST 2.4 hosts look for. It answers the effect's AEffect
// record directly; the effect then harmonizes with its built-in note resolver.
#include "plugin/Factory.h"
#include "plugin/OrvTypeIF.h"

extern "C" TRELM_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    return createTrelmEffect(audioMaster);
}
