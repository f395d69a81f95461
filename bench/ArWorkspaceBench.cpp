#include "engine/ArWorkspace.h"
#include "engine/QualityParameters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int gapLength = 50;

// Sized as a declipper channel's workspace at 48 kHz.
constexpr int workspaceWindow = 2048;
constexpr int workspaceOrder = 48;
constexpr int workspaceUnknowns = 1024;

// One repair as the declipper makes it: fill the window, then fit and interpolate. The window is
// a few partials with a little noise, and the 50 samples around one peak are a clipped run held
// above its clip level.
void repairOfA50SampleGap(benchmark::State& state)
{
    const QualityParameters quality = qualityParameters(1, sampleRate);
    const int n = quality.contextLength;

    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.003);
    std::vector<double> signal(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t)
    {
        const double phase = 2.0 * std::numbers::pi * 220.0 / sampleRate * t;
        signal[t] = 0.6 * std::sin(phase) + 0.25 * std::sin(3.0 * phase + 0.4) +
                    0.1 * std::sin(5.0 * phase + 1.1) + noise(random);
    }
    // The clipped run sits well inside the window, with more than one model order after it.
    const auto peak = std::max_element(signal.begin() + 700, signal.begin() + 900) - signal.begin();
    const int start = static_cast<int>(peak) - gapLength / 2;
    const double clipLevel =
        *std::min_element(signal.begin() + start, signal.begin() + start + gapLength);

    ArWorkspace ws;
    ws.prepare(workspaceWindow, workspaceOrder, workspaceUnknowns);
    for (auto _ : state)
    {
        for (int k = 0; k < n; ++k)
        {
            const bool clipped = k >= start && k < start + gapLength;
            ws.samples[k] = clipped ? clipLevel : signal[k];
            ws.missing[k] = clipped ? 1 : 0;
            ws.bounds[k] = clipLevel;
            ws.boundSide[k] = 1;
        }
        benchmark::DoNotOptimize(ws.burgLsarRounds(n, quality.arOrder, quality.rounds));
        benchmark::DoNotOptimize(ws.samples.data());
    }
}

// Loads a signal hard-clipped at +-level: the clipped samples are unknowns bounded by the level on
// their side, held at it as their first guess.
void loadHardClipped(ArWorkspace& ws, const std::vector<double>& signal, double level)
{
    for (std::size_t k = 0; k < signal.size(); ++k)
    {
        const bool positive = signal[k] > 0.0;
        const double bound = positive ? level : -level;
        const bool clipped = std::abs(signal[k]) > level;
        ws.samples[k] = clipped ? bound : signal[k];
        ws.missing[k] = clipped ? 1 : 0;
        ws.bounds[k] = bound;
        ws.boundSide[k] = static_cast<std::int8_t>(positive ? 1 : -1);
    }
}

// The kernel set a benchmark's second argument names: 0 portable, 1 AVX2 (null where the
// processor lacks it).
const ArKernels* kernelSet(std::int64_t index)
{
    return index == 0 ? &ArKernels::portable() : ArKernels::avx2();
}

// One repair of a heavily clipped window, sized as the declipper makes it for a Quality (1
// Balanced, 2 High), on a kernel set: a few partials hard-clipped at 45 % of their peak, so that
// about a third of the window is unknown, spread over many runs, and the bounds pin samples in
// later solves.
void repairOfAHeavilyClippedWindow(benchmark::State& state)
{
    const QualityParameters quality =
        qualityParameters(static_cast<int>(state.range(0)), sampleRate);
    const int n = quality.contextLength;

    std::mt19937 random(2);
    std::normal_distribution<double> noise(0.0, 0.003);
    std::vector<double> signal(static_cast<std::size_t>(n));
    double peak = 0.0;
    for (int t = 0; t < n; ++t)
    {
        const double phase = 2.0 * std::numbers::pi * 180.0 / sampleRate * t;
        signal[t] = 0.6 * std::sin(phase) + 0.3 * std::sin(2.3 * phase + 0.4) +
                    0.15 * std::sin(4.1 * phase + 1.1) + noise(random);
        peak = std::max(peak, std::abs(signal[t]));
    }
    const double clipLevel = 0.45 * peak;

    const ArKernels* kernels = kernelSet(state.range(1));
    if (kernels == nullptr)
    {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    ArWorkspace ws;
    ws.prepare(workspaceWindow, workspaceOrder, workspaceUnknowns, *kernels);
    for (auto _ : state)
    {
        loadHardClipped(ws, signal, clipLevel);
        benchmark::DoNotOptimize(ws.burgLsarRounds(n, quality.arOrder, quality.rounds));
        benchmark::DoNotOptimize(ws.samples.data());
    }
}

// The heaviest repair a declipper channel makes at 192 kHz High: a window of 8192 samples, order
// 64, and the peaks of a loud low tone clipped so that about 2000 unknowns are solved at once.
void repairOfHeavyClippingAt192kHz(benchmark::State& state)
{
    const double rate = 192000.0;
    const QualityParameters quality = qualityParameters(2, rate);
    const int n = quality.contextLength;
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.003);
    std::vector<double> signal(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t)
    {
        const double phase = 2.0 * std::numbers::pi * 110.0 / rate * t;
        signal[t] = 0.6 * std::sin(phase) + 0.25 * std::sin(3.0 * phase + 0.4) + noise(random);
    }
    const double clipLevel = 0.35;

    ArWorkspace ws;
    ws.prepare(2048 * 4, 64, 1024 * 4);
    for (auto _ : state)
    {
        loadHardClipped(ws, signal, clipLevel);
        benchmark::DoNotOptimize(ws.burgLsarRounds(n, quality.arOrder, quality.rounds));
        benchmark::DoNotOptimize(ws.samples.data());
    }
}
} // namespace

BENCHMARK(repairOfA50SampleGap)->Unit(benchmark::kMicrosecond);
BENCHMARK(repairOfAHeavilyClippedWindow)
    ->ArgNames({"quality", "avx2"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(repairOfHeavyClippingAt192kHz)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
