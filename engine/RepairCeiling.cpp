#include "engine/RepairCeiling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Per rate factor r: runs shorter than this count as short; the pairs of samples a short run's
// steepest slope is taken from; the longest chord of a long run.
constexpr int kLongRunPerRate = 64;
constexpr int kSteepPairsPerRate = 8;
constexpr int kLongestChordPerRate = 32;

// The rise allowed, as a multiple of the triangle that the flank slopes reach inside the run. A
// long run's chords are the rougher measure (the signal may turn further inside a long run), so
// they get more room.
constexpr double kShortReach = 2.0;
constexpr double kLongReach = 4.0;

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

bool isLong(int64_t runLength, int rateFactor)
{
    return runLength >= int64_t{kLongRunPerRate} * rateFactor;
}

int chordLength(int64_t runLength, int rateFactor)
{
    return static_cast<int>(
        std::clamp<int64_t>(runLength / 2, 1, int64_t{kLongestChordPerRate} * rateFactor));
}

// The steepest step among the samples of one flank, the step into the run included.
double steepestSlope(double edge, const double* side, int count, int pairs)
{
    double steepest = count > 0 ? std::fabs(edge - side[0]) : 0.0;
    for (int i = 0; i + 1 < std::min(count, pairs + 1); ++i)
        steepest = std::max(steepest, std::fabs(side[i] - side[i + 1]));
    return steepest;
}

// The slope of the chord from `length` samples out to the sample next to the run; 0 without one.
double chordSlope(const double* side, int count, int length)
{
    const int span = std::min(length, count - 1);
    return span >= 1 ? (side[0] - side[span]) / span : 0.0;
}
} // namespace

int flankSamplesWanted(int64_t runLength, int rateFactor)
{
    const int pairs = isLong(runLength, rateFactor) ? chordLength(runLength, rateFactor)
                                                    : kSteepPairsPerRate * rateFactor;
    return std::min(pairs + 1, RunFlanks::kCapacity);
}

double repairCeilingHeight(const RunFlanks& flanks, int64_t runLength, int rateFactor)
{
    const auto length = static_cast<double>(runLength);
    if (!isLong(runLength, rateFactor))
    {
        // Few samples beside a short run, and often noisy ones: only the steepest slope among
        // them is a robust measure, held for the whole run.
        const int pairs = kSteepPairsPerRate * rateFactor;
        if (flanks.beforeCount < 1 && flanks.afterCount < 1)
            return kUnbounded;
        const double steepest =
            std::max(steepestSlope(flanks.first, flanks.before, flanks.beforeCount, pairs),
                     steepestSlope(flanks.last, flanks.after, flanks.afterCount, pairs));
        return kShortReach * steepest * (length + 1.0) / 2.0;
    }

    // A long run: the chords over half the run follow the component that kept the signal beyond
    // the rail that long, not the fast detail on top of it. Their lines, started at the run's
    // edges, meet in a triangle over the run.
    const int chord = chordLength(runLength, rateFactor);
    const double left = chordSlope(flanks.before, flanks.beforeCount, chord);
    const double right = chordSlope(flanks.after, flanks.afterCount, chord);
    if (!(left > 0.0) && !(right > 0.0))
        return kUnbounded;
    if (!(left > 0.0) || !(right > 0.0))
        return kLongReach * std::max(left, right) * length;
    return kLongReach * left * right * (length + 1.0) / (left + right);
}
