// trelm-render end to end: the built tool run as a user runs it, on files the test writes, with
// the results read back and measured by the test itself.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/EngineHarness.h"
#include "support/Spectrum.h"

extern char** environ;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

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

    // Runs the tool with `args`, its output streams caught in files outside the test directory.
    ToolRun run(const std::vector<std::string>& args) const {
        const std::string outPath = dir + ".stdout";
        const std::string errPath = dir + ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> all = {TRELM_RENDER_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        ToolRun r;
        if (posix_spawn(&pid, TRELM_RENDER_TOOL, &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        std::remove(outPath.c_str());
        std::remove(errPath.c_str());
        return r;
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
    std::vector<std::string> args; // IN: a tone file, TEXT: a text file, OUT: the output
    int status;
    const char* message; // part of the one-line error
};

class RenderErrors : public RenderTool, public ::testing::WithParamInterface<ErrorCase> {};

// Each fault ends the run with its status and one line of advice, and leaves no output behind.
TEST_P(RenderErrors, FailsCleanly) {
    const ErrorCase& c = GetParam();
    const std::string in = toneFile("in.wav", 220.0, 44100, 0.3);
    { std::ofstream(path("notes.wav")) << "not audio\n"; }
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        std::string s = a;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"IN", in},
                                       {"TEXT", path("notes.wav")},
                                       {"OUT", path("out.wav")},
                                       {"DIR", dir}}) {
            if (s.rfind(from, 0) == 0) {
                s = to + s.substr(from.size());
            }
        }
        args.push_back(s);
    }
    const std::set<std::string> before = entries();
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(entries(), before) << "a file was left behind";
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
        // A late failure (the plot) must not leave the finished audio or CSV in place.
        ErrorCase{"CsvDirectory", {"--csv", kMissing + ".csv", "IN", "OUT"}, 1, "cannot write"},
        ErrorCase{"PlotDirectory", {"--plot", kMissing + ".png", "IN", "OUT"}, 1, "cannot write"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Without an input the demo phrase is rendered, with the report, the CSV and the plot; the same
// phrase comes out on every run.
TEST_F(RenderTool, RendersTheDemoWithReportCsvAndPlot) {
    const ToolRun r =
        run({"--report", "--csv", path("demo.csv"), "--plot", path("demo.png"), path("demo.wav")});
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

    const ToolRun again = run({path("again.wav")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(path("again.wav")), slurp(path("demo.wav")));
    EXPECT_EQ(entries(), (std::set<std::string>{"again.wav", "demo.csv", "demo.png", "demo.wav"}));
}

} // namespace
