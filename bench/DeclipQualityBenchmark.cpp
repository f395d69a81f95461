// Declipping quality and speed, run by hand: clips generated stereo material at the levels that
// give an input SDR of 1 to 20 dB, restores it with every Quality (and High with Heavy Clip) at
// 44.1 and 96 kHz, and prints the SDR gains and the speed beside those of FFmpeg's adeclip on
// the same clipped files. Also prints what the Heavy Clip solver costs against its transforms.
// A second part clips varied material (notes, drum-like bursts, plucked strings, a mix with a
// bass line, chords, a reed melody; three seeds each) at 1 to 20 dB input SDR, restores it in
// every mode with the repair ceilings on and off, and prints per mode and input SDR both mean SDR
// gains and the worst output true peak above the unclipped original's.
//
// Usage: kqv_declip_quality_benchmark [seconds of material, default 4] [--no-ffmpeg]
//        [--ceilings: the second part only]

#include "audio/AudioFile.h"
#include "bench/ClippedMusic.h"
#include "engine/HeavyClipChannel.h"
#include "engine/RealFft.h"
#include "engine/RestorationEngine.h"
#include "engine/TruePeakMeter.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. startFfmpeg passes it on so that the child
// inherits this process's environment.
extern char** environ;

namespace
{

using clipped_music::ClipLevel;
using clipped_music::findClipLevel;
using Clock = std::chrono::steady_clock;
using Channels = std::vector<std::vector<float>>;

// Also the size of the pointer arrays below, so the generated material must have exactly this many
// channels.
constexpr int channelCount = 2;
constexpr int blockSize = 512;
// The position in this list is used as the level index throughout; the results of a level are
// stored and looked up by it.
constexpr double inputSdrTargets[] = {1, 3, 5, 7, 10, 15, 20};
constexpr double sampleRates[] = {44100, 96000};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- Measures -------------------------------------------------------------------------------

enum class Region
{
    All,
    Clipped,
    Unclipped
};

// SDR in dB of estimate against reference over the chosen samples of every channel.
double sdr(const Channels& reference, const Channels& estimate, const Channels& clipped,
           Region region)
{
    double signal = 0.0;
    double error = 0.0;
    for (int c = 0; c < channelCount; ++c)
        for (size_t i = 0; i < reference[c].size(); ++i)
        {
            // Clipping changes only samples beyond the level, so a difference from the reference
            // marks a clipped one. A sample lying exactly at the level counts as unclipped.
            const bool isClipped = clipped[c][i] != reference[c][i];
            if ((region == Region::Clipped && !isClipped) ||
                (region == Region::Unclipped && isClipped))
                continue;
            const double r = reference[c][i];
            const double e = estimate[c][i] - r;
            signal += r * r;
            error += e * e;
        }
    // Reached when the chosen samples match exactly, and also when the region holds no samples at
    // all.
    if (error == 0.0)
        return INFINITY;
    return 10.0 * std::log10(signal / error);
}

// Counts over both channels together, by the same comparison as sdr. At least one sample is
// needed.
double clippedFraction(const Channels& clean, const Channels& clipped)
{
    size_t count = 0;
    size_t total = 0;
    for (int c = 0; c < channelCount; ++c)
        for (size_t i = 0; i < clean[c].size(); ++i)
        {
            count += clipped[c][i] != clean[c][i] ? 1 : 0;
            ++total;
        }
    return static_cast<double>(count) / static_cast<double>(total);
}

// --- Our engine -----------------------------------------------------------------------------

struct Mode
{
    const char* name;
    int quality;
    bool heavyClip;
};

// CeilingRun stores an index into this table, and the rows are printed in its order.
constexpr Mode modes[] = {
    {"Fast", 0, false},
    {"Balanced", 1, false},
    {"High", 2, false},
    {"High + Heavy Clip", 2, true},
};

struct Restored
{
    // Aligned with the input: sample i here belongs to sample i of the clipped signal.
    Channels output;
    double seconds = 0.0; // processing time, one thread
};

// Builds a new engine for each call, so nothing carries over from one restoration to the next and
// several threads can call this at once. Offline mode, linked channels and the given threshold
// apply to every mode.
Restored restoreWithEngine(const Channels& clipped, double rate, double thresholdDb,
                           const Mode& mode, bool ceilings = true)
{
    auto engine = std::make_unique<RestorationEngine>();
    QvSettings settings;
    settings.quality = mode.quality;
    settings.heavyClip = mode.heavyClip;
    settings.thresholdPos = thresholdDb;
    settings.link = true;
    engine->prepare(rate, blockSize);
    engine->setSettings(settings);
    engine->setOffline(true);
    engine->setRepairCeilings(ceilings);
    engine->reset();

    const size_t length = clipped[0].size();
    // Input sample 0 is expected at this index of the output. The same number of zeros is appended
    // to the input, so that the last real samples are pushed out too.
    const auto latency = static_cast<size_t>(engine->latency());
    Channels padded = clipped;
    for (auto& channel : padded)
        channel.resize(length + latency, 0.0f);
    Channels produced(channelCount, std::vector<float>(length + latency));

    // The clock starts after preparation and allocation, so the speed covers the processing loop
    // alone.
    const auto start = Clock::now();
    for (size_t pos = 0; pos < length + latency; pos += blockSize)
    {
        // The last block is shorter when the total is no multiple of the block size: 1300 samples
        // run as 512, 512 and 276.
        const int n = static_cast<int>(std::min<size_t>(blockSize, length + latency - pos));
        const float* in[channelCount] = {padded[0].data() + pos, padded[1].data() + pos};
        float* out[channelCount] = {produced[0].data() + pos, produced[1].data() + pos};
        engine->processBlock(in, out, channelCount, n, nullptr);
    }
    Restored result;
    result.seconds = secondsSince(start);
    // Dropping the leading latency samples leaves exactly the input's length, which the
    // sample-by-sample comparisons need.
    for (auto& channel : produced)
        result.output.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(latency),
                                   channel.end());
    return result;
}

// --- The Heavy Clip solver against its transforms -------------------------------------------

struct SolverCost
{
    // The two times are minima taken separately, so they may come from different repetitions.
    double stageSeconds = 0.0;
    double transformSeconds = 0.0;
    int64_t solvedFrames = 0;
};

// Runs one channel through the stage alone, marks on the clipped samples, and times the same
// number of transforms as the solved frames need on their own; each the best of three runs.
SolverCost measureSolver(const std::vector<float>& clipped, const std::vector<float>& clean,
                         double rate)
{
    constexpr int repetitions = 3;
    const int r = rateFactor(rate);
    // The hop and the transform length grow together with the rate factor, so a transform always
    // spans four hops.
    const auto hop = static_cast<size_t>(1024 * r);
    const int n = 4096 * r;
    SolverCost cost;
    // Infinity lets the first repetition set the minimum.
    cost.stageSeconds = INFINITY;
    cost.transformSeconds = INFINITY;
    // Collects values from both timed loops so that the compiler can't discard their work as
    // unused.
    double sink = 0.0;
    for (int repetition = 0; repetition < repetitions; ++repetition)
    {
        // A new stage in each repetition, so every run starts from the same state and sees the
        // same samples.
        HeavyClipChannel stage;
        stage.prepare(rate);
        float reference = 0.0f;
        uint8_t mark = 0;
        int64_t solved = 0;
        const auto start = Clock::now();
        for (size_t i = 0; i < clipped.size(); ++i)
        {
            const uint8_t marked = clipped[i] != clean[i] ? 1 : 0;
            sink += stage.pushSample(clipped[i], clipped[i], marked, reference, mark);
            // Looks at the stage once per hop, after the hop's last sample: with a factor of 1 at
            // i = 1023, 2047 and so on. A hop counts as a solved frame if the stage reports that
            // it is solving at that moment.
            if ((i + 1) % hop == 0 && stage.isSolving())
                ++solved;
        }
        cost.stageSeconds = std::min(cost.stageSeconds, secondsSince(start));
        cost.solvedFrames = solved;

        RealFft fft;
        fft.prepare(n);
        AlignedFloats time;
        AlignedFloats spectrum;
        time.allocate(static_cast<size_t>(n));
        spectrum.allocate(static_cast<size_t>(n));
        // Real signal rather than zeros as transform input; the index wraps when the signal is
        // shorter than one transform.
        for (int i = 0; i < n; ++i)
            time[i] = clipped[static_cast<size_t>(i) % clipped.size()];
        // Per solved frame: two transforms for each of the 180 iterations, one to start and
        // one to finish.
        const int64_t pairs = solved * (180 + 1);
        const auto fftStart = Clock::now();
        // Ten solved frames make 1810 pairs, or 3620 transforms. Each pair works on the output of
        // the one before, so none can be left out.
        for (int64_t p = 0; p < pairs; ++p)
        {
            fft.forward(time.data(), spectrum.data());
            fft.inverse(spectrum.data(), time.data());
        }
        cost.transformSeconds = std::min(cost.transformSeconds, secondsSince(fftStart));
        sink += time[0];
    }
    // Makes the sum observable. The value is arbitrary and at worst a blank is printed.
    if (sink == 12345.678)
        std::printf(" ");
    return cost;
}

// --- FFmpeg's adeclip -----------------------------------------------------------------------

// FFmpeg reads and writes 32-bit float WAV files; the project's own audio files serve both ways.
void writeFloatWav(const std::filesystem::path& path, const Channels& channels, int rate)
{
    const auto frames = static_cast<std::int64_t>(channels[0].size());
    auto writer =
        QvAudio::createWriter(path.wstring(), QvAudio::Wav, channelCount, rate, 32, true, frames);
    const float* pointers[channelCount];
    for (int c = 0; c < channelCount; ++c)
        pointers[c] = channels[c].data();
    // The tests run in order, so a null writer is not used. A failure is only reported and the
    // benchmark goes on.
    if (!writer || !writer->write(pointers, frames) || !writer->finish())
        std::fprintf(stderr, "could not write %s\n", path.string().c_str());
}

// Returns nothing if the file can't be opened, has another channel count or ends early. The length
// is taken from the file, so the caller has to compare it with the material's.
std::optional<Channels> readFloatWav(const std::filesystem::path& path)
{
    std::string error;
    auto reader = QvAudio::openReader(path.wstring(), error);
    // The channel count must be checked before reading, because the pointer array has exactly
    // channelCount entries.
    if (!reader || reader->info()->channels != channelCount)
        return std::nullopt;
    const auto frames = reader->info()->frames;
    Channels out(channelCount, std::vector<float>(static_cast<size_t>(frames)));
    float* pointers[channelCount];
    for (int c = 0; c < channelCount; ++c)
        pointers[c] = out[c].data();
    if (reader->read(pointers, frames) != frames)
        return std::nullopt;
    return out;
}

// One FFmpeg run on one thread; the jobs of a rate run side by side, each timed by its own CPU
// time, and one that exceeds the time limit is stopped.
struct FfmpegJob
{
    std::filesystem::path input;
    std::filesystem::path output;
    std::string filter;
    // Stays -1 until the job is started, which is how the polling loop recognizes jobs that are
    // still waiting.
    pid_t pid = -1;
    Clock::time_point started;
    // Set once the process has been reaped, or at once if it could not be started.
    bool finished = false;
    // Set for any run without a usable result: stopped at the limit, ended by a signal or exited
    // with an error.
    bool timedOut = false;
    // User plus system time, so jobs running side by side don't count each other's share of the
    // clock.
    double cpuSeconds = 0.0;
};

// Starts the process and returns without waiting. One thread for decoding and one for filtering
// make its CPU time comparable with the engine's single thread, and float output keeps restored
// peaks above full scale.
bool startFfmpeg(FfmpegJob& job)
{
    const std::string in = job.input.string();
    const std::string out = job.output.string();
    std::vector<std::string> args = {"ffmpeg",    "-nostdin", "-hide_banner",
                                     "-loglevel", "error",    "-y",
                                     "-threads",  "1",        "-filter_threads",
                                     "1",         "-i",       in,
                                     "-af",       job.filter, "-c:a",
                                     "pcm_f32le", out};
    // posix_spawnp takes mutable pointers and a null at the end. They point into args, which
    // therefore must be complete before this loop and stay alive until the call returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    job.started = Clock::now();
    return posix_spawnp(&job.pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0;
}

// Keeps up to parallel processes running and polls them until every job is finished. parallel must
// be at least 1, or no job would ever start.
void runFfmpegJobs(std::vector<FfmpegJob>& jobs, int parallel, double timeLimit)
{
    size_t next = 0;
    int running = 0;
    while (next < jobs.size() || running > 0)
    {
        while (running < parallel && next < jobs.size())
        {
            FfmpegJob& job = jobs[next++];
            // A job that fails to start takes no slot. It leaves no output file, so reading its
            // result later yields nothing.
            if (startFfmpeg(job))
                ++running;
            else
                job.finished = true;
        }
        // The polling interval delays only the reaping and the time limit; the CPU time comes from
        // the kernel's own account.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (FfmpegJob& job : jobs)
        {
            if (job.pid <= 0 || job.finished)
                continue;
            int status = 0;
            rusage usage{};
            // With WNOHANG this returns 0 while the process runs and its pid once it has ended.
            // wait4 rather than waitpid, because it also delivers the resource usage of this one
            // child.
            const pid_t done = wait4(job.pid, &status, WNOHANG, &usage);
            if (done == job.pid)
            {
                job.finished = true;
                --running;
                job.cpuSeconds =
                    static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                // Keeps a flag set by the time limit. A killed process did not exit normally, so
                // WIFEXITED is false for it as well.
                job.timedOut = job.timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            }
            else if (!job.timedOut && secondsSince(job.started) > timeLimit)
            {
                // The limit is in wall-clock time. The job still holds its slot after the kill,
                // until a later poll reaps it, and the flag prevents a second kill.
                job.timedOut = true;
                kill(job.pid, SIGKILL);
            }
        }
    }
}

struct Row
{
    std::string name;
    double deltaAll;
    double deltaClipped;
    // An absolute value, not a gain: the input equals the reference at these samples, so its own
    // SDR there is infinite.
    double unclippedSdr;
    double speed;
};

// Gains are differences in dB from the clipped input over the same samples: 12 dB out for 5 dB in
// is a gain of 7. Speed is audio time over processing time, so 4 s restored in 0.5 s is 8x.
// seconds must not be zero.
Row measure(const std::string& name, const Channels& clean, const ClipLevel& clip,
            const Channels& output, double seconds, double audioSeconds)
{
    const double inputClipped = sdr(clean, clip.clipped, clip.clipped, Region::Clipped);
    return {name, sdr(clean, output, clip.clipped, Region::All) - clip.inputSdr,
            sdr(clean, output, clip.clipped, Region::Clipped) - inputClipped,
            sdr(clean, output, clip.clipped, Region::Unclipped), audioSeconds / seconds};
}

void printRow(const Row& row)
{
    std::printf("    %-22s %9.2f %12.2f %14.1f %10.3gx\n", row.name.c_str(), row.deltaAll,
                row.deltaClipped, row.unclippedSdr, row.speed);
}

// --- Heavily clipped material, with and without the repair ceilings -------------------------

// The largest inter-sample peak of every channel, by the engine's own meter.
double truePeak(const Channels& channels)
{
    double peak = 0.0;
    for (const auto& channel : channels)
    {
        // A new meter for each channel, so that the end of one doesn't run into the start of the
        // next.
        TruePeakMeter meter;
        for (float v : channel)
        {
            meter.push(v);
            peak = std::max(peak, meter.read());
        }
        // Zeros push the last samples through the meter's delay, so a peak at the very end is
        // still read.
        for (int i = 0; i < TruePeakMeter::kDelay + 1; ++i)
        {
            meter.push(0.0);
            peak = std::max(peak, meter.read());
        }
    }
    return peak;
}

struct Material
{
    const char* name;
    Channels (*make)(double rate, double seconds, uint32_t seed);
};

constexpr Material ceilingMaterials[] = {
    {"notes", clipped_music::makeMusic},   {"drums", clipped_music::makeDrums},
    {"plucks", clipped_music::makePlucks}, {"mix with bass", clipped_music::makeBand},
    {"chords", clipped_music::makeChords}, {"reed", clipped_music::makeReed},
};
constexpr uint32_t ceilingSeeds[] = {20261226, 7, 1234567};
constexpr double ceilingRate = 44100.0;
constexpr int ceilingJobs = 6;

struct CeilingCase
{
    std::string name; // material, seed and input SDR
    // Index into inputSdrTargets.
    size_t level = 0;
    Channels clean;
    ClipLevel clip;
    // Linear true peak of the clean signal, the reference for peakDb.
    double peak = 0.0;
};

// One restoration: a case in one mode, with the ceilings on or off.
struct CeilingRun
{
    size_t caseIndex = 0;
    size_t mode = 0;
    bool ceilings = true;
    double gain = 0.0;   // SDR gain, dB
    double peakDb = 0.0; // output true peak over the original's, dB
};

// Gathers the runs of one mode at one input SDR. The arrays are indexed by whether the ceilings
// were on.
struct CeilingCell
{
    // Sums while gathering; divided by cases when printed.
    double gain[2] = {0.0, 0.0}; // ceilings off, on
    // Minus infinity lets the first run set the maximum, even if its peak lies below the
    // original's.
    double worstPeakDb[2] = {-INFINITY, -INFINITY};
    std::string worstCase[2];
    int cases = 0;
};

// Works in three phases: builds all cases, restores them in every mode on several threads, then
// gathers and prints on the calling thread. Nothing is printed before the last restoration is
// done.
void runCeilingComparison(double seconds)
{
    std::vector<CeilingCase> cases;
    for (const Material& material : ceilingMaterials)
        for (uint32_t seed : ceilingSeeds)
        {
            const Channels clean = material.make(ceilingRate, seconds, seed);
            // Depends on the material alone, so it is measured once and shared by the seven
            // levels.
            const double peak = truePeak(clean);
            for (size_t l = 0; l < std::size(inputSdrTargets); ++l)
            {
                CeilingCase c;
                c.clip = findClipLevel(clean, inputSdrTargets[l]);
                c.name = std::string(material.name) + " #" + std::to_string(seed) + " at " +
                         std::to_string(static_cast<int>(inputSdrTargets[l])) + " dB";
                c.level = l;
                c.clean = clean;
                c.peak = peak;
                cases.push_back(std::move(c));
            }
        }

    std::vector<CeilingRun> runs;
    // Six materials, three seeds and seven levels make 126 cases; four modes with the ceilings off
    // and on make 1008 runs. The list is complete before any thread starts and isn't resized
    // afterwards.
    for (size_t k = 0; k < cases.size(); ++k)
        for (size_t m = 0; m < std::size(modes); ++m)
            for (bool ceilings : {false, true})
                runs.push_back({k, m, ceilings});
    std::atomic<size_t> next{0};
    const auto work = [&]
    {
        // The atomic increment hands each index to exactly one worker. Workers write only to their
        // own run and only read the cases, so no lock is needed.
        for (size_t i = next++; i < runs.size(); i = next++)
        {
            CeilingRun& run = runs[i];
            const CeilingCase& c = cases[run.caseIndex];
            const Channels output =
                restoreWithEngine(c.clip.clipped, ceilingRate, c.clip.thresholdDb, modes[run.mode],
                                  run.ceilings)
                    .output;
            run.gain = sdr(c.clean, output, c.clip.clipped, Region::All) - c.clip.inputSdr;
            // An output peak of 1.0 over an original of 0.9 gives about 0.92 dB.
            run.peakDb = 20.0 * std::log10(truePeak(output) / c.peak);
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < ceilingJobs; ++t)
        workers.emplace_back(work);
    // All workers must have ended before the runs are read below.
    for (std::thread& worker : workers)
        worker.join();

    std::vector<double> clippedShare(std::size(inputSdrTargets), 0.0);
    // Each case adds its share divided by the 18 cases of its level, so the sums are means.
    for (const CeilingCase& c : cases)
        clippedShare[c.level] +=
            clippedFraction(c.clean, c.clip.clipped) /
            static_cast<double>(std::size(ceilingMaterials) * std::size(ceilingSeeds));
    // One row of seven levels per mode: mode 2 at level 4 is cell 18.
    std::vector<CeilingCell> cells(std::size(modes) * std::size(inputSdrTargets));
    for (const CeilingRun& run : runs)
    {
        const CeilingCase& c = cases[run.caseIndex];
        CeilingCell& cell = cells[run.mode * std::size(inputSdrTargets) + c.level];
        const int on = run.ceilings ? 1 : 0;
        cell.gain[on] += run.gain;
        // Counts only the runs with ceilings. Every case also has one run without them, so the
        // same count divides both sums.
        cell.cases += on;
        // On a tie the case met first keeps its name.
        if (run.peakDb > cell.worstPeakDb[on])
        {
            cell.worstPeakDb[on] = run.peakDb;
            cell.worstCase[on] = c.name;
        }
    }

    std::printf("\n== Heavily clipped material, %.1f kHz, %.1f s each, seeds", ceilingRate / 1000.0,
                seconds);
    for (uint32_t seed : ceilingSeeds)
        std::printf(" %u", seed);
    std::printf(": notes, drums, plucked strings, a mix with a bass line, chords, a reed.\n"
                "   Mean SDR gain (dB) with the repair ceilings and without them, and the worst "
                "output true peak above the unclipped original's (dB).\n");
    for (size_t m = 0; m < std::size(modes); ++m)
    {
        std::printf("\n  %s\n    %9s %9s %10s %10s %8s %12s %12s   %s\n", modes[m].name,
                    "input SDR", "clipped", "gain, with", "without", "diff", "peak, with",
                    "without", "worst case, with");
        for (size_t l = 0; l < std::size(inputSdrTargets); ++l)
        {
            const CeilingCell& cell = cells[m * std::size(inputSdrTargets) + l];
            const double with = cell.gain[1] / cell.cases;
            const double without = cell.gain[0] / cell.cases;
            std::printf("    %9.0f %8.0f%% %10.2f %10.2f %8.2f %12.2f %12.2f   %s\n",
                        inputSdrTargets[l], 100.0 * clippedShare[l], with, without, with - without,
                        cell.worstPeakDb[1], cell.worstPeakDb[0], cell.worstCase[1].c_str());
        }
    }
}

} // namespace

struct Level
{
    ClipLevel clip;
    std::vector<Row> rows;
};

int main(int argc, char** argv)
{
    // Line buffering shows each row as it is finished, even when the output goes to a file or
    // pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = 4.0;
    double ffmpegLimit = 900.0;
    bool withFfmpeg = true;
    bool ceilingsOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        // Anything not recognized as an option is read as the length in seconds. atof gives 0 for
        // text that isn't a number, which the lower bound turns into 1 s.
        if (std::strcmp(argv[i], "--no-ffmpeg") == 0)
            withFfmpeg = false;
        else if (std::strcmp(argv[i], "--ceilings") == 0)
            ceilingsOnly = true;
        else if (std::strcmp(argv[i], "--ffmpeg-limit") == 0 && i + 1 < argc)
            ffmpegLimit = std::atof(argv[++i]);
        else
            seconds = std::max(1.0, std::atof(argv[i]));
    }
    // The shell's status is non-zero if the command is missing or fails; the program is not tried
    // at all when it was switched off.
    if (withFfmpeg && std::system("ffmpeg -hide_banner -loglevel error -version >/dev/null") != 0)
    {
        std::printf("ffmpeg not found: adeclip is left out\n");
        withFfmpeg = false;
    }
    std::error_code ignored;
    // The process id keeps runs at the same time out of each other's files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("kqv-declip-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    std::printf("Material: %.1f s of generated stereo (notes, transients, noise). dSDR in dB "
                "(output SDR - input SDR against the unclipped signal), speed as a multiple of "
                "real time on one core (FFmpeg: its CPU time less that of a copying run).\n",
                seconds);
    // With --ceilings the list is empty and the whole first part is skipped.
    for (double rate : ceilingsOnly
                           ? std::vector<double>{}
                           : std::vector<double>(std::begin(sampleRates), std::end(sampleRates)))
    {
        const Channels clean = clipped_music::makeMusic(rate, seconds, 20261221);
        std::vector<Level> levels;
        std::vector<FfmpegJob> jobs;
        for (double target : inputSdrTargets)
        {
            levels.push_back({findClipLevel(clean, target), {}});
            if (!withFfmpeg)
                continue;
            // The level is already stored, so numbering starts at 1: clip-44100-1 is the first
            // file at 44.1 kHz.
            const std::string stem = "clip-" + std::to_string(static_cast<int>(rate)) + "-" +
                                     std::to_string(levels.size());
            const auto input = folder / (stem + ".wav");
            writeFloatWav(input, levels.back().clip.clipped, static_cast<int>(rate));
            int index = 0;
            // Three jobs per level in this fixed order, with the plain copy first; the lookup by l
            // * 3 below depends on it.
            for (const char* filter : {"anull", "adeclip", "adeclip=m=s"})
            {
                FfmpegJob job;
                job.input = input;
                job.output = folder / (stem + "-" + std::to_string(index++) + ".wav");
                job.filter = filter;
                jobs.push_back(job);
            }
        }
        // All FFmpeg jobs end before the engine is timed, so they don't take processor time from
        // it.
        if (withFfmpeg)
            runFfmpegJobs(jobs, 6, ffmpegLimit);

        double power = 0.0;
        for (const auto& channel : clean)
            for (float v : channel)
                power += double{v} * v;
        const double rms = std::sqrt(power / (channelCount * static_cast<double>(clean[0].size())));
        std::printf("\n== %.1f kHz (material peak 0.9, RMS %.1f dBFS)\n", rate / 1000.0,
                    20.0 * std::log10(rms));
        for (size_t l = 0; l < levels.size(); ++l)
        {
            const ClipLevel& clip = levels[l].clip;
            std::printf("\n  input SDR %.2f dB (clip at %.2f dBFS; clipped-sample SDR %.2f dB, "
                        "%.1f %% of samples clipped)\n",
                        clip.inputSdr, clip.thresholdDb,
                        sdr(clean, clip.clipped, clip.clipped, Region::Clipped),
                        100.0 * clippedFraction(clean, clip.clipped));
            std::printf("    %-22s %9s %12s %14s %11s\n", "", "dSDR all", "dSDR clipped",
                        "SDR unclipped", "speed");
            for (const Mode& mode : modes)
            {
                // Quality from one run, speed from the better of two.
                const Restored restored =
                    restoreWithEngine(clip.clipped, rate, clip.thresholdDb, mode);
                const double again =
                    restoreWithEngine(clip.clipped, rate, clip.thresholdDb, mode).seconds;
                printRow(measure(mode.name, clean, clip, restored.output,
                                 std::min(restored.seconds, again), seconds));
            }
            if (withFfmpeg)
            {
                // Level 2 has its copying run at index 6 and its two adeclip runs at 7 and 8.
                const FfmpegJob& baseline = jobs[l * 3];
                for (size_t j = l * 3 + 1; j < l * 3 + 3; ++j)
                {
                    const std::string name = "FFmpeg " + jobs[j].filter;
                    // The output of a stopped or failed run may be incomplete, so it isn't read.
                    const std::optional<Channels> restored =
                        jobs[j].timedOut ? std::nullopt : readFloatWav(jobs[j].output);
                    // The SDR compares sample by sample, so a result of another length can't be
                    // measured.
                    if (!restored || (*restored)[0].size() != clean[0].size())
                    {
                        std::printf("    %-22s did not finish within %.0f s (speed < %.2gx)\n",
                                    name.c_str(), ffmpegLimit, seconds / ffmpegLimit);
                        continue;
                    }
                    // The copying run costs the same start-up, reading and writing, so the
                    // difference leaves the filter's own time. The floor keeps the speed finite
                    // when the two are nearly equal.
                    const double own = std::max(1e-6, jobs[j].cpuSeconds - baseline.cpuSeconds);
                    printRow(measure(name, clean, clip, *restored, own, seconds));
                }
            }
            // Measured only at input SDRs of 1 and 7 dB, and on the first channel alone.
            if (l == 0 || inputSdrTargets[l] == 7)
            {
                const SolverCost cost = measureSolver(clip.clipped[0], clean[0], rate);
                std::printf("    Heavy Clip stage alone, one channel: %lld solved frames in "
                            "%.3f s; their transforms alone %.3f s; ratio %.2f\n",
                            static_cast<long long>(cost.solvedFrames), cost.stageSeconds,
                            cost.transformSeconds,
                            cost.stageSeconds / std::max(1e-9, cost.transformSeconds));
            }
        }
    }
    runCeilingComparison(seconds);
    // Takes the error-code overload, so a failed clean-up doesn't throw after the results are
    // printed.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
