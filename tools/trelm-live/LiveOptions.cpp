#include "tools/trelm-live/LiveOptions.h"

namespace live {

const std::string& usageText() {
    static const std::string text =
        std::string("usage: trelm-live [options]\n"
                    "\n"
                    "Plays the NEW TRELM module live as a JACK client with one audio input 'in',\n"
                    "one audio output 'out' and, with --midi, a MIDI input 'midi_in'. On a\n"
                    "terminal it shows what it hears and plays, and keys change the sound;\n"
                    "otherwise it prints one line per note change: time, note heard, note added.\n"
                    "\n"
                    "Sound:\n") +
        pluginhost::parameterUsage() +
        "JACK:\n"
        "  --in PORT        connect PORT to 'in' (repeatable; default: the first capture port)\n"
        "  --out PORT       connect 'out' to PORT (repeatable; default: the first two playback\n"
        "                   ports)\n"
        "  --no-connect     connect nothing\n"
        "  --name NAME      client name (default trelm-live)\n"
        "  --server NAME    JACK server to use (default: $JACK_DEFAULT_SERVER, else 'default')\n"
        "MIDI:\n"
        "  --midi           add the MIDI input 'midi_in' (connected to the first MIDI capture\n"
        "                   port): Program Change 0-15 loads that program\n"
        "  --onoff-cc N     controller N (0..127) switches On/Off, value 64 or more on\n"
        "                   (implies --midi)\n"
        "Host:\n"
        "  --plugin PATH    the module to load (default: Trelm.so beside this program)\n"
        "  -h, --help       show this text\n"
        "\n"
        "Keys: s/S Scale next/previous, k/K Key next/previous, t/T Tone up/down,\n"
        "m/M Mix up/down, space On/Off, p/P program next/previous, q quit.\n"
        "\n"
        "Exit status: 0 stopped (q, Ctrl-C, SIGTERM), 1 no server, server gone or module error,\n"
        "2 usage error or unknown port.\n";
    return text;
}

ParseResult parseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    LiveOptions& o = result.options;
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
        auto takeValue = [&]() {
            if (hasInlineValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                result.error = "option " + arg + " needs a value; see --help";
                return false;
            }
            value = args[++i];
            return true;
        };
        auto isFlag = [&]() {
            if (hasInlineValue) {
                result.error = "option " + arg + " takes no value; write it alone";
                return false;
            }
            return true;
        };

        const pluginhost::OptionKind kind = pluginhost::parameterOptionKind(arg);
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return result;
        } else if (kind != pluginhost::OptionKind::kNone) {
            if (kind == pluginhost::OptionKind::kValue ? !takeValue() : !isFlag()) {
                return result;
            }
            result.error = pluginhost::applyParameterOption(arg, value, o.params);
            if (!result.error.empty()) {
                return result;
            }
        } else if (arg == "--in" || arg == "--out" || arg == "--name" || arg == "--server" ||
                   arg == "--plugin") {
            if (!takeValue()) {
                return result;
            }
            if (value.empty()) {
                result.error = "option " + arg + " needs a non-empty value";
                return result;
            }
            if (arg == "--in" || arg == "--out") {
                (arg == "--in" ? o.ins : o.outs).push_back(value);
            } else {
                (arg == "--name"     ? o.clientName
                 : arg == "--server" ? o.serverName
                                     : o.pluginPath) = value;
            }
        } else if (arg == "--onoff-cc") {
            if (!takeValue()) {
                return result;
            }
            const std::optional<int> v = pluginhost::parseInteger(value);
            if (!v || *v < 0 || *v > 127) {
                result.error =
                    "bad --onoff-cc '" + value + "': use a controller number from 0 to 127";
                return result;
            }
            o.onOffCc = *v;
            o.midi = true;
        } else if (arg == "--midi" || arg == "--no-connect") {
            if (!isFlag()) {
                return result;
            }
            (arg == "--midi" ? o.midi : o.connect) = arg == "--midi";
        } else if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option '" + arg + "'; see --help for the options";
            return result;
        } else {
            result.error =
                "unexpected argument '" + arg + "': trelm-live takes options only; see --help";
            return result;
        }
    }
    if (!o.connect && (!o.ins.empty() || !o.outs.empty())) {
        result.error = "--no-connect and --in/--out contradict each other; give one or the other";
    }
    return result;
}

} // namespace live
