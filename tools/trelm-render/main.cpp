// trelm-render: harmonizes an audio file (or, asked for, a built-in demo phrase) through the NEW
// TRELM module, loaded and driven exactly as a host drives it, and reports what it heard and
// played.
//
// Road of a run: parse the options; open the input and decide the output format; load the
// module, set its parameters, announce the rate; then stream fixed-size blocks through the 64-bit
// process call into the output file, noting after each block the engine's detected pitch and
// interval. At the end the report, CSV and plot are produced, and every output file is renamed
// from its temporary name into place only when all of them succeeded. SIGINT or SIGTERM on the
// way removes the temporary files and ends the run by that signal.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin/Trelm.h"
#include "tools/plugin-host/PluginHost.h"
#include "tools/trelm-render/AudioIO.h"
#include "tools/trelm-render/DemoSynth.h"
#include "tools/trelm-render/Interrupt.h"
#include "tools/trelm-render/Options.h"
#include "tools/trelm-render/Plot.h"
#include "tools/trelm-render/Report.h"

namespace {

enum ExitCode { kDone = 0, kFileError = 1, kUsageError = 2 };

int fail(ExitCode code, const std::string& message) {
    std::fprintf(stderr, "trelm-render: %s\n", message.c_str());
    return code;
}

// The path a name refers to, for comparing names of files that may not exist yet: the
// directory resolved (links, "." and "..") and the file's own name; the name itself where the
// directory cannot be resolved.
std::string resolvedPath(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) {
        return name;
    }
    std::string resolved = std::string(real) + "/" + file;
    std::free(real);
    return resolved;
}

// Whether two names denote one file: the same existing file (also through links), or the same
// path for a file still to be written.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return a == b || resolvedPath(a) == resolvedPath(b);
}

// A value 0..1 with two to four decimals, as short as shows it: "0.60", "0.125".
std::string unitText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(value));
    std::string s(text);
    while (s.size() > 4 && s.back() == '0' && s[s.size() - 3] != '.') {
        s.pop_back();
    }
    return s;
}

// A bar on standard error, drawn only when it is a terminal, redrawn when the percentage moves.
class Progress {
public:
    explicit Progress(int64_t total) : total(total), shown(isatty(STDERR_FILENO) && total > 0) {}
    ~Progress() { clear(); }

    void update(int64_t done) {
        if (!shown) {
            return;
        }
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == lastPercent) {
            return;
        }
        lastPercent = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), percent);
        std::fflush(stderr);
    }
    void clear() {
        if (shown && lastPercent >= 0) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            lastPercent = -1;
        }
    }

private:
    int64_t total;
    bool shown;
    int lastPercent = -1;
};

int run(const render::Options& o) {
    using namespace render;

    // Usage errors first, before any file is touched.
    OutputFormat format;
    if (std::string e = chooseOutputFormat(o.outputPath, 0, o.floatOutput, format); !e.empty()) {
        return fail(kUsageError, e);
    }
    if (!o.inputPath.empty() && sameFile(o.inputPath, o.outputPath)) {
        return fail(kUsageError,
                    "output '" + o.outputPath + "' is the input file; give another output name");
    }
    // Every file written must differ from every other and from the input.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"the audio output", &o.outputPath}, {"--csv", &o.csvPath}, {"--plot", &o.plotPath}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        const std::string& name = *outputs[i].second;
        if (name.empty()) {
            continue;
        }
        if (i > 0 && !o.inputPath.empty() && sameFile(name, o.inputPath)) {
            return fail(kUsageError, "'" + name + "' is given to " + outputs[i].first +
                                         " and is the input file; give another name");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (!outputs[j].second->empty() && sameFile(name, *outputs[j].second)) {
                return fail(kUsageError, "'" + name + "' is given to both " + outputs[j].first +
                                             " and " + outputs[i].first +
                                             "; give each output its own file name");
            }
        }
    }
    // A recording is never replaced by a report, nor by the demo phrase.
    for (const auto& [option, name] :
         {std::pair<const char*, const std::string*>{"--csv", &o.csvPath},
          {"--plot", &o.plotPath}}) {
        if (!name->empty() && isAudioFile(*name)) {
            return fail(kUsageError, "'" + *name + "' given to " + option +
                                         " is an audio file; give the report a new name");
        }
    }
    if (o.demo && isAudioFile(o.outputPath)) {
        return fail(kUsageError, "'" + o.outputPath +
                                     "' is an existing audio file, which --demo never replaces; "
                                     "remove it or give a new name");
    }
    // Without gnuplot the plot would fail only after the whole render.
    if (!o.plotPath.empty()) {
        if (std::string e = checkGnuplot(); !e.empty()) {
            return fail(kFileError, e);
        }
    }

    std::unique_ptr<SampleSource> input;
    if (o.demo) {
        input = std::make_unique<DemoSource>();
    } else {
        int channels = 1;
        std::string error;
        input = openInput(o.inputPath, o.block, channels, error);
        if (!input) {
            return fail(kFileError, error);
        }
        if (channels > 1) {
            std::fprintf(stderr, "trelm-render: '%s' has %d channels; mixing them down to mono\n",
                         o.inputPath.c_str(), channels);
        }
    }
    if (std::string e = chooseOutputFormat(o.outputPath, input->format(), o.floatOutput, format);
        !e.empty()) {
        return fail(kUsageError, e);
    }

    pluginhost::PluginHost host;
    if (std::string e = host.load(o.pluginPath); !e.empty()) {
        return fail(kFileError, e);
    }
    if (std::string e = host.configure(o.sound); !e.empty()) {
        return fail(kFileError, e);
    }

    // Every output is written under a temporary name beside its target.
    PendingFile audioFile;
    PendingFile csvFile;
    PendingFile plotFile;
    if (std::string e = audioFile.create(o.outputPath); !e.empty()) {
        return fail(kFileError, e);
    }
    FILE* csv = nullptr;
    if (!o.csvPath.empty()) {
        if (std::string e = csvFile.create(o.csvPath); !e.empty()) {
            return fail(kFileError, e);
        }
        csv = fdopen(csvFile.takeDescriptor(), "w");
    }
    std::unique_ptr<FILE, int (*)(FILE*)> csvCloser(csv, std::fclose);
    ScratchDir scratch;
    FILE* wave = nullptr;
    std::string wavePath;
    if (!o.plotPath.empty()) {
        if (std::string e = plotFile.create(o.plotPath); !e.empty()) {
            return fail(kFileError, e);
        }
        ::close(plotFile.takeDescriptor()); // gnuplot writes the image by name
        if (std::string e = scratch.create(); !e.empty()) {
            return fail(kFileError, e);
        }
        wavePath = scratch.file("waveform.dat");
        wave = std::fopen(wavePath.c_str(), "w");
        if (wave == nullptr) {
            return fail(kFileError, "cannot write the plot data in " + wavePath);
        }
    }
    std::unique_ptr<FILE, int (*)(FILE*)> waveCloser(wave, std::fclose);

    const double rate = input->rate();
    AudioWriter writer;
    if (std::string e = writer.open(audioFile, format, static_cast<int>(rate)); !e.empty()) {
        return fail(kFileError, e);
    }

    host.start(rate, o.block);
    Analysis analysis(rate);
    const int64_t blocks = (input->frames() + o.block - 1) / o.block;
    analysis.setStreams(csv, wave, (blocks + kMaxWaveRows - 1) / kMaxWaveRows);
    std::vector<double> in(static_cast<std::size_t>(o.block));
    std::vector<double> out(static_cast<std::size_t>(o.block));
    Progress progress(input->frames());
    int64_t position = 0;
    for (;;) {
        const int n = input->read(in.data(), o.block);
        if (n < 0) {
            progress.clear();
            return fail(kFileError, "cannot read input '" + o.inputPath + "': " + input->error() +
                                        "; the file may be damaged");
        }
        if (n == 0) {
            break;
        }
        host.process(in.data(), out.data(), n);

        BlockInfo block;
        block.start = position;
        block.count = n;
        block.state = host.state();
        block.outMin = out[0];
        block.outMax = out[0];
        for (int i = 0; i < n; ++i) {
            block.inPeak = std::fmax(block.inPeak, std::fabs(in[static_cast<std::size_t>(i)]));
            block.outMin = std::fmin(block.outMin, out[static_cast<std::size_t>(i)]);
            block.outMax = std::fmax(block.outMax, out[static_cast<std::size_t>(i)]);
        }
        analysis.add(block);
        if (std::string e = writer.write(out.data(), n); !e.empty()) {
            progress.clear();
            return fail(kFileError, e);
        }
        position += n;
        progress.update(position);
    }
    progress.clear();
    analysis.finish();
    if (std::string e = writer.close(); !e.empty()) {
        return fail(kFileError, e);
    }
    if (csv != nullptr) {
        const bool ok = std::fflush(csv) == 0 && std::ferror(csv) == 0;
        if (std::fclose(csvCloser.release()) != 0 || !ok) {
            return fail(kFileError, "cannot write '" + o.csvPath + "'; check the free disk space");
        }
    }

    // Tone and Mix in the 0..1 scale that --tone and --mix take.
    const std::string settings = "Scale " + host.display(kScale) + ", Key " + host.display(kKey) +
                                 ", Tone " + unitText(host.value(kTone)) + ", Mix " +
                                 unitText(host.value(kMix)) +
                                 (host.display(kOnOff) == "on" ? "" : ", effect off") +
                                 (host.display(kGtBs) == "Bass" ? ", Bass" : "");
    if (!o.plotPath.empty()) {
        if (std::fclose(waveCloser.release()) != 0) {
            return fail(kFileError, "cannot write the plot data in " + wavePath);
        }
        PlotRequest plot;
        plot.pngPath = plotFile.tempPath();
        plot.wavePath = wavePath;
        plot.segmentsPath = scratch.file("notes.dat");
        plot.scriptPath = scratch.file("plot.gp");
        plot.logPath = scratch.file("gnuplot.log");
        const std::string source =
            o.demo ? "demo phrase" : o.inputPath.substr(o.inputPath.rfind('/') + 1);
        plot.title = "NEW TRELM: " + source + " (" + settings + ")";
        plot.seconds = analysis.seconds(position);
        plot.notes = analysis.notes(kMinSegmentSeconds);
        plot.analysis = &analysis;
        if (std::string e = drawPlot(plot); !e.empty()) {
            return fail(kFileError, e);
        }
        struct stat st {};
        if (stat(plotFile.tempPath().c_str(), &st) != 0 || st.st_size == 0) {
            return fail(kFileError, "gnuplot wrote no image to '" + o.plotPath +
                                        "'; check that its pngcairo terminal is installed");
        }
    }

    {
        // Every output goes into place, or a signal finds them all still temporary.
        interrupt::Hold hold;
        for (PendingFile* f : {&audioFile, &csvFile, &plotFile}) {
            if (f->tempPath().empty()) {
                continue;
            }
            if (std::string e = f->commit(); !e.empty()) {
                return fail(kFileError, e);
            }
        }
    }

    if (o.report) {
        analysis.printReport(stdout, kMinSegmentSeconds);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "trelm-render: wrote %s (%s, %d Hz, %.2f s) with %s\n",
                 o.outputPath.c_str(), format.description.c_str(), static_cast<int>(rate),
                 analysis.seconds(position), settings.c_str());
    if (writer.clippedSamples() > 0) {
        std::fprintf(stderr,
                     "trelm-render: %lld sample(s) clipped at full scale; lower --mix or write "
                     "a float file with --float\n",
                     static_cast<long long>(writer.clippedSamples()));
    }
    return kDone;
}

} // namespace

int main(int argc, char** argv) {
    render::interrupt::install();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const render::ParseResult parsed = render::parseOptions(args);
    if (parsed.options.help) {
        std::fputs(render::usageText().c_str(), stdout);
        return kDone;
    }
    if (!parsed.error.empty()) {
        return fail(kUsageError, parsed.error);
    }
    return run(parsed.options);
}
