// One fixed, deterministic session with the effect, shared word for word by the Windows test host
// (Trelm.dll under LoadLibrary) and its Linux counterpart (Trelm.so under dlopen), so that the two
// builds can be compared line by line and sample by sample.
//
// The script reaches the effect only as the maker's host does: the factory, the AEffect record
// (dispatcher, parameter and process entries) and the Orv_TypeBase extended interface through the
// record's `object` field. It links nothing of the effect itself.
#pragma once

#include <cstdio>

#include "plugin/OrvTypeIF.h"

using TrelmFactory = Orv_TypeIF* (*)(audioMasterCallback);

struct ScriptOutputs {
    std::FILE* text;  // one line per observation; must match exactly between the builds
    std::FILE* audio; // raw little-endian 64-bit samples: the 44100 Hz run, then the 48000 Hz run
};

// Runs the script with the factory found under the names getinterface and OrvTypeIF. Every
// observation goes to `out`; every failed expectation is also reported on stderr. Answers the
// number of failed expectations (0 when the effect behaved as it must).
int runTrelmScript(TrelmFactory getinterfaceEntry, TrelmFactory orvTypeIfEntry,
                   const ScriptOutputs& out);
