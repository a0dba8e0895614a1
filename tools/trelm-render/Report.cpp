/*
 * Groups per-block engine readings into note segments and writes the CSV and waveform rows on the
 * way. setStreams comes first, then add for each block in stream order, then finish; only after
 * that do notes and printReport see the last segment. The streams are borrowed: they are written
 * here but closed by the caller.
 */
#include "tools/trelm-render/Report.h"

#include <cmath>

#include "plugin/Trelm.h"
#include "plugin/params/Parameters.h"

namespace render {

int midiOf(double hz) {
    if (!std::isfinite(hz) || hz <= 0.0) {
        return -1;
    }
    // Floor of the value plus 0.5 rounds to the nearest note: 450 Hz gives 69.39, so 69.
    return static_cast<int>(std::floor(69.0 + 12.0 * std::log2(hz / 440.0) + 0.5));
}

std::string noteName(int midi) {
    // Must come before the remainder below, which would be negative and index in front of the
    // table. For 61 the index is 1 and the octave 61 / 12 - 1 = 4.
    if (midi < 0) {
        return "-";
    }
    return std::string(kKeyNames[midi % 12]) + std::to_string(midi / 12 - 1);
}

void Analysis::setStreams(FILE* csvFile, FILE* waveFile, int64_t waveStride) {
    csv = csvFile;
    wave = waveFile;
    // An input without blocks yields a stride of 0, which the count in add() could not match; 1 is
    // the least.
    stride = waveStride > 1 ? waveStride : 1;
    if (csv != nullptr) {
        std::fprintf(csv, "block,start_s,end_s,period_samples,heard_hz,note,semitones,ratio,"
                          "voice_note,input_peak,output_peak\n");
    }
}

void Analysis::add(const BlockInfo& b) {
    const pluginhost::EngineState& s = b.state;
    // A note sounds while the detector holds a period and the engine has asked for its note.
    const bool voiced = s.period > 0.0f && s.note >= 1 && s.note <= 12;
    const int midi = voiced ? midiOf(s.heardHz) : -1;
    const int64_t end = b.start + b.count;

    if (csv != nullptr) {
        const double outPeak = std::fmax(std::fabs(b.outMin), std::fabs(b.outMax));
        if (voiced) {
            std::fprintf(csv, "%lld,%.6f,%.6f,%.3f,%.3f,%s,%d,%.6f,%s,%.6f,%.6f\n",
                         static_cast<long long>(blockIndex), seconds(b.start), seconds(end),
                         s.period, s.heardHz, noteName(midi).c_str(), s.semitones, s.ratio,
                         noteName(midi + s.semitones).c_str(), b.inPeak, outPeak);
        } else {
            // The five empty fields, from heard_hz to voice_note, keep the peaks in their columns.
            std::fprintf(csv, "%lld,%.6f,%.6f,0,,,,,,%.6f,%.6f\n",
                         static_cast<long long>(blockIndex), seconds(b.start), seconds(end),
                         b.inPeak, outPeak);
        }
    }
    if (wave != nullptr) {
        if (strideFill == 0) {
            waveStart = seconds(b.start);
            waveMin = b.outMin;
            waveMax = b.outMax;
        }
        waveMin = std::fmin(waveMin, b.outMin);
        waveMax = std::fmax(waveMax, b.outMax);
        // With 10000 blocks and a stride of 3, 3333 rows are written here and finish() adds the
        // last, partial one.
        if (++strideFill == stride) {
            std::fprintf(wave, "%.6f %.6f %.6f\n", waveStart, waveMin, waveMax);
            strideFill = 0;
        }
    }
    ++blockIndex;

    // Closing comes before opening, so a change of note within one call ends the old segment and
    // starts the next at this block's first frame, without a gap.
    if (open && (!voiced || midi != current.midi || s.semitones != current.semitones)) {
        segments.push_back(current);
        open = false;
    }
    if (voiced) {
        if (!open) {
            current = Segment{};
            current.start = b.start;
            current.midi = midi;
            current.semitones = s.semitones;
            open = true;
        }
        current.end = end;
        // Summed once per block for the mean in hz(): 440 and 442 over two blocks give 441.
        current.hzSum += s.heardHz;
        ++current.blocks;
    }
}

// Writes out what is still pending; both states are reset, so a second call adds nothing.
void Analysis::finish() {
    if (wave != nullptr && strideFill > 0) {
        std::fprintf(wave, "%.6f %.6f %.6f\n", waveStart, waveMin, waveMax);
        strideFill = 0;
    }
    if (open) {
        segments.push_back(current);
        open = false;
    }
}

std::vector<Segment> Analysis::notes(double minSeconds) const {
    std::vector<Segment> kept;
    for (const Segment& s : segments) {
        // At 48000 Hz and 0.03 s the limit is 1440 frames: two blocks of 512 are dropped, three
        // are kept.
        if (seconds(s.end - s.start) >= minSeconds) {
            kept.push_back(s);
        }
    }
    return kept;
}

void Analysis::printReport(FILE* out, double minSeconds) const {
    const std::vector<Segment> kept = notes(minSeconds);
    std::fprintf(out, "%9s %9s %10s  %-5s %6s  %-5s\n", "start s", "end s", "heard Hz", "note",
                 "semis", "voice");
    for (const Segment& s : kept) {
        std::fprintf(out, "%9.3f %9.3f %10.2f  %-5s %+6d  %-5s\n", seconds(s.start), seconds(s.end),
                     s.hz(), noteName(s.midi).c_str(), s.semitones,
                     noteName(s.midi + s.semitones).c_str());
    }
    if (kept.empty()) {
        std::fprintf(out, "(no notes detected)\n");
    }
    if (kept.size() < segments.size()) {
        std::fprintf(out, "(%zu segment(s) shorter than %.0f ms left out)\n",
                     segments.size() - kept.size(), minSeconds * 1000.0);
    }
}

} // namespace render
