/*
 * Synthesizes seeded two-channel test signals, brings them to a common peak and finds the
 * hard-clip level that yields a wanted SDR. A generator starts from a silent double-precision Mix,
 * adds its voices in place and ends in scaledToPeak, which converts to float. Voices draw from one
 * std::mt19937 passed by reference, so the order of the draws and of the add calls is part of the
 * result. findClipLevel joins railFor, hardClip and sdrDb, so the threshold, level, clipped copy
 * and SDR it returns belong to the same probe.
 */
#include "bench/ClippedMusic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <utility>

namespace clipped_music
{
namespace
{
using Mix = std::array<std::vector<double>, kChannels>;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Below full scale, so a rail at 0 dB, the top of findClipLevel's range, clips nothing.
constexpr double kPeak = 0.9;

// Both channels get the same length, which the voices rely on when they bound both by
// mix[0].size(). The length is truncated to whole samples: 4 s at 44.1 kHz gives 176400.
Mix silence(double rate, double seconds)
{
    const auto length = static_cast<size_t>(rate * seconds);
    return {std::vector<double>(length), std::vector<double>(length)};
}

// One factor, taken from the larger peak of the two channels, scales both, so the balance between
// them survives. The mix needs at least one non-zero sample, since the peak is the divisor.
Channels scaledToPeak(const Mix& mix)
{
    double peak = 0.0;
    for (const auto& channel : mix)
        for (double v : channel)
            peak = std::max(peak, std::fabs(v));
    Channels out(kChannels);
    for (int c = 0; c < kChannels; ++c)
        for (double v : mix[c])
            out[c].push_back(static_cast<float>(kPeak * v / peak));
    return out;
}

void addDrums(Mix& mix, double rate, double gain, std::mt19937& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const size_t length = mix[0].size();
    // A sixteenth at 120 bpm is 0.125 s, 5512 samples at 44.1 kHz after truncation.
    const auto step = static_cast<size_t>(0.125 * rate);
    for (size_t s = 0; s * step < length; ++s)
    {
        const size_t first = s * step;
        const size_t beat = s % 16;
        // Attack length in samples. The added 1 keeps the divisor in envelopeAt above zero when
        // the draw is 0.
        const double attack = 0.001 * uniform(random) * rate + 1.0;
        // A linear rise over the attack times an exponential decay whose time constant is given in
        // seconds. It is 0 at the first sample of the hit. The index must not lie before first, as
        // the subtraction is unsigned.
        const auto envelopeAt = [&](size_t i, double decay)
        {
            const double n = static_cast<double>(i - first);
            return std::min(1.0, n / attack) * std::exp(-n / (decay * rate));
        };
        // A hit near the end is cut at the end of the mix instead of writing past it.
        const auto lastOf = [&](double seconds)
        { return std::min(length, first + static_cast<size_t>(seconds * rate)); };
        // Steps 0 and 8 of the sixteen always sound; the others have a 10 % chance. The chance is
        // drawn only when the first test fails, so the position in the grid also decides how many
        // numbers are consumed.
        if (beat % 8 == 0 || uniform(random) < 0.1)
        {
            const double level = gain * (0.8 + 0.2 * uniform(random));
            double phase = kTwoPi * 0.25 * uniform(random);
            for (size_t i = first; i < lastOf(0.5); ++i)
            {
                const double t = static_cast<double>(i - first) / rate;
                // The frequency changes from sample to sample, so the phase is summed up rather
                // than computed from t. It falls from 165 Hz towards 45 Hz and is near 89 Hz after
                // 30 ms.
                phase += kTwoPi * (45.0 + 120.0 * std::exp(-t / 0.03)) / rate;
                const double v = level * envelopeAt(i, 0.15) * std::sin(phase);
                mix[0][i] += v;
                mix[1][i] += v;
            }
        }
        // The backbeat: steps 4 and 12 always sound, the others with an 8 % chance.
        if (beat % 8 == 4 || uniform(random) < 0.08)
        {
            const double level = gain * (0.6 + 0.3 * uniform(random));
            for (size_t i = first; i < lastOf(0.3); ++i)
            {
                const double t = static_cast<double>(i - first) / rate;
                const double tone = 0.6 * std::sin(kTwoPi * 190.0 * t) * envelopeAt(i, 0.05);
                const double noise = envelopeAt(i, 0.07);
                // The tone is common to both channels, while each draws its own noise, so the
                // noise is uncorrelated between them.
                mix[0][i] += level * (tone + 0.7 * noise * gauss(random));
                mix[1][i] += level * (tone + 0.7 * noise * gauss(random));
            }
        }
        if (uniform(random) < 0.7)
        {
            const double level = gain * 0.25 * (0.5 + uniform(random));
            const double pan = uniform(random);
            double previous = 0.0;
            for (size_t i = first; i < lastOf(0.1); ++i)
            {
                const double noise = gauss(random);
                // The difference of successive noise samples cancels slow changes and favours high
                // frequencies, which makes the hit bright.
                const double v = level * envelopeAt(i, 0.015) * (noise - previous);
                previous = noise;
                // The pan runs the gains from 1.0 and 0.3 to 0.3 and 1.0, so neither channel falls
                // silent.
                mix[0][i] += v * (1.0 - 0.7 * pan);
                mix[1][i] += v * (0.3 + 0.7 * pan);
            }
        }
    }
}

void addPlucks(Mix& mix, double rate, double gain, std::mt19937& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const size_t length = mix[0].size();
    // The test is made in samples, so that first lies inside the mix.
    for (double onset = 0.05; onset * rate < static_cast<double>(length);
         onset += 0.2 + 0.3 * uniform(random))
    {
        const double f = 80.0 * std::pow(2.0, 3.0 * uniform(random));
        // A noise burst circulating through a delay line with a two-point average.
        std::vector<double> line(static_cast<size_t>(rate / f));
        // The burst fills one period of the string: rate / f truncated, 551 samples for 80 Hz at
        // 44.1 kHz. The random content gives each pluck its own timbre.
        for (double& v : line)
            v = uniform(random) - 0.5;
        const double level = gain * (0.5 + 0.5 * uniform(random));
        const double pan = uniform(random);
        const auto first = static_cast<size_t>(onset * rate);
        const size_t last = std::min(length, first + static_cast<size_t>(1.5 * rate));
        for (size_t i = first, k = 0; i < last; ++i, k = (k + 1) % line.size())
        {
            const double v = line[k];
            // The value is read out before it is replaced. Averaging neighbours damps high
            // harmonics faster than low ones, and the factor 0.996 makes the whole string decay.
            line[k] = 0.996 * 0.5 * (v + line[(k + 1) % line.size()]);
            mix[0][i] += level * v * (1.0 - 0.6 * pan);
            mix[1][i] += level * v * (0.4 + 0.6 * pan);
        }
    }
}

// A low-passed sawtooth in eighth notes, 41 to 110 Hz.
void addBass(Mix& mix, double rate, double gain, std::mt19937& random)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const size_t length = mix[0].size();
    const auto step = static_cast<size_t>(0.25 * rate);
    // Coefficient of a one-pole low-pass at 400 Hz, about 0.055 at 44.1 kHz.
    const double smoothing = 1.0 - std::exp(-kTwoPi * 400.0 / rate);
    double low = 0.0;
    double phase = 0.0;
    double f = 55.0;
    for (size_t i = 0; i < length; ++i)
    {
        // True at sample 0 as well, so the initial 55 Hz is replaced before it is heard.
        if (i % step == 0)
            f = 41.2 * std::pow(2.0, 1.4 * uniform(random));
        const double t = static_cast<double>(i % step) / rate;
        // The phase is in cycles, from 0 up to 1, and carries over from note to note, as does the
        // filter state; only the envelope restarts with each step.
        phase = std::fmod(phase + f / rate, 1.0);
        low += smoothing * ((2.0 * phase - 1.0) - low);
        const double v = gain * std::min(1.0, t / 0.005) * std::exp(-t / 0.3) * low;
        mix[0][i] += v;
        mix[1][i] += v;
    }
}
} // namespace

// Adds decaying notes, then transients, then the noise floor, and scales last. All stages share
// one generator, so an extra draw in one changes everything after it.
Channels makeMusic(double rate, double seconds, uint32_t seed)
{
    Mix mix = silence(rate, seconds);
    const size_t length = mix[0].size();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);

    for (double onset = 0.0; onset < seconds; onset += 0.15 + 0.2 * uniform(random))
    {
        const double f0 = 70.0 * std::pow(2.0, 3.0 * uniform(random));
        // Truncation gives 6 to 13 partials.
        const int partials = 6 + static_cast<int>(8 * uniform(random));
        const double decay = 0.5 + 1.0 * uniform(random);
        const double pan = uniform(random);
        const double loudness = 0.4 + 0.6 * uniform(random);
        std::vector<double> amplitudes(partials), phases(partials);
        for (int h = 0; h < partials; ++h)
        {
            amplitudes[h] = loudness * (0.5 + uniform(random)) / std::pow(h + 1.0, 1.3);
            phases[h] = kTwoPi * uniform(random);
        }
        const auto first = static_cast<size_t>(onset * rate);
        // After four time constants the envelope is down to about 2 %, where the note is cut.
        const auto last = std::min(length, first + static_cast<size_t>(4.0 * decay * rate));
        for (size_t i = first; i < last; ++i)
        {
            const double t = static_cast<double>(i - first) / rate;
            const double envelope = std::min(1.0, t / 0.005) * std::exp(-t / decay);
            double v = 0.0;
            for (int h = 0; h < partials; ++h)
            {
                const double f = f0 * (h + 1);
                // Keeps partials clear of the Nyquist frequency, where they would alias. The
                // highest note, near 560 Hz with 13 partials, reaches about 7280 Hz, so this
                // matters only at rates of about 16 kHz and below.
                if (f < 0.45 * rate)
                    v += amplitudes[h] * std::sin(kTwoPi * f * t + phases[h]);
            }
            mix[0][i] += envelope * v * (1.0 - 0.6 * pan);
            mix[1][i] += envelope * v * (0.4 + 0.6 * pan);
        }
    }
    for (double onset = 0.1; onset < seconds; onset += 0.2 + 0.4 * uniform(random))
    {
        const double strength = 0.2 + 0.3 * uniform(random);
        const auto first = static_cast<size_t>(onset * rate);
        const auto last = std::min(length, first + static_cast<size_t>(0.3 * rate));
        for (size_t i = first; i < last; ++i)
        {
            const double t = static_cast<double>(i - first) / rate;
            const double burst = strength * 0.6 * std::exp(-t / 0.004) * gauss(random);
            // The sine's argument is the integral of a frequency falling from 110 to 50 Hz; the
            // factor 0.03 comes from integrating the exponential.
            const double kick =
                strength * 0.9 * std::exp(-t / 0.08) *
                std::sin(kTwoPi * (50.0 * t + 60.0 * 0.03 * (1 - std::exp(-t / 0.03))));
            mix[0][i] += burst + kick;
            mix[1][i] += 0.8 * burst + kick;
        }
    }
    // Added before scaling, so the final level of the floor depends on the peak of the mix.
    for (auto& channel : mix)
        for (double& v : channel)
            v += 0.002 * gauss(random);
    return scaledToPeak(mix);
}

Channels makeDrums(double rate, double seconds, uint32_t seed)
{
    std::mt19937 random(seed);
    Mix mix = silence(rate, seconds);
    addDrums(mix, rate, 1.0, random);
    return scaledToPeak(mix);
}

Channels makePlucks(double rate, double seconds, uint32_t seed)
{
    std::mt19937 random(seed);
    Mix mix = silence(rate, seconds);
    addPlucks(mix, rate, 1.0, random);
    return scaledToPeak(mix);
}

// Only the ratio of the three gains matters, since scaledToPeak removes any common factor.
Channels makeBand(double rate, double seconds, uint32_t seed)
{
    std::mt19937 random(seed);
    Mix mix = silence(rate, seconds);
    addDrums(mix, rate, 0.6, random);
    addBass(mix, rate, 0.5, random);
    addPlucks(mix, rate, 0.3, random);
    return scaledToPeak(mix);
}

Channels makeChords(double rate, double seconds, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Mix mix = silence(rate, seconds);
    const size_t length = mix[0].size();
    // Major, minor and seventh chords over a root of 55 to 220 Hz, in semitones.
    const std::vector<std::vector<int>> shapes = {
        {0, 4, 7}, {0, 3, 7}, {0, 4, 7, 10}, {0, 3, 7, 12}};
    for (double onset = 0.0; onset * rate < static_cast<double>(length);
         onset += 0.5 + 0.5 * uniform(random))
    {
        const double root = 55.0 * std::pow(2.0, 2.0 * uniform(random));
        const auto& shape =
            shapes[std::uniform_int_distribution<size_t>(0, shapes.size() - 1)(random)];
        const auto first = static_cast<size_t>(onset * rate);
        // A chord rings for up to 2 s while the next starts after 0.5 to 1 s, so chords overlap.
        const size_t last = std::min(length, first + static_cast<size_t>(2.0 * rate));
        for (int semitones : shape)
        {
            // Twelve semitones double the frequency; 7 give a factor of about 1.498. Each tone is
            // detuned by up to 0.1 % either way.
            const double f0 =
                root * std::pow(2.0, semitones / 12.0) * (1.0 + 0.002 * (uniform(random) - 0.5));
            const double pan = uniform(random);
            const double level = 0.6 + 0.4 * uniform(random);
            const double phase = kTwoPi * uniform(random);
            for (size_t i = first; i < last; ++i)
            {
                const double t = static_cast<double>(i - first) / rate;
                const double envelope = std::min(1.0, t / 0.02) * std::exp(-t / 1.2);
                double v = 0.0;
                // Multiplying the phase by h shifts all harmonics by the same time, so the
                // waveform keeps its shape whatever phase was drawn.
                for (int h = 1; h <= 8 && f0 * h < 0.45 * rate; ++h)
                    v += std::sin(kTwoPi * f0 * h * t + phase * h) / h;
                v *= level * envelope;
                mix[0][i] += v * (1.0 - 0.6 * pan);
                mix[1][i] += v * (0.4 + 0.6 * pan);
            }
        }
    }
    return scaledToPeak(mix);
}

Channels makeReed(double rate, double seconds, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Mix mix = silence(rate, seconds);
    const size_t length = mix[0].size();
    const double breathSmoothing = 1.0 - std::exp(-kTwoPi * 3000.0 / rate);
    // Pitch glides between notes in about 10 ms, loudness in about 30 ms.
    const double glide = 1.0 - std::exp(-1.0 / (0.01 * rate));
    // Per-sample step of an exponential approach, about 0.00076 at 44.1 kHz.
    const double swell = 1.0 - std::exp(-1.0 / (0.03 * rate));
    double phase = 0.0;
    double f = 300.0;
    double pitch = f;
    double loudness = 0.0;
    double level = 0.0;
    double breath = 0.0;
    // Zero makes the first sample choose a note.
    size_t noteEnd = 0;
    for (size_t i = 0; i < length; ++i)
    {
        // A new note sets only the targets. f and level move towards them, so notes join without a
        // fresh attack.
        if (i >= noteEnd)
        {
            pitch = 150.0 * std::pow(2.0, 2.2 * uniform(random));
            loudness = 0.5 + 0.5 * uniform(random);
            noteEnd = i + static_cast<size_t>((0.2 + 0.4 * uniform(random)) * rate);
        }
        f += (pitch - f) * glide;
        level += (loudness - level) * swell;
        const double t = static_cast<double>(i) / rate;
        const double vibrato = 1.0 + 0.006 * std::sin(kTwoPi * 5.5 * t);
        // Wrapping at 1 causes no jump, because every harmonic is a whole multiple of the phase.
        phase = std::fmod(phase + f * vibrato / rate, 1.0);
        // Odd harmonics strong, even ones weak.
        double v = 0.0;
        // The weights also fall with the square of h: harmonic 2 gets 0.0625, harmonic 3 about
        // 0.111.
        for (int h = 1; h <= 9 && f * h < 0.45 * rate; ++h)
            v += (h % 2 == 1 ? 1.0 : 0.25) / (h * h) * std::sin(kTwoPi * h * phase);
        breath += breathSmoothing * (gauss(random) - breath);
        const double sample = level * (v + 0.05 * breath);
        mix[0][i] += sample;
        mix[1][i] += 0.9 * sample;
    }
    return scaledToPeak(mix);
}

// Decibels to linear amplitude: -6 dB gives about 0.501.
float railFor(double thresholdDb)
{
    return static_cast<float>(std::pow(10.0, thresholdDb * 0.05));
}

// The level must not be negative, as std::clamp needs ordered bounds. Samples within the level
// stay bit-identical, so comparing with the clean signal tells which ones were clipped.
Channels hardClip(const Channels& clean, float level)
{
    Channels out = clean;
    for (auto& channel : out)
        for (float& v : channel)
            v = std::clamp(v, -level, level);
    return out;
}

// The estimate must have at least the reference's channels and samples.
double sdrDb(const Channels& reference, const Channels& estimate)
{
    double signal = 0.0;
    double error = 0.0;
    for (size_t c = 0; c < reference.size(); ++c)
        for (size_t i = 0; i < reference[c].size(); ++i)
        {
            const double r = reference[c][i];
            const double e = estimate[c][i] - r;
            signal += r * r;
            error += e * e;
        }
    // Identical signals have no error to divide by.
    if (error == 0.0)
        return INFINITY;
    return 10.0 * std::log10(signal / error);
}

// Halves the range from -60 to 0 dB forty times, which leaves it far narrower than a float level
// can resolve. A probe that clips nothing has an infinite SDR and so moves the upper end down. A
// target outside the range ends at its nearest edge.
ClipLevel findClipLevel(const Channels& clean, double targetSdr)
{
    double low = -60.0;
    double high = 0.0;
    ClipLevel best{};
    for (int step = 0; step < 40; ++step)
    {
        const double middle = 0.5 * (low + high);
        const float level = railFor(middle);
        Channels clipped = hardClip(clean, level);
        const double value = sdrDb(clean, clipped);
        if (value < targetSdr)
            low = middle;
        else
            high = middle;
        // Replaced in each pass, so the last probe is returned, on whichever side of the target it
        // fell.
        best = {middle, level, std::move(clipped), value};
    }
    return best;
}
} // namespace clipped_music
