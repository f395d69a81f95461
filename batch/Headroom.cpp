#include "batch/Headroom.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kCeilingDb = -0.1;
constexpr double kStepsPerDb = 10.0; // steps of 0.1 dB
constexpr double kLowestGainDb = -24.0;
// A peak this close above a step's limit counts as on it.
constexpr double kStepTolerance = 1e-9;
} // namespace

double headroomTrimDb(double peakDb)
{
    if (peakDb <= kCeilingDb)
        return 0.0;
    const double steps = std::floor(kStepTolerance - kStepsPerDb * (peakDb - kCeilingDb));
    return std::clamp(steps / kStepsPerDb, kLowestGainDb, 0.0);
}
