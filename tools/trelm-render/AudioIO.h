// Audio files for trelm-render: a mono reader over any file libsndfile opens (several channels
// are averaged into one), a writer whose format follows the output file's extension, and files
// that become visible under their name only when the whole run has succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;

namespace render {

// A mono stream of samples at a fixed rate.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual double rate() const = 0;
    virtual int64_t frames() const = 0; // total length in frames
    // Reads up to `count` frames into `mono`; answers the number read, 0 at the end, -1 on error.
    virtual int read(double* mono, int count) = 0;
    // libsndfile format of the source (major | subtype); 0 when it is not a file.
    virtual int format() const { return 0; }
    virtual std::string error() const { return {}; }
};

// Opens `path` for reading `block` frames at a time. On failure answers null and sets `error` to
// a one-line message.
std::unique_ptr<SampleSource> openInput(const std::string& path, int block, int& channels,
                                        std::string& error);

// How the output is written: libsndfile format code and whether samples are integers (so values
// beyond full scale clip).
struct OutputFormat {
    int format = 0;
    bool integer = false;
    std::string description; // "WAV, 24-bit"
};

// Chooses the output format from the extension of `path`: the input's sample format when the
// container holds it, else the container's usual one; `floatSamples` asks for 32-bit float.
// Answers an empty string, or a one-line usage error.
std::string chooseOutputFormat(const std::string& path, int inputFormat, bool floatSamples,
                               OutputFormat& chosen);

// A file written under a temporary name in the target's directory and renamed onto the target by
// commit(); destroyed uncommitted, or when SIGINT or SIGTERM ends the run, the temporary file is
// removed.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file; answers an empty string or a one-line error.
    std::string create(const std::string& target);
    // Hands the open descriptor over (the caller closes it); -1 once taken.
    int takeDescriptor();
    const std::string& tempPath() const { return temp; }
    const std::string& targetPath() const { return target; }
    std::string commit();

private:
    std::string target;
    std::string temp;
    int fd = -1;
    int slot = -1; // its note for removal on SIGINT or SIGTERM
    bool committed = false;
};

// Writes mono samples through libsndfile; with an integer format, clipping is on and the writer
// counts the samples beyond full scale.
class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    std::string open(PendingFile& file, const OutputFormat& format, int rate);
    std::string write(const double* samples, int count);
    std::string close();
    int64_t clippedSamples() const { return clipped; }

private:
    sf_private_tag* sf = nullptr; // libsndfile handle (SNDFILE)
    bool integer = false;
    int64_t clipped = 0;
    std::string name;
};

// Whether `path` is an existing regular file that libsndfile reads as audio.
bool isAudioFile(const std::string& path);

// The extensions libsndfile writes, for messages: "aiff, au, caf, flac, ogg, wav, ...".
std::string writableExtensions();

} // namespace render
