#pragma once

#include <cstdint>

// The declipper parameters of one Quality at one rate factor.
struct QualityParameters
{
    int32_t quality = 1;
    int32_t delay = 0;            // samples between entering and leaving the declipper
    int32_t arOrder = 0;          // highest AR order of a repair
    int32_t contextLength = 0;    // analysis window of a repair, in samples
    int32_t rounds = 1;           // Burg-plus-LSAR rounds of a repair
    int32_t maxRepairableRun = 0; // longer clipped runs are left unrepaired
};

// The Quality a value behaves as: 0 Fast, 2 High, anything else 1 Balanced.
int effectiveQuality(int quality);

// The parameters of effectiveQuality(quality), scaled by rateFactor(sampleRate).
QualityParameters qualityParameters(int quality, double sampleRate);
