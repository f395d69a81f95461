// The processor's cost per 512-frame stereo block at 48 kHz (Balanced, clipped input) beside the
// engine called directly, so that the wrapper's own overhead shows.
#include "engine/RestorationEngine.h"
#include "plugin/KorvaneQVProcessor.h"
#include "plugin/ParameterTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// The stream, the engine and the processor setup all use this rate, so both benchmarks measure the
// same load.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kStreamFrames = 48000; // one second, played in a loop
constexpr float kClip = 0.8f;

// The sine peaks at 0.95 and is clamped at 0.8, so each half-wave has a flat top for the engine to
// restore.
std::vector<float> clippedSine(double hz)
{
    std::vector<float> x(kStreamFrames);
    for (int k = 0; k < kStreamFrames; ++k)
    {
        const double s = 0.95 * std::sin(2.0 * std::numbers::pi * hz * k / kRate);
        x[static_cast<size_t>(k)] = std::clamp(static_cast<float>(s), -kClip, kClip);
    }
    return x;
}

double railNormalized()
{
    // 20 log10(0.8) is about -1.94 dB; taking off another 0.01 dB puts the threshold just under
    // the flat tops, so that the clipped samples reach it despite rounding.
    return KorvaneQV::thresholdToNormalized(20.0 * std::log10(kClip) - 0.01);
}

struct Stream
{
    std::vector<float> left = clippedSine(220.0);
    std::vector<float> right = clippedSine(330.0);
    std::vector<float> outLeft = std::vector<float>(kBlock);
    std::vector<float> outRight = std::vector<float>(kBlock);
    int position = 0;

    // The next block's input, wrapping round the stream.
    std::pair<const float*, const float*> next()
    {
        // 93 whole blocks fit, ending at frame 47616. The next would end at 48128, past 48000, so
        // reading restarts at 0 and the last 384 frames are not played.
        if (position + kBlock > kStreamFrames)
            position = 0;
        const int at = position;
        position += kBlock;
        return {left.data() + at, right.data() + at};
    }
};

void engineDirect(benchmark::State& state)
{
    RestorationEngine engine;
    engine.prepare(kRate, kBlock);
    QvSettings settings;
    // The value goes through the normalized form and back, so the engine gets the threshold that
    // the processor's parameter stands for.
    settings.thresholdPos = KorvaneQV::thresholdToPlain(railNormalized());
    engine.setSettings(settings);
    engine.reset();
    Stream stream;
    for (auto _ : state)
    {
        const auto [l, r] = stream.next();
        const float* in[2] = {l, r};
        float* out[2] = {stream.outLeft.data(), stream.outRight.data()};
        engine.processBlock(in, out, 2, kBlock, nullptr);
        // Without this the compiler could treat the output as unused and drop work from the loop.
        benchmark::DoNotOptimize(stream.outLeft.data());
    }
    // Items are frames, not samples: two channels of 512 count as 512.
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void processorProcess(benchmark::State& state)
{
    IPtr<KorvaneQV::KorvaneQVProcessor> processor = owned(new KorvaneQV::KorvaneQVProcessor);
    processor->initialize(nullptr);
    processor->setParamById(KorvaneQV::kThresholdPosId, railNormalized());
    // A VST 3 component takes its setup while inactive, so setupProcessing comes before
    // setActive(true), and both come before the first process call.
    ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
    processor->setupProcessing(setup);
    processor->setActive(true);

    Stream stream;
    // The bus keeps a pointer to this array, so writing new channel pointers into it each round is
    // enough; the bus and data structs are built once, outside the timed loop.
    float* inputs[2] = {};
    float* outputs[2] = {stream.outLeft.data(), stream.outRight.data()};
    AudioBusBuffers inBus;
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    AudioBusBuffers outBus;
    outBus.numChannels = 2;
    outBus.channelBuffers32 = outputs;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = kBlock;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    for (auto _ : state)
    {
        const auto [l, r] = stream.next();
        // The SDK's channel buffers are not const, even for inputs, hence the cast.
        inputs[0] = const_cast<float*>(l);
        inputs[1] = const_cast<float*>(r);
        processor->process(data);
        benchmark::DoNotOptimize(stream.outLeft.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    processor->setActive(false);
    processor->terminate();
}

} // namespace

BENCHMARK(engineDirect)->Name("Engine/direct/512x2@48k/Balanced");
BENCHMARK(processorProcess)->Name("Processor/process/512x2@48k/Balanced");
BENCHMARK_MAIN();
