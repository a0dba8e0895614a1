/*
 * Turns the text of command-line options into plugin parameter settings. A caller can ask
 * parameterOptionKind whether an option takes a value, then pass both to applyParameterOption,
 * which parses the text and stores the result in the caller's ParameterOptions. Errors come back
 * as message text, and an empty string means success. A rejected value leaves the stored settings
 * as they were, and a repeated option overwrites the earlier one.
 */
#include "tools/plugin-host/ParameterOptions.h"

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
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The end test refuses trailing text such as "0.5x"; isfinite refuses "nan" and "inf", which
    // strtod accepts.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::optional<float> unitValue(const std::string& text) {
    const std::optional<double> v = parseNumber(text);
    if (!v || *v < 0.0 || *v > 1.0) {
        return std::nullopt;
    }
    return static_cast<float>(*v);
}

// A Scale or Key option: a choice name or a value 0..1.
std::string applyChoice(const char* option, const char* const* names, int count,
                        const std::string& value, std::optional<float>& into,
                        std::string& nameInto) {
    // Names are tried before numbers, so text that matches a name is never parsed as a value.
    const int idx = findName(names, count, value);
    const std::optional<float> v = idx >= 0 ? choiceValue(idx, count) : unitValue(value);
    if (!v) {
        return std::string("unknown ") + option + " '" + value + "': use one of " +
               joinNames(names, count) + ", or a value from 0 to 1";
    }
    into = v;
    // A numeric value clears the name, so one left by an earlier option cannot disagree with the
    // new value.
    nameInto = idx >= 0 ? names[idx] : "";
    return {};
}

} // namespace

std::optional<int> parseInteger(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The bounds keep the cast to int in range where long is wider than int.
    if (errno != 0 || end != text.c_str() + text.size() || v < -1000000000L || v > 1000000000L) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

// Returns the index of the name, or -1. The exact pass runs first, so names that differ only in
// case stay distinct.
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

// Gives the middle of the choice's slice of 0..1, away from the edges where rounding could pick a
// neighbour: index 0 of 10 gives 0.05, index 9 gives 0.95.
float choiceValue(int index, int count) {
    return static_cast<float>((index + 0.5) / count);
}

// An option added here also needs a branch in applyParameterOption, or it ends in the unknown
// option message.
OptionKind parameterOptionKind(const std::string& option) {
    if (option == "--scale" || option == "--key" || option == "--tone" || option == "--mix" ||
        option == "--program") {
        return OptionKind::kValue;
    }
    if (option == "--off" || option == "--bass") {
        return OptionKind::kFlag;
    }
    return OptionKind::kNone;
}

std::string applyParameterOption(const std::string& option, const std::string& value,
                                 ParameterOptions& o) {
    if (option == "--scale") {
        // findName reads exactly this many entries, so the count must change with the table.
        return applyChoice("--scale", kScaleNames, 10, value, o.scale, o.scaleName);
    }
    if (option == "--key") {
        return applyChoice("--key", kKeyNames, 12, value, o.key, o.keyName);
    }
    if (option == "--tone" || option == "--mix") {
        const std::optional<float> v = unitValue(value);
        if (!v) {
            return "bad " + option + " '" + value + "': use a value from 0 to 1";
        }
        (option == "--tone" ? o.tone : o.mix) = v;
        return {};
    }
    if (option == "--program") {
        const std::optional<int> v = parseInteger(value);
        if (!v || *v < 0 || *v >= kNumPrograms) {
            return "bad --program '" + value + "': use a number from 0 to 15";
        }
        o.program = v;
        return {};
    }
    if (option == "--off" || option == "--bass") {
        (option == "--off" ? o.off : o.bass) = true;
        return {};
    }
    return "unknown option '" + option + "'; see --help for the options";
}

// The names here are fixed text, so a change to kScaleNames or kKeyNames must be repeated by hand.
const char* parameterUsage() {
    return "  --scale NAME|V   interval: -6th -5th -4th -3th -m3th m3th 3th 4th 5th 6th, or 0..1\n"
           "  --key NAME|V     key: C C# D D# E F F# G G# A A# B, or 0..1\n"
           "  --tone V         tone, 0..1\n"
           "  --mix V          level of the added voice, 0..1\n"
           "  --off            switch the effect off (the output is the input)\n"
           "  --bass           set Gt/Bs to Bass\n"
           "  --program N      load program N (0..15) before the options above\n";
}

} // namespace pluginhost
