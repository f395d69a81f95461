/*
 * Copies a host stream into a byte vector, testing the limit before each piece: a limit of 1500
 * would let in 2048 bytes.
 */
#include "plugin/StreamReading.h"

#include <algorithm>

namespace KorvaneQV
{

std::vector<uint8_t> readStreamFully(Steinberg::IBStream* stream, size_t limit)
{
    std::vector<uint8_t> bytes;
    uint8_t piece[kStreamReadPiece];
    while (bytes.size() < limit)
    {
        Steinberg::int32 delivered = 0;
        if (stream->read(piece, static_cast<Steinberg::int32>(kStreamReadPiece), &delivered) !=
                Steinberg::kResultOk ||
            delivered <= 0)
            break;
        // Capped so that a larger reported count can't make the insert run past piece.
        const size_t count = std::min(static_cast<size_t>(delivered), kStreamReadPiece);
        bytes.insert(bytes.end(), piece, piece + count);
        if (count < kStreamReadPiece)
            break;
    }
    return bytes;
}

} // namespace KorvaneQV
