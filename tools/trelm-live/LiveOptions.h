// Command-line options of trelm-live: the module, the parameter values (the same options as
// trelm-render), the JACK client's name, server and connections, and the MIDI input.
#pragma once

#include <string>
#include <vector>

#include "tools/plugin-host/SoundOptions.h"

namespace live {

struct LiveOptions {
    pluginhost::SoundOptions sound;
    std::string pluginPath; // empty: the module beside the executable
    std::string clientName = "trelm-live";
    std::string serverName;        // empty: JACK_DEFAULT_SERVER, else the default server
    std::vector<std::string> ins;  // ports to connect to `in`; empty: the first capture port
    std::vector<std::string> outs; // ports to connect `out` to; empty: the first two playback ports
    bool connect = true;
    bool midi = false;
    int onOffCc = -1; // controller number that switches On/Off; -1 for none
    bool help = false;
};

struct ParseResult {
    LiveOptions options;
    std::string error; // one line saying what is wrong and what to do
};

ParseResult parseOptions(const std::vector<std::string>& args);

const std::string& usageText();

} // namespace live
