/*
 * Restarts the quantizer for a bit depth: 16 bits give a full scale of 32768.
 */
#include "audio/SampleQuantizer.h"

namespace QvAudio
{

void SampleQuantizer::reset(int bitDepth)
{
    bits = bitDepth;
    fullScale = std::ldexp(1.0, bitDepth - 1);
    seed = initialSeed;
}

} // namespace QvAudio
