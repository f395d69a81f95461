#pragma once

#include "audio/AudioFile.h"

// The concrete readers and writers, each hidden in its own source file and reached only through
// these factories. A reader comes back open with its kind set, or empty with error set.
namespace QvAudio
{

// The widest range of sample rates the readers accept, in Hz.
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 768000.0;

inline bool isAcceptedSampleRate(double rate)
{
    return rate >= lowestSampleRate && rate <= highestSampleRate;
}

std::string unsupportedBitsMessage(long long bits);

std::unique_ptr<Reader> openWavReader(const std::wstring& path, std::string& error);
std::unique_ptr<Reader> openAiffReader(const std::wstring& path, std::string& error);
std::unique_ptr<Reader> openFlacReader(const std::wstring& path, std::string& error);

std::unique_ptr<Writer> createWavWriter(const std::wstring& path, int channels, double sampleRate,
                                        int bits, bool isFloat);
std::unique_ptr<Writer> createAiffWriter(const std::wstring& path, int channels, double sampleRate,
                                         int bits, bool isFloat, bool aiffCRequested,
                                         bool littleEndian);
std::unique_ptr<Writer> createFlacWriter(const std::wstring& path, int channels, double sampleRate,
                                         int bits, std::int64_t totalFrames);

} // namespace QvAudio
