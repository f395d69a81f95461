/*
 * Checks a real transform that packs its spectrum into as many floats as the signal has, by going
 * forward and back, by feeding pure tones and by counting allocations. prepare() sets the size and
 * comes first; forward() and inverse() then work from one buffer to another or within one. The
 * scaling is shared between the two directions, so a round trip needs no division by the size.
 */
#include "engine/RealFft.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{

// A phase of -pi/2 turns the cosine into a sine, bin 0 gives a constant and bin n / 2 alternates
// between 1 and -1. The product starts with a double, so bin * i / n is not cut to an integer.
std::vector<float> cosineAt(int n, int bin, double phase = 0.0)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * bin * i / n + phase));
    return x;
}

// Largest magnitude among all packed entries except the listed ones.
float largestOtherEntry(const float* spectrum, int n, std::initializer_list<int> skip)
{
    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        bool skipped = false;
        for (int s : skip)
            skipped = skipped || s == i;
        if (!skipped)
            largest = std::max(largest, std::fabs(spectrum[i]));
    }
    return largest;
}

} // namespace

TEST(RealFftTest, RoundTripIsIdentityInPlaceAndOutOfPlace)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int n : {8, 4096, 16384})
    {
        RealFft fft;
        ASSERT_TRUE(fft.prepare(n));
        AlignedFloats signal;
        AlignedFloats spectrum;
        AlignedFloats back;
        signal.allocate(n);
        spectrum.allocate(n);
        back.allocate(n);
        for (int i = 0; i < n; ++i)
            signal[i] = uniform(random);

        fft.forward(signal.data(), spectrum.data());
        fft.inverse(spectrum.data(), back.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(back[i], signal[i], 2e-6f) << "n " << n << " sample " << i;

        std::copy(signal.data(), signal.data() + n, back.data());
        // The in-place spectrum must equal the out-of-place one exactly; a rounding tolerance is
        // granted only on the way back to the signal.
        fft.forward(back.data(), back.data());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(back[i], spectrum[i]) << "in-place forward, n " << n;
        fft.inverse(back.data(), back.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(back[i], signal[i], 2e-6f) << "in-place inverse, n " << n;

        // Buffers off the vector alignment take the copying path and give the same result.
        std::vector<float> shifted(n + 1);
        std::copy(signal.data(), signal.data() + n, shifted.data() + 1);
        fft.forward(shifted.data() + 1, shifted.data() + 1);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(shifted[i + 1], spectrum[i]) << "unaligned forward, n " << n;
        fft.inverse(shifted.data() + 1, shifted.data() + 1);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(shifted[i + 1], signal[i], 2e-6f) << "unaligned inverse, n " << n;
    }
}

TEST(RealFftTest, PureTonesLandInThePackedLayout)
{
    constexpr int n = 4096;
    // For n = 4096 this is 64: a constant of 1 sums to 4096, which is then divided by 64.
    const float amplitude = std::sqrt(static_cast<float>(n)); // unscaled bin N, times 1/sqrt(N)
    RealFft fft;
    ASSERT_TRUE(fft.prepare(n));
    std::vector<float> spectrum(n);

    struct Case
    {
        const char* name;
        std::vector<float> signal;
        int entry;      // packed entry that must hold the tone
        float expected; // its value
    };
    // Entries 0 and 1 hold the constant and the half-rate part; any other bin k takes entries 2k
    // and 2k + 1. Bin 37 lands in 74 as a cosine and in 75, negative, as a sine. Such a tone shows
    // half the amplitude, 32, because the other half belongs to the mirrored bin, which is not
    // stored.
    const Case cases[] = {
        {"constant", cosineAt(n, 0), 0, amplitude},
        {"half rate", cosineAt(n, n / 2), 1, amplitude},
        {"cosine at bin 1", cosineAt(n, 1), 2, amplitude / 2},
        {"cosine at bin 37", cosineAt(n, 37), 74, amplitude / 2},
        {"cosine at bin N/2-1", cosineAt(n, n / 2 - 1), n - 2, amplitude / 2},
        {"sine at bin 37", cosineAt(n, 37, -std::numbers::pi / 2), 75, -amplitude / 2},
    };
    for (const Case& c : cases)
    {
        fft.forward(c.signal.data(), spectrum.data());
        EXPECT_NEAR(spectrum[c.entry], c.expected, 1e-3f * amplitude) << c.name;
        EXPECT_LT(largestOtherEntry(spectrum.data(), n, {c.entry}), 1e-3f * amplitude) << c.name;

        // And back: the single entry becomes the tone again.
        std::vector<float> single(n, 0.0f);
        single[c.entry] = c.expected;
        std::vector<float> tone(n);
        fft.inverse(single.data(), tone.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(tone[i], c.signal[i], 1e-4f) << c.name << " sample " << i;
    }
}

TEST(RealFftTest, TransformsAllocateNothing)
{
    RealFft fft;
    ASSERT_TRUE(fft.prepare(8192));
    std::vector<float> buffer = cosineAt(8192, 5);
    // Counting starts only now, since prepare() and the buffer may allocate.
    AllocationCounter counter;
    fft.forward(buffer.data(), buffer.data());
    fft.inverse(buffer.data(), buffer.data());
    fft.forward(buffer.data() + 0, buffer.data());
    EXPECT_EQ(counter.count(), 0);
}

TEST(RealFftTest, RefusesSizesItCannotPack)
{
    RealFft fft;
    EXPECT_FALSE(fft.prepare(0));
    EXPECT_FALSE(fft.prepare(2));
    EXPECT_FALSE(fft.prepare(4095));
    // A refused size leaves the object unprepared, and a valid size is still accepted afterwards.
    EXPECT_FALSE(fft.isPrepared());
    EXPECT_TRUE(fft.prepare(4096));
    EXPECT_EQ(fft.size(), 4096);
}
