// Harmony accuracy on sampled instruments: phrases of General MIDI guitars and basses rendered by
// fluidsynth, harmonized at several intervals and sample rates with the design as written and
// with the current rules, and measured by the benchmark's own pitch tracker; beside them, for
// scale, an ideal voice (the expected notes themselves) on the damped phrases. Prints one row per
// phrase, interval and rate; optionally writes the tables into a Markdown file between its
// marker lines, and a plot.
//
//   trelm_harmony [--short] [--rates 44100,48000,96000] [--cache DIR] [--jobs N]
//                 [--doc FILE.md] [--plot FILE.png] [--notes]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/harmony/Measure.h"
#include "bench/harmony/Synth.h"

using namespace harmony;

namespace {

// Three fields carry sentinels that main resolves after parsing: an empty `rates` means the list
// could not be parsed, an empty `cache` means the directory beside the executable, and `jobs` of
// zero or less means a count taken from the machine. An empty `doc` or `plot` leaves that output
// out.
struct Options {
    bool shortForm = false;
    bool notes = false;
    std::vector<int> rates = {44100, 48000, 96000};
    std::string cache;
    std::string doc;
    std::string plot;
    int jobs = 0;
};

// The order of the pushes matters. The six legato guitars come first, so that p[g] is the legato
// phrase of guitars[g] when the ringing copies are made further down. The result also fixes the
// order of the rows in the printed tables.
std::vector<Phrase> phrases(bool shortForm) {
    std::vector<Phrase> p;
    if (shortForm) {
        // The short form keeps one guitar and one bass, with notes chosen by hand instead of
        // shuffled ranges. The bass row reaches down to 24 (C1), below the 28 where the full
        // form's legato bass range starts, so the lowest register is still exercised.
        p.push_back(makePhrase("nylon-short", "nylon guitar (25)", 25, false, {40, 57, 64, 52, 69},
                               700, 0));
        p.push_back(makePhrase("picked-bass-short", "picked bass (35)", 35, true,
                               {28, 43, 33, 24, 38}, 1000, 0));
        return p;
    }
    const int guitarLo = 40; // E2
    const int guitarHi = 76; // E5
    const int bassLo = 28;   // E1
    const int bassHi = 55;   // G3
    const struct {
        const char* name;
        const char* label;
        int program;
    } guitars[] = {{"nylon", "nylon guitar (25)", 25},
                   {"steel", "steel-string guitar (26)", 26},
                   {"jazz", "jazz guitar (27)", 27},
                   {"clean", "clean electric guitar (28)", 28},
                   {"overdriven", "overdriven guitar (30)", 30},
                   {"distorted", "distortion guitar (31)", 31}};
    // Each note starts as the last one is muted, as on one string.
    uint32_t seed = 1;
    // The running seed gives each shuffled phrase an order of its own: 1 to 6 for the guitars,
    // then 7 to 10 for the basses and 11 to 14 for the low notes. Adding or removing a guitar here
    // shifts the seeds of the basses after it, and with them their note orders and results.
    for (const auto& g : guitars) {
        p.push_back(makePhrase(std::string(g.name) + "-legato", g.label, g.program, false,
                               shuffledRange(guitarLo, guitarHi, seed++), 700, 0));
    }
    // Octave leaps, as in a riff or a walking line: each note of a shuffled row of roots, an
    // octave below it, and the root again, each stopping the last. A note an octave below the one
    // before loses its even partials to anything that takes the note before out, and a note an
    // octave above fits whole periods into the note before's. Seeds apart from the other phrases'.
    const auto octaves = [](int lo, int hi, uint32_t seed) {
        // Roots are the upper notes of the leaps, so the phrase reaches an octave below `lo`. A
        // root of 52 gives 52, 40, 52. With roots 52 to 64 the guitars go down to 40, their lowest
        // legato note, and with roots 40 to 52 the bass goes down to 28, its own.
        std::vector<int> notes;
        for (int root : shuffledRange(lo, hi, seed)) {
            notes.insert(notes.end(), {root, root - 12, root});
        }
        return notes;
    };
    // Indices into `guitars`: 0 is the nylon and 3 the clean electric, with seeds 101 and 104. The
    // "-octaves" in the name is not only a label: main looks for it to leave these phrases out of
    // the ideal voice.
    for (size_t g : {size_t{0}, size_t{3}}) {
        p.push_back(makePhrase(std::string(guitars[g].name) + "-octaves",
                               std::string(guitars[g].label) + ", octaves", guitars[g].program,
                               false, octaves(52, 64, 101 + static_cast<uint32_t>(g)), 700, 0));
    }
    // Phrases whose notes are left to ring into the next, as the soundfont renders them: the
    // steel-string guitar rings on for seconds, the jazz guitar's release overlaps the next
    // note's attack.
    for (size_t g : {size_t{1}, size_t{2}}) {
        // A full copy of the legato phrase, so the damped and the ringing version play the same
        // notes in the same order and differ only in damping. It must be a copy and not a
        // reference into `p`, as the push_back below may move the vector's elements.
        Phrase ringing = p[g];
        ringing.name = std::string(guitars[g].name) + "-ringing";
        ringing.label += ", ringing";
        ringing.damped = false;
        p.push_back(ringing);
    }
    // A second line on the steel-string guitar left ringing, in an order of its own: other
    // strings ring under each note, and a rule that helps one line can cost another.
    {
        Phrase ringing = makePhrase(
            "steel-ringing-2", std::string(guitars[1].label) + ", ringing, a second line",
            guitars[1].program, false, shuffledRange(guitarLo, guitarHi, 21), 700, 0);
        ringing.damped = false;
        p.push_back(ringing);
    }
    // Chords played as arpeggios, up and down, each string left to ring as a player lets a
    // chord sound: most notes lie on a harmonic of a string still ringing (a fifth over the
    // root's octave, an octave and a fifth over the root), where the strings together repeat
    // after the lower one's period.
    {
        const std::vector<std::vector<int>> chords = {
            {48, 52, 55, 60, 64},     {45, 52, 57, 60, 64}, {43, 47, 50, 55, 59, 67},
            {40, 47, 52, 55, 59, 64}, {50, 57, 62, 66},     {41, 48, 53, 57, 60, 65}};
        std::vector<int> notes;
        for (const auto& chord : chords) {
            notes.insert(notes.end(), chord.begin(), chord.end());
            // Starting at rbegin() + 1 skips the top note on the way down, so it is not struck
            // twice in a row. {50, 57, 62, 66} becomes 50 57 62 66 62 57 50: a chord of n notes
            // gives 2n - 1, and the six chords together 58.
            notes.insert(notes.end(), chord.rbegin() + 1, chord.rend());
        }
        // At 0.4 s a note, and slower, where each string rings longer under the next.
        for (const bool slower : {false, true}) {
            // Both versions share one note list and differ in the note length alone: 58 notes take
            // about 23 s at 400 ms and about 41 s at 700 ms. The names differ because the name is
            // handed to the renderer together with the cache directory.
            Phrase arpeggios = makePhrase(slower ? "steel-arpeggios-slower" : "steel-arpeggios",
                                          std::string(guitars[1].label) +
                                              (slower ? ", arpeggios, 0.7 s" : ", arpeggios"),
                                          guitars[1].program, false, notes, slower ? 700 : 400, 0);
            arpeggios.damped = false;
            p.push_back(arpeggios);
        }
    }
    const struct {
        const char* name;
        const char* label;
        int program;
    } basses[] = {{"fingered-bass", "fingered bass (34)", 34},
                  {"picked-bass", "picked bass (35)", 35},
                  {"acoustic-bass", "acoustic bass (33)", 33},
                  {"fretless-bass", "fretless bass (36)", 36}};
    // The `true` marks the phrase as bass. That flag is passed on to harmonize, puts the phrase in
    // the bass family of the attack tables and lets it into the note-by-note list of cases below
    // 97 %.
    for (const auto& b : basses) {
        p.push_back(makePhrase(std::string(b.name) + "-legato", std::string(b.label) + " E1-G3",
                               b.program, true, shuffledRange(bassLo, bassHi, seed++), 1000, 0));
    }
    // Octaves on the fingered bass, E1 to E3.
    p.push_back(makePhrase("fingered-bass-octaves", "fingered bass (34), octaves", 34, true,
                           octaves(40, 52, 111), 1000, 0));
    // The five-string low B0 to D#1, each note twice.
    for (const auto& b : {basses[0], basses[1]}) {
        // Two shuffles of the same five pitches are joined end to end, which is how each note
        // comes up twice, the second time usually after a different neighbour. The two seeds are
        // drawn in separate statements, so their order is fixed.
        std::vector<int> low = shuffledRange(23, 27, seed++);
        const std::vector<int> again = shuffledRange(23, 27, seed++);
        low.insert(low.end(), again.begin(), again.end());
        p.push_back(makePhrase(std::string(b.name) + "-low-legato",
                               std::string(b.label) + " B0-D#1", b.program, true, low, 1000, 0));
    }
    return p;
}

// Each pair is a scale choice and a key, the two values expectedSemitones takes for a played note.
// The full form has six pairs, each with a different key, and the short form two of the same
// pairs.
std::vector<IntervalCase> intervals(bool shortForm) {
    // Scale choices: 1 "-5th", 3 "-3th", 5 "m3th", 6 "3th", 8 "5th", 9 "6th".
    if (shortForm) {
        return {{8, 7}, {6, 0}};
    }
    return {{6, 0}, {8, 7}, {9, 2}, {3, 9}, {1, 5}, {5, 4}};
}

// Returns an empty list for input it cannot use, which main turns into an error message.
// "44100,48000" gives two rates. "44100x" fails, because the second pass starts at the x and finds
// no digits. A trailing comma is accepted, as the loop ends at the terminator after it.
std::vector<int> parseRates(const char* text) {
    std::vector<int> rates;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const long r = std::strtol(p, &end, 10);
        // `end == p` means strtol consumed nothing; without this test the loop would never advance
        // past a stray character. A number too large for long comes back as LONG_MAX and falls to
        // the upper bound, so the cast to int below cannot lose digits.
        if (end == p || r < 8000 || r > 192000) {
            return {};
        }
        rates.push_back(static_cast<int>(r));
        p = *end == ',' ? end + 1 : end;
    }
    return rates;
}

std::string exeDir() {
    char path[4096] = {};
    // readlink does not write a terminator, so the string is built from the returned length. If
    // the call fails the path becomes ".", which holds no slash; rfind then gives npos and substr
    // returns the "." whole.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string s = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(".");
    return s.substr(0, s.rfind('/'));
}

// Where `rate` stands in `rates` (it is one of them): the index of its renders.
size_t rateIndex(const std::vector<int>& rates, int rate) {
    // The position is combined with a phrase index to address `renders`, so a rate outside the
    // list would give an index one past the phrase's own renders. If a rate is listed twice, both
    // map to the first occurrence.
    return static_cast<size_t>(std::find(rates.begin(), rates.end(), rate) - rates.begin());
}

// Runs task(i) for i in 0..count-1 on `jobs` threads.
void parallel(size_t count, int jobs, const std::function<void(size_t)>& task) {
    // The threads share one counter, and each fetch-and-increment hands out an index once, so a
    // slow task does not hold up the others. The order of the tasks is not defined: each must
    // write to a place of its own. With `jobs` below 1 no thread starts and no task runs, which is
    // why main raises it to at least 1.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) {
        threads.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) {
                task(i);
            }
        });
    }
    // The threads hold references to `next`, `count` and `task`, so they must be joined before
    // this function returns. The joins also make the tasks' results visible to the caller, which
    // reads them without locks. An exception leaving a task would end the program.
    for (std::thread& t : threads) {
        t.join();
    }
}

struct Row {
    // Points into main's phrase list, which must stay in place as long as the rows do. The pointer
    // doubles as the phrase's identity: the tables group by comparing it, and main subtracts the
    // start of the list from it to find the phrase's index.
    const Phrase* phrase;
    IntervalCase interval;
    int rate;
    CaseResult written; // referenceDesign on
    CaseResult now;     // referenceDesign off
};

// The ideal voice of a damped phrase at one interval and rate (see idealVoice): heard from each
// note's own start, and only from two periods of the played note after its sound start.
struct IdealRow {
    const Phrase* phrase;
    IntervalCase interval;
    int rate;
    CaseResult fromStart;
    CaseResult fromTwoPeriods;
    // The renderer's message for the expected notes, empty on success. It is kept here and printed
    // once the threads have finished.
    std::string error;
};

std::string rateText(int rate) {
    char text[16];
    // Whole kilohertz are shown without decimals and others with one: 48000 gives "48" and 44100
    // gives "44.1".
    std::snprintf(text, sizeof text, rate % 1000 == 0 ? "%.0f" : "%.1f", rate / 1000.0);
    return text;
}

std::string percent(double v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", std::floor(v)); // rounded down: 99.6 is not 100
    return text;
}

std::string noteName(int midi) {
    // The octave count puts MIDI 60 in octave 4. For 40, 40 % 12 is 4 and 40 / 12 - 1 is 2, giving
    // E2; for 23 the parts are 11 and 0, giving B0.
    return std::string(keyName(midi % 12)) + std::to_string(midi / 12 - 1);
}

// The tables in Markdown: frames right per phrase and interval (a column pair per rate), then the
// note naming per phrase and rate, then the bass notes below 97 % with the current rules.
std::string markdown(const std::vector<Row>& rows, const std::vector<int>& rates) {
    std::string md;
    md += "Per phrase over every interval and rate, lowest case and mean, %:\n\n"
          "| phrase | frames right, as written | frames right, now | note named, as written "
          "| note named, now | dry: the played note |\n|---|---:|---:|---:|---:|---:|\n";
    // Phrases are collected in order of first appearance, so the tables follow the order of the
    // phrase list and not that of the pointers' addresses.
    std::vector<const Phrase*> phrasesSeen;
    for (const Row& r : rows) {
        if (std::find(phrasesSeen.begin(), phrasesSeen.end(), r.phrase) == phrasesSeen.end()) {
            phrasesSeen.push_back(r.phrase);
        }
    }
    for (const Phrase* p : phrasesSeen) {
        // The minima start at 100, the top of a percentage, and the sums at 0. Slots 0 and 1 hold
        // frames right as written and now, 2 and 3 notes named as written and now, and 4 the dry
        // reading. `count` cannot stay at 0, as each phrase here was taken from a row.
        double lo[5] = {100, 100, 100, 100, 100}, sum[5] = {};
        int count = 0;
        for (const Row& r : rows) {
            if (r.phrase == p) {
                const double v[5] = {r.written.framesPercent(), r.now.framesPercent(),
                                     r.written.namedPercent(), r.now.namedPercent(),
                                     r.now.dryPercent()};
                for (int i = 0; i < 5; ++i) {
                    lo[i] = std::min(lo[i], v[i]);
                    sum[i] += v[i];
                }
                ++count;
            }
        }
        md += "| " + p->label + " |";
        for (int i = 0; i < 5; ++i) {
            md += " " + percent(lo[i]) + " (mean " + percent(sum[i] / count) + ") |";
        }
        md += "\n";
    }
    md += "\n";
    md += "Gaps in the voice over the steady part of a note (its peak over a period falls 20 dB "
          "below what it was some 20 ms before, as no decay of a string does), over every "
          "interval and rate, design as written / now:\n\n"
          "| phrase | gaps | notes with a gap | notes |\n|---|---:|---:|---:|\n";
    for (const Phrase* p : phrasesSeen) {
        // Totals run over the cases, so a note is counted once for each interval and rate: ten
        // notes at six intervals and three rates show as 180. The note total is taken from the
        // current rules' results alone.
        int gaps[2] = {}, notesWith[2] = {}, notes = 0;
        for (const Row& r : rows) {
            if (r.phrase == p) {
                gaps[0] += r.written.gaps;
                gaps[1] += r.now.gaps;
                notesWith[0] += r.written.notesWithGaps;
                notesWith[1] += r.now.notesWithGaps;
                notes += static_cast<int>(r.now.notes.size());
            }
        }
        md += "| " + p->label + " | " + std::to_string(gaps[0]) + " / " + std::to_string(gaps[1]) +
              " | " + std::to_string(notesWith[0]) + " / " + std::to_string(notesWith[1]) + " | " +
              std::to_string(notes) + " |\n";
    }
    md += "\n";
    md += "Frames with the added voice within 50 cents of the expected note, % (design as "
          "written / now):\n\n| phrase | interval |";
    for (int r : rates) {
        md += " " + rateText(r) + " kHz |";
    }
    md += "\n|---|---|";
    for (size_t i = 0; i < rates.size(); ++i) {
        md += "---:|";
    }
    md += "\n";
    // The map finds the row of a phrase, interval and rate, but it sorts by pointer and label,
    // which says nothing about the order wanted in the table. `order` therefore records each key
    // when first met. The stored pointers refer to elements of `rows`, which does not change here.
    std::map<std::pair<const Phrase*, std::string>, std::map<int, const Row*>> byCase;
    std::vector<std::pair<const Phrase*, std::string>> order;
    for (const Row& r : rows) {
        const auto key = std::make_pair(r.phrase, r.interval.label());
        if (byCase.find(key) == byCase.end()) {
            order.push_back(key);
        }
        byCase[key][r.rate] = &r;
    }
    for (const auto& key : order) {
        md += "| " + key.first->label + " | " + key.second + " |";
        for (int rate : rates) {
            // operator[] creates a null entry for a rate that has no row, and the cell is then
            // left empty, so the columns still line up with the header.
            const Row* r = byCase[key][rate];
            md += r != nullptr ? " " + percent(r->written.framesPercent()) + " / " +
                                     percent(r->now.framesPercent()) + " |"
                               : " |";
        }
        md += "\n";
    }

    md += "\nTime with the played note named, %, the same for every interval (design as "
          "written / now):\n\n| phrase |";
    for (int r : rates) {
        md += " " + rateText(r) + " kHz |";
    }
    md += "\n|---|";
    for (size_t i = 0; i < rates.size(); ++i) {
        md += "---:|";
    }
    md += "\n";
    const Phrase* last = nullptr;
    for (const auto& key : order) {
        // Keys of one phrase stand next to each other because main builds the rows with the phrase
        // as the outermost loop, so comparing with the previous key is enough to print each phrase
        // once.
        if (key.first == last) {
            continue;
        }
        last = key.first;
        md += "| " + key.first->label + " |";
        for (int rate : rates) {
            // Pooled over the intervals.
            int wb = 0, wn = 0, nb = 0, nn = 0;
            // Blocks are summed before dividing, so longer cases weigh more. 90 of 100 and 10 of
            // 20 pool to 100 of 120, about 83 %, where a mean of the two percentages would give
            // 70.
            for (const Row& r : rows) {
                if (r.phrase == key.first && r.rate == rate) {
                    wb += r.written.blocks;
                    wn += r.written.blocksNamed;
                    nb += r.now.blocks;
                    nn += r.now.blocksNamed;
                }
            }
            md += wb > 0 ? " " + percent(100.0 * wn / wb) + " / " + percent(100.0 * nn / nb) + " |"
                         : " |";
        }
        md += "\n";
    }

    std::string below;
    for (const Row& r : rows) {
        // Two filters work in turn: the bass case as a whole must be below 97 %, then the single
        // note. A weak note inside a case that reaches 97 % overall is therefore not listed.
        if (!r.phrase->bass || r.now.framesPercent() >= 97.0) {
            continue;
        }
        for (const NoteResult& n : r.now.notes) {
            // The test for zero frames comes first because the ratio after it divides by the
            // count, and a note without frames has nothing to report.
            if (n.frames > 0 && 100.0 * n.framesRight / n.frames < 97.0) {
                char line[256];
                // The late wrong frames are what remains after the right and the early wrong ones:
                // 40 right of 50 with 6 wrong early leaves 4. `commonNamed` is a key number plus
                // one, with 0 for none, hence the subtraction before keyName.
                std::snprintf(line, sizeof line,
                              "| %s | %s | %s kHz | %s | %d of %d | %d | %.0f | %+.2f | %s |\n",
                              r.phrase->label.c_str(), r.interval.label().c_str(),
                              rateText(r.rate).c_str(), noteName(n.midi).c_str(), n.framesRight,
                              n.frames, n.frames - n.framesRight - n.framesWrongEarly,
                              n.octaveLowPercent, n.medianOff,
                              n.commonNamed > 0 ? keyName(n.commonNamed - 1) : "none");
                below += line;
            }
        }
    }
    md += "\nThe bass cases below 97 % now, note by note (notes below 97 %): the wrong frames "
          "that start later than 300 ms after the note-on (the others lie in the first 150 ms "
          "of the steady part); the share of blocks in which the effect followed twice the "
          "played period (an octave low); the median distance of the voice from the expected "
          "note, in semitones; the note named most often:\n\n";
    md += below.empty() ? "none\n"
                        : "| phrase | interval | rate | note | frames right | wrong after 300 ms | "
                          "octave low, % | median off | named |\n"
                          "|---|---|---|---|---:|---:|---:|---:|---|\n" +
                              below;
    return md;
}

// Rounds to the nearest millisecond, unlike percent, which rounds down so as not to flatter a
// result.
std::string ms(double v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

// `from`'s notes and attack counts added to `to`, to pool cases.
void addAttack(CaseResult& to, const CaseResult& from) {
    to.notes.insert(to.notes.end(), from.notes.begin(), from.notes.end());
    to.attackFrames += from.attackFrames;
    to.attackRight += from.attackRight;
    to.attackWrong += from.attackWrong;
    to.dryAttackRight += from.dryAttackRight;
    to.dryAttackWrong += from.dryAttackWrong;
}

// The attack tables: per family (guitars, basses; the ringing phrases apart), then per phrase
// (lowest case and mean), then every phrase, interval and rate; each design as written -> now,
// with the tracker on the dry input as the ceiling.
std::string attackMarkdown(const std::vector<Row>& rows) {
    std::string md;
    md += "Attack, 10 to 150 ms after each note-on, pooled over intervals and rates, as written "
          "-> now (dry: the tracker on the input, on the played note):\n\n"
          "| | voice right, % | voice audible on a wrong note, % | dry right / misread, % | "
          "settle median, ms | settle 90th, ms | dry settle median / 90th, ms |\n"
          "|---|---:|---:|---:|---:|---:|---:|\n";
    // The number is an index into `families` below. Bass is tested first, so a bass phrase counts
    // as bass whatever its damping; the damping splits only the guitars.
    const auto family = [](const Row& r) {
        return r.phrase->bass ? 2 : (r.phrase->damped ? 0 : 1);
    };
    const char* families[] = {"guitars", "guitars left ringing", "basses"};
    for (int f = 0; f < 3; ++f) {
        CaseResult w, c;
        for (const Row& r : rows) {
            if (family(r) != f) {
                continue;
            }
            addAttack(w, r.written);
            addAttack(c, r.now);
        }
        // A family without any attack frames gets no row, as its percentages and settle times
        // would rest on nothing.
        if (c.attackFrames == 0) {
            continue;
        }
        md += std::string("| ") + families[f] + " | " + percent(w.attackRightPercent()) + " -> " +
              percent(c.attackRightPercent()) + " | " + percent(w.attackWrongPercent()) + " -> " +
              percent(c.attackWrongPercent()) + " | " + percent(c.dryAttackRightPercent()) + " / " +
              percent(c.dryAttackWrongPercent()) + " | " + ms(w.settle(0.5)) + " -> " +
              ms(c.settle(0.5)) + " | " + ms(w.settle(0.9)) + " -> " + ms(c.settle(0.9)) + " | " +
              ms(c.settle(0.5, true)) + " / " + ms(c.settle(0.9, true)) + " |\n";
    }
    md += "\nAttack per phrase, the worst case over intervals and rates (lowest right, highest "
          "wrong, slowest settling), as written -> now:\n\n"
          "| phrase | voice right, % | wrong note, % | dry right / misread, % | settle median, "
          "ms | settle 90th, ms | dry settle 90th, ms |\n"
          "|---|---:|---:|---:|---:|---:|---:|\n";
    std::vector<const Phrase*> order;
    for (const Row& r : rows) {
        if (std::find(order.begin(), order.end(), r.phrase) == order.end()) {
            order.push_back(r.phrase);
        }
    }
    for (const Phrase* p : order) {
        // Slots reduced with min start at 100 and slots reduced with max start at 0. Even and odd
        // neighbours from 0 to 7 are as written and now: voice right, voice wrong, settle median,
        // settle 90th. Slots 8 and 9 are the dry tracker, right and wrong. Each slot finds its own
        // worst case, so the figures in one row may come from different intervals and rates.
        double v[10] = {100, 100, 0, 0, 0, 0, 0, 0, 100, 0};
        for (const Row& r : rows) {
            if (r.phrase != p) {
                continue;
            }
            v[0] = std::min(v[0], r.written.attackRightPercent());
            v[1] = std::min(v[1], r.now.attackRightPercent());
            v[2] = std::max(v[2], r.written.attackWrongPercent());
            v[3] = std::max(v[3], r.now.attackWrongPercent());
            v[4] = std::max(v[4], r.written.settle(0.5));
            v[5] = std::max(v[5], r.now.settle(0.5));
            v[6] = std::max(v[6], r.written.settle(0.9));
            v[7] = std::max(v[7], r.now.settle(0.9));
            v[8] = std::min(v[8], r.now.dryAttackRightPercent());
            v[9] = std::max(v[9], r.now.dryAttackWrongPercent());
        }
        double dry90 = 0;
        for (const Row& r : rows) {
            if (r.phrase == p) {
                dry90 = std::max(dry90, r.now.settle(0.9, true));
            }
        }
        md += "| " + p->label + " | " + percent(v[0]) + " -> " + percent(v[1]) + " | " +
              percent(v[2]) + " -> " + percent(v[3]) + " | " + percent(v[8]) + " / " +
              percent(v[9]) + " | " + ms(v[4]) + " -> " + ms(v[5]) + " | " + ms(v[6]) + " -> " +
              ms(v[7]) + " | " + ms(dry90) + " |\n";
    }
    md += "\nAttack per phrase, interval and rate, as written -> now:\n\n"
          "| phrase | interval | kHz | voice right, % | wrong note, % | dry right / misread, % | "
          "settle median, ms | settle 90th, ms |\n"
          "|---|---|---|---:|---:|---:|---:|---:|\n";
    for (const Row& r : rows) {
        md += "| " + r.phrase->label + " | " + r.interval.label() + " | " + rateText(r.rate) +
              " | " + percent(r.written.attackRightPercent()) + " -> " +
              percent(r.now.attackRightPercent()) + " | " +
              percent(r.written.attackWrongPercent()) + " -> " +
              percent(r.now.attackWrongPercent()) + " | " + percent(r.now.dryAttackRightPercent()) +
              " / " + percent(r.now.dryAttackWrongPercent()) + " | " + ms(r.written.settle(0.5)) +
              " -> " + ms(r.now.settle(0.5)) + " | " + ms(r.written.settle(0.9)) + " -> " +
              ms(r.now.settle(0.9)) + " |\n";
    }
    return md;
}

// The ideal voice's attack, pooled per family and per phrase over the intervals.
std::string idealMarkdown(const std::vector<IdealRow>& ideals) {
    // The text below takes the rate from the first element, so an empty list must leave here. One
    // rate is enough for the heading because main gives the same one to each ideal row.
    if (ideals.empty()) {
        return "";
    }
    std::string md;
    md += "An ideal voice, for scale: the expected notes themselves, rendered like the phrase, "
          "heard from each note's start, and heard only from two periods of the played note "
          "after its sound start (the soonest a detector that waits for the note to repeat can "
          "know it), silent from there back to the sound start; its attack measured as the "
          "voice's above, pooled over intervals at " +
          rateText(ideals.front().rate) +
          " kHz:\n\n"
          "| | from the start: right, % | wrong, % | settle median / 90th, ms | from two "
          "periods: right, % | wrong, % | settle median / 90th, ms |\n"
          "|---|---:|---:|---:|---:|---:|---:|\n";
    // Adds the rows that `in` accepts to the two results, which are not cleared first; the callers
    // pass fresh ones each time. The two variants are pooled side by side so that both cover the
    // same phrases and intervals.
    const auto pooled = [&](const std::function<bool(const IdealRow&)>& in, CaseResult& start,
                            CaseResult& two) {
        for (const IdealRow& r : ideals) {
            if (!in(r)) {
                continue;
            }
            addAttack(start, r.fromStart);
            addAttack(two, r.fromTwoPeriods);
        }
    };
    const auto line = [&](const std::string& label, const CaseResult& start,
                          const CaseResult& two) {
        md += "| " + label + " | " + percent(start.attackRightPercent()) + " | " +
              percent(start.attackWrongPercent()) + " | " + ms(start.settle(0.5)) + " / " +
              ms(start.settle(0.9)) + " | " + percent(two.attackRightPercent()) + " | " +
              percent(two.attackWrongPercent()) + " | " + ms(two.settle(0.5)) + " / " +
              ms(two.settle(0.9)) + " |\n";
    };
    for (const bool bass : {false, true}) {
        CaseResult start, two;
        pooled([&](const IdealRow& r) { return r.phrase->bass == bass; }, start, two);
        // A family missing from the list is skipped here. The per-phrase lines further down need
        // no such filter for absent phrases, as `order` is built from the rows themselves.
        if (start.attackFrames > 0) {
            line(bass ? "basses" : "guitars", start, two);
        }
    }
    std::vector<const Phrase*> order;
    for (const IdealRow& r : ideals) {
        if (std::find(order.begin(), order.end(), r.phrase) == order.end()) {
            order.push_back(r.phrase);
        }
    }
    for (const Phrase* p : order) {
        CaseResult start, two;
        pooled([&](const IdealRow& r) { return r.phrase == p; }, start, two);
        line(p->label, start, two);
    }
    return md;
}

// Replaces what lies between the marker lines of `path` with `body`.
bool writeBetweenMarkers(const std::string& path, const std::string& body) {
    std::string text;
    if (!detail::readWhole(path, text)) {
        std::fprintf(stderr, "harmony: cannot read %s\n", path.c_str());
        return false;
    }
    // The begin marker includes its line break, so the body starts on a fresh line; the end marker
    // does not, and relies on the body ending with a line break.
    const std::string begin = "<!-- harmony tables begin -->\n";
    const std::string end = "<!-- harmony tables end -->";
    const size_t b = text.find(begin);
    const size_t e = text.find(end);
    // The first occurrence of each marker counts. An end marker before the begin marker is refused
    // along with a missing one, since the replacement below would otherwise repeat part of the
    // text. The file is left as it was in these cases.
    if (b == std::string::npos || e == std::string::npos || e < b) {
        std::fprintf(stderr, "harmony: %s lacks the marker lines\n", path.c_str());
        return false;
    }
    // Both markers stay in the text, so the next run can find them again and replace the tables it
    // wrote.
    text = text.substr(0, b + begin.size()) + body + text.substr(e);
    return detail::writeWhole(path, text);
}

// Two panels of bars per phrase, design as written and now: frames right and note named, each
// the mean over intervals and rates with the lowest case as the error bar's foot.
bool drawPlot(const std::vector<Row>& rows, const std::string& png, const std::string& cache) {
    const std::string data = cache + "/plot-data.txt";
    const std::string script = cache + "/plot.gp";
    FILE* f = std::fopen(data.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    std::vector<const Phrase*> order;
    for (const Row& r : rows) {
        if (std::find(order.begin(), order.end(), r.phrase) == order.end()) {
            order.push_back(r.phrase);
        }
    }
    for (const Phrase* p : order) {
        double sum[4] = {}, lo[4] = {100, 100, 100, 100};
        int count = 0;
        for (const Row& r : rows) {
            if (r.phrase != p) {
                continue;
            }
            const double v[4] = {r.written.framesPercent(), r.now.framesPercent(),
                                 r.written.namedPercent(), r.now.namedPercent()};
            for (int i = 0; i < 4; ++i) {
                sum[i] += v[i];
                lo[i] = std::min(lo[i], v[i]);
            }
            ++count;
        }
        std::string label = p->label;
        // The label is written between double quotes, which make gnuplot read it as one column in
        // spite of its spaces. A double quote inside it would end the column early and shift the
        // numbers.
        std::replace(label.begin(), label.end(), '"', '\'');
        std::fprintf(f, "\"%s\"", label.c_str());
        for (int i = 0; i < 4; ++i) {
            const double mean = sum[i] / count;
            // Each bar takes three columns: height, lower end and upper end of its error bar. The
            // upper end equals the mean, so the error bar reaches only downwards, to the lowest
            // case. With the label in column 1, the four bars use columns 2-4, 5-7, 8-10 and
            // 11-13, the groups the script names.
            std::fprintf(f, " %.2f %.2f %.2f", mean, lo[i], mean);
        }
        std::fprintf(f, "\n");
    }
    std::fclose(f);
    f = std::fopen(script.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    // The script goes through fprintf, so a percent sign for gnuplot is written twice here. ARG1
    // and ARG2 are the arguments after the script's name on gnuplot's command line, the image and
    // the data file, in the order of `args` below. An empty file name in a plot command means the
    // same file again.
    std::fprintf(f,
                 "set terminal pngcairo size 1280,900 font 'Sans,11'\n"
                 "set output ARG1\n"
                 "set multiplot layout 2,1\n"
                 "set style data histograms\n"
                 "set style histogram errorbars gap 1.5 lw 1\n"
                 "set style fill solid 0.85 noborder\n"
                 "set errorbars lc rgb '#333333'\n"
                 "set yrange [0:105]\nset ytics 10\nset grid ytics lc rgb '#dddddd'\n"
                 "set key outside top center horizontal\n"
                 "set xtics rotate by -25 scale 0 font 'Sans,10'\n"
                 "set title 'added voice within 50 cents of the expected note (mean over intervals "
                 "and rates; bar foot: lowest case)'\n"
                 "set ylabel 'frames right, %%'\n"
                 "plot ARG2 using 2:3:4:xtic(1) lc rgb '#b0b0b0' title 'design as written', \\\n"
                 "     '' using 5:6:7 lc rgb '#1f5fa8' title 'now'\n"
                 "set title 'played note named by the resolver'\n"
                 "set ylabel 'time right, %%'\n"
                 "plot ARG2 using 8:9:10:xtic(1) lc rgb '#b0b0b0' title 'design as written', \\\n"
                 "     '' using 11:12:13 lc rgb '#e8781e' title 'now'\n"
                 "unset multiplot\n");
    std::fclose(f);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gnuplot gets an empty standard input, so it cannot wait on or take input from the terminal
    // the benchmark runs in.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = {"gnuplot", "-c", script, png, data};
    // These pointers refer to the buffers of the strings in `args`, which must not change or go
    // away before the spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns the error number itself instead of
    // setting errno. A failure inside gnuplot after a successful start shows only in the exit
    // status below.
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "harmony: gnuplot could not be started (Debian gnuplot-nox)\n");
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait before gnuplot ends, so the call is repeated for EINTR.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Success needs a normal exit with status 0; a gnuplot ended by a signal counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Runs in stages, each finished before the next: render the phrases, harmonize and measure them
// under both rule sets, do the same measurement for the ideal voice, then print and write the
// results on this thread. Returns 2 for a bad command line, 1 if a render, a case, the document or
// the plot failed, and 0 otherwise.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last fails its branch and ends in the usage
        // message, so argv is not read past its end.
        const bool hasValue = i + 1 < argc;
        if (a == "--short") {
            o.shortForm = true;
        } else if (a == "--notes") {
            o.notes = true;
        } else if (a == "--rates" && hasValue) {
            o.rates = parseRates(argv[++i]);
        } else if (a == "--cache" && hasValue) {
            o.cache = argv[++i];
        } else if (a == "--doc" && hasValue) {
            o.doc = argv[++i];
        } else if (a == "--plot" && hasValue) {
            o.plot = argv[++i];
        } else if (a == "--jobs" && hasValue) {
            o.jobs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: trelm_harmony [--short] [--rates 44100,48000,96000] "
                         "[--cache DIR] [--jobs N] [--doc FILE.md] [--plot FILE.png] [--notes]\n");
            return 2;
        }
    }
    if (o.rates.empty()) {
        std::fprintf(stderr, "harmony: --rates wants rates in Hz, comma-separated\n");
        return 2;
    }
    // In the short form a list of three rates, the length of the default, is cut down to 44100; a
    // list of another length, such as a single 48000, is kept.
    if (o.shortForm && o.rates.size() == 3) {
        o.rates = {44100};
    }
    if (o.cache.empty()) {
        o.cache = exeDir() + "/harmony-renders";
    }
    if (o.jobs <= 0) {
        // hardware_concurrency may return 0 when the count is unknown, and the clamp then gives
        // one thread. The upper limit of 8 holds only for the automatic choice. A --jobs value
        // without a number reads as 0 and ends up here too.
        o.jobs = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    }

    // Constant from here on: the rows and ideal rows keep pointers to its elements.
    const std::vector<Phrase> list = phrases(o.shortForm);
    const std::vector<IntervalCase> cases = intervals(o.shortForm);

    // Renders, one per phrase and rate.
    std::vector<Rendered> renders(list.size() * o.rates.size());
    std::vector<std::string> errors(renders.size());
    // Renders are laid out phrase by phrase, with the rates inside: with three rates, index 7 is
    // phrase 2 at the second rate. Each task writes only renders[i] and errors[i], and both
    // vectors have their full size beforehand, so no lock is needed.
    parallel(renders.size(), o.jobs, [&](size_t i) {
        const Phrase& p = list[i / o.rates.size()];
        errors[i] = renderPhrase(o.cache, p.name, p.program, p.notes, o.rates[i % o.rates.size()],
                                 renders[i], p.damped);
    });
    // A failed render stops the run before any measurement, as the later stages read the samples
    // of each render without checking again.
    for (const std::string& e : errors) {
        if (!e.empty()) {
            std::fprintf(stderr, "harmony: %s\n", e.c_str());
            return 1;
        }
    }

    std::vector<Row> rows;
    for (size_t p = 0; p < list.size(); ++p) {
        // Phrase, then interval, then rate: the naming table relies on the rows of one phrase
        // standing together. The two results are filled in later, and nothing is added to `rows`
        // after this loop, so the references the threads take stay valid.
        for (const IntervalCase& c : cases) {
            for (int rate : o.rates) {
                rows.push_back({&list[p], c, rate, {}, {}});
            }
        }
    }
    // Two tasks a row, the even index with the design as written and the odd one with the current
    // rules. They may run at once on the same row but store into different members. In the full
    // form 20 phrases, 6 intervals and 3 rates make 360 rows and 720 tasks, which share the
    // renders for reading only.
    parallel(rows.size() * 2, o.jobs, [&](size_t i) {
        Row& r = rows[i / 2];
        const bool written = i % 2 == 0;
        const size_t ri = rateIndex(o.rates, r.rate);
        const size_t p = static_cast<size_t>(r.phrase - list.data());
        const Rendered& in = renders[p * o.rates.size() + ri];
        const Harmonized h = harmonize(in.samples, r.rate, r.interval, r.phrase->bass, written);
        (written ? r.written : r.now) = analyse(*r.phrase, r.interval, r.rate, h, in.samples);
    });

    // The ideal voice of each damped phrase (the octave leaps left out), at 48 kHz or the first
    // rate asked for: one render of the expected notes per phrase and interval.
    const int idealRate =
        std::find(o.rates.begin(), o.rates.end(), 48000) != o.rates.end() ? 48000 : o.rates.front();
    // Position of the ideal voice's rate within each phrase's renders, used to fetch the dry input
    // that matches it.
    const size_t idealRender = rateIndex(o.rates, idealRate);
    std::vector<IdealRow> ideals;
    for (const Phrase& p : list) {
        if (p.damped && p.name.find("-octaves") == std::string::npos) {
            for (const IntervalCase& c : cases) {
                ideals.push_back({&p, c, idealRate, {}, {}, {}});
            }
        }
    }
    parallel(ideals.size(), o.jobs, [&](size_t i) {
        IdealRow& r = ideals[i];
        const size_t p = static_cast<size_t>(r.phrase - list.data());
        const Rendered& in = renders[p * o.rates.size() + idealRender];
        // The notes are shifted in a copy, because the measurements below still need the played
        // notes of the original phrase. The shift depends on the pitch of each note, so an
        // interval within a scale can differ from note to note.
        Phrase expected = *r.phrase;
        for (PhraseNote& n : expected.notes) {
            n.midi += expectedSemitones(r.interval.scale, r.interval.key, n.midi);
        }
        Rendered harmony;
        // Scale and key are part of the name, for example "nylon-legato-ideal-6-0", so that the
        // renders of different intervals and that of the phrase itself do not share one.
        r.error =
            renderPhrase(o.cache,
                         r.phrase->name + "-ideal-" + std::to_string(r.interval.scale) + "-" +
                             std::to_string(r.interval.key),
                         r.phrase->program, expected.notes, r.rate, harmony, r.phrase->damped);
        // Leaves both results at their initial, empty state, so the pooled tables gain nothing
        // from this row. The message is counted as a failure further down.
        if (!r.error.empty()) {
            return;
        }
        // Measured once on the played phrase, not on the render of the expected notes, and used
        // for both variants, so they differ only in the number of periods waited, 0 and 2.
        const double start = soundStartSec(in.samples, *r.phrase, r.rate);
        Harmonized h;
        h.voice = idealVoice(harmony.samples, *r.phrase, r.rate, 0.0, start);
        // The voice is cut or filled with silence to the length of the input it is measured
        // against. The second variant replaces the samples and needs the same step again.
        h.voice.resize(in.samples.size(), 0.0);
        r.fromStart = analyse(*r.phrase, r.interval, r.rate, h, in.samples);
        h.voice = idealVoice(harmony.samples, *r.phrase, r.rate, 2.0, start);
        h.voice.resize(in.samples.size(), 0.0);
        r.fromTwoPeriods = analyse(*r.phrase, r.interval, r.rate, h, in.samples);
    });

    int failures = 0;
    // Errors from the threads are reported here, after the joins, so their order is the same on
    // each run and lines do not mix. They do not stop the run: the tables are still printed and
    // the failure shows in the exit status.
    for (const IdealRow& r : ideals) {
        if (!r.error.empty()) {
            std::fprintf(stderr, "harmony: %s\n", r.error.c_str());
            ++failures;
        }
    }
    std::printf("%-38s %-10s %5s | %-15s | %-13s | attack right / wrong %% | settle med/90th "
                "ms\n",
                "phrase", "interval", "kHz", "frames right %", "note named %");
    for (const Row& r : rows) {
        // Each row holds two independent measurements, so one row can add two failures.
        for (const CaseResult* c : {&r.written, &r.now}) {
            if (!c->error.empty()) {
                std::fprintf(stderr, "harmony: %s\n", c->error.c_str());
                ++failures;
            }
        }
        std::printf("%-38s %-10s %5s | %5.1f / %5.1f | %5.1f / %5.1f | %3.0f/%2.0f -> %3.0f/%2.0f "
                    "(dry %3.0f/%2.0f) | %3.0f/%3.0f -> %3.0f/%3.0f | dry %5.1f\n",
                    r.phrase->label.c_str(), r.interval.label().c_str(), rateText(r.rate).c_str(),
                    r.written.framesPercent(), r.now.framesPercent(), r.written.namedPercent(),
                    r.now.namedPercent(), r.written.attackRightPercent(),
                    r.written.attackWrongPercent(), r.now.attackRightPercent(),
                    r.now.attackWrongPercent(), r.now.dryAttackRightPercent(),
                    r.now.dryAttackWrongPercent(), r.written.settle(0.5), r.written.settle(0.9),
                    r.now.settle(0.5), r.now.settle(0.9), r.now.dryPercent());
        if (o.notes) {
            for (size_t n = 0; n < r.now.notes.size(); ++n) {
                // The same position is read in both results, so they must list the same notes in
                // the same order; both were measured on the same phrase.
                const NoteResult& w = r.written.notes[n];
                const NoteResult& c = r.now.notes[n];
                std::printf("    %-4s %+3d  frames %3d/%3d (off %+6.2f) / %3d/%3d (off %+6.2f)  "
                            "named %3d/%3d / %3d/%3d (mostly %s) early %d octave-low %.0f%% "
                            "attack %d/%d/%d settle %.0f / %d/%d/%d settle %.0f (dry %.0f)\n",
                            noteName(c.midi).c_str(), c.semitones, w.framesRight, w.frames,
                            w.medianOff, c.framesRight, c.frames, c.medianOff, w.blocksNamed,
                            w.blocks, c.blocksNamed, c.blocks,
                            c.commonNamed > 0 ? keyName(c.commonNamed - 1) : "none",
                            c.framesWrongEarly, c.octaveLowPercent, w.attackRight, w.attackWrong,
                            w.attackFrames, w.settleMs, c.attackRight, c.attackWrong,
                            c.attackFrames, c.settleMs, c.drySettleMs);
            }
        }
    }
    // Built once, so the text printed and the text written into the document are the same. It ends
    // with a line break even when there are no ideal rows, which keeps the document's end marker
    // on a line of its own.
    const std::string md =
        markdown(rows, o.rates) + "\n" + attackMarkdown(rows) + "\n" + idealMarkdown(ideals);
    std::printf("\n%s", md.c_str());
    if (!o.doc.empty() && !writeBetweenMarkers(o.doc, md)) {
        ++failures;
    }
    // The plot's data and script go into the cache directory, next to the renders, and stay there
    // after the run.
    if (!o.plot.empty() && !drawPlot(rows, o.plot, o.cache)) {
        std::fprintf(stderr, "harmony: the plot failed\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
