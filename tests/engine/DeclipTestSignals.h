#pragma once

// Test material for the declipper: reference signals, hard clipping, the signal-to-distortion
// ratio over a set of samples, and a run of a signal through one declipper channel.

#include "engine/ClipStatistics.h"
#include "engine/DeclipChannel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace declip_test
{
// The signal in single precision, scaled so that its largest magnitude is the given peak.
inline std::vector<float> scaledToPeak(const std::vector<double>& x, double target)
{
    double peak = 0.0;
    for (double v : x)
        peak = std::max(peak, std::fabs(v));
    std::vector<float> out(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        out[n] = static_cast<float>(target * x[n] / peak);
    return out;
}

// A sum of partials in the low kilohertz range, scaled to a peak of 0.9.
inline std::vector<float> sumOfSines(int64_t length, double sampleRate)
{
    const double frequencies[] = {900.0, 1400.0, 2100.0, 2900.0};
    const double amplitudes[] = {1.0, 0.7, 0.5, 0.35};
    const double phases[] = {0.0, 1.1, 2.3, 0.4};
    std::vector<double> x(static_cast<size_t>(length), 0.0);
    for (int64_t n = 0; n < length; ++n)
        for (int k = 0; k < 4; ++k)
            x[n] += amplitudes[k] * std::sin(2.0 * std::numbers::pi * frequencies[k] *
                                                 static_cast<double>(n) / sampleRate +
                                             phases[k]);
    return scaledToPeak(x, 0.9);
}

// Gaussian noise through two resonances (an AR(4) process), scaled to a peak of 0.9.
inline std::vector<float> arProcess(int64_t length, double sampleRate)
{
    const auto resonance = [&](double hz, double radius, double& a1, double& a2)
    {
        a1 = 2.0 * radius * std::cos(2.0 * std::numbers::pi * hz / sampleRate);
        a2 = -radius * radius;
    };
    double b1 = 0, b2 = 0, c1 = 0, c2 = 0;
    resonance(1200.0, 0.98, b1, b2);
    resonance(3000.0, 0.95, c1, c2);
    std::mt19937 random(20261221);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int64_t warmUp = 2000;
    std::vector<double> x(static_cast<size_t>(length), 0.0);
    double u1 = 0, u2 = 0, y1 = 0, y2 = 0;
    for (int64_t n = -warmUp; n < length; ++n)
    {
        const double u = noise(random) + b1 * u1 + b2 * u2;
        const double y = u + c1 * y1 + c2 * y2;
        u2 = u1;
        u1 = u;
        y2 = y1;
        y1 = y;
        if (n >= 0)
            x[n] = y;
    }
    return scaledToPeak(x, 0.9);
}

inline float peakOf(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

inline std::vector<float> hardClip(const std::vector<float>& x, float rail)
{
    std::vector<float> out(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        out[n] = std::clamp(x[n], -rail, rail);
    return out;
}

// Indices that clipping changed.
inline std::vector<int64_t> clippedIndices(const std::vector<float>& reference, float rail)
{
    std::vector<int64_t> indices;
    for (size_t n = 0; n < reference.size(); ++n)
        if (std::fabs(reference[n]) > rail)
            indices.push_back(static_cast<int64_t>(n));
    return indices;
}

inline double sdrDb(const std::vector<float>& reference, const std::vector<float>& test,
                    const std::vector<int64_t>& indices)
{
    double signal = 0.0;
    double distortion = 0.0;
    for (int64_t n : indices)
    {
        const double r = reference[n];
        const double e = static_cast<double>(test[n]) - r;
        signal += r * r;
        distortion += e * e;
    }
    return 10.0 * std::log10(signal / std::max(distortion, 1e-30));
}

// What one declipper channel made of a whole signal, aligned with the input (the channel is
// flushed with zeros), and its statistics, taken at the end.
struct DeclipRun
{
    std::vector<float> output;
    std::vector<uint8_t> state; // of each sample as it left the channel
    std::vector<uint8_t> flagged;
    ClipStatistics stats;
};

inline DeclipRun runDeclip(DeclipChannel& channel, const std::vector<float>& signal)
{
    DeclipRun run;
    const auto n = static_cast<int64_t>(signal.size());
    run.output.assign(signal.size(), 0.0f);
    run.state.assign(signal.size(), 0);
    run.flagged.assign(signal.size(), 0);
    float delayedInput = 0.0f;
    bool flagged = false;
    for (int64_t i = 0; i < n + channel.delay(); ++i)
    {
        const float y = channel.pushSample(i < n ? signal[i] : 0.0f, delayedInput, flagged);
        const int64_t o = i - channel.delay();
        if (o >= 0 && o < n)
        {
            run.output[o] = y;
            run.state[o] = channel.sampleState(o);
            run.flagged[o] = flagged ? 1 : 0;
        }
    }
    run.stats = channel.takeStatistics();
    return run;
}
} // namespace declip_test
