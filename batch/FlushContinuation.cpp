#include "batch/FlushContinuation.h"

#include "engine/DeclipChannel.h"

#include <algorithm>

void FlushContinuation::prepare(int channels, int64_t historyLength, float railPos, float railNeg)
{
    length = std::max<int64_t>(1, historyLength);
    history.assign(static_cast<size_t>(std::max(channels, 0)),
                   std::vector<float>(static_cast<size_t>(length), 0.0f));
    pushed = 0;
    produced = 0;
    // Below the level at which the declipper counts a sample as at the rail.
    highest = railPos * DeclipChannel::kRailMatch * DeclipChannel::kRailMatch;
    lowest = -railNeg * DeclipChannel::kRailMatch * DeclipChannel::kRailMatch;
}

void FlushContinuation::push(const float* const* block, int64_t frames)
{
    for (size_t c = 0; c < history.size(); ++c)
        for (int64_t i = 0; i < frames; ++i)
            history[c][static_cast<size_t>((pushed + i) % length)] = block[c][i];
    pushed += frames;
}

void FlushContinuation::fill(float* const* block, int64_t offset, int64_t frames)
{
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto slot = static_cast<size_t>(mirroredIndex(produced + i) % length);
        for (size_t c = 0; c < history.size(); ++c)
            block[c][offset + i] = std::clamp(history[c][slot], lowest, highest);
    }
    produced += frames;
}

// Even about the last sample and, for a short history, about the first one kept: the
// continuation k = 0, 1, ... takes the samples last - 1, last - 2, ..., first, first + 1, ...
int64_t FlushContinuation::mirroredIndex(int64_t k) const
{
    const int64_t last = pushed - 1;
    const int64_t first = std::max<int64_t>(0, pushed - length);
    const int64_t span = last - first;
    if (span <= 0)
        return std::max<int64_t>(last, 0);
    const int64_t t = (k + 1) % (2 * span);
    return t <= span ? last - t : first + (t - span);
}
