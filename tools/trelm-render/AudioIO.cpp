/*
 * Wraps libsndfile for a mono render. openInput checks a path and hands back a source whose read
 * averages the channels. On the output side the calls have an order: chooseOutputFormat picks
 * container and sample type, PendingFile::create makes the hidden temporary file,
 * AudioWriter::open takes over its descriptor, write and close fill and finish it, and
 * PendingFile::commit renames it onto the target. Failures travel as message strings, where an
 * empty string means success. Format questions are answered by querying libsndfile rather than
 * from a fixed table.
 */
#include "tools/trelm-render/AudioIO.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/trelm-render/Interrupt.h"

namespace render {

namespace {

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "v1.2/out" has no extension, while
    // "v1.2/out.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

struct MajorFormat {
    int format;
    std::string extension;
    std::string name;
};

std::vector<MajorFormat> majorFormats() {
    std::vector<MajorFormat> list;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The format field carries the list index in; libsndfile overwrites it with the format
        // code on success.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
            info.extension != nullptr) {
            list.push_back({info.format, info.extension, info.name ? info.name : ""});
        }
    }
    return list;
}

// libsndfile lists Ogg under ".oga"; ".ogg" is the name most files carry.
int majorForExtension(const std::string& ext) {
    // Extensions are matched whole, so the short spelling of "aiff" needs its own case.
    if (ext == "aif") {
        return SF_FORMAT_AIFF;
    }
    if (ext == "ogg") {
        return SF_FORMAT_OGG;
    }
    for (const MajorFormat& m : majorFormats()) {
        if (m.extension == ext) {
            // The mask keeps only the container bits, so that a caller can OR in a sample type of
            // its own choice. The first listed format with the extension wins.
            return m.format & SF_FORMAT_TYPEMASK;
        }
    }
    return 0;
}

// Decides whether AudioWriter clips and counts. Whatever is not named here, mu-law included,
// counts as integer and so gets clipping.
bool isIntegerSubtype(int subtype) {
    switch (subtype) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
        return false;
    default:
        return true;
    }
}

std::string describeSubtype(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_VORBIS:
        return "Vorbis";
    case SF_FORMAT_OPUS:
        return "Opus";
    default: {
        // Sample types without a short name above are looked up by code in libsndfile; "encoded"
        // remains for those it cannot name.
        SF_FORMAT_INFO info{};
        info.format = subtype;
        if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
            return info.name;
        }
        return "encoded";
    }
    }
}

// Asks about one channel because AudioWriter writes mono. The 48000 Hz is a fixed probe value, not
// the rate of the run, so AudioWriter::open still has to check its own result.
bool formatValid(int format) {
    SF_INFO info{};
    info.format = format;
    info.channels = 1;
    info.samplerate = 48000;
    return sf_format_check(&info) != 0;
}

// Owns the handle from construction and closes it on destruction. The interleaved buffer is sized
// once for `block` frames of all channels, so read must not be asked for more than `block` frames
// at a time.
class SndfileSource : public SampleSource {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info, int block)
        : sf(file), info(info),
          interleaved(static_cast<std::size_t>(block) * static_cast<std::size_t>(info.channels)) {}
    ~SndfileSource() override { sf_close(sf); }

    double rate() const override { return info.samplerate; }
    int64_t frames() const override { return info.frames; }
    int format() const override { return info.format; }
    std::string error() const override { return sf_strerror(sf); }

    int read(double* mono, int count) override {
        const int channels = info.channels;
        const sf_count_t got = sf_readf_double(sf, interleaved.data(), count);
        if (got < 0) {
            return -1;
        }
        // Zero frames means either the end of the file or a failure; only the handle's error state
        // tells them apart.
        if (got == 0 && sf_error(sf) != SF_ERR_NO_ERROR) {
            return -1;
        }
        const double scale = 1.0 / channels;
        for (sf_count_t f = 0; f < got; ++f) {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) {
                sum += interleaved[static_cast<std::size_t>(f * channels + c)];
            }
            // Averaging keeps the mix within the range of its channels: 0.5 and 0.1 in stereo sum
            // to 0.6 and give 0.3. openInput refuses files with fewer than one channel, so the
            // scale never divides by zero.
            mono[f] = channels == 1 ? sum : sum * scale;
        }
        return static_cast<int>(got);
    }

private:
    SNDFILE* sf;
    SF_INFO info;
    std::vector<double> interleaved;
};

} // namespace

std::string writableExtensions() {
    std::string s;
    for (const MajorFormat& m : majorFormats()) {
        // majorForExtension accepts "ogg" beside the listed name, so the message offers both.
        const bool ogg = (m.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
        const std::string ext = ogg ? "ogg, " + m.extension : m.extension;
        // An extension whose text already occurs in the list is skipped, so containers sharing one
        // name it once.
        if (s.find(ext) == std::string::npos) {
            s += (s.empty() ? "" : ", ") + ext;
        }
    }
    return s;
}

bool isAudioFile(const std::string& path) {
    struct stat st {};
    // Testing for a regular file first keeps sf_open away from pipes, where opening could block.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        return false;
    }
    sf_close(sf);
    return true;
}

// The checks run from the file system inwards, so that each cause gets its own message before
// libsndfile's more general one. `channels` is set only on success and reports the file's own
// count, although the source returned delivers mono.
std::unique_ptr<SampleSource> openInput(const std::string& path, int block, int& channels,
                                        std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error =
            "cannot read input '" + path + "': " + std::strerror(errno) + "; check the file name";
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "input '" + path + "' is a directory; give an audio file";
        return nullptr;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error =
            "cannot read input '" + path + "': " + std::strerror(errno) + "; check its permissions";
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        // A failed open leaves no handle, so the reason is asked for with a null one.
        error = "cannot read input '" + path + "' as audio (" + sf_strerror(nullptr) +
                "); give a file libsndfile reads, such as WAV, AIFF, FLAC or OGG";
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        // No SndfileSource owns the handle yet, so each refusal from here on must close it itself.
        sf_close(sf);
        error = "input '" + path + "' has no audio channels; give another file";
        return nullptr;
    }
    if (info.samplerate > 1000000) {
        sf_close(sf);
        error = "input '" + path + "' has a sample rate of " + std::to_string(info.samplerate) +
                " Hz, beyond what the plug-in handles; resample it first";
        return nullptr;
    }
    channels = info.channels;
    return std::make_unique<SndfileSource>(sf, info, block);
}

// Builds a list of sample types in order of preference and takes the first the container accepts.
// A 16-bit WAV rendered to .flac stays 16-bit; a float WAV rendered to .flac falls through to
// 24-bit, since FLAC holds no float. `chosen` is untouched on error.
std::string chooseOutputFormat(const std::string& path, int inputFormat, bool floatSamples,
                               OutputFormat& chosen) {
    const std::string ext = lowerExtension(path);
    const int major = ext.empty() ? 0 : majorForExtension(ext);
    if (major == 0) {
        return "cannot tell the output format from '" + path + "': end the name in one of " +
               writableExtensions();
    }
    std::vector<int> candidates;
    if (floatSamples) {
        // With float requested there is no fallback: a container that cannot hold it is an error,
        // not a silent change of format.
        candidates = {SF_FORMAT_FLOAT};
    } else {
        // Zero means the source is not a file, as with the demo, so there is no sample type to
        // carry over.
        if (inputFormat != 0) {
            candidates.push_back(inputFormat & SF_FORMAT_SUBMASK);
        }
        // The order matters: 24-bit is preferred wherever it fits, and the later entries serve
        // containers that refuse the earlier ones, as Ogg refuses PCM and gets Vorbis.
        candidates.insert(candidates.end(), {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS,
                                             SF_FORMAT_FLOAT, SF_FORMAT_PCM_S8, SF_FORMAT_ULAW});
    }
    for (int subtype : candidates) {
        if (formatValid(major | subtype)) {
            chosen.format = major | subtype;
            chosen.integer = isIntegerSubtype(subtype);
            chosen.description = ext + ", " + describeSubtype(subtype);
            return {};
        }
    }
    if (floatSamples) {
        return "." + ext +
               " files cannot hold float samples: drop --float or write .wav, .aiff "
               "or .caf";
    }
    return "libsndfile cannot write mono ." + ext + " files; use another extension such as .wav";
}

PendingFile::~PendingFile() {
    if (fd >= 0) {
        ::close(fd);
    }
    if (!committed && !temp.empty()) {
        ::unlink(temp.c_str());
    }
    // The note is dropped only after the unlink, so a signal in between still finds the file
    // noted. A slot of -1 is ignored by forget.
    interrupt::forget(slot);
}

std::string PendingFile::create(const std::string& targetPath) {
    target = targetPath;
    const std::size_t slash = target.rfind('/');
    // The slash stays in the folder part, so the pieces join directly: "out/a.wav" becomes
    // "out/.a.wav.partial-XXXXXX". Staying in the target's folder keeps the later rename within
    // one file system.
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        return "output '" + target + "' names a directory; give a file name";
    }
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return "output '" + target + "' is a directory; give a file name";
    }
    std::string pattern =
        (slash == std::string::npos ? std::string() : dir) + "." + base + ".partial-XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable, null-terminated copy, which
    // afterwards holds the real name.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    {
        // Noted for removal from the moment it exists: a signal either comes before the file
        // or finds it noted.
        interrupt::Hold hold;
        fd = mkstemp(buffer.data());
        if (fd >= 0) {
            slot = interrupt::remember(buffer.data());
        }
    }
    if (fd < 0) {
        return "cannot write '" + target + "': " + std::strerror(errno) +
               "; check that its directory exists and is writable";
    }
    temp = buffer.data();
    // mkstemp makes the file private; give it the permissions a new file normally gets.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the second call puts it back. A mask of 022
    // turns 0666 into 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return {};
}

// Resetting the field ends this object's duty to close: neither commit nor the destructor touches
// the descriptor afterwards.
int PendingFile::takeDescriptor() {
    const int d = fd;
    fd = -1;
    return d;
}

// Close the AudioWriter first, or the rename would publish a file libsndfile has not finished. The
// rename replaces an existing target in one step; if it fails, `committed` stays false and the
// destructor removes the temporary file.
std::string PendingFile::commit() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        return "cannot write '" + target + "': " + std::strerror(errno);
    }
    committed = true;
    interrupt::forget(slot);
    slot = -1;
    return {};
}

// Covers early exits only: a failure while closing is lost here, so a successful run must call
// close() and look at its answer.
AudioWriter::~AudioWriter() {
    if (sf != nullptr) {
        sf_close(sf);
    }
}

std::string AudioWriter::open(PendingFile& file, const OutputFormat& format, int rate) {
    name = file.targetPath();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format.format;
    const int fd = file.takeDescriptor();
    // SF_TRUE makes sf_close close the descriptor too, which is why it was taken from the
    // PendingFile.
    sf = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (sf == nullptr) {
        ::close(fd);
        return "cannot write '" + name + "' as " + format.description + " (" +
               sf_strerror(nullptr) + "); try another extension such as .wav";
    }
    // No peak chunk: it carries the time of writing, and the same render should give the same
    // bytes.
    sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    integer = format.integer;
    if (integer) {
        // Without clipping, values beyond full scale would wrap round on conversion to integers.
        sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    return {};
}

std::string AudioWriter::write(const double* samples, int count) {
    if (integer) {
        for (int i = 0; i < count; ++i) {
            // Exactly 1.0 or -1.0 is not counted; 1.2 is. The count is taken on the samples as
            // given, before libsndfile limits them.
            if (std::fabs(samples[i]) > 1.0) {
                ++clipped;
            }
        }
    }
    if (sf_writef_double(sf, samples, count) != count) {
        return "cannot write '" + name + "': " + sf_strerror(sf) + "; check the free disk space";
    }
    return {};
}

std::string AudioWriter::close() {
    if (sf == nullptr) {
        return {};
    }
    const int rc = sf_close(sf);
    // Cleared before the result is examined, so neither the destructor nor a second close() frees
    // the handle again. With the handle gone, the message has to come from the error number.
    sf = nullptr;
    if (rc != 0) {
        return "cannot finish '" + name + "': " + sf_error_number(rc) +
               "; check the free disk space";
    }
    return {};
}

} // namespace render
