// Read and write throughput of the audio-file readers and writers on a 60 s stereo 24-bit file,
// as ratios against sox doing the same conversion in the same run (and against flac for FLAC).
// A ratio above 1 means this program's path is faster than the tool's.
#include "audio/AudioFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int channelCount = 2;
constexpr int bits = 24;
constexpr std::int64_t frames = 60 * 48000;
constexpr std::int64_t blockFrames = 1024; // the batch's block size
constexpr int repeats = 5;
// 2,880,000 frames * 2 channels * 3 bytes = 17.28 MB. Every rate is based on this size, also where
// the samples are passed as 32-bit floats.
constexpr double pcmMegabytes = frames * channelCount * (bits / 8) / 1e6;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the shortest of the repeats in seconds, since other load on the machine can only
// lengthen a run. The first failing run ends the measurement with -1, which printRow shows as a
// failure or as n/a.
template <typename Body>
double bestOf(Body body)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i)
    {
        const auto start = Clock::now();
        if (!body())
        {
            return -1.0;
        }
        best = std::min(best, secondsSince(start));
    }
    return best;
}

// Music-like material: a few drifting partials over soft noise, peaking near -3 dBFS.
std::vector<std::vector<float>> makeSignal()
{
    std::vector<std::vector<float>> out(channelCount, std::vector<float>(frames));
    // The fixed seed gives the same samples on each run of the program, so the compressed sizes
    // and times stay comparable.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (int c = 0; c < channelCount; ++c)
    {
        for (std::int64_t i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / sampleRate;
            // The middle partial drifts: its phase grows with t * (1 + 0.001 * t), so its
            // frequency is 331 * (1 + 0.002 * t), from 331 Hz at the start to about 371 Hz at 60
            // s. The amplitudes add up to 0.6 at most, which leaves room for the noise.
            const double partials =
                0.3 * std::sin(2 * std::numbers::pi * 110.0 * t + c) +
                0.2 * std::sin(2 * std::numbers::pi * 331.0 * t * (1 + 0.001 * t)) +
                0.1 * std::sin(2 * std::numbers::pi * 1760.0 * t + 0.5 * c);
            out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                static_cast<float>(partials) + noise(random);
        }
    }
    return out;
}

std::wstring wide(const std::filesystem::path& path)
{
    const std::string text = path.string();
    return std::wstring(text.begin(), text.end());
}

bool writeFile(const std::filesystem::path& path, QvAudio::FileKind kind,
               const std::vector<std::vector<float>>& signal)
{
    // The writer creates its file exclusively, so the file left by the previous repeat has to go
    // first.
    std::filesystem::remove(path);
    auto writer =
        QvAudio::createWriter(wide(path), kind, channelCount, sampleRate, bits, false, frames);
    if (!writer)
    {
        return false;
    }
    for (std::int64_t at = 0; at < frames; at += blockFrames)
    {
        // One pointer per channel, written out for two channels; a change of channelCount needs a
        // change here and in readFile.
        const float* pointers[] = {signal[0].data() + at, signal[1].data() + at};
        // 2,880,000 frames are 2812 full blocks of 1024 and a last one of 512, which the min cuts
        // to size.
        if (!writer->write(pointers, std::min(blockFrames, frames - at)))
        {
            return false;
        }
    }
    // Part of the timed work, because the file counts as written only once finish succeeds.
    return writer->finish();
}

bool readFile(const std::filesystem::path& path)
{
    std::string error;
    auto reader = QvAudio::openReader(wide(path), error);
    if (!reader)
    {
        return false;
    }
    std::vector<float> left(blockFrames), right(blockFrames);
    float* pointers[] = {left.data(), right.data()};
    std::int64_t total = 0;
    for (std::int64_t got; (got = reader->read(pointers, blockFrames)) > 0;)
    {
        total += got;
    }
    // The loop ends on an error as it does at the end of the file, so the frame count is what
    // tells a complete read from a broken one.
    return total == frames;
}

// Times the opening alone, so that main can split a FLAC read into its checking pass and the reads
// after it.
bool openOnly(const std::filesystem::path& path)
{
    std::string error;
    return QvAudio::openReader(wide(path), error) != nullptr;
}

// True only for exit status 0, so a tool that is not installed ends up as n/a. The measured time
// includes starting the shell and the process.
bool runTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::filesystem::path& path)
{
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

// Writes headerless interleaved samples, left then right for each frame, as input for the tools.
void writeRaw(const std::filesystem::path& path, const std::vector<std::vector<float>>& signal,
              bool asFloat)
{
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t i = 0; i < frames; ++i)
    {
        for (const auto& channel : signal)
        {
            const float x = channel[static_cast<std::size_t>(i)];
            if (asFloat)
            {
                out.write(reinterpret_cast<const char*>(&x), sizeof x);
            }
            else
            {
                // Scales by 2^23: 0.5 becomes 4194304, stored as the bytes 00 00 40, lowest first.
                // The clamp matters at +1.0, which would give 8388608, one more than 24 bits can
                // hold.
                const auto code = static_cast<std::int32_t>(
                    std::lrint(std::clamp(x * 8388608.0f, -8388608.0f, 8388607.0f)));
                const char bytes[3] = {static_cast<char>(code), static_cast<char>(code >> 8),
                                       static_cast<char>(code >> 16)};
                out.write(bytes, 3);
            }
        }
    }
}

void printRow(const char* path, double ours, const char* tool, double theirs)
{
    if (ours <= 0.0)
    {
        std::printf("%-18s %8s\n", path, "failed");
        return;
    }
    if (theirs <= 0.0)
    {
        std::printf("%-18s %8.0f MB/s   %-6s %8s        ratio %s\n", path, pcmMegabytes / ours,
                    tool, "n/a", "n/a");
        return;
    }
    // The ratio divides times, not rates: 0.1 s against 0.2 s prints 173 and 86 MB/s and a ratio
    // of 2.00.
    std::printf("%-18s %8.0f MB/s   %-6s %8.0f MB/s   ratio %5.2f\n", path, pcmMegabytes / ours,
                tool, pcmMegabytes / theirs, theirs / ours);
}

struct Format
{
    QvAudio::FileKind kind;
    const char* name;
    const char* extension;
    const char* soxType;
};
} // namespace

int main()
{
    // The process id keeps benchmarks running at the same time out of each other's files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("kqv-audio-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto signal = makeSignal();
    const auto floatInput = folder / "input.f32";
    const auto intInput = folder / "input.s24";
    writeRaw(floatInput, signal, true);
    writeRaw(intInput, signal, false);
    // Raw input has no header, so rate, channels and encoding must be spelled out and agree with
    // writeRaw. -D turns off dither, which would add work that the other side does not do.
    const std::string soxFloatInput =
        "sox -D -t raw -r 48000 -c 2 -e floating-point -b 32 " + quoted(floatInput);

    std::printf("60 s stereo 24-bit 48 kHz (%.2f MB of PCM), best of %d, MB/s of PCM\n\n",
                pcmMegabytes, repeats);
    const Format formats[] = {{QvAudio::Wav, "WAV", ".wav", "wav"},
                              {QvAudio::Aiff, "AIFF", ".aif", "aiff"},
                              {QvAudio::AiffC, "AIFF-C", ".aifc", "aifc"},
                              {QvAudio::Flac, "FLAC", ".flac", "flac"}};
    for (const Format& f : formats)
    {
        const auto ours = folder / (std::string("ours") + f.extension);
        const auto theirs = folder / (std::string("sox") + f.extension);
        const double ourWrite = bestOf([&] { return writeFile(ours, f.kind, signal); });
        // Reads the file left by the last write, so the write has to be measured first.
        const double ourRead = bestOf([&] { return readFile(ours); });
        const double soxWrite = bestOf(
            [&]
            {
                // Removed inside the timed body, as writeFile does, so both sides pay for it.
                std::filesystem::remove(theirs);
                return runTool(soxFloatInput + " -t " + f.soxType + " -b 24 " + quoted(theirs));
            });
        const double soxRead = bestOf(
            [&] {
                // Decodes our file rather than the one sox wrote, so both readers work on the same
                // bytes; the output is discarded to keep the disk out of the result.
                return runTool("sox -D " + quoted(ours) +
                               " -t raw -e floating-point -b 32 /dev/null");
            });
        std::printf("%s\n", f.name);
        printRow("  write float->file", ourWrite, "sox", soxWrite);
        printRow("  read file->float", ourRead, "sox", soxRead);
        if (f.kind == QvAudio::Flac)
        {
            // flac takes integer input only and verifies like the writer does (-V).
            const double flacWrite = bestOf(
                [&]
                {
                    // Overwrites the file sox left, which -f permits. The input is already 24-bit
                    // integer, so this time has no float conversion in it, unlike ours.
                    return runTool("flac -s -f -5 -V --force-raw-format --endian=little "
                                   "--sign=signed --channels=2 "
                                   "--bps=24 --sample-rate=48000 " +
                                   quoted(intInput) + " -o " + quoted(theirs));
                });
            const double flacRead = bestOf(
                [&]
                {
                    return runTool(
                        "flac -s -d -c --force-raw-format --endian=little --sign=signed " +
                        quoted(ours) + " > /dev/null");
                });
            printRow("  write float->file", ourWrite, "flac", flacWrite);
            printRow("  read file->float", ourRead, "flac", flacRead);
            // Opening decodes the whole file once to check it (MD5, length) before any read.
            const double ourOpen = bestOf([&] { return openOnly(ours); });
            // readFile opens the file as well, so subtracting the open time leaves the reads. Both
            // are best times from separate runs, which makes the split approximate.
            std::printf(
                "  of the read: open %.0f ms (checking decode), reads %.0f ms; flac -d %.0f ms\n",
                ourOpen * 1e3, (ourRead - ourOpen) * 1e3, flacRead * 1e3);
        }
        std::printf("  file size %.2f MB\n",
                    static_cast<double>(std::filesystem::file_size(ours)) / 1e6);
    }
    // Deletes the raw inputs along with every encoded file.
    std::filesystem::remove_all(folder);
    return 0;
}
