/*
 * Tests the saved processor state, from its exact bytes to the reading of damaged data. Writing
 * puts one value per parameter id into a pair list, the list into a chunk and the chunk into a
 * tagged blob; reading undoes these layers in reverse. In the cases here a blob is refused for a
 * wrong tag or an incomplete tag and version, while damage further in leaves defaults for whatever
 * could not be read. The helpers build blobs by hand so that the reader also meets such input.
 */
#include "plugin/ComponentState.h"
#include "plugin/ParameterTable.h"
#include "plugin/StateChunk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace KorvaneQV;

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes words(std::initializer_list<uint32_t> list)
{
    Bytes bytes;
    for (uint32_t w : list)
        appendU32LE(bytes, w);
    return bytes;
}

float defaultOf(int32_t id)
{
    return static_cast<float>(defaultNormalizedValue(*findParameterDescriptor(id)));
}

// Reads a blob into a map of id to value; nothing is added when it is refused.
struct ReadResult
{
    bool accepted;
    std::map<int32_t, double> values;
};

// The result starts as refused and empty, so values stay empty unless the reader calls back. The
// map holds one entry per id, so a size of 13 means 13 different parameters were reported.
ReadResult readBlob(const Bytes& blob)
{
    ReadResult result{false, {}};
    result.accepted = readComponentState(blob.data(), blob.size(),
                                         [&](int32_t id, double v) { result.values[id] = v; });
    return result;
}

// A processor blob whose parameter chunk holds the given pairs (and count, when given).
Bytes blobWithPairs(const std::vector<ParamValue>& pairs)
{
    StateChunk chunk{kParameterChunkId, 1, {}};
    writeParamValueList(chunk.payload, pairs, {});
    Bytes blob = words({kComponentStateTag, 1});
    writeChunkList(blob, kChunkListTag, {chunk});
    return blob;
}

// The blob is 35 words, or 140 bytes. The payload length of 112 covers the pair count (4), 13
// pairs of id and float (104) and the trailing length (4), but not the chunk's three header words.
// A change to these bytes is a change to the stored format.
TEST(ComponentState, DefaultStateGoldenBytes)
{
    const Bytes expected = words({
        0x4B515631, 1,                   // "KQV1", version
        0x4B515658, 1,                   // "KQVX", one chunk
        0x5041524D, 1,          112, 13, // "PARM", version, payload length, pairs
        100,        0x3F000000,          // Quality 0.5
        101,        0x3F554321,          // Threshold + -0.01 dBFS
        102,        0x3F554321,          // Threshold -
        103,        0x3F800000,          // Link on
        104,        0x3F4CCCCD,          // Output Trim 0 dB
        105,        0,                   // Delta
        106,        0x3F800000,          // Render Boost
        1,          0,                   // Bypass
        1000,       0,                   // Heavy Clip
        1100,       0,                   // De-click
        1101,       0x3F000000,          // De-click Sensitivity 50 %
        1102,       0,                   // De-crackle
        1103,       0x3F000000,          // De-crackle Amount 50 %
        0,                               // no trailing bytes
    });
    const Bytes written = writeComponentState(defaultOf);
    ASSERT_EQ(written.size(), 140u);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written[0], 0x31); // the tag's first character is stored last
    EXPECT_EQ(written[3], 0x4B);
}

TEST(ComponentState, RoundTripKeepsEveryValueExactly)
{
    std::map<int32_t, float> values;
    const ParameterDescriptor* rows = parameterDescriptors();
    // The slots get 0.05 up to 0.89, all different and inside 0 to 1, so swapped values show up
    // and clamping cannot alter one.
    for (int slot = 0; slot < kParameterCount; ++slot)
        values[rows[slot].id] = 0.05f + 0.07f * static_cast<float>(slot);
    const Bytes blob = writeComponentState([&](int32_t id) { return values.at(id); });
    const ReadResult read = readBlob(blob);
    ASSERT_TRUE(read.accepted);
    ASSERT_EQ(read.values.size(), 13u);
    for (const auto& [id, value] : values)
        EXPECT_EQ(read.values.at(id), static_cast<double>(value)) << id;
}

TEST(ComponentState, DamagedBlobs)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Bytes valid = writeComponentState(defaultOf);

    Bytes truncatedPairs =
        blobWithPairs({{101, 0.1f}, {102, 0.2f}, {103, 0.0f}, {104, 0.3f}, {105, 1.0f}});
    // Byte 28 is the low byte of the pair count, after two blob words, two list words and three
    // chunk header words. Behind the five pairs only the 4-byte trailing length is left, too short
    // for a sixth pair.
    truncatedPairs[28] = 13; // the count announces 13 pairs, 5 follow

    // One whole pair follows the count, yet its 0.1 must not be used: a count above the limit
    // discards the list, unlike the smaller false count above.
    Bytes hugeCount = words({kComponentStateTag, 1, kChunkListTag, 1, kParameterChunkId, 1, 12,
                             65537, 104, std::bit_cast<uint32_t>(0.1f)});

    // Only the first parameter chunk counts; a chunk with another id is not read as one.
    Bytes severalChunks = words({kComponentStateTag, 1});
    {
        std::vector<StateChunk> chunks = {
            {fourCharCode("OTHR"), 1, {}}, {kParameterChunkId, 1, {}}, {kParameterChunkId, 1, {}}};
        const float trims[] = {0.1f, 0.3f, 0.6f};
        for (size_t i = 0; i < chunks.size(); ++i)
            writeParamValueList(chunks[i].payload, {{104, trims[i]}}, {});
        writeChunkList(severalChunks, kChunkListTag, chunks);
    }

    Bytes longChunk = words({kComponentStateTag, 1, kChunkListTag, 1, kParameterChunkId, 1, 500});

    struct Case
    {
        const char* name;
        Bytes blob;
        bool accepted;
        // Lists only the ids that should differ from their defaults. Fractions are float literals
        // because the blob stores floats, and widening 0.1f to double does not give 0.1.
        std::map<int32_t, double> changedFromDefault;
    };
    const std::vector<Case> cases = {
        {"empty", {}, false, {}},
        {"three bytes", Bytes(valid.begin(), valid.begin() + 3), false, {}},
        {"wrong tag", words({0x4B515632, 1}), false, {}},
        {"tag only", words({kComponentStateTag}), false, {}},
        {"tag and version", words({kComponentStateTag, 1}), true, {}},
        {"other version", words({kComponentStateTag, 99}), true, {}},
        {"wrong list tag", words({kComponentStateTag, 1, 0x12345678, 1}), true, {}},
        {"no chunks", words({kComponentStateTag, 1, kChunkListTag, 0}), true, {}},
        {"chunk longer than the blob", longChunk, true, {}},
        {"five of thirteen pairs",
         truncatedPairs,
         true,
         {{101, 0.1f}, {102, 0.2f}, {103, 0.0}, {104, 0.3f}, {105, 1.0}}},
        {"pair count above the limit", hugeCount, true, {}},
        {"first parameter chunk wins", severalChunks, true, {{104, 0.3f}}},
        {"last finite value wins",
         blobWithPairs({{104, 0.2f}, {104, 0.9f}, {104, nan}}),
         true,
         {{104, 0.9f}}},
        {"clamped", blobWithPairs({{1101, 1.5f}, {1103, -2.0f}}), true, {{1101, 1.0}, {1103, 0.0}}},
        {"unknown ids ignored", blobWithPairs({{2, 0.7f}, {107, 0.7f}}), true, {}},
        {"infinity ignored",
         blobWithPairs({{101, std::numeric_limits<float>::infinity()}}),
         true,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ReadResult read = readBlob(c.blob);
        EXPECT_EQ(read.accepted, c.accepted);
        if (!c.accepted)
        {
            EXPECT_TRUE(read.values.empty());
            continue;
        }
        ASSERT_EQ(read.values.size(), 13u);
        for (const auto& [id, value] : read.values)
        {
            const auto changed = c.changedFromDefault.find(id);
            // A parameter missing from the blob is expected as the full double default, not as its
            // float rounding, so the reader has to fill it in from the table.
            const double expected = changed == c.changedFromDefault.end()
                                        ? defaultNormalizedValue(*findParameterDescriptor(id))
                                        : changed->second;
            EXPECT_EQ(value, expected) << id;
        }
    }
}

TEST(StateChunk, ListLimitsAndTruncation)
{
    // Each chunk is a 12-byte header without payload. Reading stops at 4096 chunks and still
    // reports success.
    Bytes manyChunks = words({kChunkListTag, 5000});
    for (int i = 0; i < 5000; ++i)
        appendBytes(manyChunks, words({1, 1, 0}).data(), 12);
    std::vector<StateChunk> chunks;
    EXPECT_TRUE(parseChunkList(manyChunks.data(), manyChunks.size(), kChunkListTag, chunks));
    EXPECT_EQ(chunks.size(), 4096u);

    // Three chunks are announced. The first is complete, but the second claims 100 bytes with only
    // 4 left, so parsing stops there and still returns true. The drop from 4096 entries to 1 shows
    // that old output is cleared.
    Bytes cut = words({kChunkListTag, 3, 7, 1, 4, 0xAAAA, 8, 1, 100, 0xBBBB});
    EXPECT_TRUE(parseChunkList(cut.data(), cut.size(), kChunkListTag, chunks));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].id, 7u);
    EXPECT_EQ(chunks[0].payload, (Bytes{0xAA, 0xAA, 0, 0}));

    EXPECT_FALSE(parseChunkList(nullptr, 100, kChunkListTag, chunks));
    // A missing count reads as an empty list, while a null pointer is an error even with a nonzero
    // size.
    const Bytes tagOnly = words({kChunkListTag});
    EXPECT_TRUE(parseChunkList(tagOnly.data(), tagOnly.size(), kChunkListTag, chunks));
    EXPECT_TRUE(chunks.empty());
}

TEST(StateChunk, ValueListErrorsKeepThePairsBeforeThem)
{
    std::vector<ParamValue> pairs;
    Bytes trailing;
    Bytes payload;
    // The payload has the count at 0, pairs at 4 and 12, the trailing length at 20 and the text at
    // 24. So 20 bytes end before the trailing length, a length of 9 exceeds the two bytes present,
    // and 16 bytes split the second pair after its id.
    writeParamValueList(payload, {{1, 0.25f}, {2, 0.5f}}, {'a', 'b'});
    EXPECT_TRUE(readParamValueList(payload, pairs, trailing));
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(trailing, (Bytes{'a', 'b'}));

    const Bytes noTrailingLength(payload.begin(), payload.begin() + 20);
    EXPECT_FALSE(readParamValueList(noTrailingLength, pairs, trailing));
    EXPECT_EQ(pairs.size(), 2u);

    Bytes longTrailing = payload;
    longTrailing[20] = 9;
    EXPECT_FALSE(readParamValueList(longTrailing, pairs, trailing));

    const Bytes cutPair(payload.begin(), payload.begin() + 16);
    EXPECT_FALSE(readParamValueList(cutPair, pairs, trailing));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].value, 0.25f);
}

} // namespace
