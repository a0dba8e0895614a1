// Note names for the display and the log: MIDI numbers written as "A3", "C#4".
#pragma once

#include <cstdint>
#include <string>

namespace live {

// The MIDI number of note class `noteClass` (1 = C ... 12 = B, as the resolver names notes)
// nearest to `hz`, or -1 when either is unusable. Real-time safe.
int32_t midiOfClass(float hz, int32_t noteClass);

// "A3" for 57; "-" for a negative number.
std::string midiName(int32_t midi);

} // namespace live
