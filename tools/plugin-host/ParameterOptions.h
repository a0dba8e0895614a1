// The sound options every tool of the project takes (--scale, --key, --tone, --mix, --off,
// --bass, --program), named after the plug-in's own texts and checked the same way everywhere.
// Each tool keeps its own loop over the command line and hands these options here.
#pragma once

#include <optional>
#include <string>

namespace pluginhost {

// Parameter values to set after the program, as the plug-in stores them (0..1).
struct ParameterOptions {
    std::optional<int> program;
    std::optional<float> scale;
    std::optional<float> key;
    std::string scaleName; // the choice named on the command line, if any
    std::string keyName;
    std::optional<float> tone;
    std::optional<float> mix;
    bool off = false;
    bool bass = false;
};

enum class OptionKind {
    kNone,  // not a parameter option
    kFlag,  // written alone
    kValue, // takes a value
};

OptionKind parameterOptionKind(const std::string& option);

// Applies `option` (with its `value` when it takes one) to `into`. Answers an empty string, or one
// line saying what is wrong and which values are allowed.
std::string applyParameterOption(const std::string& option, const std::string& value,
                                 ParameterOptions& into);

// The value a Scale or Key name stands for: the middle of the choice's value range, so that the
// plug-in shows and processes the same choice. Choice i of n maps to (i + 0.5) / n.
float choiceValue(int index, int count);

// The index of `text` among `names` (exact, else ignoring case: "c#" for "C#"), or -1.
int findName(const char* const* names, int count, const std::string& text);

// A whole-text decimal integer within +-1e9, or nothing.
std::optional<int> parseInteger(const std::string& text);

// The usage lines of these options, for --help.
const char* parameterUsage();

} // namespace pluginhost
