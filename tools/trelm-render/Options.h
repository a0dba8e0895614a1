// Command-line options of trelm-render: what to render, with which parameter values, and which
// reports to write. Parsing only checks the text of each option; files are opened later.
//
// The sound options (the effect's parameters and program) parse on their own, through
// parseSoundOption, so that any program hosting the module can take them the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace render {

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

struct Options {
    std::string inputPath;  // the file to harmonize; empty with `demo`
    std::string outputPath; // the harmonized audio file
    bool demo = false;      // render the built-in demo phrase instead of an input
    std::string pluginPath; // empty: Trelm.so from the tool's module folders
    int block = 512;        // samples per process call
    SoundOptions sound;
    bool floatOutput = false; // write 32-bit float samples
    bool report = false;
    std::string csvPath;
    std::string plotPath;
    bool help = false;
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

// Outcome of parsing: the options, or one line saying what is wrong and what to do.
struct ParseResult {
    Options options;
    std::string error;
};

ParseResult parseOptions(const std::vector<std::string>& args);

// The value a Scale or Key name stands for: the middle of the choice's value range, so that the
// plug-in shows and processes the same choice. Choice i of n maps to (i + 0.5) / n.
float choiceValue(int index, int count);

// The lines of the usage text that describe the sound options.
const char* soundUsageText();
// The usage text printed by --help.
std::string usageText();

constexpr int kMaxBlock = 32768;

} // namespace render
