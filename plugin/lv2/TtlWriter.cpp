// Writes the LV2 bundle's description (manifest.ttl and trelm.ttl) from the effect itself: the
// identity, the parameters' names, defaults (program 0 as the effect applies it) and kinds, and
// for every switch and choice parameter a labelled value for each of its choices, found and named
// by the effect's own display code; and the read-outs, whose interval range is the span of the
// effect's harmony table. The build runs it, so the description cannot drift from the effect.
//
// Usage: trelm-lv2-ttl BUNDLE_DIR MINOR_VERSION MICRO_VERSION
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/HarmonyTable.h"
#include "plugin/lv2/Lv2Ports.h"

namespace {

struct ScalePoint {
    float value;
    std::string label;
};

// The display text without the zero padding and the blank sign column.
std::string displayText(Trelm& effect, int32_t index, float value) {
    char text[kVstMaxParamStrLen + 1] = {};
    effect.getParameterDisplayForValue(index, value, text);
    std::string s(text);
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

float floatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bitsOfFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The choices of a parameter over 0..1 as the effect shows them: each choice at the smallest
// value that shows its text. Non-negative floats order as their bit patterns, so each boundary
// is found by bisection over the patterns; the display must be a step function of the value.
std::vector<ScalePoint> choicesOf(Trelm& effect, int32_t index) {
    std::vector<ScalePoint> points;
    uint32_t at = bitsOfFloat(0.0f);
    const uint32_t end = bitsOfFloat(1.0f);
    for (;;) {
        const std::string label = displayText(effect, index, floatOfBits(at));
        points.push_back({floatOfBits(at), label});
        if (displayText(effect, index, 1.0f) == label) {
            return points;
        }
        uint32_t lo = at;  // shows label
        uint32_t hi = end; // shows another text
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            (displayText(effect, index, floatOfBits(mid)) == label ? lo : hi) = mid;
        }
        at = hi;
    }
}

// An LV2 symbol from a parameter name: lower case, every other character an underscore.
std::string symbolOf(const std::string& name) {
    std::string symbol;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        symbol += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
    }
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0]))) {
        symbol.insert(0, "_");
    }
    return symbol;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// A float as the shortest Turtle decimal that reads back as the same float, in positional
// notation where a dozen decimals suffice.
std::string number(float value) {
    char text[64];
    bool found = false;
    for (int decimals = 1; decimals <= 12 && !found; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        found = std::strtof(text, nullptr) == value;
    }
    for (int digits = 1; digits <= 9 && !found; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        found = std::strtof(text, nullptr) == value;
    }
    std::string s(text);
    if (s.find_first_of(".eE") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// The smallest and largest number of semitones the added voice can lie from the played note.
void intervalSpan(int32_t& lowest, int32_t& highest) {
    lowest = highest = kHarmonyTable[0][1];
    for (const auto& row : kHarmonyTable) {
        for (std::size_t degree = 1; degree < sizeof row / sizeof row[0]; ++degree) {
            lowest = std::min(lowest, row[degree]);
            highest = std::max(highest, row[degree]);
        }
    }
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "trelm-lv2-ttl: %s\n", why.c_str());
    std::exit(1);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        fail("cannot write " + path);
    }
}

const char* const kPrefixes = "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
                              "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
                              "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
                              "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
                              "@prefix bufsz:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                              "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                              "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                              "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
                              "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
                              "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string scalePoints(const std::vector<ScalePoint>& points) {
    std::ostringstream out;
    out << " ;\n        lv2:scalePoint";
    for (std::size_t i = 0; i < points.size(); ++i) {
        out << (i == 0 ? " " : " ,\n            ") << "[ rdfs:label " << quoted(points[i].label)
            << " ; rdf:value " << number(points[i].value) << " ]";
    }
    return out.str();
}

std::string describe(Trelm& effect, int minor, int micro) {
    char name[kVstMaxEffectNameLen + 1] = {};
    char vendor[kVstMaxVendorStrLen + 1] = {};
    effect.getEffectName(name);
    effect.getVendorString(vendor);
    const std::string knobUnit = std::string("<") + kLv2PluginUri + "#setting>";

    std::ostringstream out;
    out << kPrefixes;
    out << "<" << kLv2PluginUri << ">\n"
        << "    a lv2:Plugin , lv2:PitchPlugin , doap:Project ;\n"
        << "    doap:name " << quoted(name) << " ;\n"
        << "    doap:maintainer [ foaf:name " << quoted(vendor) << " ] ;\n"
        << "    rdfs:comment \"Intelligent harmonizer for guitar and bass: follows the played "
           "pitch and mixes in one voice at a diatonic interval in the chosen key.\" ;\n"
        << "    lv2:minorVersion " << minor << " ;\n"
        << "    lv2:microVersion " << micro << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , opts:options , urid:map ;\n"
        << "    lv2:extensionData opts:interface ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
        << "    lv2:port [\n"
        << "        a lv2:AudioPort , lv2:InputPort ;\n"
        << "        lv2:index " << kLv2AudioIn << " ;\n"
        << "        lv2:symbol \"in\" ;\n"
        << "        lv2:name \"In\"\n"
        << "    ] , [\n"
        << "        a lv2:AudioPort , lv2:OutputPort ;\n"
        << "        lv2:index " << kLv2AudioOut << " ;\n"
        << "        lv2:symbol \"out\" ;\n"
        << "        lv2:name \"Out\"";

    std::set<std::string> symbols{"in", "out"};
    for (int32_t p = 0; p < kNumParams; ++p) {
        char paramName[kVstMaxParamStrLen + 1] = {};
        effect.getParameterName(p, paramName);
        const std::string symbol = symbolOf(paramName);
        if (!symbols.insert(symbol).second) {
            fail("two ports with the symbol " + symbol);
        }
        VstParameterProperties properties;
        if (!effect.getParameterProperties(p, &properties)) {
            fail("no properties for parameter " + std::to_string(p));
        }
        out << "\n    ] , [\n"
            << "        a lv2:InputPort , lv2:ControlPort ;\n"
            << "        lv2:index " << kLv2FirstControl + static_cast<uint32_t>(p) << " ;\n"
            << "        lv2:symbol " << quoted(symbol) << " ;\n"
            << "        lv2:name " << quoted(paramName) << " ;\n"
            << "        lv2:default " << number(effect.getParameter(p)) << " ;\n"
            << "        lv2:minimum " << number(kLv2ControlMinimum) << " ;\n"
            << "        lv2:maximum " << number(kLv2ControlMaximum);
        if (properties.flags & kVstParameterIsSwitch) {
            // The host's toggle sets 0 or 1; the effect names both.
            out << " ;\n        lv2:portProperty lv2:toggled"
                << scalePoints({{0.0f, displayText(effect, p, 0.0f)},
                                {1.0f, displayText(effect, p, 1.0f)}});
        } else if (properties.flags & kVstParameterUsesIntegerMinMax) {
            const std::vector<ScalePoint> points = choicesOf(effect, p);
            const int32_t expected = properties.maxInteger - properties.minInteger + 1;
            std::set<std::string> labels;
            for (const ScalePoint& point : points) {
                labels.insert(point.label);
            }
            if (static_cast<int32_t>(points.size()) != expected ||
                static_cast<int32_t>(labels.size()) != expected) {
                fail(std::string(paramName) + ": the display shows " +
                     std::to_string(points.size()) + " texts over 0..1, the effect has " +
                     std::to_string(expected) + " choices");
            }
            out << " ;\n        lv2:portProperty lv2:enumeration" << scalePoints(points);
        } else {
            // Continuous: the effect shows two decimals in steps of stepFloat.
            out << " ;\n        units:unit " << knobUnit;
            if (properties.flags & kVstParameterUsesFloatStep && properties.stepFloat > 0.0f) {
                out << " ;\n        pprops:rangeSteps "
                    << static_cast<int>(1.0f / properties.stepFloat + 0.5f) + 1;
            }
        }
    }

    // The read-outs, written by the plug-in after every run.
    struct Readout {
        uint32_t index;
        const char* symbol;
        const char* name;
        const char* unit;
        bool integer;
        float minimum;
        float maximum;
        const char* comment;
    };
    int32_t lowest = 0;
    int32_t highest = 0;
    intervalSpan(lowest, highest);
    const Readout readouts[] = {
        {kLv2HeardFrequency, "heard_frequency", "Heard frequency", "units:hz", false, 0.0f,
         kLv2HeardFrequencyMaximum,
         "The frequency of the note played, as the effect follows it; 0 while it hears no "
         "pitch."},
        {kLv2HeardNote, "heard_note", "Heard note", "units:midiNote", true, 0.0f,
         static_cast<float>(kLv2HeardNoteMaximum),
         "The note played as a MIDI note number (A4 = 69, middle C = 60), as the effect names "
         "it; 0 while it hears no pitch."},
        {kLv2AddedInterval, "added_interval", "Added interval", "units:semitone12TET", true,
         static_cast<float>(lowest), static_cast<float>(highest),
         "Semitones from the note played to the added voice: positive above, negative below. "
         "It stays while no pitch is heard, as the voice does."},
    };
    for (const Readout& r : readouts) {
        if (!symbols.insert(r.symbol).second) {
            fail(std::string("two ports with the symbol ") + r.symbol);
        }
        out << "\n    ] , [\n"
            << "        a lv2:OutputPort , lv2:ControlPort ;\n"
            << "        lv2:index " << r.index << " ;\n"
            << "        lv2:symbol " << quoted(r.symbol) << " ;\n"
            << "        lv2:name " << quoted(r.name) << " ;\n"
            << "        rdfs:comment " << quoted(r.comment) << " ;\n"
            << "        lv2:minimum " << number(r.minimum) << " ;\n"
            << "        lv2:maximum " << number(r.maximum) << " ;\n"
            << "        units:unit " << r.unit;
        if (r.integer) {
            out << " ;\n        lv2:portProperty lv2:integer";
        }
    }
    out << "\n    ] .\n\n";

    // A value 0..1 that the effect shows ten times larger ("6.00" for 0.6). LV2 has no display
    // factor for a port, so hosts show the port's own value with the same two decimals.
    out << knobUnit << "\n"
        << "    a units:Unit ;\n"
        << "    rdfs:label \"setting\" ;\n"
        << "    rdfs:comment "
        << quoted("A setting 0..1; the effect's own display shows it as " +
                  displayText(effect, kTone, 0.0f) + " to " + displayText(effect, kTone, 1.0f) +
                  ".")
        << " ;\n"
        << "    units:render \"%.2f\" .\n";
    return out.str();
}

std::string manifest() {
    std::ostringstream out;
    out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        << "<" << kLv2PluginUri << ">\n"
        << "    a lv2:Plugin ;\n"
        << "    lv2:binary <" << kLv2BinaryName << "> ;\n"
        << "    rdfs:seeAlso <trelm.ttl> .\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: trelm-lv2-ttl BUNDLE_DIR MINOR_VERSION MICRO_VERSION\n");
        return 2;
    }
    const std::string dir = argv[1];
    Trelm effect(nullptr);
    writeFile(dir + "/trelm.ttl", describe(effect, std::atoi(argv[2]), std::atoi(argv[3])));
    writeFile(dir + "/manifest.ttl", manifest());
    return 0;
}
