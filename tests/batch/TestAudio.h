#pragma once

#include "audio/AudioFile.h"
#include "audio/WideText.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Audio fixtures for the batch tests, written and read through the project's own audio files.
namespace TestAudio
{
using Channels = std::vector<std::vector<float>>;

struct Decoded
{
    QvAudio::AudioFormatInfo info;
    QvAudio::FileKind kind = QvAudio::Wav;
    Channels channels;
};

struct Format
{
    QvAudio::FileKind kind = QvAudio::Wav;
    int bits = 32;
    bool isFloat = true;
    double sampleRate = 44100.0;
};

// Writes the channels (all of the same length) as a new file; false when it cannot.
bool write(const std::filesystem::path& path, const Format& format, const Channels& channels);
// Reads the whole file; an empty result when it cannot be opened.
Decoded read(const std::filesystem::path& path);

// A signal without anything to repair: two sines and a little uniform noise, different per channel.
Channels quietMusic(int channels, int64_t frames, double sampleRate = 44100.0);
// A sine of the given amplitude with its peaks flattened at +positiveLevel and -negativeLevel.
Channels clippedSine(int channels, int64_t frames, double amplitude, float positiveLevel,
                     float negativeLevel, double sampleRate = 44100.0);

// True peak of a whole stream, in dBFS (-200 for silence), measured as the batch measures it.
double truePeakDb(const Channels& channels);

// A fresh, empty folder for one test, removed with the object.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    std::filesystem::path operator/(const std::wstring& name) const
    {
        return folder / QvAudio::pathFromWide(name);
    }
    // Names of the entries of a sub-folder (or of the folder itself), sorted.
    std::vector<std::wstring> entries(const std::wstring& subFolder = L"") const;

private:
    std::filesystem::path folder;
};
} // namespace TestAudio
