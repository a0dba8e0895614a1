/*
 * Draws the piano roll by writing a note table and a gnuplot script, running gnuplot on them and
 * waiting for it to end. drawPlot leads: it writes the table, has writeScript produce the script,
 * starts the child with its messages sent to a log, and turns a failure into one line of text.
 * ScratchDir supplies the paths and removes the files afterwards; its create() has to succeed
 * before file() is called, because each path is built on the directory. checkGnuplot can be asked
 * beforehand, before any costly work.
 */
#include "tools/trelm-render/Plot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/trelm-render/Interrupt.h"

extern char** environ;

namespace render {

namespace {

// Keeps a text safe inside a double-quoted gnuplot string.
std::string quoted(const std::string& text) {
    std::string s = "\"";
    for (char c : text) {
        // Unwanted characters are dropped, not escaped: a"b\c becomes abc. The cast keeps UTF-8
        // text whole, since its bytes above 127 can be negative as plain char and would then fail
        // the test against 32.
        if (c != '"' && c != '\\' && c != '\n' && static_cast<unsigned char>(c) >= 32) {
            s += c;
        }
    }
    return s + "\"";
}

// Returns the last line that is not blank, without trailing spaces, or an empty string when the
// file cannot be opened or holds no such line; drawPlot then leaves the reason out.
std::string firstLine(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return {};
    }
    char line[512] = {};
    std::string last;
    // gnuplot names the failing line first and the reason last; the reason is what helps.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
            s.pop_back();
        }
        if (!s.empty()) {
            last = s;
        }
    }
    std::fclose(f);
    return last;
}

std::string writeScript(const PlotRequest& r) {
    // Both start far outside the notes, so the first note replaces them. A single note 60 with 7
    // semitones gives 60 and 67, and 59 and 68 once the margin is added.
    int lo = 1000;
    int hi = -1000;
    for (const Segment& s : r.notes) {
        lo = std::min({lo, s.midi, s.midi + s.semitones});
        hi = std::max({hi, s.midi, s.midi + s.semitones});
    }
    // With the margin this becomes 47 to 73, a span of 26, so only the three Cs are named.
    if (r.notes.empty()) {
        lo = 48; // C3 .. C5 when there is nothing to show
        hi = 72;
    }
    lo -= 1;
    hi += 1;
    // Every semitone is named on a narrow roll; on a wide one, the notes that occur and each C,
    // with an unnamed grid line per semitone.
    const bool everySemitone = hi - lo <= 24;
    std::vector<bool> occurs(128, false);
    for (const Segment& s : r.notes) {
        for (int m : {s.midi, s.midi + s.semitones}) {
            if (m >= 0 && m < 128) {
                occurs[static_cast<std::size_t>(m)] = true;
            }
        }
    }
    std::string ytics;
    // Builds entries such as "C4" 60, "" 61; the empty name still gives gnuplot a tic to draw a
    // grid line at.
    for (int m = std::max(lo, 0); m <= hi; ++m) {
        const bool named =
            everySemitone || m % 12 == 0 || (m < 128 && occurs[static_cast<std::size_t>(m)]);
        ytics += (ytics.empty() ? "" : ", ") + (named ? quoted(noteName(m)) : std::string("\"\"")) +
                 " " + std::to_string(m);
    }
    // A render of no length gets a one-second axis, so the range cannot collapse to [0:0].
    const double xmax = r.seconds > 0.0 ? r.seconds : 1.0;

    FILE* f = std::fopen(r.scriptPath.c_str(), "w");
    if (f == nullptr) {
        return std::strerror(errno);
    }
    // Left and right margins and the x range are set once for both plots, which keeps a note
    // exactly above its stretch of waveform.
    std::fprintf(f,
                 "# ARG1: image, ARG2: note segments, ARG3: waveform\n"
                 "set terminal pngcairo size 1280,760 font 'Sans,11'\n"
                 "set output ARG1\n"
                 "set multiplot\n"
                 "set lmargin at screen 0.07\nset rmargin at screen 0.98\n"
                 "set xrange [0:%.6f]\n",
                 xmax);
    // Piano roll.
    std::fprintf(f,
                 "set tmargin at screen 0.92\nset bmargin at screen 0.34\n"
                 "set title %s font 'Sans,13'\n"
                 "set format x ''\nunset xlabel\n"
                 "set yrange [%f:%f]\nset ytics (%s)\nset ylabel 'note'\n"
                 "set grid xtics ytics lc rgb '#dddddd'\n"
                 "set key outside top center horizontal\n"
                 "set style fill solid 0.85 noborder\n",
                 quoted(r.title).c_str(), lo - 0.5, hi + 0.5, ytics.c_str());
    // 1/0 is an undefined point: gnuplot draws the frame and the label without needing data. The
    // label is unset again so that the waveform plot does not repeat it.
    if (r.notes.empty()) {
        std::fprintf(f, "set label 1 'no notes detected' at graph 0.5, 0.5 center\n"
                        "plot 1/0 notitle\nunset label 1\n");
    } else {
        // Columns are start, end, played note, voice note and their two names, as drawPlot writes
        // them. A note from 2.0 to 2.5 s becomes a box centred on 2.25 with half-width 0.25. Bars
        // under 0.15 s get no name.
        std::fprintf(f, "plot ARG2 using (($1+$2)/2):3:(($2-$1)/2):(0.38) with boxxyerror "
                        "lc rgb '#1f5fa8' title 'played note', \\\n"
                        "     ARG2 using (($1+$2)/2):4:(($2-$1)/2):(0.38) with boxxyerror "
                        "lc rgb '#e8781e' title 'added voice', \\\n"
                        "     ARG2 using 1:4:(($2-$1) >= 0.15 ? stringcolumn(6) : '') with labels "
                        "left offset 0.3,0.9 font 'Sans,9' "
                        "tc rgb '#a04f0c' notitle\n");
    }
    // Waveform.
    std::fprintf(f, "unset title\nunset key\nset tmargin at screen 0.30\n"
                    "set bmargin at screen 0.08\nset format x '%%g'\nset xlabel 'time (s)'\n"
                    "set yrange [-1.05:1.05]\nset ytics (-1, 0, 1)\nset ylabel 'output'\n"
                    "plot ARG3 using 1:2:3 with filledcurves lc rgb '#4a4a4a' notitle\n"
                    "unset multiplot\n");
    // The error flag has to be read before fclose ends the stream; fclose itself can still fail
    // while flushing the last buffered text.
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok ? std::string() : std::string("cannot write the script");
}

const char* const kInstallHint = "; install the package gnuplot (apt-get install gnuplot)";

} // namespace

std::string checkGnuplot() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= admits an empty last entry: for "/a:" the second round starts at 3, the size, and
    // tries the current directory, which is what an empty PATH entry means.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/gnuplot";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return {};
        }
        start = end + 1;
    }
    return std::string("--plot needs gnuplot, which is not on the PATH") + kInstallHint;
}

ScratchDir::~ScratchDir() {
    // Files go before the directory, because rmdir removes only an empty one. slots runs in step
    // with files, so index i names the same file in both.
    for (std::size_t i = 0; i < files.size(); ++i) {
        ::unlink(files[i].c_str());
        interrupt::forget(slots[i]);
    }
    if (!dir.empty()) {
        ::rmdir(dir.c_str());
        interrupt::forget(dirSlot);
    }
}

std::string ScratchDir::create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/trelm-render-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // A signal between making the directory and remembering it would leave it behind.
    interrupt::Hold hold;
    if (mkdtemp(buffer.data()) == nullptr) {
        return "cannot create a scratch directory in " + pattern.substr(0, pattern.rfind('/')) +
               ": " + std::strerror(errno) + "; set TMPDIR to a writable directory";
    }
    dir = buffer.data();
    dirSlot = interrupt::remember(dir, true);
    return {};
}

// Only forms and remembers the path; whoever uses it creates the file.
std::string ScratchDir::file(const std::string& name) {
    files.push_back(dir + "/" + name);
    slots.push_back(interrupt::remember(files.back()));
    return files.back();
}

std::string drawPlot(const PlotRequest& r) {
    FILE* seg = std::fopen(r.segmentsPath.c_str(), "w");
    if (seg == nullptr) {
        return "cannot draw the plot: " + std::string(std::strerror(errno));
    }
    for (const Segment& s : r.notes) {
        std::fprintf(seg, "%.6f %.6f %d %d %s %s\n", r.analysis->seconds(s.start),
                     r.analysis->seconds(s.end), s.midi, s.midi + s.semitones,
                     noteName(s.midi).c_str(), noteName(s.midi + s.semitones).c_str());
    }
    // The rows must be out of the buffer before gnuplot reads them; the caller has to close the
    // waveform file before calling for the same reason.
    std::fclose(seg);
    const std::string scriptError = writeScript(r);
    if (!scriptError.empty()) {
        return "cannot draw the plot: " + scriptError;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, r.logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to follow the opening of the log: it copies whatever standard output is at that moment.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // After -c and the script come ARG1, ARG2 and ARG3 in the script's order. argv points into
    // these strings, so args must stay unchanged until the spawn is done.
    std::vector<std::string> args = {"gnuplot", "-c",           r.scriptPath,
                                     r.pngPath, r.segmentsPath, r.wavePath};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // gnuplot starts with no signal held back, and is noted as the child to stop before this
    // process ends by a signal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = 0;
    {
        // Starting and noting the child are one step; a signal in between would find gnuplot
        // running but not noted.
        interrupt::Hold hold;
        rc = posix_spawnp(&pid, "gnuplot", &actions, &attributes, argv.data(), environ);
        if (rc == 0) {
            interrupt::setChild(pid);
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    const std::string install = kInstallHint;
    // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) {
        return "cannot draw the plot: gnuplot could not be started (" +
               std::string(std::strerror(rc)) + ")" + install;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once the child is reaped its pid may pass to another process, so it must not stay noted.
    interrupt::setChild(0);
    // A spawn can report success and the child still fail to execute the program; it then exits
    // with 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return "cannot draw the plot: gnuplot is not installed" + install;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string why = firstLine(r.logPath);
        return "cannot draw the plot: gnuplot failed" + (why.empty() ? "" : " (" + why + ")");
    }
    return {};
}

} // namespace render
