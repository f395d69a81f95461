/*
 * Builds a two-channel tone mix, clips it, sends it through QvBatch as a WAV and a FLAC, and
 * measures how much closer the results are to the unclipped signal. original() gives the
 * reference, clip() the damaged copy, and clippedSdrDb() scores both input and output against that
 * reference. The tools soxi, ffprobe and flac must be installed, because capture() turns a command
 * that fails into text that the checks reject.
 */
#include "TestAudio.h"
#include "batch/QvBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using TestAudio::Channels;

constexpr double kRate = 44100.0;
constexpr int64_t kFrames = 88200 + 333;
constexpr float kClipLevel = 0.6f;

// Low tones with a slow swell: peaks of about 0.9 that a clip at 0.6 flattens for a few dozen
// samples at a time.
Channels original()
{
    Channels result(2, std::vector<float>(kFrames));
    for (int c = 0; c < 2; ++c)
        for (int64_t i = 0; i < kFrames; ++i)
        {
            const double t = static_cast<double>(i) / kRate;
            // The swell runs from 0.5 to 1.0 and the three amplitudes below add up to 1.0, so the
            // mix stays within full scale before clipping.
            const double swell = 0.75 + 0.25 * std::sin(2.0 * std::numbers::pi * 0.7 * t + c);
            const double x = 0.55 * std::sin(2.0 * std::numbers::pi * 150.0 * t) +
                             0.3 * std::sin(2.0 * std::numbers::pi * 320.0 * t + 0.5 * c) +
                             0.15 * std::sin(2.0 * std::numbers::pi * 570.0 * t + 1.0);
            result[c][i] = static_cast<float>(swell * x);
        }
    return result;
}

// Takes its argument by value, so the caller's unclipped signal stays intact as the reference.
Channels clip(Channels signal)
{
    for (std::vector<float>& channel : signal)
        for (float& x : channel)
            x = std::clamp(x, -kClipLevel, kClipLevel);
    return signal;
}

// Signal-to-distortion ratio over the samples that the clip flattened.
double clippedSdrDb(const Channels& reference, const Channels& test)
{
    // The reference alone selects the samples, so input and output are scored over the same set.
    // It needs at least one sample above the level, and test must be as long as reference.
    double signal = 0.0;
    double error = 0.0;
    for (size_t c = 0; c < reference.size(); ++c)
        for (size_t i = 0; i < reference[c].size(); ++i)
            if (std::fabs(reference[c][i]) > kClipLevel)
            {
                const double difference = static_cast<double>(test[c][i]) - reference[c][i];
                signal += static_cast<double>(reference[c][i]) * reference[c][i];
                error += difference * difference;
            }
    return 10.0 * std::log10(signal / error);
}

// Runs a command and returns its standard output, or "failed" when it does not exit cleanly.
std::string capture(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return "failed";
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // The output keeps its trailing newline, which is why callers compare with one.
    return pclose(pipe) == 0 ? output : "failed";
}

// Single quotes stop the shell from splitting or expanding the path, which must not contain one
// itself.
std::string quoted(const fs::path& path)
{
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

TEST(BatchEndToEnd, ClippedWavAndFlacComeBackCloserToTheOriginal)
{
    TestAudio::ScratchFolder scratch;
    const Channels clean = original();
    const Channels clipped = clip(clean);
    const fs::path wav = scratch / L"take.wav";
    const fs::path flac = scratch / L"take.flac";
    ASSERT_TRUE(TestAudio::write(wav, {QvAudio::Wav, 24, false, kRate}, clipped));
    ASSERT_TRUE(TestAudio::write(flac, {QvAudio::Flac, 24, false, kRate}, clipped));
    const double inputSdr = clippedSdrDb(clean, TestAudio::read(wav).channels);

    QvBatch batch;
    ASSERT_TRUE(batch.addFile(wav.wstring()));
    ASSERT_TRUE(batch.addFile(flac.wstring()));
    std::string error;
    ASSERT_TRUE(batch.start(QvSettings{}, {true, true}, error)) << error;
    // The loop also ends at the deadline, so a stuck batch fails the check below instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (batch.status().running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const QvBatch::Status status = batch.status();
    ASSERT_FALSE(status.running);

    for (const BatchItem& item : status.items)
    {
        SCOPED_TRACE(fs::path(item.outputPath).filename().string());
        ASSERT_EQ(item.state, BatchFileState::Done) << item.message;
        EXPECT_TRUE(item.learned);
        EXPECT_GT(item.clippedRuns, 0);
        const fs::path output = item.outputPath;
        EXPECT_EQ(output.parent_path(), scratch / L"KorvaneQV");

        EXPECT_EQ(capture("soxi -s " + quoted(output)), std::to_string(kFrames) + "\n");
        EXPECT_EQ(capture("ffprobe -v error -show_entries stream=duration_ts -of "
                          "default=noprint_wrappers=1:nokey=1 " +
                          quoted(output)),
                  std::to_string(kFrames) + "\n");
        if (output.extension() == ".flac")
        {
            EXPECT_NE(capture("flac -t -s " + quoted(output)), "failed");
        }

        TestAudio::Decoded restored = TestAudio::read(output);
        // Equal length comes first, because clippedSdrDb() indexes the output by the reference's
        // positions.
        ASSERT_EQ(restored.info.frames, kFrames);
        // Compare at the original level: the headroom gain is not a repair error.
        const auto undoGain = static_cast<float>(std::pow(10.0, -item.gainAppliedDb / 20.0));
        for (std::vector<float>& channel : restored.channels)
            for (float& x : channel)
                x *= undoGain;
        const double outputSdr = clippedSdrDb(clean, restored.channels);
        // The signal term is the same in both ratios, so 20 dB more means that the error energy
        // fell to under a hundredth.
        EXPECT_GT(outputSdr, inputSdr + 20.0) << "input " << inputSdr << " dB";
    }
}
} // namespace
