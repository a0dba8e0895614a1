// What the LV2 plug-in and its description share: the plug-in's URI, the port layout and the
// block length assumed when the host announces none.
#pragma once

#include <cstdint>

#include "plugin/Trelm.h"

constexpr const char* kLv2PluginUri = "urn:newtrelm:harmonizer";
// The shared object inside the bundle, as the description names it.
constexpr const char* kLv2BinaryName = "trelm.so";

// Port 0 takes the mono input, port 1 gives the output; ports 2 to 7 are the control inputs of
// parameters 0 to 5 (On/Off, Gt/Bs, Scale, Key, Tone, Mix) in parameter order.
enum : uint32_t {
    kLv2AudioIn = 0,
    kLv2AudioOut = 1,
    kLv2FirstControl = 2,
    kLv2NumPorts = kLv2FirstControl + kNumParams
};

// Announced to the effect as its block size when the host tells no block length; longer runs
// are processed in pieces of this length.
constexpr int32_t kLv2FallbackBlockLength = 4096;
// Host block lengths above this are announced as this, so that a host's "unbounded" answer
// cannot ask for buffers that cannot be had.
constexpr int32_t kLv2LargestBlockLength = 65536;
