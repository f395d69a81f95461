#pragma once

#include <cstdint>

// Sizes shared by several stages of the engine, in samples, for a rate factor r.

constexpr int64_t powerOfTwoAtLeast(int64_t n)
{
    int64_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Heavy Clip stage: one frame plus one hop.
constexpr int32_t heavyClipDelay(int r)
{
    return 5120 * r;
}

// De-click stage; above 50 kHz its analysis is spread over one more hop.
constexpr int32_t declickLatency(int r, bool highRate)
{
    return 1536 * r + (highRate ? 1024 * r : 0);
}

// Declipper sample rings.
constexpr int64_t declipRingLength(int r)
{
    return powerOfTwoAtLeast(3072 * int64_t{r} + 1088);
}

// The engine's dry delay rings, which hold at least the longest declipper delay.
constexpr int64_t dryDelayRingLength(int r)
{
    return powerOfTwoAtLeast(1024 * int64_t{r} + 64);
}
