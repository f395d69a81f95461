/*
 * Maps user values to engine numbers with stateless functions. Both clamps test with a negated
 * comparison, so NaN, which fails every ordered comparison, lands on the lower limit.
 */
#include "engine/ValueMappings.h"

#include <cmath>

namespace
{
constexpr double kHighRateLimit = 100000.0;
constexpr double kDoubleRateLimit = 50000.0;
constexpr double kTrimUnityBand = 1e-4;
constexpr double kMinThresholdDb = -30.0;
constexpr double kMaxThresholdDb = 6.0;

// NaN counts as 0 %.
double clampPercent(double percent)
{
    if (!(percent > 0.0))
        return 0.0;
    return percent < 100.0 ? percent : 100.0;
}
} // namespace

int rateFactor(double sampleRate)
{
    // The higher limit is tested first because 192 kHz passes both tests; 96 kHz fails this one
    // and gives 2.
    if (sampleRate > kHighRateLimit)
        return 4;
    if (isHighRate(sampleRate))
        return 2;
    return 1;
}

bool isHighRate(double sampleRate)
{
    return sampleRate > kDoubleRateLimit;
}

double dbToGain(double dB)
{
    return std::pow(10.0, dB * 0.05);
}

double trimGain(double dB)
{
    if (std::fabs(dB) < kTrimUnityBand)
        return 1.0;
    return dbToGain(dB);
}

double sensitivityToThreshold(double percent)
{
    // The factor 0.02 turns 0..100 % into an exponent of 0..2, so 50 % multiplies by 0.6 once.
    return 10.0 * std::pow(0.6, clampPercent(percent) * 0.02);
}

double amountToThreshold(double percent)
{
    return 5.0 * std::pow(0.8, clampPercent(percent) * 0.02);
}

double clampThresholdDb(double dB)
{
    if (!(dB > kMinThresholdDb))
        return kMinThresholdDb;
    return dB < kMaxThresholdDb ? dB : kMaxThresholdDb;
}
