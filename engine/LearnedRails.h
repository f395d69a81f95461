#pragma once

#include <cstdint>

// The rails found by rail learning, per polarity.
struct LearnedRails
{
    bool foundPos = false;
    bool foundNeg = false;
    double levelPosDb = 0.0;   // dBFS, 0 when not found
    double levelNegDb = 0.0;   // dBFS of the magnitude, 0 when not found
    int64_t runSamplesPos = 0; // summed length of the runs at the positive level
    int64_t runSamplesNeg = 0;
};
