/*
 * Turns the command line into a LiveOptions and holds the help text. Each argument is offered to
 * the shared sound options first and then matched against the options for JACK, MIDI and the
 * module. Parsing ends at the first error or at the help option; conflicts between options are
 * checked once all have been read. The caller looks at `help` first and then at `error`, where an
 * empty text means success.
 */
#include "tools/trelm-live/LiveOptions.h"

#include <utility>

namespace live {

const std::string& usageText() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::string text =
        std::string("usage: trelm-live [options]\n"
                    "\n"
                    "Plays the NEW TRELM module live as a JACK client with one audio input 'in',\n"
                    "one audio output 'out' and, with --midi, a MIDI input 'midi_in'. On a\n"
                    "terminal it shows what it hears and plays, and keys change the sound;\n"
                    "otherwise it prints one line per note change: time, note heard, note added.\n"
                    "\n"
                    "Sound:\n") +
        pluginhost::soundUsageText() +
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
        "  --plugin PATH    the module to load (default: Trelm.so beside this program, else in\n"
        "                   the installed module folder, normally ../lib/trelm from it)\n"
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
    pluginhost::ArgCursor cursor(args);
    // Returns a copy of the result with the message set, so each error path can end parsing in one
    // statement.
    auto failWith = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    while (cursor.next()) {
        const std::string& arg = cursor.name();
        std::string value;
        // On an error the parser has already written its message into `result.error`, so the
        // result is returned as it stands.
        const pluginhost::OptionParse sound =
            pluginhost::parseSoundOption(cursor, o.sound, result.error);
        if (sound == pluginhost::OptionParse::Error) {
            return result;
        }
        if (sound == pluginhost::OptionParse::Taken) {
            continue;
        }
        // These two share one assignment further down: --midi sets `midi` to true, while
        // --no-connect sets `connect` to false.
        const bool isFlag = arg == "--midi" || arg == "--no-connect";
        if (isFlag && cursor.hasInlineValue()) {
            return failWith("option " + arg + " takes no value; write it alone");
        }
        if (arg == "-h" || arg == "--help") {
            // Arguments after the help option are not looked at, but a mistake before it has
            // already been reported as an error.
            o.help = true;
            return result;
        } else if (arg == "--in" || arg == "--out" || arg == "--name" || arg == "--server" ||
                   arg == "--plugin") {
            if (!cursor.takeValue(value)) {
                return failWith("option " + arg + " needs a value; see --help");
            }
            // An empty server name or module path means the default in LiveOptions, so an
            // explicitly empty value is refused instead of silently taking that meaning.
            if (value.empty()) {
                return failWith("option " + arg + " needs a non-empty value");
            }
            // Repeated --in and --out add up in the order given, while for --name, --server and
            // --plugin the last one wins.
            if (arg == "--in" || arg == "--out") {
                (arg == "--in" ? o.ins : o.outs).push_back(value);
            } else {
                (arg == "--name"     ? o.clientName
                 : arg == "--server" ? o.serverName
                                     : o.pluginPath) = value;
            }
        } else if (arg == "--onoff-cc") {
            if (!cursor.takeValue(value)) {
                return failWith("option " + arg + " needs a value; see --help");
            }
            const std::optional<int> v = pluginhost::parseInteger(value);
            // Refusing negative numbers also keeps -1 free to mean that no controller was chosen.
            if (!v || *v < 0 || *v > 127) {
                return failWith("bad --onoff-cc '" + value +
                                "': use a controller number from 0 to 127");
            }
            o.onOffCc = *v;
            // The controller can only arrive through the MIDI port, so choosing one asks for that
            // port as well.
            o.midi = true;
        } else if (isFlag) {
            (arg == "--midi" ? o.midi : o.connect) = arg == "--midi";
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone '-' is too short for this case and is reported below as an unexpected
            // argument.
            return failWith("unknown option '" + arg + "'; see --help for the options");
        } else {
            return failWith("unexpected argument '" + cursor.written() +
                            "': trelm-live takes options only; see --help");
        }
    }
    // Checked after the loop so that the order of the options does not matter. --midi with
    // --no-connect is allowed and gives an unconnected MIDI port.
    if (!o.connect && (!o.ins.empty() || !o.outs.empty())) {
        return failWith("--no-connect and --in/--out contradict each other; give one or the other");
    }
    return result;
}

} // namespace live
