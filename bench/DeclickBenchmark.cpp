// Speed and click-detection score of the engine with De-click and De-crackle on, at 48 and
// 96 kHz, beside FFmpeg's adeclick filter (run as a separate program, one filter thread) on the
// same material. Prints one table; it measures, it does not judge.
//
// Usage: kqv_declick_bench [seconds]   (default 20 s of stereo material per rate)

#include "engine/QvSettings.h"
#include "engine/RestorationEngine.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
using Channels = std::vector<std::vector<float>>;

constexpr int kChannels = 2;
constexpr int kHostBlock = 64;           // the smallest host block the engine sees
constexpr double kClickSpacing = 0.1;    // seconds between clicks, on average
constexpr double kSmallestClick = 0.005; // click peaks, spread evenly in decibels
constexpr double kLargestClick = 0.5;
constexpr double kFoundRatio = 0.25;  // a click counts as found when this much of it remains
constexpr double kChangeLevel = 1e-4; // a change this large to clean material is a repair
constexpr int kRegionGap = 64;        // changes closer than this are one repair
constexpr int kMaxAlignment = 16384;  // largest delay searched in a peer's output

// The position counts frames from the start of the undamaged signal, without any processing delay;
// score adds the delay when it looks into an output.
struct Click
{
    int64_t position;
    int width;
};

struct Material
{
    double rate = 48000.0;
    Channels clean;
    Channels damaged;
    std::vector<Click> clicks[kChannels];
};

// Put together from two runs: speed and found clicks come from the damaged material, false repairs
// from the clean material.
struct Result
{
    double secondsSpent = 0.0;
    // Stays negative for the peer, which is timed as a whole process; printRow then prints a dash.
    double slowBlockSeconds = -1.0; // 99.9th percentile of the host blocks, when measured
    int found = 0;
    int injected = 0;
    int falseRepairs = 0;
};

// Programme-like material: a few partials whose levels drift, over a noise floor at -60 dB.
std::vector<float> programme(double rate, int64_t frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1e-3);
    struct Partial
    {
        double frequency, phase, level, drift;
    };
    std::vector<Partial> partials;
    // Frequencies lie between 100 and 5000 Hz, evenly spread in pitch. A braced list is evaluated
    // left to right, so each draw goes to the same field on every compiler.
    for (int i = 0; i < 6; ++i)
        partials.push_back({100.0 * std::pow(50.0, unit(rng)), 2 * std::numbers::pi * unit(rng),
                            0.03 + 0.07 * unit(rng), 0.1 + 0.5 * unit(rng)});
    std::vector<float> x(static_cast<size_t>(frames));
    for (int64_t n = 0; n < frames; ++n)
    {
        const double t = static_cast<double>(n) / rate;
        double v = noise(rng);
        // The slow sine moves each partial between half and all of its level, at 0.1 to 0.6 Hz.
        for (const Partial& p : partials)
            v += p.level * (0.75 + 0.25 * std::sin(2 * std::numbers::pi * p.drift * t)) *
                 std::sin(2 * std::numbers::pi * p.frequency * t + p.phase);
        x[static_cast<size_t>(n)] = static_cast<float>(v);
    }
    return x;
}

Material makeMaterial(double rate, double seconds)
{
    Material m;
    m.rate = rate;
    const int r = rateFactor(rate);
    const auto frames = static_cast<int64_t>(rate * seconds);
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The widest click grows with the rate factor: a factor of 2 allows up to 16 samples, so
    // clicks keep a similar length in time.
    std::uniform_int_distribution<int> width(1, 8 * r);
    for (int c = 0; c < kChannels; ++c)
    {
        // Seeds 10 and 11 give the channels different programme material, while the clicks of both
        // come from the one generator above and so fall in different places.
        m.clean.push_back(programme(rate, frames, 10 + static_cast<unsigned>(c)));
        m.damaged.push_back(m.clean.back());
        const auto spacing = static_cast<int64_t>(kClickSpacing * rate);
        // Leaves one spacing free at both ends. At 48 kHz the spacing is 4800 frames, so 20 s of
        // material takes 198 clicks per channel.
        for (int64_t pos = spacing; pos + spacing < frames; pos += spacing)
        {
            // Shifts the click by up to a quarter of the spacing either way. At 48 kHz that is
            // 1200 frames, so neighbouring clicks start at least 2400 frames apart and can't
            // overlap.
            const int64_t at =
                pos + static_cast<int64_t>((unit(rng) - 0.5) * 0.5 * static_cast<double>(spacing));
            const Click click{at, width(rng)};
            // Evenly spread in decibels: a draw of 0.5 gives 0.05, the geometric middle of 0.005
            // and 0.5.
            const double amplitude =
                kSmallestClick * std::pow(kLargestClick / kSmallestClick, unit(rng));
            for (int i = 0; i < click.width; ++i)
            {
                // Each sample of the click gets its own random sign and between a quarter and all
                // of the amplitude, so wide clicks are ragged bursts and not smooth pulses.
                const double v =
                    (unit(rng) < 0.5 ? -1.0 : 1.0) * amplitude * (0.25 + 0.75 * unit(rng));
                m.damaged.back()[static_cast<size_t>(at + i)] += static_cast<float>(v);
            }
            m.clicks[c].push_back(click);
        }
    }
    return m;
}

// The delay (0 .. kMaxAlignment) at which out best matches in.
int64_t alignment(const std::vector<float>& in, const std::vector<float>& out)
{
    // Compares at most 48000 frames, beginning a quarter of the way in, where a filter's start-up
    // no longer shows.
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(in.size()) / 2, 48000);
    const int64_t from = static_cast<int64_t>(in.size()) / 4;
    int64_t best = 0;
    double bestError = INFINITY;
    for (int64_t lag = 0; lag <= kMaxAlignment; ++lag)
    {
        double error = 0.0;
        // Taking every seventh frame and giving up a lag once its sum reaches the best so far
        // keeps the search over 16385 lags affordable.
        for (int64_t i = from; i < from + length && error < bestError; i += 7)
        {
            const int64_t j = i + lag;
            if (j >= static_cast<int64_t>(out.size()))
                break;
            error += std::fabs(out[static_cast<size_t>(j)] - in[static_cast<size_t>(i)]);
        }
        // The strict comparison keeps the smallest lag when several match equally well.
        if (error < bestError)
        {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

// Adds to found and injected in result. A click is judged by what is left of it against the clean
// signal, so a processor gets no credit for merely changing the samples.
void score(const Material& m, const Channels& out, int64_t delay, Result& result)
{
    const int r = rateFactor(m.rate);
    for (int c = 0; c < kChannels; ++c)
    {
        for (const Click& click : m.clicks[c])
        {
            const int64_t end = click.position + click.width;
            // Clicks whose surroundings would reach past the end of the delayed output are left
            // out of the injected count too, so they don't lower the score.
            if (end + delay + 16 * r >= static_cast<int64_t>(out[c].size()))
                continue;
            double injected = 0.0, left = 0.0;
            // The window takes in 4r samples on both sides, so a repair that harms its
            // neighbourhood counts against the click. The first click starts at least three
            // quarters of a spacing in, which keeps the index positive.
            for (int64_t i = click.position - 4 * r; i < end + 4 * r; ++i)
            {
                const auto k = static_cast<size_t>(i);
                injected = std::max(injected, double{std::fabs(m.damaged[c][k] - m.clean[c][k])});
                left = std::max(left, double{std::fabs(out[c][k + delay] - m.clean[c][k])});
            }
            ++result.injected;
            // For a click with a peak of 0.4 the largest remaining error has to be below 0.1.
            if (left < kFoundRatio * injected)
                ++result.found;
        }
    }
}

// Compares an output with its own input, shifted by delay, and counts groups of changed samples.
// On clean material each group is a false repair.
int countRepairs(const Channels& in, const Channels& out, int64_t delay)
{
    int regions = 0;
    for (int c = 0; c < kChannels; ++c)
    {
        // Far enough before the start that a change in the very first sample opens a region: 0 -
        // (-65) is 65, which is above the gap of 64.
        int64_t last = -kRegionGap - 1;
        for (int64_t i = 0; i + delay < static_cast<int64_t>(out[c].size()); ++i)
        {
            const auto k = static_cast<size_t>(i);
            if (std::fabs(out[c][k + delay] - in[c][k]) <= kChangeLevel)
                continue;
            // Changes at frames 100, 150 and 210 form one region, because each lies within 64 of
            // the one before; a change at 275 would open a second.
            if (i - last > kRegionGap)
                ++regions;
            last = i;
        }
    }
    return regions;
}

// ---- The engine ----------------------------------------------------------------------------

Channels runEngine(double rate, const Channels& in, Result& result, int& latency)
{
    QvSettings settings;
    settings.deClick = true;
    settings.deCrackle = true;
    auto engine = std::make_unique<RestorationEngine>();
    // The engine is prepared, given its settings and mode and then reset before its latency is
    // read, so the value belongs to the configuration that processes the audio.
    engine->prepare(rate, kHostBlock);
    engine->setSettings(settings);
    // The block times are compared with a real-time budget, so the engine runs in its real-time
    // mode.
    engine->setOffline(false);
    engine->reset();
    latency = engine->latency();

    // Flush with the latency's worth of silence so that the last input reaches the output.
    const size_t frames = in[0].size() + static_cast<size_t>(latency);
    Channels padded = in;
    for (auto& channel : padded)
        channel.resize(frames, 0.0f);
    Channels out(kChannels, std::vector<float>(frames));

    std::vector<double> blockSeconds;
    // Reserved up front so that the vector doesn't reallocate between the timed blocks.
    blockSeconds.reserve(frames / kHostBlock + 1);
    for (size_t pos = 0; pos < frames; pos += kHostBlock)
    {
        const int n = static_cast<int>(std::min<size_t>(kHostBlock, frames - pos));
        const float* inputs[kChannels] = {padded[0].data() + pos, padded[1].data() + pos};
        float* outputs[kChannels] = {out[0].data() + pos, out[1].data() + pos};
        // The clock encloses nothing but the engine call; setting up pointers and storing the time
        // stay outside.
        const auto start = Clock::now();
        engine->processBlock(inputs, outputs, kChannels, n, nullptr);
        blockSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (const double spent : blockSeconds)
        result.secondsSpent += spent;
    // A percentile rather than the maximum: on a shared machine the slowest block measures the
    // scheduler, not the engine.
    const size_t slow = blockSeconds.size() - 1 - blockSeconds.size() / 1000;
    // Puts the chosen rank in place without a full sort. Of 15000 blocks, rank 14984 is picked,
    // which leaves the 15 slowest above it.
    std::nth_element(blockSeconds.begin(), blockSeconds.begin() + static_cast<ptrdiff_t>(slow),
                     blockSeconds.end());
    result.slowBlockSeconds = blockSeconds[slow];
    return out;
}

// Each run builds a new engine, so nothing learnt from the damaged material carries over to the
// clean run. The clean run's timing goes into a separate Result and is dropped.
Result measureEngine(const Material& m)
{
    Result result;
    int latency = 0;
    const Channels repaired = runEngine(m.rate, m.damaged, result, latency);
    score(m, repaired, latency, result);
    Result clean;
    const Channels untouched = runEngine(m.rate, m.clean, clean, latency);
    result.falseRepairs = countRepairs(m.clean, untouched, latency);
    return result;
}

// ---- The peer ------------------------------------------------------------------------------

bool writeInterleaved(const std::filesystem::path& path, const Channels& in)
{
    std::vector<float> interleaved(in[0].size() * kChannels);
    for (size_t i = 0; i < in[0].size(); ++i)
        for (int c = 0; c < kChannels; ++c)
            interleaved[i * kChannels + c] = in[c][i];
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(interleaved.data()),
               static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    return static_cast<bool>(file);
}

Channels readInterleaved(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<size_t>(file.tellg());
    std::vector<float> interleaved(bytes / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(interleaved.data()), static_cast<std::streamsize>(bytes));
    // Integer division drops an incomplete last frame, so both channels come out equally long.
    Channels out(kChannels, std::vector<float>(interleaved.size() / kChannels));
    for (size_t i = 0; i < out[0].size(); ++i)
        for (int c = 0; c < kChannels; ++c)
            out[c][i] = interleaved[i * kChannels + c];
    return out;
}

// Both calls for one rate use the same two file names, so the output is read into memory before
// returning and the next run overwrites it. Yields no value when the input can't be written or
// FFmpeg reports failure.
std::optional<Channels> runPeer(double rate, const Channels& in, const std::filesystem::path& dir,
                                Result& result)
{
    const auto input = dir / "in.f32";
    const auto output = dir / "out.f32";
    if (!writeInterleaved(input, in))
        return std::nullopt;
    // The files are raw samples without a header, so the format, rate and channel count have to be
    // stated on the command line.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -filter_threads 1"
                                " -f f32le -ar " +
                                std::to_string(static_cast<int>(rate)) + " -ac 2 -i '" +
                                input.string() + "' -af adeclick -f f32le '" + output.string() +
                                "'";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    result.secondsSpent += std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0)
        return std::nullopt;
    return readInterleaved(output);
}

std::optional<Result> measurePeer(const Material& m, const std::filesystem::path& dir)
{
    Result result;
    const auto repaired = runPeer(m.rate, m.damaged, dir, result);
    if (!repaired)
        return std::nullopt;
    Result clean;
    const auto untouched = runPeer(m.rate, m.clean, dir, clean);
    if (!untouched)
        return std::nullopt;
    // The delay isn't known from outside, so it is measured on the clean run, where input and
    // output differ least, and then used for the damaged run of the same filter as well.
    const int64_t delay = alignment(m.clean[0], (*untouched)[0]);
    score(m, *repaired, delay, result);
    result.falseRepairs = countRepairs(m.clean, *untouched, delay);
    return result;
}

void printRow(const char* name, const Material& m, double seconds, const Result& r)
{
    // The time a host block lasts: 64 frames at 48 kHz are 1.33 ms, so a block that takes 0.2 ms
    // uses 15% of it.
    const double budget = kHostBlock / m.rate;
    std::printf("%-7.0f %-18s %8.1fx ", m.rate, name, seconds / r.secondsSpent);
    if (r.slowBlockSeconds >= 0.0)
        std::printf("%9.3f ms (%5.1f%%) ", r.slowBlockSeconds * 1e3,
                    100.0 * r.slowBlockSeconds / budget);
    else
        std::printf("%21s ", "-");
    std::printf("%5d / %-5d (%5.1f%%) %6d\n", r.found, r.injected,
                100.0 * r.found / std::max(1, r.injected), r.falseRepairs);
}
} // namespace

int main(int argc, char** argv)
{
    // atof gives 0 for text that isn't a number, which the lower bound turns into 1 s.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
    // The process id keeps two benchmarks running at once out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kqv-declick-bench-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(dir);
    const bool havePeer = std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;

    std::printf(
        "%.0f s of stereo material per rate, clicks of 1 to 8r samples and -46 to -6 "
        "dBFS every %.1f s per channel; the engine runs Balanced with De-click and De-crackle on\n",
        seconds, kClickSpacing);
    std::printf("%-7s %-18s %9s %21s %22s %6s\n", "rate", "processor", "speed",
                "64-frame block p99.9", "clicks found", "false");
    for (const double rate : {48000.0, 96000.0})
    {
        const Material m = makeMaterial(rate, seconds);
        printRow("KorvaneQV engine", m, seconds, measureEngine(m));
        if (!havePeer)
        {
            std::printf("%-7.0f %-18s not run (no ffmpeg)\n", rate, "ffmpeg adeclick");
            continue;
        }
        // A failed peer run costs its own row and no more; the engine's row is already printed and
        // the next rate still follows.
        if (const auto peer = measurePeer(m, dir))
            printRow("ffmpeg adeclick", m, seconds, *peer);
        else
            std::printf("%-7.0f %-18s failed\n", rate, "ffmpeg adeclick");
    }
    std::filesystem::remove_all(dir);
    std::printf("speed: audio duration / processing time (the peer's includes starting ffmpeg and "
                "its file I/O); block: share of the block's real-time budget; false: repairs made "
                "to the clean material\n");
    return 0;
}
