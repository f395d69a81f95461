// Speed of the whole restoration engine on stereo material, as a multiple of real time.

#include "engine/RestorationEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// A whole number of blocks (65536 / 512 = 128), so the read position wraps to exactly 0 and no
// block runs past the end of the signal.
constexpr int kFrames = 1 << 16;

// A sine with a little noise, hard-clipped at 0.8 so that the declipper has runs to repair.
std::vector<float> programme(double frequency)
{
    std::vector<float> signal(kFrames);
    uint32_t state = 12345;
    for (int k = 0; k < kFrames; ++k)
    {
        // The fixed seed and unsigned wraparound give the same noise on every run, and the same
        // noise in both channels.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits scale to [0, 1), so the noise lies in [-0.05, 0.05).
        const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.1;
        const double x = 0.95 * std::sin(2.0 * std::numbers::pi * frequency * k / kRate) + noise;
        signal[static_cast<size_t>(k)] = static_cast<float>(std::clamp(x, -0.8, 0.8));
    }
    return signal;
}

void engineStereo(benchmark::State& state)
{
    QvSettings settings;
    settings.quality = static_cast<int32_t>(state.range(0));
    settings.heavyClip = state.range(1) != 0;
    // About -1.948 dB, or 0.799 linear, which puts the threshold just under the 0.8 clip level so
    // that flattened samples lie above it.
    settings.thresholdPos = 20.0 * std::log10(0.8) - 0.01;
    auto engine = std::make_unique<RestorationEngine>();
    engine->prepare(kRate, kBlock);
    engine->setSettings(settings);
    engine->reset();

    const std::vector<float> left = programme(220.0);
    const std::vector<float> right = programme(330.0);
    std::vector<float> outLeft(kBlock);
    std::vector<float> outRight(kBlock);
    int64_t frames = 0;
    int pos = 0;
    for (auto _ : state)
    {
        const float* in[2] = {left.data() + pos, right.data() + pos};
        float* out[2] = {outLeft.data(), outRight.data()};
        engine->processBlock(in, out, 2, kBlock, nullptr);
        benchmark::DoNotOptimize(outLeft.data());
        frames += kBlock;
        // The sines don't complete whole cycles in kFrames (220 Hz makes about 300.4), so the
        // waveform jumps at each wrap.
        pos = (pos + kBlock) % kFrames;
    }
    state.SetItemsProcessed(frames);
    // Seconds of audio divided by measured time: 1000 blocks hold 10.67 s, so taking 0.1 s reads
    // as about 107.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
} // namespace

// Quality 0 to 2, Heavy Clip off and on.
BENCHMARK(engineStereo)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
