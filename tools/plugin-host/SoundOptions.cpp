/*
 * Turns command-line text into SoundOptions without touching the plug-in. ArgCursor splits each
 * argument into a name and an optional value, and parseSoundOption() claims the names it knows,
 * fetches the value, checks it and stores it. An argument it does not know leaves the cursor where
 * it is, so the tool can handle it itself. The number helpers accept a text only if all of it is
 * used.
 */
#include "tools/plugin-host/SoundOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "plugin/Trelm.h"
#include "plugin/params/Parameters.h"

namespace pluginhost {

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
    // Without this test an empty text would pass as 0, since strtod would stop at the start, which
    // is also the end.
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtod sets errno on failure but does not clear it on success, so an older error would
    // otherwise count against this text.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The end test refuses "0.5x", and isfinite refuses "inf" and "nan", which strtod accepts.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// The exact pass runs over the whole table first, so an exact name wins over an earlier one that
// differs only in case.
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
    // Both ends are allowed. The test is made in double, because a value slightly above 1 could
    // round to exactly 1 as a float and slip through.
    if (!v || *v < 0.0 || *v > 1.0) {
        return std::nullopt;
    }
    return static_cast<float>(*v);
}

} // namespace

std::optional<int> parseInteger(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The limit keeps the value within a 32-bit int, so the cast below loses nothing. "7.0" and
    // "1e3" are refused because strtol stops before their end.
    if (errno != 0 || end != text.c_str() + text.size() || v < -1000000000L || v > 1000000000L) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

float choiceValue(int index, int count) {
    // The 0.5 also makes the division a floating-point one. Index 6 of 10 gives 0.65, midway
    // between 0.6 and 0.7, so rounding to float cannot reach a neighbouring choice. The count must
    // not be 0.
    return static_cast<float>((index + 0.5) / count);
}

bool ArgCursor::next() {
    if (index >= args.size()) {
        return false;
    }
    // Kept apart from index, which takeValue() may move on, so that written() still finds this
    // argument.
    currentIndex = index;
    current = args[index++];
    value.clear();
    inlineValue = false;
    // Only arguments starting with "--" are split, so a file name such as "a=b" stays whole. The
    // cut is at the first "=", and "--mix=" counts as having a value, an empty one.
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

// Without an inline value the next argument is taken whatever it looks like: in "--mix --off" the
// text "--off" becomes the value, which the range check then refuses. Each such call consumes one
// more argument.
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
    // Since index is already past a value taken by takeValue(), that value is not included.
    return std::vector<std::string>(args.begin() + static_cast<long>(index), args.end());
}

OptionParse parseSoundOption(ArgCursor& args, SoundOptions& s, std::string& error) {
    // The reference stays valid through takeValue(), because only next() changes the current name.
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
        // These counts must match the lengths of the two name tables, as findName() and
        // joinNames() read that many entries.
        const int count = scale ? 10 : 12;
        const int idx = findName(names, count, value);
        // A name is tried before a number. "c#" stores 0.125 and the table's spelling "C#", which
        // configure() compares with the displayed text; a plain number stores an empty name, which
        // skips that comparison and clears one from an earlier option.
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
        // parseInteger() lets negative and very large numbers through, and configure() passes the
        // program on unchecked, so the range is enforced here.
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

} // namespace pluginhost
