#pragma once

#include <cstdint>

// How far a rebuilt clipped run may rise beyond its clip level, judged from the signal beside it.
// A repair that goes further is not what the flanks support (an ill-conditioned fill, a model
// fitted to too little signal): the stages hold its values at that ceiling. Holding, rather than
// replacing the run, keeps every value that lies below the ceiling as the solver rebuilt it.

// The guard that holds everywhere: no rebuilt value beyond this multiple of its clip level (or of
// the floor, for clip levels near zero).
constexpr double kRepairGuardFactor = 16.0;
constexpr double kRepairGuardFloor = 1e-6;

// The samples beside one run, in the run's own sign (so that a flank rising towards the run
// increases), nearest first: before[0] is the sample just before the run, after[0] the one just
// after it. Filled by the caller with up to flankSamplesWanted() samples on each side, fewer where
// the signal has no more, and with the run's own first and last (clipped) samples.
struct RunFlanks
{
    static constexpr int kCapacity = 32 * 4 + 1; // the longest chord at rate factor 4, plus one
    double first = 0.0;
    double last = 0.0;
    double before[kCapacity];
    double after[kCapacity];
    int beforeCount = 0;
    int afterCount = 0;
};

// How many samples on each side repairCeilingHeight looks at for a run of this length.
int flankSamplesWanted(int64_t runLength, int rateFactor);

// The flanks of the run [start, end] in the given sign, read through sampleAt(index) from the
// indexes oldest to newest that the caller still holds.
template <typename SampleAt>
RunFlanks runFlanks(int64_t start, int64_t end, double sign, int64_t oldest, int64_t newest,
                    int rateFactor, SampleAt sampleAt)
{
    const int wanted = flankSamplesWanted(end - start + 1, rateFactor);
    RunFlanks flanks;
    flanks.first = sign * sampleAt(start);
    flanks.last = sign * sampleAt(end);
    while (flanks.beforeCount < wanted && start - 1 - flanks.beforeCount >= oldest)
    {
        flanks.before[flanks.beforeCount] = sign * sampleAt(start - 1 - flanks.beforeCount);
        ++flanks.beforeCount;
    }
    while (flanks.afterCount < wanted && end + 1 + flanks.afterCount <= newest)
    {
        flanks.after[flanks.afterCount] = sign * sampleAt(end + 1 + flanks.afterCount);
        ++flanks.afterCount;
    }
    return flanks;
}

// The largest rise beyond the clip level that the flanks support for a run of runLength samples;
// infinity when the flanks give no measure (no samples, or a long run with no chord rising towards
// it). A short run (under 64r samples) may rise by the steepest step of its nearest 8r flank
// samples held over the whole run; a long one by four times the triangle that the chords over half
// the run (at most 32r samples) form over it.
double repairCeilingHeight(const RunFlanks& flanks, int64_t runLength, int rateFactor);
