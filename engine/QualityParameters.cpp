/*
 * Turns a quality value and a sample rate into one parameter set: the value is folded to 0, 1 or
 * 2, lengths scale with the rate factor, and AR orders come from a small table.
 */
#include "engine/QualityParameters.h"

#include "engine/ValueMappings.h"

namespace
{
// Classification lookahead per rate factor; a run has to end this long before it falls due.
constexpr int32_t kLookahead = 5;

// AR order by rate factor 1, 2, 4.
int32_t orderFor(int r, int32_t order1, int32_t order2, int32_t order4)
{
    // Orders grow more slowly than lengths: Fast goes 16, 24, 32 while its context goes 256, 512,
    // 1024.
    return r == 1 ? order1 : (r == 2 ? order2 : order4);
}
} // namespace

int effectiveQuality(int quality)
{
    return quality == 0 || quality == 2 ? quality : 1;
}

QualityParameters qualityParameters(int quality, double sampleRate)
{
    const int r = rateFactor(sampleRate);
    QualityParameters p;
    p.quality = effectiveQuality(quality);
    p.rounds = 1;
    if (p.quality == 0)
    {
        p.delay = 96 * r;
        p.arOrder = orderFor(r, 16, 24, 32);
        p.contextLength = 256 * r;
        p.maxRepairableRun = 72 * r;
    }
    else if (p.quality == 2)
    {
        p.delay = 1024 * r;
        p.arOrder = orderFor(r, 48, 64, 64);
        p.contextLength = 2048 * r;
        // At r = 1 this gives 1024 - 5 - 1 = 1018 samples.
        p.maxRepairableRun = p.delay - kLookahead * r - 1;
    }
    else
    {
        p.delay = 256 * r;
        p.arOrder = orderFor(r, 32, 48, 64);
        p.contextLength = 1024 * r;
        p.maxRepairableRun = p.delay - kLookahead * r - 1;
    }
    return p;
}
