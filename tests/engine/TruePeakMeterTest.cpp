#include "engine/TruePeakMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double kPi = std::numbers::pi;

double gainAt(double fraction, int phase)
{
    // Magnitude response of one phase of the shared table at a frequency given as a fraction of
    // the sample rate.
    const double* taps = TruePeakMeter::sharedTable() + phase * TruePeakMeter::kTaps;
    std::complex<double> sum = 0.0;
    for (int k = 0; k < TruePeakMeter::kTaps; ++k)
        sum += taps[k] * std::polar(1.0, -2.0 * kPi * fraction * k);
    return std::abs(sum);
}

// Band-limited reconstruction on a grid of kOversampling points per sample, by a long
// Kaiser-windowed sinc in double precision.
class SincReference
{
public:
    static constexpr int kOversampling = 64;

    SincReference()
    {
        constexpr double kBeta = 12.0;
        const auto i0 = [](double y)
        {
            double term = 1.0, sum = 1.0;
            for (int k = 1; k < 300 && term > 1e-18 * sum; ++k)
            {
                term *= (y * y / 4.0) / (static_cast<double>(k) * k);
                sum += term;
            }
            return sum;
        };
        kernel.resize(static_cast<size_t>(kOversampling) * kTaps);
        for (int phase = 0; phase < kOversampling; ++phase)
        {
            for (int j = 0; j < kTaps; ++j)
            {
                // Tap j holds the sample at centre + j - kHalfWidth + 1.
                const double d = static_cast<double>(phase) / kOversampling - (j - kHalfWidth + 1);
                const double r = d / kHalfWidth;
                const double window = i0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0(kBeta);
                const double sinc = d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
                kernel[static_cast<size_t>(phase) * kTaps + j] = sinc * window;
            }
        }
    }

    // Largest magnitude at the grid points of samples [first, last); x must hold kHalfWidth
    // samples on either side of that range.
    double peak(const std::vector<double>& x, int first, int last) const
    {
        double largest = 0.0;
        for (int centre = first; centre < last; ++centre)
        {
            const double* samples = x.data() + centre - kHalfWidth + 1;
            for (int phase = 0; phase < kOversampling; ++phase)
            {
                const double* taps = kernel.data() + static_cast<size_t>(phase) * kTaps;
                double v = 0.0;
                for (int j = 0; j < kTaps; ++j)
                    v += taps[j] * samples[j];
                largest = std::max(largest, std::fabs(v));
            }
        }
        return largest;
    }

private:
    static constexpr int kHalfWidth = 256;
    static constexpr int kTaps = 2 * kHalfWidth;
    std::vector<double> kernel;
};
} // namespace

TEST(TruePeakMeter, DcReadsItsLevel)
{
    TruePeakMeter meter;
    for (int i = 0; i < 100; ++i)
        meter.push(0.5);
    EXPECT_NEAR(meter.read(), 0.5, 1e-12);
}

TEST(TruePeakMeter, ImpulseIsReadExactlyWhenItIsTheDelayedSample)
{
    TruePeakMeter meter;
    meter.push(1.0);
    double largestBefore = meter.read();
    for (int i = 1; i < TruePeakMeter::kDelay; ++i)
    {
        meter.push(0.0);
        largestBefore = std::max(largestBefore, meter.read());
    }
    EXPECT_LT(largestBefore, 1.0);
    EXPECT_NEAR(largestBefore, 0.9004, 1e-3); // the largest tap
    meter.push(0.0);
    EXPECT_EQ(meter.read(), 1.0);
}

TEST(TruePeakMeter, QuarterRateSineAt45DegreesReadsTheFilterGain)
{
    TruePeakMeter meter;
    double reading = 0.0;
    for (int n = 0; n < 400; ++n)
    {
        meter.push(std::sin(kPi / 2.0 * n + kPi / 4.0));
        if (n > 100)
            reading = std::max(reading, meter.read());
    }
    // Every sample is 0.7071; the true peak lies midway between two samples, where the
    // half-sample phase reproduces it scaled by that phase's gain at a quarter of the rate.
    EXPECT_NEAR(reading, gainAt(0.25, 1), 1e-9);
    EXPECT_NEAR(reading, 0.9998, 1e-3);
}

TEST(TruePeakMeter, AgreesWithAnOversampledSincReferenceOnBandLimitedSignals)
{
    constexpr int kLength = 1200;
    constexpr int kFirst = 300, kLast = 900; // away from the reference's edges
    const SincReference sinc;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 12; ++trial)
    {
        // A sum of sines below a fifth of the rate, where a 4x grid misses at most 0.1 dB.
        std::vector<double> x(kLength, 0.0);
        for (int s = 0; s < 12; ++s)
        {
            const double f = 0.2 * unit(rng);
            const double phase = 2.0 * kPi * unit(rng);
            const double amplitude = 0.1 + unit(rng);
            for (int n = 0; n < kLength; ++n)
                x[n] += amplitude * std::sin(2.0 * kPi * f * n + phase);
        }

        TruePeakMeter meter;
        double measured = 0.0;
        for (int n = 0; n < kLength; ++n)
        {
            meter.push(x[n]);
            const int measuredIndex = n - TruePeakMeter::kDelay;
            if (measuredIndex >= kFirst && measuredIndex < kLast)
                measured = std::max(measured, meter.read());
        }
        const double reference = sinc.peak(x, kFirst, kLast);
        EXPECT_NEAR(20.0 * std::log10(measured / reference), 0.0, 0.1) << "trial " << trial;
    }
}

TEST(TruePeakMeter, ResetForgetsTheStreamAndZerosFlushIt)
{
    TruePeakMeter meter;
    for (int i = 0; i < 30; ++i)
        meter.push(0.9);
    meter.reset();
    for (int i = 0; i < TruePeakMeter::kDelay; ++i)
        meter.push(0.0);
    EXPECT_EQ(meter.read(), 0.0);

    // The last sample of a stream is measured only after kDelay more zeros.
    meter.push(-0.75);
    double peak = 0.0;
    for (int i = 0; i < TruePeakMeter::kDelay - 1; ++i)
    {
        meter.push(0.0);
        peak = std::max(peak, std::fabs(meter.read()));
    }
    EXPECT_LT(peak, 0.75);
    meter.push(0.0);
    EXPECT_EQ(meter.read(), 0.75);
}

TEST(TruePeakMeter, EveryPhaseHasUnitGainAndTheTableIsSharedAcrossThreads)
{
    std::vector<double> expected(TruePeakMeter::kTableSize);
    TruePeakMeter::buildTable(expected.data());
    for (int p = 0; p < TruePeakMeter::kPhases; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < TruePeakMeter::kTaps; ++k)
            sum += expected[p * TruePeakMeter::kTaps + k];
        EXPECT_NEAR(sum, 1.0, 1e-14);
    }

    std::vector<const double*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = TruePeakMeter::sharedTable(); });
    for (std::thread& t : threads)
        t.join();
    for (const double* table : seen)
    {
        ASSERT_EQ(table, seen[0]);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), table));
    }
}
