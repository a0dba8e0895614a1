// Which interval the added voice sings: Scale and Key quantised to their choices, and a played
// note turned into the semitone offset, pitch ratio and splice-modulator rate. Audio thread,
// under paramLock.
#include <cmath>

#include "engine/ChoiceIndex.h"
#include "engine/HarmonyTable.h"
#include "plugin/Trelm.h"

// The reference design also writes the value back into the current program, which after a
// program change alone is another program than the one the value was set in. Otherwise a
// program's values change only through setParameter.
void Trelm::updateScaleIndex(float value) {
    liveScale = value;
    if (referenceDesign) {
        currentProgram().scale = value;
    }
    scaleIndex = scaleIndexFor(value);
}

void Trelm::updateKeyIndex(float value) {
    liveKey = value;
    if (referenceDesign) {
        currentProgram().key = value;
    }
    keyIndex = keyIndexFor(value, keyStep);
}

void Trelm::updateInterval(int32_t note) {
    if (note < 1 || note > 12) {
        return; // no note: the voice keeps its interval
    }
    int32_t degree = note - keyIndex;
    if (degree <= 0) {
        degree += 12;
    }
    semitones = kHarmonyTable[scaleIndex][degree];
    ratio = std::pow(2.0, static_cast<double>(semitones) * octavesPerCent * 100.0);
    // One triangle cycle lasts as long as the taps need to drift through one window.
    modRate = std::fabs(1.0 - ratio) * engineRate * (1.0 / window);
}
