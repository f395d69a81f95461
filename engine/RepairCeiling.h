#pragma once

#include <cstdint>

// How far a rebuilt clipped run may rise beyond its clip level, judged from the signal beside it.
// A repair that goes further is not what the flanks support (an ill-conditioned fill, a model
// fitted to too little signal) and is replaced by the stage's fallback.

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

// The largest rise beyond the clip level that the flanks support for a run of runLength samples;
// infinity when the flanks give no measure (no samples, or a long run with no chord rising towards
// it). A short run (under 64r samples) may rise by the steepest step of its nearest 8r flank
// samples held over the whole run; a long one by four times the triangle that the chords over half
// the run (at most 32r samples) form over it.
double repairCeilingHeight(const RunFlanks& flanks, int64_t runLength, int rateFactor);
