// The sound options every tool of the project takes (--scale, --key, --tone, --mix, --off,
// --bass, --program), named after the plug-in's own texts and checked the same way by each, and
// the walk over a command line that hands them over. Parsing only checks the text of each option.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pluginhost {

// Parameter values to set after the program, as the plug-in stores them (0..1).
struct SoundOptions {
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

// Walks a command line one argument at a time. An option's value is written after "=" in the
// same argument ("--mix=0.5") or as the next argument ("--mix 0.5").
class ArgCursor {
public:
    explicit ArgCursor(const std::vector<std::string>& args) : args(args) {}

    // Moves to the next argument; false after the last.
    bool next();
    // The current argument without its "=value", and as written.
    const std::string& name() const { return current; }
    const std::string& written() const { return args[currentIndex]; }
    // The current option's value; false when there is none. Consumes the next argument unless
    // the value came after "=".
    bool takeValue(std::string& value);
    bool hasInlineValue() const { return inlineValue; }
    // The arguments after the current one.
    std::vector<std::string> rest() const;

private:
    const std::vector<std::string>& args;
    std::size_t index = 0; // the next argument to read
    std::size_t currentIndex = 0;
    std::string current;
    std::string value;
    bool inlineValue = false;
};

enum class OptionParse { NotMine, Taken, Error };

// Parses the cursor's current argument if it is a sound option (--scale, --key, --tone, --mix,
// --off, --bass, --program). On Error, `error` holds one line saying what is wrong.
OptionParse parseSoundOption(ArgCursor& args, SoundOptions& sound, std::string& error);

// The value a Scale or Key name stands for: the middle of the choice's value range, so that the
// plug-in shows and processes the same choice. Choice i of n maps to (i + 0.5) / n.
float choiceValue(int index, int count);

// The lines of the usage text that describe the sound options.
const char* soundUsageText();
// A whole-text decimal integer within +-1e9, or nothing.
std::optional<int> parseInteger(const std::string& text);

} // namespace pluginhost
