#pragma once

#include "engine/LearnedRails.h"

#include <cstdint>

// Finds the levels at which a recording was clipped: runs of three or more equal samples at or
// above the floor are collected per polarity, and the level hit most often is the rail.
class RailLearner
{
public:
    static constexpr int kSides = 2; // 0 positive (x > 0), 1 every other sample
    static constexpr int kMaxChannels = 2;
    static constexpr int kMaxCandidates = 32;
    static constexpr int kMinRunLength = 3;
    static constexpr int kMinRuns = 2;
    static constexpr float kFloor = 0.25118864f; // -12 dBFS
    static constexpr double kWindowSeconds = 30.0;
    static constexpr double kLevelTolerance = 2.5e-7;

    RailLearner() = default;

    void prepare(double sampleRate, int channels);
    void reset();

    void pushSample(int channel, float x);
    void countSamples(int64_t n) { seenSamples += n; }
    bool isComplete() const { return seenSamples >= windowSamples; }
    int64_t samplesSeen() const { return seenSamples; }
    int64_t window() const { return windowSamples; }

    void addRun(int side, float level, int length);
    void flushPending(int channel);
    LearnedRails result();

private:
    struct Candidate
    {
        float level = 0.0f;
        int64_t totalSamples = 0;
        int32_t runs = 0;
    };
    struct PendingRun
    {
        float level = 0.0f;
        int32_t side = 0;
        int32_t length = 0;
    };

    static bool sameLevel(float a, float b);
    // Index of the qualifying candidate of a side with the largest total, or -1.
    int strongestCandidate(int side) const;

    Candidate candidates[kSides][kMaxCandidates] = {};
    int32_t candidateCount[kSides] = {};
    PendingRun pending[kMaxChannels] = {};
    int32_t channels = kMaxChannels;
    float floor = 0.25f;
    int64_t seenSamples = 0;
    int64_t windowSamples = 0;
};
