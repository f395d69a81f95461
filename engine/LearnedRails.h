#pragma once

#include <cstdint>

// Result of rail learning: per polarity, whether a rail was found, its level and run length.
struct LearnedRails
{
    bool foundPos = false;
    bool foundNeg = false;
    double levelPosDb = 0.0;
    double levelNegDb = 0.0;
    int64_t runSamplesPos = 0;
    int64_t runSamplesNeg = 0;
};
