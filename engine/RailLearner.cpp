/*
 * Groups equal-level samples into one pending run per channel, adds finished runs to a table per
 * polarity that the channels share, and reports the strongest entry of each table. Call prepare()
 * first: until then the window is zero and isComplete() is already true. Pushing samples does not
 * advance the window; countSamples() does that separately.
 */
#include "engine/RailLearner.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double kFallbackRate = 48000.0;
}

void RailLearner::prepare(double sampleRate, int channelCount)
{
    const double rate = sampleRate > 0.0 ? sampleRate : kFallbackRate;
    windowSamples = static_cast<int64_t>(kWindowSeconds * rate);
    channels = std::clamp(channelCount, 1, kMaxChannels);
    floor = kFloor;
    reset();
}

void RailLearner::reset()
{
    for (int s = 0; s < kSides; ++s)
    {
        std::fill(std::begin(candidates[s]), std::end(candidates[s]), Candidate{});
        candidateCount[s] = 0;
    }
    std::fill(std::begin(pending), std::end(pending), PendingRun{});
    seenSamples = 0;
}

bool RailLearner::sameLevel(float a, float b)
{
    return std::fabs(static_cast<double>(a - b)) <= kLevelTolerance;
}

void RailLearner::pushSample(int channel, float x)
{
    PendingRun& run = pending[channel];
    const float level = std::fabs(x);
    const int side = x > 0.0f ? 0 : 1;
    // A NaN never compares as >= floor, so it neither starts nor continues a run.
    const bool aboveFloor = level >= floor;
    // The level is compared with the run's first sample, not the previous one, so a slow drift
    // cannot stretch a run past the tolerance.
    if (run.length > 0 && aboveFloor && side == run.side && sameLevel(level, run.level))
    {
        ++run.length;
        return;
    }
    if (run.length >= kMinRunLength)
        addRun(run.side, run.level, run.length);
    run.length = 0;
    if (aboveFloor)
        run = PendingRun{level, side, 1};
}

void RailLearner::addRun(int side, float level, int length)
{
    Candidate* table = candidates[side];
    int32_t& count = candidateCount[side];
    for (int i = 0; i < count; ++i)
    {
        if (sameLevel(table[i].level, level))
        {
            table[i].totalSamples += length;
            ++table[i].runs;
            return;
        }
    }
    if (count < kMaxCandidates)
    {
        table[count++] = Candidate{level, length, 1};
        return;
    }
    // In a full table a new run must be longer than the smallest total to replace it: a total of 9
    // withstands a run of 9 but yields to 10, and is then lost.
    int weakest = 0;
    for (int i = 1; i < count; ++i)
    {
        if (table[i].totalSamples < table[weakest].totalSamples)
            weakest = i;
    }
    if (table[weakest].totalSamples < length)
        table[weakest] = Candidate{level, length, 1};
}

void RailLearner::flushPending(int channel)
{
    PendingRun& run = pending[channel];
    if (run.length >= kMinRunLength)
        addRun(run.side, run.level, run.length);
    run = PendingRun{};
}

int RailLearner::strongestCandidate(int side) const
{
    int best = -1;
    for (int i = 0; i < candidateCount[side]; ++i)
    {
        const Candidate& c = candidates[side][i];
        // A single run never qualifies, however long; on equal totals the earlier entry wins.
        if (c.runs >= kMinRuns &&
            (best < 0 || c.totalSamples > candidates[side][best].totalSamples))
            best = i;
    }
    return best;
}

LearnedRails RailLearner::result()
{
    // Runs still open must be counted too. This ends them, so calling mid-stream splits a run:
    // five equal samples cut after two leave only three counted.
    for (int c = 0; c < channels; ++c)
        flushPending(c);

    LearnedRails rails;
    const int pos = strongestCandidate(0);
    if (pos >= 0)
    {
        rails.foundPos = true;
        // Stored levels are at or above the positive floor, so the logarithm is finite; 0.5 gives
        // about -6.02.
        rails.levelPosDb = 20.0 * std::log10(static_cast<double>(candidates[0][pos].level));
        rails.runSamplesPos = candidates[0][pos].totalSamples;
    }
    const int neg = strongestCandidate(1);
    if (neg >= 0)
    {
        rails.foundNeg = true;
        rails.levelNegDb = 20.0 * std::log10(static_cast<double>(candidates[1][neg].level));
        rails.runSamplesNeg = candidates[1][neg].totalSamples;
    }
    return rails;
}
