// Command-line options of trelm-render: what to render, with which parameter values, and which
// reports to write. Parsing only checks the text of each option; files are opened later.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace render {

struct Options {
    std::string inputPath;  // empty: render the built-in demo phrase
    std::string outputPath; // the harmonized audio file
    std::string pluginPath; // empty: the module beside the executable
    int block = 512;        // samples per process call
    std::optional<int> program;
    // Parameter values to set after the program, as the plug-in stores them (0..1).
    std::optional<float> scale;
    std::optional<float> key;
    std::string scaleName; // the choice named on the command line, if any
    std::string keyName;
    std::optional<float> tone;
    std::optional<float> mix;
    bool off = false;
    bool bass = false;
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

// The value a Scale or Key name stands for: the middle of the choice's value range, so that the
// plug-in shows and processes the same choice. Choice i of n maps to (i + 0.5) / n.
float choiceValue(int index, int count);

// The usage text printed by --help.
const char* usageText();

constexpr int kMaxBlock = 32768;

} // namespace render
