#include "tools/trelm-render/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "plugin/Trelm.h"
#include "plugin/params/Parameters.h"

namespace render {

namespace {

std::string joinNames(const char* const* names, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += (i == 0 ? "" : ", ");
        s += names[i];
    }
    return s;
}

// A decimal number that fills the whole text, or nothing.
std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::optional<int> parseInteger(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < -1000000000L || v > 1000000000L) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

int findName(const char* const* names, int count, const std::string& text) {
    for (int i = 0; i < count; ++i) {
        if (text == names[i]) {
            return i;
        }
    }
    for (int i = 0; i < count; ++i) { // "c#" for "C#", "M3TH" for "m3th"
        if (strcasecmp(text.c_str(), names[i]) == 0) {
            return i;
        }
    }
    return -1;
}

std::optional<float> unitValue(const std::string& text) {
    const std::optional<double> v = parseNumber(text);
    if (!v || *v < 0.0 || *v > 1.0) {
        return std::nullopt;
    }
    return static_cast<float>(*v);
}

} // namespace

float choiceValue(int index, int count) {
    return static_cast<float>((index + 0.5) / count);
}

const char* usageText() {
    return "usage: trelm-render [options] [INPUT] OUTPUT\n"
           "\n"
           "Harmonizes INPUT (any file libsndfile reads; several channels are mixed to mono)\n"
           "through the NEW TRELM module and writes OUTPUT at the input's rate, in the format\n"
           "of OUTPUT's extension. Without INPUT a built-in plucked-string phrase is rendered.\n"
           "\n"
           "Sound:\n"
           "  --scale NAME|V   interval: -6th -5th -4th -3th -m3th m3th 3th 4th 5th 6th, or 0..1\n"
           "  --key NAME|V     key: C C# D D# E F F# G G# A A# B, or 0..1\n"
           "  --tone V         tone, 0..1\n"
           "  --mix V          level of the added voice, 0..1\n"
           "  --off            switch the effect off (the output is the input)\n"
           "  --bass           set Gt/Bs to Bass\n"
           "  --program N      load program N (0..15) before the options above\n"
           "Output:\n"
           "  --float          write 32-bit float samples (no clipping)\n"
           "  --report         print the note segments heard and played\n"
           "  --csv FILE       write the same per block as CSV\n"
           "  --plot FILE.png  draw a piano roll of played notes and the added voice\n"
           "Host:\n"
           "  --block N        samples per process call, 1..32768 (default 512)\n"
           "  --plugin PATH    the module to load (default: Trelm.so beside this program)\n"
           "  -h, --help       show this text\n"
           "\n"
           "Exit status: 0 done, 1 file or module error, 2 usage error.\n";
}

ParseResult parseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    std::vector<std::string> positional;
    const std::string scaleNames = joinNames(kScaleNames, 10);
    const std::string keyNames = joinNames(kKeyNames, 12);

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        // Fetches the value of an option that takes one; false when it is missing.
        auto takeValue = [&]() {
            if (hasInlineValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                return false;
            }
            value = args[++i];
            return true;
        };
        auto missing = [&]() {
            result.error = "option " + arg + " needs a value; see --help";
            return result;
        };
        auto isFlag = [&]() {
            if (hasInlineValue) {
                result.error = "option " + arg + " takes no value; write it alone";
                return false;
            }
            return true;
        };

        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return result;
        } else if (arg == "--scale") {
            if (!takeValue()) {
                return missing();
            }
            const int idx = findName(kScaleNames, 10, value);
            const std::optional<float> v = idx >= 0 ? choiceValue(idx, 10) : unitValue(value);
            if (!v) {
                result.error = "unknown --scale '" + value + "': use one of " + scaleNames +
                               ", or a value from 0 to 1";
                return result;
            }
            o.scale = v;
            o.scaleName = idx >= 0 ? kScaleNames[idx] : "";
        } else if (arg == "--key") {
            if (!takeValue()) {
                return missing();
            }
            const int idx = findName(kKeyNames, 12, value);
            const std::optional<float> v = idx >= 0 ? choiceValue(idx, 12) : unitValue(value);
            if (!v) {
                result.error = "unknown --key '" + value + "': use one of " + keyNames +
                               ", or a value from 0 to 1";
                return result;
            }
            o.key = v;
            o.keyName = idx >= 0 ? kKeyNames[idx] : "";
        } else if (arg == "--tone" || arg == "--mix") {
            if (!takeValue()) {
                return missing();
            }
            const std::optional<float> v = unitValue(value);
            if (!v) {
                result.error = "bad " + arg + " '" + value + "': use a value from 0 to 1";
                return result;
            }
            (arg == "--tone" ? o.tone : o.mix) = v;
        } else if (arg == "--program") {
            if (!takeValue()) {
                return missing();
            }
            const std::optional<int> v = parseInteger(value);
            if (!v || *v < 0 || *v >= kNumPrograms) {
                result.error = "bad --program '" + value + "': use a number from 0 to 15";
                return result;
            }
            o.program = v;
        } else if (arg == "--block") {
            if (!takeValue()) {
                return missing();
            }
            const std::optional<int> v = parseInteger(value);
            if (!v || *v < 1 || *v > kMaxBlock) {
                result.error = "bad --block '" + value + "': use a number from 1 to " +
                               std::to_string(kMaxBlock);
                return result;
            }
            o.block = *v;
        } else if (arg == "--plugin" || arg == "--csv" || arg == "--plot") {
            if (!takeValue()) {
                return missing();
            }
            if (value.empty()) {
                result.error = "option " + arg + " needs a file name";
                return result;
            }
            (arg == "--plugin" ? o.pluginPath : arg == "--csv" ? o.csvPath : o.plotPath) = value;
        } else if (arg == "--off" || arg == "--bass" || arg == "--float" || arg == "--report") {
            if (!isFlag()) {
                return result;
            }
            (arg == "--off"     ? o.off
             : arg == "--bass"  ? o.bass
             : arg == "--float" ? o.floatOutput
                                : o.report) = true;
        } else if (arg == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1,
                              args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option '" + arg + "'; see --help for the options";
            return result;
        } else {
            positional.push_back(args[i]);
        }
    }

    if (positional.empty()) {
        result.error = "no output file given: trelm-render [options] [INPUT] OUTPUT";
        return result;
    }
    if (positional.size() > 2) {
        result.error =
            "too many file names ('" + positional[2] + "'): give at most one INPUT and one OUTPUT";
        return result;
    }
    o.outputPath = positional.back();
    if (positional.size() == 2) {
        o.inputPath = positional[0];
    }
    if (!o.plotPath.empty()) {
        const std::size_t dot = o.plotPath.rfind('.');
        if (dot == std::string::npos || strcasecmp(o.plotPath.c_str() + dot, ".png") != 0) {
            result.error = "--plot writes PNG images: give a file name ending in .png";
            return result;
        }
    }
    return result;
}

} // namespace render
