#include "plugin/DataExchangeBlocks.h"

#include <algorithm>
#include <cmath>

namespace KorvaneQV
{

namespace
{

// -12 dBFS in single precision: the quietest level the histogram counts.
constexpr float kHistogramFloorLinear = 0.25118864f;
// The reciprocal of the single-precision bin width, so bin edges match the page's 0.01f steps.
constexpr double kBinsPerDb = 1.0 / static_cast<double>(kHistogramBinWidthDb);

} // namespace

int levelToHistogramBin(float magnitude)
{
    if (!(magnitude >= kHistogramFloorLinear))
        return -1;
    if (magnitude >= 1.0f)
        return kHistogramFullScaleBin;
    const double db = 20.0 * std::log10(static_cast<double>(magnitude));
    const auto bin = static_cast<int>((db - static_cast<double>(kHistogramFloorDb)) * kBinsPerDb);
    return std::clamp(bin, 0, kHistogramFullScaleBin - 1);
}

float linearToDb(double x)
{
    if (!(x > kSilenceLinear))
        return kSilenceDb;
    return static_cast<float>(20.0 * std::log10(x));
}

uint32_t counterForBlock(int64_t total)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(total, 0, kMaxBlockCounter));
}

} // namespace KorvaneQV
