/*
 * Synthesises seeded stereo music in double precision, scales it to a fixed peak, clips it
 * symmetrically and measures the resulting distortion. The level search ties the rest together:
 * each bisection step turns a threshold in dB into a linear level with railFor, clips a copy with
 * hardClip and scores it with sdrDb. The threshold, level, signal and SDR it returns therefore
 * come from the same step. No state survives a call, since the random generator lives inside
 * makeMusic.
 */
#include "bench/ClippedMusic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <utility>

namespace clipped_music
{
Channels makeMusic(double rate, double seconds, uint32_t seed)
{
    const auto length = static_cast<size_t>(rate * seconds);
    Channels out(kChannels, std::vector<float>(length, 0.0f));
    std::vector<double> mix[kChannels] = {std::vector<double>(length), std::vector<double>(length)};
    // One generator feeds notes, hits and noise floor in turn, so an extra draw anywhere changes
    // all the material after it.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double twoPi = 2.0 * std::numbers::pi;

    for (double onset = 0.0; onset < seconds; onset += 0.15 + 0.2 * uniform(random))
    {
        // Three octaves upward from 70 Hz, so 70 to 560 Hz, spread evenly in pitch.
        const double f0 = 70.0 * std::pow(2.0, 3.0 * uniform(random));
        const int partials = 6 + static_cast<int>(8 * uniform(random));
        const double decay = 0.5 + 1.0 * uniform(random);
        const double pan = uniform(random);
        const double loudness = 0.4 + 0.6 * uniform(random);
        std::vector<double> amplitudes(partials), phases(partials);
        for (int h = 0; h < partials; ++h)
        {
            amplitudes[h] = loudness * (0.5 + uniform(random)) / std::pow(h + 1.0, 1.3);
            phases[h] = twoPi * uniform(random);
        }
        const auto first = static_cast<size_t>(onset * rate);
        // Four decay times take the envelope down to e^-4, about 0.018, so cutting the note there
        // leaves little of a step.
        const auto last = std::min(length, first + static_cast<size_t>(4.0 * decay * rate));
        for (size_t i = first; i < last; ++i)
        {
            const double t = static_cast<double>(i - first) / rate;
            const double envelope = std::min(1.0, t / 0.005) * std::exp(-t / decay);
            double v = 0.0;
            for (int h = 0; h < partials; ++h)
            {
                const double f = f0 * (h + 1);
                // Partials near or above half the sample rate are left out, as they would alias.
                if (f < 0.45 * rate)
                    v += amplitudes[h] * std::sin(twoPi * f * t + phases[h]);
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
            // The phase is the integral of 50 + 60 exp(-t / 0.03) Hz, so the tone falls smoothly
            // from 110 to 50 Hz.
            const double kick =
                strength * 0.9 * std::exp(-t / 0.08) *
                std::sin(twoPi * (50.0 * t + 60.0 * 0.03 * (1 - std::exp(-t / 0.03))));
            mix[0][i] += burst + kick;
            mix[1][i] += 0.8 * burst + kick;
        }
    }
    double peak = 0.0;
    for (auto& channel : mix)
        for (double& v : channel)
        {
            v += 0.002 * gauss(random);
            peak = std::max(peak, std::fabs(v));
        }
    // One factor for both channels keeps their balance.
    for (int c = 0; c < kChannels; ++c)
        for (size_t i = 0; i < length; ++i)
            out[c][i] = static_cast<float>(0.9 * mix[c][i] / peak);
    return out;
}

float railFor(double thresholdDb)
{
    return static_cast<float>(std::pow(10.0, thresholdDb * 0.05));
}

Channels hardClip(const Channels& clean, float level)
{
    Channels out = clean;
    for (auto& channel : out)
        for (float& v : channel)
            v = std::clamp(v, -level, level);
    return out;
}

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
    // Identical signals would divide by zero; infinity also sorts correctly in the search, where
    // it counts as above any finite target.
    if (error == 0.0)
        return INFINITY;
    return 10.0 * std::log10(signal / error);
}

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
        // Too low an SDR means too much was clipped, so the threshold moves up. Forty halvings
        // narrow the 60 dB range to far less than float precision.
        if (value < targetSdr)
            low = middle;
        else
            high = middle;
        best = {middle, level, std::move(clipped), value};
    }
    return best;
}
} // namespace clipped_music
