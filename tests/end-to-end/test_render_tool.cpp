// trelm-render end to end: the built tool run as a user runs it, on files the test writes, with
// the results read back and measured by the test itself.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineHarness.h"
#include "support/Spectrum.h"
#include "support/ToolProcess.h"

namespace {

using toolprocess::slurp;
using toolprocess::ToolRun;

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<double> samples; // interleaved
    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

Audio readAudio(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return a;
    }
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(sf, a.samples.data(), info.frames);
    sf_close(sf);
    return a;
}

void writeAudio(const std::string& path, const std::vector<double>& interleaved, int channels,
                int rate, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    sf_writef_double(sf, interleaved.data(),
                     static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(sf);
}

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trelm-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const std::string& name : entries()) {
            std::remove((dir + "/" + name).c_str());
        }
        rmdir(dir.c_str());
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") {
                    names.insert(n);
                }
            }
            closedir(d);
        }
        return names;
    }

    // Starts `program` with `args` and the environment with `env` ("NAME=value") set over it,
    // its output streams caught in files outside the test directory.
    pid_t start(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const {
        return toolprocess::start(program, args, dir, env);
    }

    ToolRun finish(pid_t pid, int* signal = nullptr) const {
        return toolprocess::finish(pid, dir, signal);
    }

    ToolRun run(const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) const {
        return finish(start(TRELM_RENDER_TOOL, args, env));
    }

    // Every file of the test directory with its bytes.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : entries()) {
            files[name] = slurp(path(name));
        }
        return files;
    }

    // A mono float WAV of a harmonic tone with the slight vibrato of a played string.
    std::string toneFile(const std::string& name, double hz, int rate, double seconds,
                         double amplitude = 0.3, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
        const std::string p = path(name);
        writeAudio(p, harness::harmonicTone(hz, rate, seconds, amplitude, 0.002), 1, rate, format);
        return p;
    }

    std::string dir;
};

// The added voice alone: output minus input, divided by Mix.
std::vector<double> addedVoice(const Audio& in, const Audio& out, double mix) {
    std::vector<double> v(out.samples.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = (out.samples[i] - in.samples[i]) / mix;
    }
    return v;
}

struct IntervalCase {
    int rate;
    double hz;
    const char* scale;
    const char* key;
    const char* block;
    int semitones;
    const char* played; // note names the report shows
    const char* voice;
};

class RenderInterval : public RenderTool, public ::testing::WithParamInterface<IntervalCase> {};

// A steady tone in, the file's rate and length out, and the added voice a diatonic interval away.
TEST_P(RenderInterval, AddsTheVoiceAtTheDiatonicInterval) {
    const IntervalCase& c = GetParam();
    const double mix = 0.5;
    const std::string in = toneFile("in.wav", c.hz, c.rate, 1.5);
    const std::string out = path("out.wav");
    const ToolRun r = run({"--scale", c.scale, "--key", c.key, "--mix", "0.5", "--block", c.block,
                           "--report", in, out});
    ASSERT_EQ(r.status, 0) << r.err;

    const Audio a = readAudio(in);
    const Audio b = readAudio(out);
    EXPECT_EQ(b.rate, c.rate);
    EXPECT_EQ(b.channels, 1);
    EXPECT_EQ(b.frames(), a.frames());
    EXPECT_EQ(b.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT); // the input's sample format

    const std::vector<double> voice = addedVoice(a, b, mix);
    const double expected = c.hz * std::pow(2.0, c.semitones / 12.0);
    const double lo = std::fmin(c.hz, expected) * 0.85;
    const double hi = std::fmax(c.hz, expected) * 1.15;
    const std::size_t begin = static_cast<std::size_t>(0.6 * c.rate);
    const double peak = trelm_test::peakFrequency(voice, begin, 16384, c.rate, lo, hi);
    EXPECT_NEAR(peak, expected, expected * 0.01) << "voice peak at " << peak << " Hz";

    EXPECT_NE(r.out.find(c.played), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.voice), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.semitones > 0 ? "+" + std::to_string(c.semitones)
                                         : std::to_string(c.semitones)),
              std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RenderInterval,
    ::testing::Values(
        // A third above A in C major is C (a minor third).
        IntervalCase{44100, 220.0, "3th", "C", "512", 3, "A3", "C4"},
        // A fifth above G is D, at another rate and with blocks that do not divide the file.
        IntervalCase{48000, 196.0, "5th", "C", "100", 7, "G3", "D4"},
        // A sixth below A in E major is C# (a minor sixth), with the value given as a number in
        // the "-6th" range.
        IntervalCase{32000, 220.0, "0.05", "E", "2048", -8, "A3", "C#3"}));

// Two channels are averaged into one; with the effect off the output is that average.
TEST_F(RenderTool, MixesAStereoInputDownToMono) {
    const int rate = 44100;
    const std::vector<double> left = harness::harmonicTone(220.0, rate, 0.5, 0.4);
    const std::vector<double> right = harness::harmonicTone(330.0, rate, 0.5, 0.2);
    std::vector<double> stereo;
    for (std::size_t i = 0; i < left.size(); ++i) {
        stereo.push_back(left[i]);
        stereo.push_back(right[i]);
    }
    const std::string in = path("stereo.wav");
    writeAudio(in, stereo, 2, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    const ToolRun off = run({"--off", in, path("off.wav")});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("2 channels"), std::string::npos) << off.err;
    EXPECT_NE(off.err.find("mono"), std::string::npos) << off.err;
    const Audio b = readAudio(path("off.wav"));
    ASSERT_EQ(b.channels, 1);
    ASSERT_EQ(b.frames(), left.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        worst = std::fmax(worst, std::fabs(b.samples[i] - 0.5 * (left[i] + right[i])));
    }
    EXPECT_LT(worst, 1e-6);

    const ToolRun on = run({in, path("on.flac")});
    ASSERT_EQ(on.status, 0) << on.err;
    const Audio f = readAudio(path("on.flac"));
    EXPECT_EQ(f.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC); // format from the extension
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.frames(), left.size());
}

// An integer output clips beyond full scale and says so; a float output keeps the peaks.
TEST_F(RenderTool, CountsClippedSamplesOfIntegerOutput) {
    const std::string in =
        toneFile("loud.wav", 220.0, 44100, 1.0, 0.6, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const ToolRun pcm = run({"--mix", "1", in, path("pcm.wav")});
    ASSERT_EQ(pcm.status, 0) << pcm.err;
    EXPECT_NE(pcm.err.find("clipped"), std::string::npos) << pcm.err;
    EXPECT_NE(pcm.err.find("--float"), std::string::npos) << pcm.err;
    EXPECT_EQ(readAudio(path("pcm.wav")).format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);

    const ToolRun flt = run({"--mix", "1", "--float", in, path("float.wav")});
    ASSERT_EQ(flt.status, 0) << flt.err;
    EXPECT_EQ(flt.err.find("clipped"), std::string::npos) << flt.err;
    double peak = 0.0;
    for (double v : readAudio(path("float.wav")).samples) {
        peak = std::fmax(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 1.0);
}

struct ErrorCase {
    const char* name;
    // IN: a tone file, TAKE: another recording, TEXT: a text file, OUT: the output
    std::vector<std::string> args;
    int status;
    const char* message;               // part of the one-line error
    std::vector<std::string> env = {}; // set over the environment
};

class RenderErrors : public RenderTool, public ::testing::WithParamInterface<ErrorCase> {};

// Each fault ends the run with its status and one line of advice, leaves no output behind and
// every file as it was.
TEST_P(RenderErrors, FailsCleanly) {
    const ErrorCase& c = GetParam();
    const std::string in = toneFile("in.wav", 220.0, 44100, 0.3);
    const std::string take = toneFile("take.wav", 330.0, 44100, 0.3);
    toneFile("wave.png", 330.0, 44100, 0.1); // a recording, whatever its name says
    Dl_info libc{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fopen), &libc), 0);
    { std::ofstream(path("notes.wav")) << "not audio\n"; }
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        std::string s = a;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"IN", in},
                                       {"TAKE", take},
                                       {"TEXT", path("notes.wav")},
                                       {"OUT", path("out.wav")},
                                       {"DIR", dir},
                                       {"LIBC", libc.dli_fname}}) {
            if (s.rfind(from, 0) == 0) {
                s = to + s.substr(from.size());
            }
        }
        args.push_back(s);
    }
    const std::map<std::string, std::string> before = contents();
    const ToolRun r = run(args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(entries().size(), before.size()) << "a file was left behind";
    EXPECT_TRUE(contents() == before) << "a file was changed";
}

const std::string kMissing = "/nonexistent-trelm-dir/x";

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderErrors,
    ::testing::Values(
        ErrorCase{"UnknownOption", {"--frobnicate", "IN", "OUT"}, 2, "unknown option"},
        ErrorCase{"ScaleName", {"--scale", "7th", "IN", "OUT"}, 2, "-6th, -5th, -4th"},
        ErrorCase{"KeyName", {"--key", "H", "IN", "OUT"}, 2, "C, C#, D"},
        ErrorCase{"MixRange", {"--mix", "1.5", "IN", "OUT"}, 2, "from 0 to 1"},
        ErrorCase{"ToneNotANumber", {"--tone", "bright", "IN", "OUT"}, 2, "from 0 to 1"},
        ErrorCase{"BlockZero", {"--block", "0", "IN", "OUT"}, 2, "from 1 to 32768"},
        ErrorCase{"Program", {"--program", "16", "IN", "OUT"}, 2, "from 0 to 15"},
        ErrorCase{"MissingValue", {"IN", "OUT", "--scale"}, 2, "needs a value"},
        ErrorCase{"NoOutput", {}, 2, "no output file"},
        // A lone file name is an input without its output, never a file to render the demo into.
        ErrorCase{"LoneFileName", {"--scale", "5th", "IN"}, 2, "the output is missing"},
        ErrorCase{"CsvTakesTheInputName", {"--csv", "IN", "OUT"}, 2, "the output is missing"},
        ErrorCase{"DemoOverARecording", {"--demo", "TAKE"}, 2, "never replaces"},
        ErrorCase{"DemoWithInput", {"--demo", "IN", "OUT"}, 2, "takes no INPUT"},
        ErrorCase{"DemoNoOutput", {"--demo"}, 2, "no output file"},
        // A report never replaces a recording.
        ErrorCase{"CsvIsARecording", {"--csv", "TAKE", "IN", "OUT"}, 2, "is an audio file"},
        ErrorCase{"PlotIsARecording", {"--plot", "DIR/wave.png", "IN", "OUT"}, 2, "is an audio"},
        // Without gnuplot --plot fails before the input is read (here it is not even audio),
        // and names the package.
        ErrorCase{"PlotWithoutGnuplot",
                  {"--plot", "DIR/roll.png", "TEXT", "OUT"},
                  1,
                  "install the package gnuplot",
                  {"PATH=/nonexistent-trelm-dir"}},
        ErrorCase{"TooManyFiles", {"IN", "OUT", "DIR/more.wav"}, 2, "too many"},
        ErrorCase{"OutputExtension", {"IN", "DIR/out.xyz"}, 2, "wav"},
        ErrorCase{"FloatFlac", {"--float", "IN", "DIR/out.flac"}, 2, "float"},
        ErrorCase{"OutputIsInput", {"IN", "IN"}, 2, "is the input"},
        ErrorCase{"PlotNotPng", {"--plot", "DIR/plot.jpg", "IN", "OUT"}, 2, ".png"},
        // Every output name differs from every other and from the input, however it is spelt.
        ErrorCase{"CsvIsPlot",
                  {"--plot", "DIR/take.png", "--csv", "DIR/take.png", "IN", "OUT"},
                  2,
                  "both --csv and --plot"},
        ErrorCase{"CsvIsPlotSpeltOtherwise",
                  {"--plot", "DIR/take.png", "--csv", "DIR/./take.png", "IN", "OUT"},
                  2,
                  "both --csv and --plot"},
        ErrorCase{
            "CsvIsOutput", {"--csv", "OUT", "IN", "OUT"}, 2, "both the audio output and --csv"},
        ErrorCase{"CsvIsInput", {"--csv", "IN", "IN", "OUT"}, 2, "is the input file"},
        ErrorCase{"MissingInput", {"DIR/absent.wav", "OUT"}, 1, "No such file"},
        ErrorCase{"InputNotAudio", {"TEXT", "OUT"}, 1, "as audio"},
        ErrorCase{"OutputDirectory", {"IN", kMissing + ".wav"}, 1, "directory exists"},
        ErrorCase{"PluginPath", {"--plugin", "DIR/absent.so", "IN", "OUT"}, 1, "--plugin"},
        ErrorCase{"NotAPlugin", {"--plugin", "TEXT", "IN", "OUT"}, 1, "cannot load"},
        ErrorCase{"PluginWithoutEntry", {"--plugin", "LIBC", "IN", "OUT"}, 1, "exports neither"},
        // A late failure (the plot) must not leave the finished audio or CSV in place.
        ErrorCase{"CsvDirectory", {"--csv", kMissing + ".csv", "IN", "OUT"}, 1, "cannot write"},
        ErrorCase{"PlotDirectory", {"--plot", kMissing + ".png", "IN", "OUT"}, 1, "cannot write"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// --demo renders the demo phrase, with the report, the CSV and the plot, as scripts/demo.sh asks;
// the same phrase comes out on every run.
TEST_F(RenderTool, RendersTheDemoWithReportCsvAndPlot) {
    const ToolRun r = run({"--scale", "3th", "--key", "C", "--report", "--csv", path("demo.csv"),
                           "--plot", path("demo.png"), "--demo", path("demo.wav")});
    ASSERT_EQ(r.status, 0) << r.err;

    const Audio a = readAudio(path("demo.wav"));
    EXPECT_EQ(a.rate, 44100);
    EXPECT_EQ(a.channels, 1);
    EXPECT_GT(a.frames(), 44100u * 4);

    // The report names the played notes and their voices; the demo phrase has seven pitches.
    std::istringstream lines(r.out);
    std::string line;
    std::set<std::string> played;
    std::getline(lines, line);
    EXPECT_NE(line.find("note"), std::string::npos) << line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        double start = 0.0;
        double end = 0.0;
        double hz = 0.0;
        std::string note;
        int semis = 0;
        std::string voice;
        if (fields >> start >> end >> hz >> note >> semis >> voice) {
            EXPECT_LT(start, end);
            EXPECT_NE(semis, 0);
            played.insert(note);
        }
    }
    EXPECT_GE(played.size(), 7u) << r.out;

    const std::string csv = slurp(path("demo.csv"));
    EXPECT_EQ(csv.rfind("block,start_s,end_s", 0), 0u);
    const std::size_t rows = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
    EXPECT_EQ(rows, 1 + (a.frames() + 511) / 512);

    const std::string png = slurp(path("demo.png"));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    const ToolRun again = run({"--demo", path("again.wav")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(path("again.wav")), slurp(path("demo.wav")));
    EXPECT_EQ(entries(), (std::set<std::string>{"again.wav", "demo.csv", "demo.png", "demo.wav"}));
}

struct SignalCase {
    const char* name;
    int signal;
};

class RenderInterrupted : public RenderTool, public ::testing::WithParamInterface<SignalCase> {};

// A signal in the middle of a render leaves nothing: no partial output, CSV or plot, no scratch
// folder; the tool ends by that signal. The input is a long file arriving through a pipe that
// stalls after its first second, so the signal always comes mid-render.
TEST_P(RenderInterrupted, LeavesNothingAndEndsByTheSignal) {
    const int rate = 8000;
    writeAudio(path("long.wav"), harness::harmonicTone(220.0, rate, 60.0, 0.3), 1, rate,
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string wav = slurp(path("long.wav"));
    std::remove(path("long.wav").c_str());
    ASSERT_EQ(mkdir(path("scratch").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(path("take.wav").c_str(), 0600), 0);

    const pid_t pid = start(
        TRELM_RENDER_TOOL,
        {"--csv", path("out.csv"), "--plot", path("out.png"), path("take.wav"), path("out.wav")},
        {"TMPDIR=" + path("scratch")});
    ASSERT_GT(pid, 0);
    const int pipe = open(path("take.wav").c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0);
    const std::size_t firstSecond = 44 + 2 * rate;
    ASSERT_EQ(write(pipe, wav.data(), firstSecond), static_cast<ssize_t>(firstSecond));

    // The render has begun once its partial output has grown past its header.
    auto partials = [&] {
        std::set<std::string> names;
        for (const std::string& n : entries()) {
            if (n.find(".partial-") != std::string::npos) {
                names.insert(n);
            }
        }
        return names;
    };
    bool begun = false;
    for (int i = 0; i < 2000 && !begun; ++i) {
        for (const std::string& n : partials()) {
            struct stat st {};
            begun |=
                n.rfind(".out.wav", 0) == 0 && stat(path(n).c_str(), &st) == 0 && st.st_size > 1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(begun) << "the render did not begin";
    EXPECT_EQ(partials().size(), 3u);
    rmdir(path("scratch").c_str()); // fails while the tool's scratch folder is inside

    kill(pid, GetParam().signal);
    int signal = 0;
    const ToolRun r = finish(pid, &signal);
    close(pipe);
    EXPECT_EQ(signal, GetParam().signal) << "exit status " << r.status << ": " << r.err;
    EXPECT_EQ(entries(), (std::set<std::string>{"scratch", "take.wav"}));
    DIR* scratch = opendir(path("scratch").c_str());
    ASSERT_NE(scratch, nullptr);
    int inside = 0;
    while (dirent* e = readdir(scratch)) {
        inside += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    }
    closedir(scratch);
    EXPECT_EQ(inside, 0) << "the scratch folder was left";
    rmdir(path("scratch").c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, RenderInterrupted,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return info.param.name;
                         });

// .ogg and .oga give Vorbis in Ogg, which reads back as the same render within the codec's loss.
TEST_F(RenderTool, WritesOggVorbis) {
    const std::string in = toneFile("in.wav", 220.0, 44100, 1.0);
    ASSERT_EQ(run({"--float", in, path("ref.wav")}).status, 0);
    const Audio ref = readAudio(path("ref.wav"));
    double energy = 0.0;
    for (double v : ref.samples) {
        energy += v * v;
    }
    for (const char* name : {"out.ogg", "out.oga"}) {
        const ToolRun r = run({in, path(name)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Vorbis"), std::string::npos) << r.err;
        const Audio a = readAudio(path(name));
        EXPECT_EQ(a.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS) << name;
        EXPECT_EQ(a.rate, 44100);
        ASSERT_EQ(a.frames(), ref.frames()) << name;
        double error = 0.0;
        for (std::size_t i = 0; i < a.samples.size(); ++i) {
            error += (a.samples[i] - ref.samples[i]) * (a.samples[i] - ref.samples[i]);
        }
        EXPECT_LT(error, 1e-3 * energy) << name; // within 30 dB of the render
    }
}

// The summary and the plot's title give Tone and Mix as --tone and --mix take them (0..1). A
// stand-in gnuplot keeps the script it is given.
TEST_F(RenderTool, ReportsToneAndMixAsTheOptionsTakeThem) {
    const std::string in = toneFile("in.wav", 220.0, 44100, 0.5);
    {
        std::ofstream stub(path("gnuplot"));
        stub << "#!/bin/sh\ncp \"$2\" \"" << path("script.gp")
             << "\"\nprintf '\\211PNG\\r\\n' > \"$3\"\n";
    }
    chmod(path("gnuplot").c_str(), 0755);

    struct Case {
        std::vector<std::string> options;
        const char* settings;
    };
    for (const Case& c : {Case{{}, "Tone 0.60, Mix 0.70"}, // program 0
                          Case{{"--tone", "0.25", "--mix", "0.5"}, "Tone 0.25, Mix 0.50"},
                          Case{{"--tone", "0.125", "--mix", "1"}, "Tone 0.125, Mix 1.00"}}) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--plot", path("roll.png"), in, path("out.wav")});
        std::remove(path("out.wav").c_str());
        const ToolRun r = run(args, {"PATH=" + dir + ":/usr/bin:/bin"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.settings), std::string::npos) << r.err;
        const std::string script = slurp(path("script.gp"));
        const std::size_t title = script.find("set title");
        ASSERT_NE(title, std::string::npos) << script;
        EXPECT_NE(script.substr(title, script.find('\n', title) - title).find(c.settings),
                  std::string::npos)
            << script;
    }
}

// cmake --install puts the tool, both modules and the LV2 bundle under the prefix; the installed
// tool finds its module there, and loads the generic module by its bare name, with the same
// output bit for bit.
TEST_F(RenderTool, RunsInstalledWithEitherModule) {
    const std::string prefix = path("prefix");
    const pid_t install =
        start(TRELM_CMAKE_COMMAND, {"--install", TRELM_BUILD_DIR, "--prefix", prefix});
    const ToolRun installed = finish(install);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    std::vector<std::string> files = {"bin/trelm-render", "lib/trelm/Trelm.so",
                                      "lib/trelm/TrelmVST.so"};
#ifdef TRELM_LV2_BUILT
    files.insert(files.end(), {"lib/lv2/trelm.lv2/trelm.so", "lib/lv2/trelm.lv2/manifest.ttl",
                               "lib/lv2/trelm.lv2/trelm.ttl"});
#endif
    for (const std::string& f : files) {
        EXPECT_EQ(access((prefix + "/" + f).c_str(), F_OK), 0) << f << " not installed";
    }

    const std::string in = toneFile("in.wav", 196.0, 48000, 1.0);
    const std::string tool = prefix + "/bin/trelm-render";
    const ToolRun maker = finish(start(tool, {in, path("maker.wav")}));
    ASSERT_EQ(maker.status, 0) << maker.err;
    const ToolRun generic = finish(start(tool, {"--plugin", "TrelmVST.so", in, path("vst.wav")}));
    ASSERT_EQ(generic.status, 0) << generic.err;
    EXPECT_EQ(slurp(path("vst.wav")), slurp(path("maker.wav")));
    ASSERT_EQ(run({in, path("built.wav")}).status, 0);
    EXPECT_EQ(slurp(path("built.wav")), slurp(path("maker.wav")));

    // The prefix holds folders; clear it for the fixture's tear-down.
    const pid_t clear = start("/bin/rm", {"-r", prefix});
    EXPECT_EQ(finish(clear).status, 0);
}

} // namespace
