#pragma once

#include <cstdint>

// The 13 restoration settings, as the host parameters, presets and the batch carry them.
struct QvSettings
{
    int32_t quality = 1;         // 0 Fast, 1 Balanced, 2 High; anything else behaves as Balanced
    double thresholdPos = -0.01; // dBFS
    double thresholdNeg = -0.01; // dBFS (magnitude), used only when link is off
    bool link = true;
    double outputTrim = 0.0; // dB
    bool delta = false;
    bool renderBoost = true; // carried along; nothing in the engine depends on it
    bool bypass = false;
    bool heavyClip = false;
    bool deClick = false;
    double deClickSensitivity = 50.0; // percent
    bool deCrackle = false;
    double deCrackleAmount = 50.0; // percent

    // The de-click stage runs for either of its two passes.
    bool declickStageWanted() const;
    // The negative rail follows the positive one while linked.
    double negativeThresholdDb() const;
};
