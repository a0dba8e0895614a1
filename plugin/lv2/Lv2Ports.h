// What the LV2 plug-in and its description share: the plug-in's URI, the port layout, the ranges
// of the control ports and the block length assumed when the host announces none.
#pragma once

#include <cstdint>

#include "plugin/Trelm.h"

constexpr const char* kLv2PluginUri = "urn:newtrelm:harmonizer";
// The shared object inside the bundle, as the description names it.
constexpr const char* kLv2BinaryName = "trelm.so";

// Port 0 takes the mono input, port 1 gives the output; ports 2 to 7 are the control inputs of
// parameters 0 to 5 (On/Off, Gt/Bs, Scale, Key, Tone, Mix) in parameter order; ports 8 to 10 are
// control outputs, the read-outs, written after every run: the frequency heard, the note heard
// and the interval the added voice lies at.
enum : uint32_t {
    kLv2AudioIn = 0,
    kLv2AudioOut = 1,
    kLv2FirstControl = 2,
    kLv2HeardFrequency = kLv2FirstControl + kNumParams,
    kLv2HeardNote,
    kLv2AddedInterval,
    kLv2NumPorts
};

// Every control input spans 0..1, as the effect's parameters do; the plug-in holds the values it
// hands the effect to this range.
constexpr float kLv2ControlMinimum = 0.0f;
constexpr float kLv2ControlMaximum = 1.0f;

// The upper end of the heard frequency's range in Hz: above a guitar's highest fretted note (E6,
// 1319 Hz). Hosts scale a meter to it; a higher reading is still written as it is.
constexpr float kLv2HeardFrequencyMaximum = 2000.0f;
// The highest MIDI note number.
constexpr int32_t kLv2HeardNoteMaximum = 127;

// Announced to the effect as its block size when the host tells no block length; longer runs
// are processed in pieces of this length.
constexpr int32_t kLv2FallbackBlockLength = 4096;
// Host block lengths above this are announced as this, so that a host's "unbounded" answer
// cannot ask for buffers that cannot be had.
constexpr int32_t kLv2LargestBlockLength = 65536;
