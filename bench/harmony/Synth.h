// Sampled-instrument phrases: a MIDI file rendered headless by fluidsynth with the General MIDI
// soundfont (reverb and chorus off), read back as a mono mix. Renders are cached under a name
// that carries a hash of everything that shapes them, written under a temporary name and renamed
// when complete, so concurrent runs and interrupted ones never read half a file.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/harmony/MidiFile.h"

// Turns a list of notes into samples. renderPhrase builds the MIDI bytes, derives the cache path
// from them and, on a miss, hands them to a fluidsynth child process whose output is renamed into
// place. Hit or miss, the WAV is then read whole from disk and passed through decodeWav, so both
// routes give samples by the same path. The outer functions report errors as strings, while the
// file helpers in detail answer with a bool.
extern char** environ;

namespace harmony {

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

namespace detail {

// The loop variable is unsigned so that a byte such as 0x90 enters as 144 and is not
// sign-extended. The product wraps modulo 2^64. Changing either constant renames every cache
// entry, so existing renders would no longer be found.
inline uint64_t fnv1a(const std::string& bytes, uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : bytes) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

inline bool readWhole(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out.append(buffer, got);
    }
    // fread answers 0 both at the end of the file and on an error; only ferror tells them apart.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

inline bool writeWhole(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only in fclose, so a full disk can show up here. fclose
    // stands first in the condition so that the file is closed after a short write too.
    return std::fclose(f) == 0 && ok;
}

// Goes from the highest byte down: 44 AC 00 00 gives 0xAC44, or 44100. More than 4 bytes would
// shift the top ones out of v.
inline uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    }
    return v;
}

// Creates each prefix in turn: "a/b" makes "a", then "a/b". Starting at 1 keeps a leading slash
// from giving an empty name. EEXIST counts as success, so two runs may create the same directory
// at once; on failure errno is left for the caller's message.
inline bool makeDirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            const std::string part = path.substr(0, at);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

} // namespace detail

// Decodes a WAV file (16/24/32-bit integer or 32/64-bit float samples, any channel count) into
// the mean of its channels. Answers an empty string or a one-line error.
inline std::string decodeWav(const std::string& b, std::vector<double>& mono, double& rate) {
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        return "not a WAV file";
    }
    uint32_t format = 0, channels = 0, bits = 0;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const size_t size = detail::le(b, at + 4, 4);
        const size_t body = at + 8;
        // The data chunk is exempt because its frame count is cut to the bytes present further
        // down.
        if (body + size > b.size() && id != "data") {
            return "truncated WAV chunk " + id;
        }
        if (id == "fmt ") {
            format = detail::le(b, body, 2);
            channels = detail::le(b, body + 2, 2);
            rate = detail::le(b, body + 4, 4);
            bits = detail::le(b, body + 14, 2);
            if (format == 0xFFFE && size >= 26) {
                format = detail::le(b, body + 24, 2); // the extensible record's subformat
            }
        } else if (id == "data") {
            if (channels == 0 || bits == 0) {
                return "WAV data before its format";
            }
            const size_t frameBytes = channels * (bits / 8);
            // Integer division drops a partial last frame: 804 bytes of stereo 32-bit samples, 8
            // bytes a frame, give 100 frames.
            const size_t frames = std::min<size_t>(size, b.size() - body) / frameBytes;
            mono.assign(frames, 0.0);
            for (size_t i = 0; i < frames; ++i) {
                double sum = 0.0;
                for (uint32_t c = 0; c < channels; ++c) {
                    const size_t p = body + i * frameBytes + c * (bits / 8);
                    double v = 0.0;
                    if (format == 3 && bits == 32) {
                        const uint32_t u = detail::le(b, p, 4);
                        float f;
                        // Copies the bit pattern; a cast from u would convert its integer value
                        // instead.
                        std::memcpy(&f, &u, 4);
                        v = f;
                    } else if (format == 3 && bits == 64) {
                        const uint64_t u = detail::le(b, p, 4) |
                                           (static_cast<uint64_t>(detail::le(b, p + 4, 4)) << 32);
                        std::memcpy(&v, &u, 8);
                    } else if (format == 1 && (bits == 16 || bits == 24 || bits == 32)) {
                        const uint32_t u = detail::le(b, p, static_cast<int>(bits / 8));
                        const int shift = static_cast<int>(32 - bits);
                        // Moving the sample to the top of 32 bits puts its sign bit in place and
                        // lets one divisor serve all three widths: 16-bit 0x4000 becomes
                        // 0x40000000, or 0.5, and 24-bit 0x800000 becomes -1.0.
                        v = static_cast<int32_t>(u << shift) / 2147483648.0;
                    } else {
                        return "unsupported WAV sample format";
                    }
                    sum += v;
                }
                mono[i] = sum / channels;
            }
            return {};
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: size 15 advances
        // 8 + 15 + 1 = 24 bytes.
        at = body + size + (size & 1);
    }
    return "WAV file without data";
}

// Runs fluidsynth on `midiPath`, writing 32-bit float WAV to `wavPath`. Its messages go to
// `logPath`. Answers an empty string or a one-line error.
inline std::string runFluidsynth(const std::string& midiPath, const std::string& wavPath,
                                 const std::string& logPath, int rate, double gain) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of stdout: duplicated earlier, stderr would go to the parent's
    // stdout instead of the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char gainText[32];
    std::snprintf(gainText, sizeof gainText, "%.3f", gain);
    std::vector<std::string> args = {"fluidsynth", "-n",    "-i", "-q",  "-g", gainText,
                                     "-R",         "0",     "-C", "0",   "-r", std::to_string(rate),
                                     "-O",         "float", "-T", "wav", "-F", wavPath,
                                     kSoundFont,   midiPath};
    // argv only points into the strings of args, so args must be complete before this and outlive
    // the spawn call.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH and returns the error number itself, which is why rc, not errno, goes to
    // strerror.
    const int rc = posix_spawnp(&pid, "fluidsynth", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    const std::string install = " (Debian packages fluidsynth and fluid-soundfont-gm; run "
                                "bash scripts/setup.sh)";
    if (rc != 0) {
        return "fluidsynth could not be started: " + std::string(std::strerror(rc)) + install;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means waiting again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "fluidsynth failed, see " + logPath + install;
    }
    return {};
}

// The path is set before rendering starts, so after an error it may name a file that does not
// exist.
struct Rendered {
    std::vector<double> samples; // mono mix
    std::string path;            // the cached WAV file
};

// The phrase `notes` played on General MIDI instrument `program` at `rate` Hz, rendered once and
// then read from `cacheDir`. Answers an empty string or a one-line error.
inline std::string renderPhrase(const std::string& cacheDir, const std::string& name, int program,
                                const std::vector<PhraseNote>& notes, int rate, Rendered& out,
                                bool damped = true) {
    const double gain = 0.8;
    const std::string midi = midiFile(program, notes, 100, 500, damped);
    char tag[64];
    // Program, notes and damping need no field of their own, since they change the MIDI bytes
    // being hashed. Gain is hashed too, so a new gain gives new files.
    std::snprintf(tag, sizeof tag, "-%d-%016llx", rate,
                  static_cast<unsigned long long>(detail::fnv1a(midi + "|" + std::to_string(rate) +
                                                                "|" + std::to_string(gain))));
    if (!detail::makeDirs(cacheDir)) {
        return "cannot create " + cacheDir + ": " + std::strerror(errno);
    }
    out.path = cacheDir + "/" + name + tag + ".wav";
    std::string bytes;
    if (!detail::readWhole(out.path, bytes)) {
        // Checked only on a miss: a cached phrase needs neither the soundfont nor fluidsynth.
        struct stat sf;
        if (::stat(kSoundFont, &sf) != 0) {
            return std::string("soundfont ") + kSoundFont +
                   " missing (Debian package fluid-soundfont-gm; run bash scripts/setup.sh)";
        }
        // The process id keeps concurrent runs off each other's partial files, and staying in the
        // same directory lets rename replace the target in one step.
        const std::string temp = out.path + ".part" + std::to_string(::getpid());
        const std::string midiPath = temp + ".mid";
        if (!detail::writeWhole(midiPath, midi)) {
            return "cannot write " + midiPath;
        }
        // The log is kept when fluidsynth fails, because the error text points to it, and is
        // removed only after the rename.
        const std::string error = runFluidsynth(midiPath, temp, out.path + ".log", rate, gain);
        ::unlink(midiPath.c_str());
        if (!error.empty()) {
            ::unlink(temp.c_str());
            return error;
        }
        if (std::rename(temp.c_str(), out.path.c_str()) != 0) {
            return "cannot rename " + temp;
        }
        ::unlink((out.path + ".log").c_str());
        if (!detail::readWhole(out.path, bytes)) {
            return "cannot read " + out.path;
        }
    }
    double fileRate = 0.0;
    const std::string error = decodeWav(bytes, out.samples, fileRate);
    if (!error.empty()) {
        return out.path + ": " + error;
    }
    // Exact comparison works because both rates are whole numbers that a double holds exactly.
    if (fileRate != rate) {
        return out.path + ": rendered at " + std::to_string(fileRate) + " Hz";
    }
    return {};
}

} // namespace harmony
