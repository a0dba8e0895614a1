// The piano-roll picture of a render, drawn by gnuplot (pngcairo): the played notes and the
// added voice as bars over time against note names, the output waveform under them. gnuplot
// runs as a child process with a generated script; file names reach it as script arguments,
// never through a shell.
#pragma once

#include <string>
#include <vector>

#include "tools/trelm-render/Report.h"

namespace render {

// A private scratch directory, removed with its files when this object ends or SIGINT or SIGTERM
// ends the run.
class ScratchDir {
public:
    ScratchDir() = default;
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string create();
    // Path of a file inside; remembered for removal.
    std::string file(const std::string& name);

private:
    std::string dir;
    std::vector<std::string> files;
    std::vector<int> slots; // notes for removal on SIGINT or SIGTERM, one per file
    int dirSlot = -1;
};

struct PlotRequest {
    std::string pngPath;      // where gnuplot writes the image
    std::string wavePath;     // per-block "time min max" rows of the output
    std::string segmentsPath; // written here from `notes`
    std::string scriptPath;
    std::string logPath; // gnuplot's messages
    std::string title;
    double seconds = 0.0; // length of the render
    std::vector<Segment> notes;
    const Analysis* analysis = nullptr;
};

// Whether gnuplot can be started: an empty string, or a one-line error naming the package.
std::string checkGnuplot();

// Answers an empty string or a one-line error.
std::string drawPlot(const PlotRequest& request);

} // namespace render
