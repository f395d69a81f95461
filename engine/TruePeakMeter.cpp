#include "engine/TruePeakMeter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>

namespace
{
constexpr double kKaiserBeta = 5.0;
constexpr double kWindowHalfWidth = 96.0; // quarter samples from the centre to the window's end
constexpr int kCentreOffset = 93;         // quarter samples from tap 0 to the point of phase 0
constexpr int kBesselMaxTerms = 199;
constexpr double kBesselTolerance = 1e-17;

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double y)
{
    const double quarterSquare = y * y / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= kBesselMaxTerms; ++k)
    {
        term *= quarterSquare / (static_cast<double>(k) * k);
        sum += term;
        if (term < kBesselTolerance * sum)
            break;
    }
    return sum;
}
} // namespace

TruePeakMeter::TruePeakMeter() : table(sharedTable())
{
    reset();
}

void TruePeakMeter::buildTable(double* out)
{
    const double windowNorm = besselI0(kKaiserBeta);
    for (int p = 0; p < kPhases; ++p)
    {
        double* phase = out + p * kTaps;
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k)
        {
            // Distance in quarter samples from the tap's sample to the interpolated point;
            // never a multiple of 4, so the sinc never divides by zero.
            const double b = static_cast<double>(p + kCentreOffset - 4 * k);
            const double arg = std::numbers::pi * b / 4.0;
            const double ratio = b / kWindowHalfWidth;
            const double window =
                besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / windowNorm;
            phase[k] = std::sin(arg) / arg * window;
            sum += phase[k];
        }
        for (int k = 0; k < kTaps; ++k)
            phase[k] /= sum; // unit gain at zero frequency
    }
}

const double* TruePeakMeter::sharedTable()
{
    // Thread-safe initialisation of a function-local static: built once, read-only afterwards.
    static const std::array<double, kTableSize> table = []
    {
        std::array<double, kTableSize> t{};
        buildTable(t.data());
        return t;
    }();
    return table.data();
}

void TruePeakMeter::push(double x)
{
    history[position] = x;
    history[position + kTaps] = x;
    position = (position + 1) % kTaps;

    const double* window = history + position;  // the kTaps newest samples, oldest first
    delayedSample = window[kTaps - 1 - kDelay]; // kDelay samples before the newest
    double peak = 0.0;
    for (int p = 0; p < kPhases; ++p)
    {
        const double* taps = table + p * kTaps;
        double v = 0.0;
        for (int k = 0; k < kTaps; ++k)
            v += taps[k] * window[k];
        peak = std::max(peak, std::fabs(v));
    }
    oversampledPeak = peak;
}

double TruePeakMeter::read() const
{
    return std::max(std::fabs(delayedSample), oversampledPeak);
}

void TruePeakMeter::fillHistory(double value)
{
    std::fill(std::begin(history), std::end(history), value);
}

void TruePeakMeter::reset()
{
    fillHistory(0.0);
    position = 0;
    delayedSample = 0.0;
    oversampledPeak = 0.0;
}
