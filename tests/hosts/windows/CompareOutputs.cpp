// Compares what the shared script recorded on two builds of the effect: the text observations
// must be identical line for line, the audio samples must agree within an absolute tolerance.
// Reports the largest difference, where it lies, and how many samples are not bit-identical.
//   compare-outputs <reference.txt> <other.txt> <reference.f64> <other.f64> <tolerance>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Binary mode keeps a carriage return at the end of each line, so CRLF against LF counts as a text
// difference. `ok` is overwritten, not combined, which is why main folds it into its own flag
// after each read.
std::vector<std::string> readLines(const char* path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::vector<std::string> lines;
    std::string s;
    while (std::getline(in, s)) {
        lines.push_back(s);
    }
    return lines;
}

// Reads the whole file as raw doubles in this machine's byte order. Trailing bytes that do not
// fill a double are dropped and clear `ok`: 20 bytes give 2 samples and a failed read.
std::vector<double> readSamples(const char* path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> samples(bytes.size() / sizeof(double));
    if (!samples.empty()) {
        // Copying bytes into the vector's storage avoids reading doubles from a char buffer that
        // need not be aligned for them.
        std::copy(bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(samples.size() * sizeof(double)),
                  reinterpret_cast<char*>(samples.data()));
    }
    ok = ok && bytes.size() % sizeof(double) == 0;
    return samples;
}

// The runs in the audio file, in order, from the "[audio R Hz]" and "samples N" lines.
struct Run {
    std::string name;
    long count;
};

// "[audio 48000 Hz]" gives the name "audio 48000 Hz". A "samples" line belongs to the latest
// header and is ignored before the first one; a header without such a line keeps count 0.
std::vector<Run> runsOf(const std::vector<std::string>& lines) {
    std::vector<Run> runs;
    for (const std::string& s : lines) {
        if (s.rfind("[audio ", 0) == 0) {
            runs.push_back({s.substr(1, s.size() - 2), 0});
        } else if (!runs.empty() && s.rfind("samples ", 0) == 0) {
            runs.back().count = std::atol(s.c_str() + 8);
        }
    }
    return runs;
}

} // namespace

// Exit codes: 0 when everything agrees, 1 for a difference or a failed read, 2 for wrong usage.
int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <ref.txt> <other.txt> <ref.f64> <other.f64> <tolerance>\n",
                     argv[0]);
        return 2;
    }
    const double tolerance = std::atof(argv[5]);
    bool ok = true;
    bool readOk = true;

    const std::vector<std::string> refText = readLines(argv[1], readOk);
    ok = ok && readOk;
    const std::vector<std::string> otherText = readLines(argv[2], readOk);
    ok = ok && readOk;
    int textDifferences = 0;
    // Going to the longer length makes surplus lines on either side count as differences, shown
    // against "<missing>".
    const std::size_t lines = std::max(refText.size(), otherText.size());
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string a = i < refText.size() ? refText[i] : "<missing>";
        const std::string b = i < otherText.size() ? otherText[i] : "<missing>";
        if (a != b) {
            // Every difference is counted, but just the first ten are printed.
            if (++textDifferences <= 10) {
                std::printf("text line %zu differs:\n  reference: %s\n  other:     %s\n", i + 1,
                            a.c_str(), b.c_str());
            }
        }
    }
    std::printf("text: %zu lines, %d differ\n", refText.size(), textDifferences);

    const std::vector<double> ref = readSamples(argv[3], readOk);
    ok = ok && readOk;
    const std::vector<double> other = readSamples(argv[4], readOk);
    ok = ok && readOk;
    // A length mismatch or an empty reference fails the comparison, yet the loop below still
    // reports on the part both files have.
    if (ref.size() != other.size() || ref.empty()) {
        std::printf("audio: %zu against %zu samples\n", ref.size(), other.size());
        ok = false;
    }

    const std::vector<Run> runs = runsOf(refText);
    std::size_t start = 0;
    double largest = 0.0;
    // The extra pass at r == runs.size() covers samples beyond the announced runs, under the name
    // "rest"; it is skipped when the runs use up the file.
    for (std::size_t r = 0; r <= runs.size() && start < ref.size(); ++r) {
        const std::string name = r < runs.size() ? runs[r].name : "rest";
        // Clamped, so a run announced longer than the file ends at its last sample.
        const std::size_t end =
            r < runs.size() ? std::min(ref.size(), start + static_cast<std::size_t>(runs[r].count))
                            : ref.size();
        double maxDiff = 0.0;
        double maxRef = 0.0;
        std::size_t where = start;
        long inexact = 0;
        for (std::size_t i = start; i < end && i < other.size(); ++i) {
            const double d = std::fabs(ref[i] - other[i]);
            if (!(d <= maxDiff)) {
                maxDiff = d;
                where = i;
            }
            if (ref[i] != other[i]) {
                ++inexact;
            }
            maxRef = std::max(maxRef, std::fabs(ref[i]));
        }
        // The position is relative to the run's start, not to the file's.
        std::printf("%s: %zu samples, peak %.3f, largest difference %.3g at sample %zu, "
                    "%ld samples not bit-identical\n",
                    name.c_str(), end - start, maxRef, maxDiff, where - start, inexact);
        if (!(maxDiff <= largest)) {
            largest = maxDiff;
        }
        start = end;
    }
    const bool audioOk = largest <= tolerance;
    std::printf("largest difference %.3g (tolerance %.3g)\n", largest, tolerance);
    ok = ok && audioOk && textDifferences == 0;
    std::printf("%s\n", ok ? "outputs agree" : "outputs DIFFER");
    return ok ? 0 : 1;
}
