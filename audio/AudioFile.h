#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The batch's whole view of audio files: readers deliver de-interleaved float channels, writers
// take them and store them in WAV, AIFF, AIFF-C or FLAC.
namespace QvAudio
{

// Travels from a reader through the batch to the writer; any other value is treated as WAV.
enum FileKind : std::int32_t
{
    Wav = 0,
    Aiff = 1,
    AiffC = 2,
    AiffCLittleEndian = 3,
    Flac = 4,
};

struct AudioFormatInfo
{
    std::int32_t channels = 0;
    double sampleRate = 0.0;
    std::int32_t bitsPerSample = 0;
    bool isFloat = false;
    std::int64_t frames = 0;
};

class Reader
{
public:
    virtual ~Reader() = default;

    // Valid for the reader's life and unchanged after a successful open.
    virtual const AudioFormatInfo* info() const = 0;

    // Fills info()->channels buffers with up to maxFrames frames from the current position and
    // returns the count; fewer than asked means the file ended early or a read failed.
    virtual std::int64_t read(float* const* channels, std::int64_t maxFrames) = 0;

    // The next read starts again at the first frame.
    virtual void rewind() = 0;

    FileKind kind = Wav;
};

class Writer
{
public:
    // Finishes the file when it is still open.
    virtual ~Writer() = default;

    // Appends frames; a failure is sticky for every later write and for finish.
    virtual bool write(const float* const* channels, std::int64_t frames) = 0;

    // Completes the headers and closes the file; later calls return the first result.
    virtual bool finish() = 0;
};

// Chooses the reader by the first four bytes, then by the extension; on failure the result is
// empty and error holds the reader's message.
std::unique_ptr<Reader> openReader(const std::wstring& path, std::string& error);

// Creates the file exclusively (never replacing one) and writes its header; empty when the format
// is refused or the file cannot be created, and then nothing is left on disk. totalFrames is the
// expected length, used by FLAC only (0 or below: unknown).
std::unique_ptr<Writer> createWriter(const std::wstring& path, FileKind kind, int channels,
                                     double sampleRate, int bitsPerSample, bool isFloat,
                                     std::int64_t totalFrames);

std::wstring outputExtension(FileKind kind, const std::wstring& inputPath);
const char* formatName(FileKind kind);
bool isSupportedExtension(const std::wstring& lowerCaseExtension);
std::wstring lowerExtension(const std::wstring& path);

} // namespace QvAudio
