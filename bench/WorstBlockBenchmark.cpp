// The worst block, not the average, run by hand: a host needs every block on time. Restores a
// stereo clipped-music signal block by block at several rates and block sizes, for every Quality
// (and High with Heavy Clip), with and without De-click and De-crackle, and prints the slowest
// block and the 99.9th percentile as fractions of the block's real-time budget, and the speed as a
// multiple of real time, in one table. Blocks are timed by the thread's own CPU time, so that a
// busy machine preempting the run does not pass for slow blocks; the slowest block by the wall
// clock is printed beside it.
//
// Usage: kqv_worst_block_benchmark [seconds of material, default 30] [--rates 44100,48000,...]
//        [--blocks 32,64,...] [--sdr 3,10]

#include "engine/QvSettings.h"
#include "engine/RestorationEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <time.h>

namespace
{
using Clock = std::chrono::steady_clock;
using Channels = std::vector<std::vector<float>>;

constexpr int channelCount = 2;

// Notes with harmonics and decaying envelopes over a bass line, with drum-like bursts; the two
// channels pan differently. Peak 0.9.
Channels makeMusic(double rate, double seconds)
{
    const auto length = static_cast<size_t>(rate * seconds);
    std::vector<double> mix[channelCount] = {std::vector<double>(length),
                                             std::vector<double>(length)};
    std::mt19937 random(20261226);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double twoPi = 2.0 * std::numbers::pi;
    for (double onset = 0.0; onset < seconds; onset += 0.12 + 0.2 * uniform(random))
    {
        const double f0 = 55.0 * std::pow(2.0, 4.0 * uniform(random));
        const double pan = uniform(random);
        const double loudness = 0.3 + 0.7 * uniform(random);
        const bool drum = uniform(random) < 0.3;
        const auto first = static_cast<size_t>(onset * rate);
        const auto last = std::min(length, first + static_cast<size_t>(1.5 * rate));
        for (size_t i = first; i < last; ++i)
        {
            const double t = static_cast<double>(i - first) / rate;
            double v = 0.0;
            if (drum)
                v = std::exp(-t / 0.03) * gauss(random) * 0.6 +
                    std::exp(-t / 0.1) *
                        std::sin(twoPi * (50.0 * t + 3.0 * (1 - std::exp(-t / 0.03))));
            else
                for (int h = 1; h <= 8 && f0 * h < 0.45 * rate; ++h)
                    v += std::sin(twoPi * f0 * h * t + h) / std::pow(h, 1.2);
            v *= loudness * std::min(1.0, t / 0.002) * std::exp(-t / 0.4);
            mix[0][i] += v * (1.0 - 0.6 * pan);
            mix[1][i] += v * (0.4 + 0.6 * pan);
        }
    }
    double peak = 0.0;
    for (auto& channel : mix)
        for (double& v : channel)
        {
            v += 0.002 * gauss(random);
            peak = std::max(peak, std::fabs(v));
        }
    Channels out(channelCount, std::vector<float>(length));
    for (int c = 0; c < channelCount; ++c)
        for (size_t i = 0; i < length; ++i)
            out[c][i] = static_cast<float>(0.9 * mix[c][i] / peak);
    return out;
}

double inputSdr(const Channels& clean, float level)
{
    double signal = 0.0;
    double error = 0.0;
    for (const auto& channel : clean)
        for (float v : channel)
        {
            const double e = std::clamp(v, -level, level) - v;
            signal += double{v} * v;
            error += e * e;
        }
    return 10.0 * std::log10(signal / std::max(error, 1e-30));
}

// The clip threshold in dBFS whose hard clipping gives the target input SDR (bisection).
double thresholdFor(const Channels& clean, double target)
{
    double low = -60.0;
    double high = 0.0;
    for (int step = 0; step < 30; ++step)
    {
        const double middle = 0.5 * (low + high);
        if (inputSdr(clean, static_cast<float>(std::pow(10.0, middle / 20.0))) < target)
            low = middle;
        else
            high = middle;
    }
    return 0.5 * (low + high);
}

struct Mode
{
    const char* name;
    int quality;
    bool heavyClip;
};

constexpr Mode modes[] = {
    {"Fast", 0, false},
    {"Balanced", 1, false},
    {"High", 2, false},
    {"High + Heavy Clip", 2, true},
};

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct BlockCost
{
    double worstWall = 0.0;  // the slowest block by the wall clock over its budget
    double worst = 0.0;      // the slowest block over its budget
    double percentile = 0.0; // the 99.9th percentile of block time over budget
    double speed = 0.0;      // audio time over processing time
};

BlockCost measure(const Channels& clipped, double rate, double thresholdDb, const Mode& mode,
                  bool declick, int blockSize)
{
    auto engine = std::make_unique<RestorationEngine>();
    QvSettings settings;
    settings.quality = mode.quality;
    settings.heavyClip = mode.heavyClip;
    settings.deClick = declick;
    settings.deCrackle = declick;
    settings.thresholdPos = thresholdDb;
    settings.link = true;
    engine->prepare(rate, blockSize);
    engine->setSettings(settings);
    engine->reset();

    const size_t length = clipped[0].size();
    std::vector<float> out[channelCount] = {std::vector<float>(static_cast<size_t>(blockSize)),
                                            std::vector<float>(static_cast<size_t>(blockSize))};
    std::vector<double> times;
    times.reserve(length / static_cast<size_t>(blockSize) + 1);
    double total = 0.0;
    double worstWall = 0.0;
    for (size_t pos = 0; pos + static_cast<size_t>(blockSize) <= length; pos += blockSize)
    {
        const float* in[channelCount] = {clipped[0].data() + pos, clipped[1].data() + pos};
        float* outs[channelCount] = {out[0].data(), out[1].data()};
        const auto start = Clock::now();
        const double cpuStart = threadSeconds();
        engine->processBlock(in, outs, channelCount, blockSize, nullptr);
        const double seconds = threadSeconds() - cpuStart;
        worstWall =
            std::max(worstWall, std::chrono::duration<double>(Clock::now() - start).count());
        times.push_back(seconds);
        total += seconds;
    }
    const double budget = blockSize / rate;
    BlockCost cost;
    std::sort(times.begin(), times.end());
    cost.worst = times.back() / budget;
    cost.worstWall = worstWall / budget;
    cost.percentile =
        times[static_cast<size_t>(0.999 * static_cast<double>(times.size() - 1))] / budget;
    cost.speed = static_cast<double>(times.size()) * budget / total;
    return cost;
}

std::vector<double> listOf(const char* text)
{
    std::vector<double> values;
    for (const char* p = text; *p != '\0';)
    {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0')
            break;
    }
    return values;
}
} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = 30.0;
    std::vector<double> rates = {44100, 48000, 96000, 192000};
    std::vector<double> blocks = {32, 64, 128, 512, 4096};
    std::vector<double> sdrs = {3, 10};
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--rates") == 0 && i + 1 < argc)
            rates = listOf(argv[++i]);
        else if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc)
            blocks = listOf(argv[++i]);
        else if (std::strcmp(argv[i], "--sdr") == 0 && i + 1 < argc)
            sdrs = listOf(argv[++i]);
        else
            seconds = std::max(1.0, std::atof(argv[i]));
    }

    std::printf("Per-block cost of %.0f s of stereo clipped music, one thread: the slowest block "
                "and the 99.9th percentile as fractions of the block's real-time budget, and the "
                "speed as a multiple of real time.\n\n",
                seconds);
    std::printf("%7s %6s %5s  %-18s %-9s %8s %8s %9s\n", "rate", "block", "SDR", "mode", "de-click",
                "max", "99.9%", "speed");
    for (double rate : rates)
    {
        const Channels clean = makeMusic(rate, seconds);
        for (double sdr : sdrs)
        {
            const double threshold = thresholdFor(clean, sdr);
            const auto level = static_cast<float>(std::pow(10.0, threshold / 20.0));
            Channels clipped = clean;
            for (auto& channel : clipped)
                for (float& v : channel)
                    v = std::clamp(v, -level, level);
            for (double block : blocks)
                for (const Mode& mode : modes)
                    for (bool declick : {false, true})
                    {
                        const BlockCost cost = measure(clipped, rate, threshold, mode, declick,
                                                       static_cast<int>(block));
                        std::printf("%7.0f %6.0f %5.0f  %-18s %-9s %8.3f %8.3f %8.1fx %9.3f\n",
                                    rate, block, sdr, mode.name, declick ? "on" : "off", cost.worst,
                                    cost.percentile, cost.speed, cost.worstWall);
                    }
        }
    }
    return 0;
}
