// Command-line options of trelm-render: what to render, with which parameter values, and which
// reports to write. Parsing only checks the text of each option; files are opened later.
//
// The sound options (the effect's parameters and program) are the ones every tool takes
// (tools/plugin-host/SoundOptions.h).
#pragma once

#include <string>
#include <vector>

#include "tools/plugin-host/SoundOptions.h"

namespace render {

struct Options {
    std::string inputPath;  // the file to harmonize; empty with `demo`
    std::string outputPath; // the harmonized audio file
    bool demo = false;      // render the built-in demo phrase instead of an input
    std::string pluginPath; // empty: Trelm.so from the tool's module folders
    int block = 512;        // samples per process call
    pluginhost::SoundOptions sound;
    bool floatOutput = false; // write 32-bit float samples
    bool report = false;
    std::string csvPath;
    std::string plotPath;
    bool help = false;
};

// Outcome of parsing: the options, or one line saying what is wrong and what to do.
struct ParseResult {
    Options options;
    std::string error;
};

ParseResult parseOptions(const std::vector<std::string>& args);

// The usage text printed by --help.
std::string usageText();

constexpr int kMaxBlock = 32768;

} // namespace render
