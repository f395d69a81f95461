// The engine's worst blocks in real time: a host needs every block on time, not the average. For
// generated stereo music hard-clipped at a given input SDR, every configuration below runs the
// engine block by block as a host would (real-time mode) and times each call. Printed per row:
// the speed over the whole run as a multiple of real time, and the 99.9th percentile and the
// maximum of the per-block time, each as a share of the block's real-time budget (block / rate).
// Blocks are timed by the thread's own CPU time, so that a busy machine preempting the run does
// not pass for slow blocks; the slowest block by the wall clock is printed beside them. With
// --repeat, each configuration runs that many times and the medians are printed.
//
// Usage: kqv_worst_block_benchmark [--seconds 30] [--sdr 3,10] [--rates 44100,48000,96000,192000]
//        [--blocks 32,64,128,256,512,1024,2048,4096] [--modes fast,balanced,high,heavy]
//        [--declick off,on] [--repeat 1]

#include "bench/ClippedMusic.h"
#include "engine/QvSettings.h"
#include "engine/RestorationEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>

namespace
{
using clipped_music::Channels;
using clipped_music::kChannels;
using Clock = std::chrono::steady_clock;

// Passed to makeMusic for each rate, so that separate invocations with the same options start from
// the same material and their rows can be compared.
constexpr uint32_t kSeed = 20261226;

struct Mode
{
    const char* name;
    int quality;
    bool heavyClip;
};

// "high" and "heavy" ask for the same quality, 2, and differ only in heavyClip, so the gap between
// their rows is the cost of that one setting.
constexpr Mode kModes[] = {
    {"fast", 0, false},
    {"balanced", 1, false},
    {"high", 2, false},
    {"heavy", 2, true},
};

// The defaults give 4 rates x 2 SDRs x 8 block sizes x 4 modes x 2 declick states = 512 rows, each
// processing 30 s of audio; --repeat multiplies that work but not the rows.
struct Options
{
    double seconds = 30.0;
    std::vector<double> sdrs = {3.0, 10.0};
    std::vector<double> rates = {44100.0, 48000.0, 96000.0, 192000.0};
    // Held as doubles because numberList parses all the numeric lists; main turns each one into a
    // whole number of frames.
    std::vector<double> blocks = {32.0, 64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0};
    std::vector<std::string> modes = {"fast", "balanced", "high", "heavy"};
    std::vector<std::string> declick = {"off", "on"};
    int repeat = 1;
};

// Empty items are dropped, so "3,,10" gives two items. Spaces are kept as part of an item. An
// empty list makes the matching loop in main run zero times.
std::vector<std::string> splitList(const char* text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        if (!item.empty())
            items.push_back(item);
    return items;
}

std::vector<double> numberList(const char* text)
{
    std::vector<double> values;
    for (const std::string& item : splitList(text))
        values.push_back(std::atof(item.c_str()));
    return values;
}

// Arguments are taken as name and value pairs. A list given here replaces the default list instead
// of adding to it, and when a name is repeated the last value wins.
bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const char* name = argv[i];
        const char* value = argv[i + 1];
        if (std::strcmp(name, "--seconds") == 0)
            options.seconds = std::max(1.0, std::atof(value));
        else if (std::strcmp(name, "--sdr") == 0)
            options.sdrs = numberList(value);
        else if (std::strcmp(name, "--rates") == 0)
            options.rates = numberList(value);
        else if (std::strcmp(name, "--blocks") == 0)
            options.blocks = numberList(value);
        else if (std::strcmp(name, "--modes") == 0)
            options.modes = splitList(value);
        else if (std::strcmp(name, "--declick") == 0)
            options.declick = splitList(value);
        else if (std::strcmp(name, "--repeat") == 0)
            options.repeat = std::max(1, std::atoi(value));
        else
            return false;
    }
    // The loop stops before a trailing name without a value, so the count decides: with the
    // program name, complete pairs make argc odd. "--sdr 3 --repeat" gives argc 4, and false is
    // returned.
    return argc % 2 == 1;
}

// In the shares, 1.0 means the block used its whole budget and anything above it came too late for
// real time. Speed runs the other way: higher is better.
struct Timing
{
    double speed = 0.0;     // audio duration / processing time
    double slowShare = 0.0; // 99.9th percentile of the block times / block budget
    double worstShare = 0.0;
    double worstWallShare = 0.0; // the slowest block by the wall clock / block budget
};

// Counts only the calling thread's processor time. The starting point of this clock has no meaning
// here; only the difference between two readings is used.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Builds a new engine for every run, so nothing carries over from the configuration measured
// before. The engine is set up before the timed loop, which keeps that cost out of the block
// times.
Timing runOnce(const Channels& input, double rate, int block, const Mode& mode, bool declick,
               double thresholdDb)
{
    QvSettings settings;
    settings.quality = mode.quality;
    settings.heavyClip = mode.heavyClip;
    settings.deClick = declick;
    settings.deCrackle = declick;
    settings.thresholdPos = thresholdDb;
    settings.link = true;
    auto engine = std::make_unique<RestorationEngine>();
    engine->prepare(rate, block);
    engine->setSettings(settings);
    engine->setOffline(false);
    engine->reset();

    const size_t frames = input[0].size();
    std::vector<float> out[kChannels] = {std::vector<float>(static_cast<size_t>(block)),
                                         std::vector<float>(static_cast<size_t>(block))};
    std::vector<double> blockSeconds;
    // Reserved up front so that push_back does not reallocate during the run. The extra one covers
    // a partial last block: 100 frames in blocks of 32 need 3 + 1 entries.
    blockSeconds.reserve(frames / static_cast<size_t>(block) + 1);
    double total = 0.0;
    double worstWall = 0.0;
    for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(block))
    {
        // The last block may be shorter: 44100 frames in blocks of 4096 end with one of 3140. Its
        // time is still divided by the budget of a full block.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), frames - pos));
        const float* in[kChannels] = {input[0].data() + pos, input[1].data() + pos};
        float* outputs[kChannels] = {out[0].data(), out[1].data()};
        // The wall clock is read first and last, so its span encloses both CPU clock readings as
        // well as the call.
        const auto start = Clock::now();
        const double cpuStart = threadSeconds();
        engine->processBlock(in, outputs, kChannels, n, nullptr);
        const double spent = threadSeconds() - cpuStart;
        worstWall =
            std::max(worstWall, std::chrono::duration<double>(Clock::now() - start).count());
        blockSeconds.push_back(spent);
        total += spent;
    }

    // In seconds: 64 frames at 48000 Hz allow about 1.33 ms, so a block that took 0.4 ms has a
    // share of 0.3.
    const double budget = block / rate;
    // Leaves one block in a thousand above the chosen index: 41344 blocks give 41344 - 1 - 41 =
    // 41302. With fewer than 1000 blocks the index is the last one, and the percentile equals the
    // maximum.
    const size_t slow = blockSeconds.size() - 1 - blockSeconds.size() / 1000;
    // Puts the right value at index slow without a full sort. The blocks lose their time order
    // here, which the maximum below does not need.
    std::nth_element(blockSeconds.begin(), blockSeconds.begin() + static_cast<ptrdiff_t>(slow),
                     blockSeconds.end());
    Timing timing;
    timing.speed = static_cast<double>(frames) / rate / total;
    timing.slowShare = blockSeconds[slow] / budget;
    timing.worstShare = *std::max_element(blockSeconds.begin(), blockSeconds.end()) / budget;
    timing.worstWallShare = worstWall / budget;
    return timing;
}

// Takes a copy because it sorts. Needs at least one value, which the lower limit of 1 on repeat
// ensures. An even count averages the middle two: 1, 2, 4, 10 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Each figure gets its own median, so one printed row can combine values from different runs.
Timing runMedian(const Channels& input, double rate, int block, const Mode& mode, bool declick,
                 double thresholdDb, int repeat)
{
    std::vector<double> speeds, slow, worst, worstWall;
    for (int k = 0; k < repeat; ++k)
    {
        const Timing t = runOnce(input, rate, block, mode, declick, thresholdDb);
        speeds.push_back(t.speed);
        slow.push_back(t.slowShare);
        worst.push_back(t.worstShare);
        worstWall.push_back(t.worstWallShare);
    }
    return {median(speeds), median(slow), median(worst), median(worstWall)};
}

// The result points into kModes and stays valid for the whole program; null means the name is not
// in the table.
const Mode* findMode(const std::string& name)
{
    for (const Mode& mode : kModes)
        if (name == mode.name)
            return &mode;
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each row appear as soon as it is measured, even when the output goes to
    // a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!parseOptions(argc, argv, options))
    {
        std::fprintf(stderr,
                     "usage: %s [--seconds S] [--sdr list] [--rates list] [--blocks list] "
                     "[--modes fast,balanced,high,heavy] [--declick off,on] [--repeat R]\n",
                     argv[0]);
        return 2;
    }

    std::printf("%.0f s of generated stereo music, hard-clipped; real-time mode; De-click runs "
                "with De-crackle. Times (thread CPU time) as a share of the block's budget; median "
                "of %d run(s).\n",
                options.seconds, options.repeat);
    std::printf("%-5s %-7s %-6s %-9s %-8s %9s %8s %8s %9s\n", "SDR", "rate", "block", "mode",
                "declick", "speed", "p99.9", "max", "wall max");
    for (const double rate : options.rates)
    {
        // Generated once per rate and clipped anew for each SDR, so all rows of a rate derive from
        // the same clean music.
        const Channels clean = clipped_music::makeMusic(rate, options.seconds, kSeed);
        for (const double target : options.sdrs)
        {
            const clipped_music::ClipLevel clip = clipped_music::findClipLevel(clean, target);
            for (const double blockValue : options.blocks)
            {
                // Fractions are cut off, and the minimum of 1 matters because runOnce advances by
                // this amount: a step of 0 would never reach the end.
                const int block = std::max(1, static_cast<int>(blockValue));
                for (const std::string& modeName : options.modes)
                {
                    const Mode* mode = findMode(modeName);
                    if (mode == nullptr)
                        continue;
                    for (const std::string& declick : options.declick)
                    {
                        const bool on = declick == "on";
                        const Timing t = runMedian(clip.clipped, rate, block, *mode, on,
                                                   clip.thresholdDb, options.repeat);
                        // The first column shows the SDR reported by findClipLevel, not the
                        // requested target.
                        std::printf("%-5.1f %-7.0f %-6d %-9s %-8s %8.1fx %8.3f %8.3f %9.3f\n",
                                    clip.inputSdr, rate, block, mode->name, on ? "on" : "off",
                                    t.speed, t.slowShare, t.worstShare, t.worstWallShare);
                    }
                }
            }
        }
    }
    return 0;
}
