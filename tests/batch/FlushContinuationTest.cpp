/*
 * Checks the samples FlushContinuation supplies after the end of a file. A helper pushes a whole
 * mono file, asks for the continuation in one or more fills and joins the pieces, which are then
 * compared exactly with hand-worked values. The cases cover the mirroring itself and the limit
 * that keeps mirrored samples below the clipping rails.
 */
#include "batch/FlushContinuation.h"
#include "engine/DeclipChannel.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// The default rail of 100 lies far above the test samples, so they come back unchanged unless a
// test sets a lower one. Each fill starts at offset 2 of a block preset to -1, so a wrong offset
// or an unwritten sample shows up in the result.
std::vector<float> continuation(const std::vector<float>& file, int64_t historyLength,
                                const std::vector<int64_t>& fills, float rail = 100.0f)
{
    FlushContinuation flush;
    flush.prepare(1, historyLength, rail, rail);
    const float* in[1] = {file.data()};
    flush.push(in, static_cast<int64_t>(file.size()));
    std::vector<float> out;
    for (const int64_t frames : fills)
    {
        std::vector<float> block(static_cast<size_t>(frames) + 2, -1.0f);
        float* target[1] = {block.data()};
        flush.fill(target, 2, frames);
        out.insert(out.end(), block.begin() + 2, block.end());
    }
    return out;
}

// The last sample isn't repeated: after 7, 8, 9 come 8, 7, 6. A short file is reflected at both
// ends, so 1, 2, 3 goes on as 2, 1, 2, 3, 2, 1. A later fill resumes where the previous one
// stopped, and one of zero frames moves nothing.
TEST(FlushContinuation, MirrorsTheFileAboutItsLastSample)
{
    struct Case
    {
        const char* name;
        std::vector<float> file;
        int64_t historyLength;
        std::vector<int64_t> fills;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"long file", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, {3}, {8, 7, 6}},
        {"over several fills", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, {1, 0, 3}, {8, 7, 6, 5}},
        {"file shorter than the flush", {1, 2, 3}, 8, {8}, {2, 1, 2, 3, 2, 1, 2, 3}},
        {"two samples", {1, 2}, 8, {4}, {1, 2, 1, 2}},
        {"one sample", {0.25f}, 8, {3}, {0.25f, 0.25f, 0.25f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(continuation(c.file, c.historyLength, c.fills), c.expected);
    }
}

// Nothing in the continuation is at a rail as the declipper compares it, so it holds no
// clipped run of its own; what lies below the rails is mirrored unchanged.
TEST(FlushContinuation, StaysBelowTheRails)
{
    constexpr float kRail = 0.5f;
    const float compared = kRail * DeclipChannel::kRailMatch;
    // One more factor below the compared level, so a held sample no longer counts as being at the
    // rail.
    const float held = compared * DeclipChannel::kRailMatch;
    const std::vector<float> file = {0.1f, 0.6f, 0.5f, -0.5f, -0.7f, 0.2f, 0.5f};
    const std::vector<float> out = continuation(file, 16, {12}, kRail);
    // Read backwards from the 0.2 before the last sample: -0.7 and -0.5 become -held, 0.5 and 0.6
    // become held, and 0.1 is the turning point.
    EXPECT_EQ(out, (std::vector<float>{0.2f, -held, -held, held, held, 0.1f, held, held, -held,
                                       -held, 0.2f, held}));
    for (const float x : out)
    {
        EXPECT_LT(x, compared);
        EXPECT_GT(x, -compared);
    }
}

} // namespace
