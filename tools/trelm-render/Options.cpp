#include "tools/trelm-render/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>
#include <utility>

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

bool ArgCursor::next() {
    if (index >= args.size()) {
        return false;
    }
    currentIndex = index;
    current = args[index++];
    value.clear();
    inlineValue = false;
    if (current.rfind("--", 0) == 0) {
        const std::size_t eq = current.find('=');
        if (eq != std::string::npos) {
            value = current.substr(eq + 1);
            current.resize(eq);
            inlineValue = true;
        }
    }
    return true;
}

bool ArgCursor::takeValue(std::string& out) {
    if (inlineValue) {
        out = value;
        return true;
    }
    if (index >= args.size()) {
        return false;
    }
    out = args[index++];
    return true;
}

std::vector<std::string> ArgCursor::rest() const {
    return std::vector<std::string>(args.begin() + static_cast<long>(index), args.end());
}

OptionParse parseSoundOption(ArgCursor& args, SoundOptions& s, std::string& error) {
    const std::string& arg = args.name();
    const bool takesValue = arg == "--scale" || arg == "--key" || arg == "--tone" ||
                            arg == "--mix" || arg == "--program";
    const bool isFlag = arg == "--off" || arg == "--bass";
    if (!takesValue && !isFlag) {
        return OptionParse::NotMine;
    }
    if (isFlag) {
        if (args.hasInlineValue()) {
            error = "option " + arg + " takes no value; write it alone";
            return OptionParse::Error;
        }
        (arg == "--off" ? s.off : s.bass) = true;
        return OptionParse::Taken;
    }
    std::string value;
    if (!args.takeValue(value)) {
        error = "option " + arg + " needs a value; see --help";
        return OptionParse::Error;
    }
    if (arg == "--scale" || arg == "--key") {
        const bool scale = arg == "--scale";
        const char* const* names = scale ? kScaleNames : kKeyNames;
        const int count = scale ? 10 : 12;
        const int idx = findName(names, count, value);
        const std::optional<float> v = idx >= 0 ? choiceValue(idx, count) : unitValue(value);
        if (!v) {
            error = "unknown " + arg + " '" + value + "': use one of " + joinNames(names, count) +
                    ", or a value from 0 to 1";
            return OptionParse::Error;
        }
        (scale ? s.scale : s.key) = v;
        (scale ? s.scaleName : s.keyName) = idx >= 0 ? names[idx] : "";
    } else if (arg == "--tone" || arg == "--mix") {
        const std::optional<float> v = unitValue(value);
        if (!v) {
            error = "bad " + arg + " '" + value + "': use a value from 0 to 1";
            return OptionParse::Error;
        }
        (arg == "--tone" ? s.tone : s.mix) = v;
    } else {
        const std::optional<int> v = parseInteger(value);
        if (!v || *v < 0 || *v >= kNumPrograms) {
            error = "bad --program '" + value + "': use a number from 0 to 15";
            return OptionParse::Error;
        }
        s.program = v;
    }
    return OptionParse::Taken;
}

const char* soundUsageText() {
    return "  --scale NAME|V   interval: -6th -5th -4th -3th -m3th m3th 3th 4th 5th 6th, or 0..1\n"
           "  --key NAME|V     key: C C# D D# E F F# G G# A A# B, or 0..1\n"
           "  --tone V         tone, 0..1\n"
           "  --mix V          level of the added voice, 0..1\n"
           "  --off            switch the effect off (the output is the input)\n"
           "  --bass           set Gt/Bs to Bass\n"
           "  --program N      load program N (0..15) before the options above\n";
}

std::string usageText() {
    return std::string("usage: trelm-render [options] INPUT OUTPUT\n"
                       "       trelm-render [options] --demo OUTPUT\n"
                       "\n"
                       "Harmonizes INPUT (any file libsndfile reads; several channels are mixed "
                       "to mono)\n"
                       "through the NEW TRELM module and writes OUTPUT at the input's rate, in the "
                       "format\n"
                       "of OUTPUT's extension. --demo renders a built-in plucked-string phrase "
                       "instead;\n"
                       "it never replaces an existing audio file.\n"
                       "\n"
                       "Sound:\n") +
           soundUsageText() +
           "Output:\n"
           "  --float          write 32-bit float samples (no clipping)\n"
           "  --report         print the note segments heard and played\n"
           "  --csv FILE       write the same per block as CSV\n"
           "  --plot FILE.png  draw a piano roll of played notes and the added voice (gnuplot)\n"
           "Host:\n"
           "  --block N        samples per process call, 1..32768 (default 512)\n"
           "  --plugin PATH    the module to load (default: Trelm.so beside this program, else in\n"
           "                   the installed module folder, normally ../lib/trelm from it); a\n"
           "                   bare name not in the current folder is looked for there too\n"
           "  -h, --help       show this text\n"
           "\n"
           "Exit status: 0 done, 1 file or module error, 2 usage error; a run ended by SIGINT\n"
           "or SIGTERM removes what it had begun to write and ends by that signal.\n";
}

ParseResult parseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    std::vector<std::string> positional;
    ArgCursor cursor(args);
    auto failWith = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    while (cursor.next()) {
        const std::string& arg = cursor.name();
        std::string value;
        const OptionParse sound = parseSoundOption(cursor, o.sound, result.error);
        if (sound == OptionParse::Error) {
            return result;
        }
        if (sound == OptionParse::Taken) {
            continue;
        }
        const bool isFlag = arg == "--float" || arg == "--report" || arg == "--demo";
        if (isFlag && cursor.hasInlineValue()) {
            return failWith("option " + arg + " takes no value; write it alone");
        }

        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return result;
        } else if (arg == "--block") {
            if (!cursor.takeValue(value)) {
                return failWith("option " + arg + " needs a value; see --help");
            }
            const std::optional<int> v = parseInteger(value);
            if (!v || *v < 1 || *v > kMaxBlock) {
                return failWith("bad --block '" + value + "': use a number from 1 to " +
                                std::to_string(kMaxBlock));
            }
            o.block = *v;
        } else if (arg == "--plugin" || arg == "--csv" || arg == "--plot") {
            if (!cursor.takeValue(value)) {
                return failWith("option " + arg + " needs a value; see --help");
            }
            if (value.empty()) {
                return failWith("option " + arg + " needs a file name");
            }
            (arg == "--plugin" ? o.pluginPath : arg == "--csv" ? o.csvPath : o.plotPath) = value;
        } else if (isFlag) {
            (arg == "--float" ? o.floatOutput : arg == "--report" ? o.report : o.demo) = true;
        } else if (arg == "--") {
            const std::vector<std::string> rest = cursor.rest();
            positional.insert(positional.end(), rest.begin(), rest.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return failWith("unknown option '" + arg + "'; see --help for the options");
        } else {
            positional.push_back(cursor.written());
        }
    }

    const std::size_t files = o.demo ? 1 : 2;
    if (positional.empty()) {
        return failWith(o.demo ? "no output file given: trelm-render [options] --demo OUTPUT"
                               : "no output file given: trelm-render [options] INPUT OUTPUT");
    }
    if (o.demo && positional.size() > 1) {
        return failWith("--demo renders the built-in phrase and takes no INPUT ('" + positional[0] +
                        "'): give only the OUTPUT");
    }
    if (positional.size() < files) {
        // A lone file name is the input whose output was forgotten, never a file to overwrite.
        return failWith("the output is missing: '" + positional[0] +
                        "' is the only file name; give INPUT and OUTPUT, or --demo OUTPUT to "
                        "render the demo phrase");
    }
    if (positional.size() > files) {
        return failWith("too many file names ('" + positional[files] +
                        "'): give one INPUT and one OUTPUT");
    }
    o.outputPath = positional.back();
    if (!o.demo) {
        o.inputPath = positional[0];
    }
    if (!o.plotPath.empty()) {
        const std::size_t dot = o.plotPath.rfind('.');
        if (dot == std::string::npos || strcasecmp(o.plotPath.c_str() + dot, ".png") != 0) {
            return failWith("--plot writes PNG images: give a file name ending in .png");
        }
    }
    return result;
}

} // namespace render
