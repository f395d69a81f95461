#pragma once

#include "engine/RestorationEngine.h"

#include <cstdint>
#include <memory>
#include <vector>

using Channels = std::vector<std::vector<float>>;

// A deterministic programme: a sine with some noise, hard-clipped at +-clip so that it holds
// flat runs for the declipper. Each seed gives a different signal.
std::vector<float> clippedSignal(int frames, double sampleRate, unsigned seed, float clip);

// An engine prepared for the rate with 512-frame blocks, given the settings and reset.
std::unique_ptr<RestorationEngine> preparedEngine(double sampleRate, const QvSettings& settings);

// A constant signal on every channel.
Channels constantChannels(int channels, int frames, float value);

// Per-frame taps of a whole stream.
struct StreamTaps
{
    Channels reference;
    Channels processed;
    std::vector<std::vector<uint8_t>> flagged;
};

// Runs the engine over the input in blocks of blockSize frames and returns its output; with
// taps, fills them for the whole stream.
Channels runEngine(RestorationEngine& engine, const Channels& input, int blockSize,
                   StreamTaps* taps = nullptr);

// True when both hold the same bits.
bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b);
