// Batch throughput: ten clipped 30 s stereo 44.1 kHz files restored by the batch (Balanced), and
// the same files restored by FFmpeg's adeclip filter on one filter thread, in seconds of audio per
// second of wall time. Usage: BatchThroughputBench [work folder]

#include "audio/AudioFile.h"
#include "batch/QvBatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr int kFiles = 10;
constexpr double kSeconds = 30.0;
constexpr double kRate = 44100.0;
constexpr int kChannels = 2;
constexpr int kBits = 24;
constexpr int kBlock = 4096;

// Tones, a slow swell and a little noise, driven about 3 dB past full scale and clipped there.
bool writeClippedFile(const fs::path& path, uint32_t seed)
{
    // 30 s at 44.1 kHz gives 1,323,000 frames. The writer is told this count before the first
    // block arrives, so the loop below has to deliver exactly that many.
    const auto frames = static_cast<int64_t>(kSeconds * kRate);
    auto writer =
        QvAudio::createWriter(path.wstring(), QvAudio::Wav, kChannels, kRate, kBits, false, frames);
    if (!writer)
        return false;
    // Taken before the noise generator starts to change seed, so the phases of the tones depend on
    // the file's starting seed alone.
    const double phase = 0.37 * seed;
    std::vector<float> block[kChannels];
    for (std::vector<float>& channel : block)
        channel.resize(kBlock);
    for (int64_t start = 0; start < frames; start += kBlock)
    {
        // The last block is shorter: 322 full blocks cover 1,318,912 frames and the final write
        // carries the remaining 4,088.
        const int64_t count = std::min<int64_t>(kBlock, frames - start);
        for (int c = 0; c < kChannels; ++c)
            for (int64_t i = 0; i < count; ++i)
            {
                // A linear congruential step that wraps modulo 2^32 through unsigned arithmetic.
                // The one state runs on from channel to channel and block to block, so left and
                // right get different noise.
                seed = seed * 1664525u + 1013904223u;
                // The shift keeps the upper 24 bits, 0 to 16777215; dividing by 2^24 gives a value
                // in [0, 1), which ends up as noise between -0.025 and 0.025.
                const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
                const double t = static_cast<double>(start + i) / kRate;
                const double w = 2.0 * std::numbers::pi * t;
                // Moves between 0.6 and 1.0 once every four seconds, with the second channel one
                // radian ahead, so the depth of clipping varies along the file and between
                // channels.
                const double swell = 0.8 + 0.2 * std::sin(w * 0.25 + c);
                const double x = 0.7 * std::sin(w * 110.0 + phase) +
                                 0.35 * std::sin(w * 261.6 + 2.0 * phase + c) +
                                 0.2 * std::sin(w * 440.0 + 0.5 * c) +
                                 0.1 * std::sin(w * 1230.0 + phase);
                // The tone amplitudes add up to 1.35, so the gain of 1.4 can reach 1.89 before the
                // clamp cuts it flat at full scale.
                block[c][i] = static_cast<float>(std::clamp(1.4 * swell * x + noise, -1.0, 1.0));
            }
        const float* pointers[kChannels] = {block[0].data(), block[1].data()};
        if (!writer->write(pointers, count))
            return false;
    }
    return writer->finish();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets ok to false on failure but does not set it to true, and adds to the two counters, so the
// caller has to initialise all three.
double runBatch(const std::vector<fs::path>& inputs, const fs::path& outputFolder, bool& ok,
                int64_t& clippedRuns, int64_t& unrepaired)
{
    QvBatch batch;
    for (const fs::path& input : inputs)
        batch.addFile(input.wstring());
    batch.setOutputFolder(outputFolder.wstring());
    QvSettings balanced;
    balanced.quality = 1;
    std::string error;
    // The clock starts before start() and after the files are added, so the time covers the
    // batch's own start-up but not the building of its list.
    const auto start = std::chrono::steady_clock::now();
    if (!batch.start(balanced, {}, error))
    {
        std::fprintf(stderr, "batch did not start: %s\n", error.c_str());
        ok = false;
        return 0.0;
    }
    // Polling every 2 ms keeps this thread almost idle while the batch works; the price is that
    // the measured time can run on by about one poll.
    while (batch.status().running)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double seconds = secondsSince(start);
    for (const BatchItem& item : batch.status().items)
    {
        // A failed file is reported and clears ok, yet its counts still go into the totals and the
        // other files are still examined.
        if (item.state != BatchFileState::Done)
        {
            std::fprintf(stderr, "a file failed: %s\n", item.message.c_str());
            ok = false;
        }
        clippedRuns += item.clippedRuns;
        unrepaired += item.unrepairedSegments;
    }
    return seconds;
}

// Runs one process after another, so the time includes starting FFmpeg and its file reading and
// writing for every input.
double runAdeclip(const std::vector<fs::path>& inputs, const fs::path& outputFolder, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& input : inputs)
    {
        const fs::path output = outputFolder / input.filename();
        // The output is 32-bit float, which can hold rebuilt peaks above full scale that an
        // integer format would cut off again.
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -filter_threads 1 -i '" +
            input.string() + "' -af adeclip -c:a pcm_f32le '" + output.string() + "'";
        if (std::system(command.c_str()) != 0)
        {
            std::fprintf(stderr, "ffmpeg failed on %s\n", input.string().c_str());
            ok = false;
        }
    }
    return secondsSince(start);
}
} // namespace

int main(int argc, char** argv)
{
    const fs::path work =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kqv-batch-throughput";
    // Deletes whatever the work folder holds, and the end of main deletes it again, so the
    // argument must name a folder with nothing in it to keep.
    fs::remove_all(work);
    fs::create_directories(work / "in");
    fs::create_directories(work / "adeclip");

    std::vector<fs::path> inputs;
    for (int i = 0; i < kFiles; ++i)
    {
        inputs.push_back(work / "in" / ("clipped-" + std::to_string(i) + ".wav"));
        // Seeds 1000 to 1009 give each file its own tone phases and noise.
        if (!writeClippedFile(inputs.back(), 1000u + static_cast<uint32_t>(i)))
        {
            std::fprintf(stderr, "can't write %s\n", inputs.back().string().c_str());
            return 1;
        }
    }

    bool ok = true;
    const double audioSeconds = kFiles * kSeconds;
    int64_t clippedRuns = 0;
    int64_t unrepaired = 0;
    const double batchSeconds = runBatch(inputs, work / "korvaneqv", ok, clippedRuns, unrepaired);
    const double adeclipSeconds = runAdeclip(inputs, work / "adeclip", ok);
    std::printf("%d files of %.0f s stereo at %.1f kHz, %d-bit, clipped (%.0f s of audio)\n",
                kFiles, kSeconds, kRate / 1000.0, kBits, audioSeconds);
    std::printf("clipped runs found by the batch: %lld, left unrepaired: %lld\n",
                static_cast<long long>(clippedRuns), static_cast<long long>(unrepaired));
    std::printf("KorvaneQV batch (Balanced):   %7.2f s wall, %7.1f s of audio per second\n",
                batchSeconds, audioSeconds / batchSeconds);
    std::printf("FFmpeg adeclip (1 thread):    %7.2f s wall, %7.1f s of audio per second\n",
                adeclipSeconds, audioSeconds / adeclipSeconds);
    // Both sides restore the same 300 s, so the audio length cancels out: 60 s for adeclip against
    // 6 s for the batch prints 10.00.
    std::printf("batch / adeclip throughput:   %7.2f\n", adeclipSeconds / batchSeconds);
    fs::remove_all(work);
    return ok ? 0 : 1;
}
