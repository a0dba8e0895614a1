// Creation of one effect for a host callback, shared by both entry points.
#pragma once

#include "vstbase/AEffect.h"

// Asks the host for its VST version and, if it answers one, creates an effect bound to the
// callback. Answers the effect's record, or null when the host answers 0 or creation fails.
AEffect* createTrelmEffect(audioMasterCallback audioMaster);
