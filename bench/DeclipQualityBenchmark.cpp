// Declipping quality and speed, run by hand: clips generated stereo material at the levels that
// give an input SDR of 1 to 20 dB, restores it with every Quality (and High with Heavy Clip) at
// 44.1 and 96 kHz, and prints the SDR gains and the speed beside those of FFmpeg's adeclip on
// the same clipped files. Also prints what the Heavy Clip solver costs against its transforms.
// A second part restores percussive material (drum-like bursts, plucked strings, a mix with a bass
// line) clipped at 3 to 15 dB input SDR with every Quality, with and without Heavy Clip, and prints
// per mode the mean SDR gain and the worst output true peak above the unclipped original's.
//
// Usage: kqv_declip_quality_benchmark [seconds of material, default 4] [--no-ffmpeg]
//        [--percussive: the second part only]

#include "audio/AudioFile.h"
#include "bench/ClippedMusic.h"
#include "engine/HeavyClipChannel.h"
#include "engine/RealFft.h"
#include "engine/RestorationEngine.h"
#include "engine/TruePeakMeter.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <array>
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

// Handed to the spawned FFmpeg processes so that they inherit this program's environment.
extern char** environ;

namespace
{

using clipped_music::ClipLevel;
using clipped_music::findClipLevel;
using Clock = std::chrono::steady_clock;
using Channels = std::vector<std::vector<float>>;

constexpr int channelCount = 2;
constexpr int blockSize = 512;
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
            // Clipping leaves samples below the rail bit-identical, so a plain comparison tells
            // which ones were cut, with no need for the level.
            const bool isClipped = clipped[c][i] != reference[c][i];
            if ((region == Region::Clipped && !isClipped) ||
                (region == Region::Unclipped && isClipped))
                continue;
            const double r = reference[c][i];
            const double e = estimate[c][i] - r;
            signal += r * r;
            error += e * e;
        }
    // Also reached when the chosen region holds no samples, since both sums then stay at zero.
    if (error == 0.0)
        return INFINITY;
    return 10.0 * std::log10(signal / error);
}

// Counts over both channels together, by the same comparison that sdr uses to pick its regions.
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

// The quality values are the engine's own indices, listed from fastest to best; the percussive
// part builds its own list, which pairs Heavy Clip with all three.
constexpr Mode modes[] = {
    {"Fast", 0, false},
    {"Balanced", 1, false},
    {"High", 2, false},
    {"High + Heavy Clip", 2, true},
};

struct Restored
{
    Channels output;
    double seconds = 0.0; // processing time, one thread
};

// Each call builds a new engine, so no run inherits adaptation or buffers from the one before. The
// output is as long as the input and lined up with it, which lets the SDR functions compare sample
// by sample.
Restored restoreWithEngine(const Channels& clipped, double rate, double thresholdDb,
                           const Mode& mode)
{
    auto engine = std::make_unique<RestorationEngine>();
    QvSettings settings;
    settings.quality = mode.quality;
    settings.heavyClip = mode.heavyClip;
    // The threshold found by the bisection goes to the engine unchanged, so the engine doesn't
    // have to guess where the material was clipped.
    settings.thresholdPos = thresholdDb;
    settings.link = true;
    engine->prepare(rate, blockSize);
    engine->setSettings(settings);
    engine->setOffline(true);
    engine->reset();

    const size_t length = clipped[0].size();
    const auto latency = static_cast<size_t>(engine->latency());
    Channels padded = clipped;
    // The extra silence pushes the last real samples through the engine's delay; without it the
    // end of the material would be missing from the output.
    for (auto& channel : padded)
        channel.resize(length + latency, 0.0f);
    Channels produced(channelCount, std::vector<float>(length + latency));

    // Preparing the engine and allocating the buffers stay outside the timing.
    const auto start = Clock::now();
    for (size_t pos = 0; pos < length + latency; pos += blockSize)
    {
        const int n = static_cast<int>(std::min<size_t>(blockSize, length + latency - pos));
        const float* in[channelCount] = {padded[0].data() + pos, padded[1].data() + pos};
        float* out[channelCount] = {produced[0].data() + pos, produced[1].data() + pos};
        engine->processBlock(in, out, channelCount, n, nullptr);
    }
    Restored result;
    result.seconds = secondsSince(start);
    // The first latency frames come out before any input does. Dropping them leaves exactly the
    // original length.
    for (auto& channel : produced)
        result.output.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(latency),
                                   channel.end());
    return result;
}

// --- The Heavy Clip solver against its transforms -------------------------------------------

struct SolverCost
{
    // The two times cover the same number of solved frames, so their quotient tells how much the
    // solver spends beyond its transforms.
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
    // Frames of 4096r samples that advance by 1024r overlap fourfold. These sizes and the
    // iteration count below are written out by hand, so they have to follow the stage if it
    // changes, or the ratio compares unlike work.
    const auto hop = static_cast<size_t>(1024 * r);
    const int n = 4096 * r;
    SolverCost cost;
    // Infinity lets the first repetition win the minimum without a special case.
    cost.stageSeconds = INFINITY;
    cost.transformSeconds = INFINITY;
    double sink = 0.0;
    for (int repetition = 0; repetition < repetitions; ++repetition)
    {
        HeavyClipChannel stage;
        stage.prepare(rate);
        float reference = 0.0f;
        uint8_t mark = 0;
        int64_t solved = 0;
        const auto start = Clock::now();
        for (size_t i = 0; i < clipped.size(); ++i)
        {
            // The marks come from comparing with the clean signal, so the stage is measured with
            // perfect detection and its cost doesn't depend on a detector.
            const uint8_t marked = clipped[i] != clean[i] ? 1 : 0;
            // Adding up the results gives them a use, so the compiler can't drop the work being
            // timed.
            sink += stage.pushSample(clipped[i], clipped[i], marked, reference, mark);
            // Looks once per hop, on its last sample, and counts a frame when the stage is solving
            // at that moment; quiet or unclipped stretches thus add no transforms to the
            // comparison.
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
        // Starts the transforms on real signal, repeating it when the material is shorter than one
        // frame.
        for (int i = 0; i < n; ++i)
            time[i] = clipped[static_cast<size_t>(i) % clipped.size()];
        // Per solved frame: two transforms for each of the 180 iterations, one to start and
        // one to finish.
        const int64_t pairs = solved * (180 + 1);
        // For 40 solved frames the loop runs 40 x 181 = 7240 pairs of one forward and one inverse
        // transform.
        const auto fftStart = Clock::now();
        for (int64_t p = 0; p < pairs; ++p)
        {
            fft.forward(time.data(), spectrum.data());
            fft.inverse(spectrum.data(), time.data());
        }
        cost.transformSeconds = std::min(cost.transformSeconds, secondsSince(fftStart));
        sink += time[0];
    }
    // A comparison that practically can't succeed, yet the compiler has to compute sink to decide
    // it, which keeps both timed loops alive.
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
    // The tests run from left to right, so nothing is written without a writer and a failed write
    // isn't finished. A failure is just reported here; the caller goes on.
    if (!writer || !writer->write(pointers, frames) || !writer->finish())
        std::fprintf(stderr, "could not write %s\n", path.string().c_str());
}

std::optional<Channels> readFloatWav(const std::filesystem::path& path)
{
    std::string error;
    auto reader = QvAudio::openReader(path.wstring(), error);
    // The two output vectors below are sized for stereo, so a file with another channel count is
    // refused.
    if (!reader || reader->info()->channels != channelCount)
        return std::nullopt;
    const auto frames = reader->info()->frames;
    Channels out(channelCount, std::vector<float>(static_cast<size_t>(frames)));
    float* pointers[channelCount];
    for (int c = 0; c < channelCount; ++c)
        pointers[c] = out[c].data();
    // A short read counts as failure, so a truncated file can't pass as a result with silence at
    // its end.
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
    // Stays at -1 until the job is started; the polling loop skips such jobs.
    pid_t pid = -1;
    Clock::time_point started;
    bool finished = false;
    // Also set when FFmpeg exits with an error or is ended by a signal, so it stands for having no
    // usable output, whatever the cause.
    bool timedOut = false;
    double cpuSeconds = 0.0;
};

bool startFfmpeg(FfmpegJob& job)
{
    const std::string in = job.input.string();
    const std::string out = job.output.string();
    // The arguments go straight to the process without a shell, so paths need no quoting.
    std::vector<std::string> args = {"ffmpeg",    "-nostdin", "-hide_banner",
                                     "-loglevel", "error",    "-y",
                                     "-threads",  "1",        "-filter_threads",
                                     "1",         "-i",       in,
                                     "-af",       job.filter, "-c:a",
                                     "pcm_f32le", out};
    // The pointers refer to the strings in args, which must not change or go away before the spawn
    // call returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    job.started = Clock::now();
    return posix_spawnp(&job.pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0;
}

// Keeps up to parallel processes going and returns when all have been started and collected.
// Results are stored in the jobs themselves, in their original order, so callers can find them by
// index.
void runFfmpegJobs(std::vector<FfmpegJob>& jobs, int parallel, double timeLimit)
{
    size_t next = 0;
    int running = 0;
    while (next < jobs.size() || running > 0)
    {
        while (running < parallel && next < jobs.size())
        {
            FfmpegJob& job = jobs[next++];
            // A job that can't be spawned is finished at once and takes up no slot. It writes no
            // output file, so the later read comes back empty.
            if (startFfmpeg(job))
                ++running;
            else
                job.finished = true;
        }
        // The pause limits the polling load. It doesn't blur the speed figures, because these come
        // from CPU time and not from when the loop notices the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (FfmpegJob& job : jobs)
        {
            if (job.pid <= 0 || job.finished)
                continue;
            int status = 0;
            rusage usage{};
            // Collects the child without blocking and returns the resources of that one process,
            // which keeps jobs running side by side apart.
            const pid_t done = wait4(job.pid, &status, WNOHANG, &usage);
            if (done == job.pid)
            {
                job.finished = true;
                --running;
                // User and system time together: 2 s and 250,000 microseconds become 2.25 s.
                job.cpuSeconds =
                    static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
                job.timedOut = job.timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            }
            else if (!job.timedOut && secondsSince(job.started) > timeLimit)
            {
                // The killed process still counts as running until a later poll collects it, so no
                // zombie is left behind and its slot isn't given away early. The limit is wall
                // time, unlike the reported CPU time.
                job.timedOut = true;
                kill(job.pid, SIGKILL);
            }
        }
    }
}

// The first two figures are gains over the clipped input; the third is an absolute SDR, which
// shows how far the samples that needed no repair were left alone.
struct Row
{
    std::string name;
    double deltaAll;
    double deltaClipped;
    double unclippedSdr;
    double speed;
};

// If the clipped input has 3 dB and the output 15 dB, the gain is 12 dB. Restoring 4 s of audio in
// 0.5 s gives a speed of 8.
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

// --- Percussive material --------------------------------------------------------------------

using Mix = std::array<std::vector<double>, channelCount>;

// Divides by the peak of both channels together, which keeps the stereo balance, so the mix must
// not be entirely silent.
Channels scaledTo(const Mix& mix, double target)
{
    double peak = 0.0;
    for (const auto& channel : mix)
        for (double v : channel)
            peak = std::max(peak, std::fabs(v));
    Channels out(channelCount);
    for (int c = 0; c < channelCount; ++c)
        for (double v : mix[c])
            out[c].push_back(static_cast<float>(target * v / peak));
    return out;
}

// Kick, snare and hi-hat hits on a sixteenth-note grid at 120 bpm, with attacks of 0 to 1 ms:
// steep flanks and short, sharp peaks.
void addDrums(Mix& mix, double rate, double gain, std::mt19937& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double twoPi = 2.0 * std::numbers::pi;
    const size_t length = mix[0].size();
    // A sixteenth note at 120 bpm lasts 0.125 s, which makes a bar of 16 steps two seconds long.
    const auto step = static_cast<size_t>(0.125 * rate);
    for (size_t s = 0; s * step < length; ++s)
    {
        const size_t first = s * step;
        const size_t beat = s % 16;
        // In samples: at 44.1 kHz between 1 and about 45. The added 1 keeps the division in the
        // envelope away from zero.
        const double attack = 0.001 * uniform(random) * rate + 1.0;
        // Starts at exactly zero on the hit's first sample, rises in a straight line over the
        // attack and is multiplied by the decay from the beginning.
        const auto envelopeAt = [&](size_t i, double decay)
        {
            const double n = static_cast<double>(i - first);
            return std::min(1.0, n / attack) * std::exp(-n / (decay * rate));
        };
        // Kicks fall on steps 0 and 8 of the bar, snares below on 4 and 12. Extra hits come at
        // random, and the draw for them is made just on the other steps, because the test stops at
        // the first true condition.
        if (beat % 8 == 0 || uniform(random) < 0.1)
        {
            const double level = gain * (0.8 + 0.2 * uniform(random));
            double phase = twoPi * 0.25 * uniform(random);
            for (size_t i = first; i < std::min(length, first + static_cast<size_t>(0.5 * rate));
                 ++i)
            {
                const double t = static_cast<double>(i - first) / rate;
                // Adds up the phase sample by sample, so the pitch can fall from 165 towards 45 Hz
                // without a jump in the waveform.
                phase += twoPi * (45.0 + 120.0 * std::exp(-t / 0.03)) / rate;
                const double v = level * envelopeAt(i, 0.15) * std::sin(phase);
                mix[0][i] += v;
                mix[1][i] += v;
            }
        }
        if (beat % 8 == 4 || uniform(random) < 0.08)
        {
            const double level = gain * (0.6 + 0.3 * uniform(random));
            for (size_t i = first; i < std::min(length, first + static_cast<size_t>(0.3 * rate));
                 ++i)
            {
                const double t = static_cast<double>(i - first) / rate;
                const double tone = 0.6 * std::sin(twoPi * 190.0 * t) * envelopeAt(i, 0.05);
                const double noise = envelopeAt(i, 0.07);
                // Each channel draws its own noise while the 190 Hz tone is common to both, so a
                // snare is partly different left and right.
                mix[0][i] += level * (tone + 0.7 * noise * gauss(random));
                mix[1][i] += level * (tone + 0.7 * noise * gauss(random));
            }
        }
        if (uniform(random) < 0.7)
        {
            const double level = gain * 0.25 * (0.5 + uniform(random));
            const double pan = uniform(random);
            double previous = 0.0;
            for (size_t i = first; i < std::min(length, first + static_cast<size_t>(0.1 * rate));
                 ++i)
            {
                const double noise = gauss(random);
                // The difference of neighbouring noise samples weakens low frequencies, which
                // turns white noise into a bright hiss.
                const double v = level * envelopeAt(i, 0.015) * (noise - previous);
                previous = noise;
                mix[0][i] += v * (1.0 - 0.7 * pan);
                mix[1][i] += v * (0.3 + 0.7 * pan);
            }
        }
    }
}

// Karplus-Strong plucked strings: a noise burst circulating through a delay line with a
// two-point average, every 0.2 to 0.5 s, 80 to 640 Hz.
void addPlucks(Mix& mix, double rate, double gain, std::mt19937& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const size_t length = mix[0].size();
    for (double onset = 0.05; onset * rate < static_cast<double>(length);
         onset += 0.2 + 0.3 * uniform(random))
    {
        const double f = 80.0 * std::pow(2.0, 3.0 * uniform(random));
        // One trip around the line is one period: 551 samples for 80 Hz at 44.1 kHz. The length is
        // cut to a whole number, so high notes are slightly off pitch.
        std::vector<double> line(static_cast<size_t>(rate / f));
        for (double& v : line)
            v = uniform(random) - 0.5;
        const double level = gain * (0.5 + 0.5 * uniform(random));
        const double pan = uniform(random);
        const auto first = static_cast<size_t>(onset * rate);
        const size_t last = std::min(length, first + static_cast<size_t>(1.5 * rate));
        for (size_t i = first, k = 0; i < last; ++i, k = (k + 1) % line.size())
        {
            const double v = line[k];
            // The averaging takes away high frequencies a little on each trip and the factor 0.996
            // drains the rest, so the note starts bright and fades to a dull tone.
            line[k] = 0.996 * 0.5 * (v + line[(k + 1) % line.size()]);
            mix[0][i] += level * v * (1.0 - 0.6 * pan);
            mix[1][i] += level * v * (0.4 + 0.6 * pan);
        }
    }
}

// A low-passed sawtooth bass line in eighth notes, 41 to 110 Hz.
void addBass(Mix& mix, double rate, double gain, std::mt19937& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const size_t length = mix[0].size();
    const auto step = static_cast<size_t>(0.25 * rate);
    // The coefficient of a one-pole low-pass at 400 Hz, about 0.055 at 44.1 kHz; deriving it from
    // the rate keeps the sound alike at both rates.
    const double smoothing = 1.0 - std::exp(-2.0 * std::numbers::pi * 400.0 / rate);
    double low = 0.0;
    double phase = 0.0;
    double f = 55.0;
    for (size_t i = 0; i < length; ++i)
    {
        // The draw at the first sample replaces the initial 55 Hz, and each later step picks a new
        // note up to about 109 Hz.
        if (i % step == 0)
            f = 41.2 * std::pow(2.0, 1.4 * uniform(random));
        const double t = static_cast<double>(i % step) / rate;
        // Counted in cycles and kept between 0 and 1. It runs on across notes, as does the filter
        // state, so a new pitch doesn't bring a jump of its own.
        phase = std::fmod(phase + f / rate, 1.0);
        low += smoothing * ((2.0 * phase - 1.0) - low);
        const double v = gain * std::min(1.0, t / 0.005) * std::exp(-t / 0.3) * low;
        mix[0][i] += v;
        mix[1][i] += v;
    }
}

struct Percussive
{
    const char* name;
    Channels clean;
};

std::vector<Percussive> makePercussive(double rate, double seconds)
{
    const auto length = static_cast<size_t>(rate * seconds);
    const auto fresh = [&] {
        return Mix{std::vector<double>(length), std::vector<double>(length)};
    };
    // The three materials draw from this generator one after another, so a change to the drums
    // also changes the strings and the mix that follow.
    std::mt19937 random(20261226);
    std::vector<Percussive> out;
    Mix drums = fresh();
    addDrums(drums, rate, 1.0, random);
    out.push_back({"drums", scaledTo(drums, 0.9)});
    Mix plucks = fresh();
    addPlucks(plucks, rate, 1.0, random);
    out.push_back({"plucked strings", scaledTo(plucks, 0.9)});
    Mix band = fresh();
    // Because the sum is scaled to a fixed peak afterwards, the three gains set just the balance
    // between the parts.
    addDrums(band, rate, 0.6, random);
    addBass(band, rate, 0.5, random);
    addPlucks(band, rate, 0.3, random);
    out.push_back({"mix with bass", scaledTo(band, 0.9)});
    return out;
}

// The largest inter-sample peak of every channel, by the engine's own meter.
double truePeak(const Channels& channels)
{
    double peak = 0.0;
    for (const auto& channel : channels)
    {
        // A new meter for each channel, so the tail of the left can't leak into the peak of the
        // right.
        TruePeakMeter meter;
        for (float v : channel)
        {
            meter.push(v);
            peak = std::max(peak, meter.read());
        }
        // The meter reports with a delay, so zeros are pushed in until a peak at the very end has
        // come out.
        for (int i = 0; i < TruePeakMeter::kDelay + 1; ++i)
        {
            meter.push(0.0);
            peak = std::max(peak, meter.read());
        }
    }
    return peak;
}

// The largest excess, in dB, of an output sample over the unclipped original's own peak within a
// millisecond around it: a rebuilt spike far above the peak it replaces, wherever it lies.
double worstLocalExcess(const Channels& clean, const Channels& output, double rate)
{
    // One millisecond is 44 samples at 44.1 kHz and 96 at 96 kHz, on each side.
    const auto reach = static_cast<std::ptrdiff_t>(0.001 * rate);
    double worst = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        const auto length = static_cast<std::ptrdiff_t>(clean[c].size());
        for (std::ptrdiff_t i = 0; i < length; ++i)
        {
            const double v = std::fabs(output[c][static_cast<size_t>(i)]);
            // Saves the window scan for samples too small to matter: where the original's local
            // peak is 0.001 or more, a sample at or below a thousandth of the worst ratio can't
            // exceed it. With a worst ratio of 2, values up to 0.002 are passed over.
            if (v <= worst * 1e-3)
                continue;
            // The floor avoids a division by zero where the original is silent.
            double local = 1e-9;
            for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - reach);
                 j <= std::min(length - 1, i + reach); ++j)
                local = std::max(local, double{std::fabs(clean[c][static_cast<size_t>(j)])});
            worst = std::max(worst, v / local);
        }
    }
    return 20.0 * std::log10(std::max(worst, 1e-9));
}

constexpr double percussiveSdrTargets[] = {3, 5, 7, 10, 15};

struct PercussiveMode
{
    std::string name;
    int quality = 0;
    bool heavyClip = false;
    bool ffmpeg = false;
};

// Gathers one mode's results over all cases. The highest true peak and the largest local excess
// are tracked apart, since they may come from different cases.
struct Overshoot
{
    double sumDelta = 0.0;
    int cases = 0;
    // Any finite value beats minus infinity, so the first case is recorded even when its peak lies
    // below the original's.
    double worstDb = -INFINITY;
    std::string worstCase;
    double worstLocalDb = -INFINITY;
    std::string worstLocalCase;
    int above3 = 0;
    int above6 = 0;

    void add(double delta, double overDb, double localDb, const std::string& where)
    {
        if (localDb > worstLocalDb)
        {
            worstLocalDb = localDb;
            worstLocalCase = where;
        }
        sumDelta += delta;
        ++cases;
        // The counts are cumulative: an excess of 7 dB adds to both.
        above3 += overDb > 3.0 ? 1 : 0;
        above6 += overDb > 6.0 ? 1 : 0;
        if (overDb > worstDb)
        {
            worstDb = overDb;
            worstCase = where;
        }
    }
};

void runPercussive(double rate, double seconds, bool withFfmpeg, double ffmpegLimit,
                   const std::filesystem::path& folder)
{
    // The cases below point into this vector, so it has to outlive them and must not grow; const
    // rules the latter out.
    const std::vector<Percussive> materials = makePercussive(rate, seconds);
    std::vector<PercussiveMode> rows;
    for (const Mode& mode :
         {Mode{"Fast", 0, false}, Mode{"Balanced", 1, false}, Mode{"High", 2, false}})
    {
        rows.push_back({mode.name, mode.quality, false});
        rows.push_back({std::string(mode.name) + " + Heavy Clip", mode.quality, true});
    }
    if (withFfmpeg)
        rows.push_back({"FFmpeg adeclip", 0, false, true});
    std::vector<Overshoot> results(rows.size());

    struct Case
    {
        const Percussive* material;
        ClipLevel clip;
        double peak;
    };
    std::vector<Case> cases;
    std::vector<FfmpegJob> jobs;
    for (const Percussive& material : materials)
        for (double target : percussiveSdrTargets)
        {
            // With FFmpeg, each case pushed here gets exactly one job at the end of this loop
            // body, so the job at index k belongs to case k. The evaluation relies on that.
            cases.push_back(
                {&material, findClipLevel(material.clean, target), truePeak(material.clean)});
            if (!withFfmpeg)
                continue;
            FfmpegJob job;
            // The size is read after the push, so the numbers start at 1, as in
            // percussive-44100-1.wav. The rate in the name keeps the files of the two rates apart.
            const std::string stem = "percussive-" + std::to_string(static_cast<int>(rate)) + "-" +
                                     std::to_string(cases.size());
            job.input = folder / (stem + ".wav");
            job.output = folder / (stem + "-out.wav");
            job.filter = "adeclip";
            writeFloatWav(job.input, cases.back().clip.clipped, static_cast<int>(rate));
            jobs.push_back(job);
        }
    // All FFmpeg runs end before the engine is measured, so they don't compete with it for the
    // processor.
    if (withFfmpeg)
        runFfmpegJobs(jobs, 6, ffmpegLimit);

    std::printf("\n== Percussive material, %.1f kHz, %.1f s each: drums, plucked strings, a mix "
                "with a bass line; input SDR 3, 5, 7, 10, 15 dB\n",
                rate / 1000.0, seconds);
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const Case& c = cases[k];
        const std::string where = std::string(c.material->name) + " at " +
                                  std::to_string(static_cast<int>(std::lround(c.clip.inputSdr))) +
                                  " dB";
        for (size_t m = 0; m < rows.size(); ++m)
        {
            std::optional<Channels> output;
            if (rows[m].ffmpeg)
            {
                if (!jobs[k].timedOut)
                    output = readFloatWav(jobs[k].output);
                // A missing or wrongly sized output is skipped for this row, so its mean covers
                // fewer cases; the printed counts show how many.
                if (!output || (*output)[0].size() != c.material->clean[0].size())
                    continue;
            }
            else
            {
                // Borrows the name's characters from rows, which isn't changed while the loop
                // runs.
                const Mode mode{rows[m].name.c_str(), rows[m].quality, rows[m].heavyClip};
                output = restoreWithEngine(c.clip.clipped, rate, c.clip.thresholdDb, mode).output;
            }
            const double delta =
                sdr(c.material->clean, *output, c.clip.clipped, Region::All) - c.clip.inputSdr;
            // An output peak of 1.8 over an original peak of 0.9 gives 6.02 dB.
            const double overDb = 20.0 * std::log10(truePeak(*output) / c.peak);
            results[m].add(delta, overDb, worstLocalExcess(c.material->clean, *output, rate),
                           where);
        }
    }
    std::printf("    %-24s %10s %16s %8s %8s   %s\n", "", "mean dSDR", "worst peak (dB)", "> 3 dB",
                "> 6 dB", "worst case");
    for (size_t m = 0; m < rows.size(); ++m)
    {
        const Overshoot& r = results[m];
        // Without a single case the mean would divide by zero, so the row says so instead.
        if (r.cases == 0)
        {
            std::printf("    %-24s did not finish\n", rows[m].name.c_str());
            continue;
        }
        std::printf("    %-24s %10.2f %16.2f %5d/%-2d %5d/%-2d   %-26s %11.2f   %s\n",
                    rows[m].name.c_str(), r.sumDelta / r.cases, r.worstDb, r.above3, r.cases,
                    r.above6, r.cases, r.worstCase.c_str(), r.worstLocalDb,
                    r.worstLocalCase.c_str());
    }
    std::printf("    (peak: the output's true peak above the unclipped original's; local: an "
                "output sample above the original's peak within 1 ms of it; both in dB)\n");
}

} // namespace

struct Level
{
    ClipLevel clip;
    std::vector<Row> rows;
};

int main(int argc, char** argv)
{
    // Line buffering makes each row appear as soon as it is done, also when the output goes to a
    // pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = 4.0;
    double ffmpegLimit = 900.0;
    bool withFfmpeg = true;
    bool percussiveOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--no-ffmpeg") == 0)
            withFfmpeg = false;
        else if (std::strcmp(argv[i], "--percussive") == 0)
            percussiveOnly = true;
        else if (std::strcmp(argv[i], "--ffmpeg-limit") == 0 && i + 1 < argc)
            ffmpegLimit = std::atof(argv[++i]);
        else
            seconds = std::max(1.0, std::atof(argv[i]));
    }
    // Tries to run FFmpeg once through the shell; any status other than 0 leaves the comparison
    // out and lets the engine's part go on.
    if (withFfmpeg && std::system("ffmpeg -hide_banner -loglevel error -version >/dev/null") != 0)
    {
        std::printf("ffmpeg not found: adeclip is left out\n");
        withFfmpeg = false;
    }
    std::error_code ignored;
    const auto folder =
        std::filesystem::temp_directory_path() / ("kqv-declip-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    std::printf("Material: %.1f s of generated stereo (notes, transients, noise). dSDR in dB "
                "(output SDR - input SDR against the unclipped signal), speed as a multiple of "
                "real time on one core (FFmpeg: its CPU time less that of a copying run).\n",
                seconds);
    // An empty list of rates skips the whole first part when just the percussive one is wanted.
    for (double rate : percussiveOnly
                           ? std::vector<double>{}
                           : std::vector<double>(std::begin(sampleRates), std::end(sampleRates)))
    {
        // The fixed seed makes runs of the same length comparable with each other.
        const Channels clean = clipped_music::makeMusic(rate, seconds, 20261221);
        std::vector<Level> levels;
        std::vector<FfmpegJob> jobs;
        for (double target : inputSdrTargets)
        {
            levels.push_back({findClipLevel(clean, target), {}});
            if (!withFfmpeg)
                continue;
            const std::string stem = "clip-" + std::to_string(static_cast<int>(rate)) + "-" +
                                     std::to_string(levels.size());
            const auto input = folder / (stem + ".wav");
            writeFloatWav(input, levels.back().clip.clipped, static_cast<int>(rate));
            int index = 0;
            // The order matters: the evaluation expects three jobs per level, first anull, which
            // passes the audio through unchanged and so costs just start-up and file work, then
            // the two adeclip variants.
            for (const char* filter : {"anull", "adeclip", "adeclip=m=s"})
            {
                FfmpegJob job;
                job.input = input;
                job.output = folder / (stem + "-" + std::to_string(index++) + ".wav");
                job.filter = filter;
                jobs.push_back(job);
            }
        }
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
                // Level l owns the jobs from l * 3 on: for level 2, job 6 is the copying run and
                // jobs 7 and 8 are the filters.
                const FfmpegJob& baseline = jobs[l * 3];
                for (size_t j = l * 3 + 1; j < l * 3 + 3; ++j)
                {
                    const std::string name = "FFmpeg " + jobs[j].filter;
                    const std::optional<Channels> restored =
                        jobs[j].timedOut ? std::nullopt : readFloatWav(jobs[j].output);
                    if (!restored || (*restored)[0].size() != clean[0].size())
                    {
                        std::printf("    %-22s did not finish within %.0f s (speed < %.2gx)\n",
                                    name.c_str(), ffmpegLimit, seconds / ffmpegLimit);
                        continue;
                    }
                    // With 2.5 s for the filter and 0.1 s for the copying run, 2.4 s count as the
                    // filter's own. The floor keeps the speed finite when the two times are nearly
                    // equal.
                    const double own = std::max(1e-6, jobs[j].cpuSeconds - baseline.cpuSeconds);
                    printRow(measure(name, clean, clip, *restored, own, seconds));
                }
            }
            // The solver's cost is measured at two levels, 1 dB and 7 dB, and on the left channel
            // alone, to keep the run short.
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
    for (double rate : sampleRates)
        runPercussive(rate, seconds, withFfmpeg, ffmpegLimit, folder);
    // The overload with an error code doesn't throw, so a folder that can't be deleted doesn't
    // spoil a finished run.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
