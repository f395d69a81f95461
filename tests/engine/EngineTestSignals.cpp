/*
 * Makes repeatable test input and streams it through a restoration engine in blocks. A test builds
 * a signal, gets an engine that is ready to run and hands both to the streaming loop. That loop
 * does not reset the engine, so a second run continues from the state the first one left.
 */
#include "tests/engine/EngineTestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

std::vector<float> clippedSignal(int frames, double sampleRate, unsigned seed, float clip)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    // The seed moves the pitch as well as the noise: seed 3 gives 220 + 120 = 340 Hz.
    const double step = 2.0 * std::numbers::pi * (220.0 + 40.0 * seed) / sampleRate;
    std::vector<float> signal(static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k)
    {
        const auto x = static_cast<float>(0.95 * std::sin(step * k)) + noise(random);
        signal[static_cast<size_t>(k)] = std::clamp(x, -clip, clip);
    }
    return signal;
}

std::unique_ptr<RestorationEngine> preparedEngine(double sampleRate, const QvSettings& settings)
{
    auto engine = std::make_unique<RestorationEngine>();
    engine->prepare(sampleRate, 512);
    engine->setSettings(settings);
    engine->reset();
    return engine;
}

Channels constantChannels(int channels, int frames, float value)
{
    return Channels(static_cast<size_t>(channels),
                    std::vector<float>(static_cast<size_t>(frames), value));
}

// Expects one or two channels, none shorter than the first, and a positive blockSize, since the
// pointer arrays hold two entries and the loop advances by blockSize.
Channels runEngine(RestorationEngine& engine, const Channels& input, int blockSize,
                   StreamTaps* taps)
{
    const int channels = static_cast<int>(input.size());
    const int frames = static_cast<int>(input[0].size());
    Channels output(input.size(), std::vector<float>(static_cast<size_t>(frames)));
    if (taps != nullptr)
    {
        taps->reference = output;
        taps->processed = output;
        taps->flagged.assign(input.size(), std::vector<uint8_t>(static_cast<size_t>(frames)));
    }
    for (int pos = 0; pos < frames; pos += blockSize)
    {
        // The last block may be short: 1000 frames in blocks of 512 go through as 512 and 488.
        const int n = std::min(blockSize, frames - pos);
        const float* in[2] = {};
        float* out[2] = {};
        ProcessTaps blockTaps;
        for (int c = 0; c < channels; ++c)
        {
            in[c] = input[static_cast<size_t>(c)].data() + pos;
            out[c] = output[static_cast<size_t>(c)].data() + pos;
            if (taps != nullptr)
            {
                blockTaps.reference[c] = taps->reference[static_cast<size_t>(c)].data() + pos;
                blockTaps.processed[c] = taps->processed[static_cast<size_t>(c)].data() + pos;
                blockTaps.flagged[c] = taps->flagged[static_cast<size_t>(c)].data() + pos;
            }
        }
        engine.processBlock(in, out, channels, n, taps != nullptr ? &blockTaps : nullptr);
    }
    return output;
}

bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    // Sizes are compared first so that memcmp stays inside both buffers. Unlike ==, the byte
    // comparison tells 0.0f from -0.0f.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
