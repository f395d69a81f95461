#pragma once

// Stand-in rail learner: it counts samples towards its window and never finds a rail. It carries
// the interface the engine drives until the real learner replaces it.

#include "engine/LearnedRails.h"

#include <cstdint>

class RailLearner
{
public:
    void prepare(double sampleRate, int channels);
    void reset();

    // One raw input sample of one channel.
    void pushSample(int channel, float x);
    // Counts a block of frames once, not per channel.
    void countSamples(int64_t n);
    bool isComplete() const { return seen >= windowSamples; }
    LearnedRails result();

    int64_t samplesSeen() const { return seen; }
    int64_t window() const { return windowSamples; }

private:
    int32_t channelCount = 2;
    float floor = 0.25f;
    int64_t seen = 0;
    int64_t windowSamples = 0;
};
