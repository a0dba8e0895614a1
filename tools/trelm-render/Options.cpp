/*
 * Turns the command line into a ParseResult and holds the help text. parseOptions walks the
 * arguments once, offering each to the shared sound options before its own, and gathers everything
 * else as file names. Only after the walk are the names counted and assigned, because --demo may
 * appear anywhere and changes how many are needed. The first error ends parsing; no file is opened
 * or checked here.
 */
#include "tools/trelm-render/Options.h"

#include <strings.h>
#include <utility>

namespace render {

using pluginhost::ArgCursor;
using pluginhost::OptionParse;
using pluginhost::parseInteger;
using pluginhost::parseSoundOption;
using pluginhost::soundUsageText;

// The sound section comes from pluginhost, which also parses those options; the rest must be kept
// in step with parseOptions by hand.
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
    // Stores the message and returns a copy of the result, so every failure is a single return
    // statement. The options gathered so far stay in it, so a caller must look at `error` first.
    auto failWith = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    while (cursor.next()) {
        const std::string& arg = cursor.name();
        std::string value;
        // On Error the message is already in result.error, so it is returned as it stands. On
        // Taken the argument is dealt with and must not reach the tests below, which would call it
        // unknown.
        const OptionParse sound = parseSoundOption(cursor, o.sound, result.error);
        if (sound == OptionParse::Error) {
            return result;
        }
        if (sound == OptionParse::Taken) {
            continue;
        }
        const bool isFlag = arg == "--float" || arg == "--report" || arg == "--demo";
        // Checked for all three flags at once, before any is set, so that a value attached to a
        // flag is refused instead of ignored.
        if (isFlag && cursor.hasInlineValue()) {
            return failWith("option " + arg + " takes no value; write it alone");
        }

        if (arg == "-h" || arg == "--help") {
            // Help ends the parse at once: later arguments are not examined and missing file names
            // are no error. A mistake earlier on the line is still reported instead.
            o.help = true;
            return result;
        } else if (arg == "--block") {
            if (!cursor.takeValue(value)) {
                return failWith("option " + arg + " needs a value; see --help");
            }
            const std::optional<int> v = parseInteger(value);
            // The empty optional is tested first, since the comparisons read its value. Both ends
            // are allowed: 1 and kMaxBlock pass, 0 fails.
            if (!v || *v < 1 || *v > kMaxBlock) {
                return failWith("bad --block '" + value + "': use a number from 1 to " +
                                std::to_string(kMaxBlock));
            }
            o.block = *v;
        } else if (arg == "--plugin" || arg == "--csv" || arg == "--plot") {
            if (!cursor.takeValue(value)) {
                return failWith("option " + arg + " needs a value; see --help");
            }
            // An empty path is refused because an empty plotPath means further down that no plot
            // was asked for. When an option is repeated, the last value wins.
            if (value.empty()) {
                return failWith("option " + arg + " needs a file name");
            }
            (arg == "--plugin" ? o.pluginPath : arg == "--csv" ? o.csvPath : o.plotPath) = value;
        } else if (isFlag) {
            (arg == "--float" ? o.floatOutput : arg == "--report" ? o.report : o.demo) = true;
        } else if (arg == "--") {
            // Everything after "--" is a file name, even with a leading dash, which is how a file
            // called "-x.wav" can be given. The rest is taken in one go, so the loop ends here.
            const std::vector<std::string> rest = cursor.rest();
            positional.insert(positional.end(), rest.begin(), rest.end());
            // A single "-" is too short for this test and passes on as a file name.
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
    // Tested before the general count below, so that a leftover INPUT beside --demo gets a message
    // of its own.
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
        // Counting from zero, this index is the first surplus name: with two files expected, it is
        // the third one given.
        return failWith("too many file names ('" + positional[files] +
                        "'): give one INPUT and one OUTPUT");
    }
    // The count is exact by now, so the last name is the output in both modes: the only one with
    // --demo, the second otherwise.
    o.outputPath = positional.back();
    if (!o.demo) {
        o.inputPath = positional[0];
    }
    if (!o.plotPath.empty()) {
        const std::size_t dot = o.plotPath.rfind('.');
        // The comparison starts at the last dot and ignores case: "roll.v2.PNG" passes,
        // "roll.png.txt" does not.
        if (dot == std::string::npos || strcasecmp(o.plotPath.c_str() + dot, ".png") != 0) {
            return failWith("--plot writes PNG images: give a file name ending in .png");
        }
    }
    return result;
}

} // namespace render
