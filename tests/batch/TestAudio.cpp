/*
 * Makes, stores and measures the audio the batch tests work with. Signals are generated in memory
 * as one float vector per channel, written and read back through the QvAudio writer and reader,
 * and can be measured for true peak. The generators use fixed seeds and phases, so a test gets the
 * same samples on every run. Files belong in a ScratchFolder, which removes itself with its
 * contents.
 */
#include "TestAudio.h"

#include "engine/TruePeakMeter.h"
#include "tests/audio/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace TestAudio
{
namespace
{
constexpr int kBlock = 1024;
}

// The length is taken from the first channel, so all channels must be equally long. Returns false
// if no writer could be made or the samples could not be written.
bool write(const std::filesystem::path& path, const Format& format, const Channels& channels)
{
    const auto frames = static_cast<int64_t>(channels.empty() ? 0 : channels[0].size());
    auto writer = QvAudio::createWriter(QvAudio::wideFromPath(path), format.kind,
                                        static_cast<int>(channels.size()), format.sampleRate,
                                        format.bits, format.isFloat, frames);
    return writer && AudioTest::writeAll(*writer, channels, kBlock);
}

// A file that can't be opened gives a default Decoded and the error text is dropped, so tests
// notice it by the empty channels.
Decoded read(const std::filesystem::path& path)
{
    Decoded decoded;
    std::string error;
    auto reader = QvAudio::openReader(QvAudio::wideFromPath(path), error);
    if (!reader)
        return decoded;
    decoded.info = *reader->info();
    decoded.kind = reader->kind;
    decoded.channels = AudioTest::readAll(*reader, kBlock);
    return decoded;
}

Channels quietMusic(int channels, int64_t frames, double sampleRate)
{
    Channels result(channels, std::vector<float>(frames));
    uint32_t seed = 12345;
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
        {
            // Unsigned overflow wraps, which the generator relies on. The seed runs on from
            // channel to channel, so their noise differs.
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 give 0 up to just below 1, hence noise within
            // ±0.005. With tones of 0.3 and 0.15 the sum stays below 0.456, far from full scale.
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
            const double t = static_cast<double>(i) / sampleRate;
            // Channel 0 has its main tone at 220 Hz and channel 1 at 330 Hz, so swapped channels
            // would show.
            const double tone = 0.3 * std::sin(2.0 * std::numbers::pi * (220.0 + 110.0 * c) * t) +
                                0.15 * std::sin(2.0 * std::numbers::pi * 1375.0 * t + c);
            result[c][i] = static_cast<float>(tone + noise);
        }
    return result;
}

Channels clippedSine(int channels, int64_t frames, double amplitude, float positiveLevel,
                     float negativeLevel, double sampleRate)
{
    Channels result(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / sampleRate;
            const auto x =
                static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 441.0 * t + c));
            // Both levels are given as positive numbers. With amplitude 0.9 and levels of 0.5,
            // about 31% of each period lies flat at either rail.
            result[c][i] = std::clamp(x, -negativeLevel, positiveLevel);
        }
    return result;
}

double truePeakDb(const Channels& channels)
{
    double peak = 0.0;
    for (const std::vector<float>& channel : channels)
    {
        // A fresh meter for each channel keeps the end of one from running into the start of the
        // next; only the peak is shared.
        TruePeakMeter meter;
        meter.reset();
        auto push = [&](double x)
        {
            meter.push(x);
            peak = std::max(peak, meter.read());
        };
        for (float x : channel)
            push(x);
        // Trailing silence pushes the last samples through the meter, so a peak near the end is
        // still read.
        for (int i = 0; i < 64; ++i)
            push(0.0);
    }
    // Avoids the logarithm of zero. The limit of 1e-10 is itself -200 dB, so the scale has no
    // jump; a peak of 0.5 gives about -6.02.
    return peak > 1e-10 ? 20.0 * std::log10(peak) : -200.0;
}

ScratchFolder::ScratchFolder()
{
    // The process number keeps parallel test processes apart, the counter several folders within
    // one test.
    static std::atomic<int> counter{0};
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("kqv-batch-") + (test ? test->name() : "test") + "-" +
                             std::to_string(getpid()) + "-" + std::to_string(counter++);
    folder = std::filesystem::temp_directory_path() / name;
    // A process number can come round again, so leftovers under the same name are removed first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

ScratchFolder::~ScratchFolder()
{
    // The overload with an error code is used because a destructor must not throw; a folder that
    // can't be removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::vector<std::wstring> ScratchFolder::entries(const std::wstring& subFolder) const
{
    std::vector<std::wstring> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder / QvAudio::pathFromWide(subFolder), error))
        names.push_back(QvAudio::wideFromPath(entry.path().filename()));
    // The order of a directory listing is unspecified, so the names are sorted for comparison. A
    // folder that can't be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace TestAudio
