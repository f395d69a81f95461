/*
 * Pins the bytes the controller writes as its own state and what it restores from intact, damaged
 * and oversized ones. Small helpers build a blob word by word, so the expected layout does not
 * depend on getState, and the fixture passes it to a live controller. A state carries two things:
 * the editor size, kept in the UiSizeRegistry singleton under the controller's pointer, and the
 * preset baseline held by the controller. Tests set both before loading, so a value left alone can
 * be told from one that was reset. The last test checks the UTF-8 validation by itself.
 */
#include "controller/ControllerState.h"
#include "controller/KorvaneQVController.h"
#include "controller/Utf8Text.h"
#include "editor/UiSizeRegistry.h"
#include "plugin/ParameterTable.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

using Bytes = std::vector<uint8_t>;

// Joins the values as 32-bit words, lowest byte first: 16 becomes 10 00 00 00 in hex. Headers and
// size payloads consist of such words alone, so a test can list them as plain numbers.
Bytes u32s(std::initializer_list<uint32_t> values)
{
    Bytes bytes;
    for (uint32_t v : values)
        appendU32LE(bytes, v);
    return bytes;
}

// A controller state blob with the given version word and chunks.
Bytes stateBlob(uint32_t version, const std::vector<StateChunk>& chunks)
{
    // The tag and the version take 8 bytes, and the chunk list starts right behind them. Parsing
    // the list alone therefore has to skip those 8 bytes.
    Bytes bytes = u32s({kControllerStateTag, version});
    writeChunkList(bytes, kChunkListTag, chunks);
    return bytes;
}

// Takes signed numbers so that a case can store a negative width; the casts keep the bits, and -5
// travels as 0xFFFFFFFB. Nothing is clamped here, since the reader has to cope with the raw
// values.
StateChunk uiSizeChunk(uint32_t mode, int32_t percent, int32_t width, int32_t height,
                       uint32_t version = 1)
{
    return {kUiSizeChunkId, version,
            u32s({mode, static_cast<uint32_t>(percent), static_cast<uint32_t>(width),
                  static_cast<uint32_t>(height)})};
}

// UINT32_MAX for nameLength means the true length of the name. Any other value is written as
// given: "Keys" with 100 claims more bytes than the 16-byte payload holds.
StateChunk presetChunk(const std::string& name, const std::vector<KorvaneQV::ParamValue>& pairs,
                       uint32_t version = 1, uint32_t nameLength = UINT32_MAX)
{
    Bytes payload =
        u32s({nameLength == UINT32_MAX ? static_cast<uint32_t>(name.size()) : nameLength});
    appendBytes(payload, name.data(), name.size());
    // The second list stays empty but still takes room in the payload, which the size check in
    // WritesTheSizeAndThePresetBaseline counts.
    writeParamValueList(payload, pairs, {});
    return {kPresetChunkId, version, payload};
}

class ControllerStateTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(controller->initialize(host), kResultOk); }
    void TearDown() override { controller->terminate(); }

    // The registry is shared by the whole process and looked up by controller pointer, so two
    // controllers in one test keep separate sizes.
    UiSizeState uiSize() { return UiSizeRegistry::instance().get(controller.get()); }
    // Makes the named preset the baseline, as saving it from the page does.
    void saveBaseline(const std::string& name)
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(controller->savePresetFile(documents.folder() / "baseline.txt", name));
    }
    tresult setState(const Bytes& bytes)
    {
        // The stream deals the blob out in pieces of 1024 bytes, so setState has to go on reading
        // to collect a long one.
        auto stream = owned(new ChunkedStream(bytes, 1024));
        return controller->setState(stream);
    }
    Bytes getState()
    {
        auto stream = owned(new MemoryStream);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(controller->getState(stream), kResultOk);
        return streamBytes(*stream);
    }

    // Declared first so that it is in place before the controller exists and is destroyed after
    // it; saveBaseline writes into this folder too.
    const ScopedDocumentsFolder documents;
    IPtr<HostApplication> host = makeHostApplication();
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
};

TEST_F(ControllerStateTest, WritesTheSizeAndThePresetBaseline)
{
    const Bytes plain = getState();
    // In order: state tag, version 1, list tag, one chunk, then the chunk's id, version 1 and
    // payload length of 16 bytes, and last the mode, percent, width and height. Without a saved
    // preset there is no preset chunk. Eleven words of 4 bytes give the 44 bytes checked below.
    const Bytes golden = u32s({0x4B515647, 1, 0x4B515658, 1, 0x5549535A, 1, 16, 0, 100, 1180, 640});
    EXPECT_EQ(plain, golden);
    EXPECT_EQ(plain.size(), 44u);
    // The tag 0x4B515647 is stored lowest byte first, so 0x47, the letter G, leads the stream.
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 4), "GVQK");

    // The scale is stored in whole percent, which needs rounding: 1.15 * 100 is slightly below 115
    // in double, and cutting off the fraction would write 114.
    UiSizeRegistry::instance().set(controller.get(), {kUiSizeFixed, 1.15, 1400, 800});
    saveBaseline("Drums/Snare bottom");
    const size_t saved = controller->currentPreset().values.size();
    EXPECT_EQ(saved, 11u);
    const Bytes withPreset = getState();
    std::vector<StateChunk> chunks;
    ASSERT_TRUE(
        parseChunkList(withPreset.data() + 8, withPreset.size() - 8, kChunkListTag, chunks));
    // Fatal, because the lines below index both chunks.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].payload, u32s({1, 115, 1400, 800}));
    EXPECT_EQ(chunks[1].id, kPresetChunkId);
    EXPECT_EQ(chunks[1].version, 1u);
    // The name length, the 18 bytes of the name, 8 bytes for each id with its value, and two more
    // words for the lists: with 11 values that is 4 + 18 + 4 + 88 + 4 = 118 bytes.
    EXPECT_EQ(chunks[1].payload.size(), 4u + 18 + 4 + saved * 8 + 4);
    std::string name;
    std::vector<KorvaneQV::ParamValue> pairs;
    ASSERT_TRUE(readPresetChunk(chunks[1].payload, name, pairs));
    EXPECT_EQ(name, "Drums/Snare bottom");
    ASSERT_EQ(pairs.size(), saved);
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST(UiSizeChunk, WritesTheSanitisedState)
{
    // Limits apply on writing as well as on reading. A fixed scale of 3.0 is cut to 2.0 and stored
    // as 200, the width 5000 drops to 3840 and the height 100 rises to 560.
    EXPECT_EQ(writeUiSizeChunk({kUiSizeFixed, 3.0, 5000, 100}), u32s({1, 200, 3840, 560}));
    // Unknown modes are written as auto, with the auto scale range.
    EXPECT_EQ(writeUiSizeChunk({7, 3.0, 1180, 640}), u32s({0, 300, 1180, 640}));
    // A NaN scale has no nearest limit, so it falls back to 100 percent.
    EXPECT_EQ(writeUiSizeChunk({kUiSizeAuto, std::nan(""), 1180, 640}), u32s({0, 100, 1180, 640}));
}

TEST_F(ControllerStateTest, RoundTripsThroughTheHost)
{
    UiSizeRegistry::instance().set(controller.get(), {kUiSizeFixed, 1.5, 1400, 800});
    controller->setParamNormalized(kThresholdPosId, 0.8125);
    controller->setParamNormalized(kDeClickId, 1.0);
    saveBaseline("Vocals/Ägäis");
    auto stream = owned(new MemoryStream);
    ASSERT_EQ(controller->getState(stream), kResultOk);
    // Writing left the position at the end; without the rewind the second controller would read an
    // empty state.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);

    auto other = owned(new KorvaneQVController);
    ASSERT_EQ(other->initialize(host), kResultOk);
    ASSERT_EQ(other->setState(stream), kResultOk);
    const UiSizeState size = UiSizeRegistry::instance().get(other.get());
    EXPECT_EQ(size.mode, kUiSizeFixed);
    EXPECT_DOUBLE_EQ(size.scale, 1.5);
    EXPECT_EQ(size.width, 1400);
    EXPECT_EQ(size.height, 800);
    EXPECT_EQ(other->currentPreset().name, "Vocals/Ägäis");
    // The values travel as floats.
    std::map<uint32_t, double> expected;
    // Narrows each value the same way the stream does. A double such as 0.8 changes when it passes
    // through a float, so comparing with the original would fail.
    for (const auto& [id, value] : controller->currentPreset().values)
        expected[id] = static_cast<float>(value);
    EXPECT_EQ(other->currentPreset().values, expected);
    // 0.8125 is 13/16 and, like 1.0, exact in a float, so these two must come back unchanged.
    EXPECT_EQ(other->currentPreset().values.at(kThresholdPosId), 0.8125);
    EXPECT_EQ(other->currentPreset().values.at(kDeClickId), 1.0);
    // TearDown ends only the fixture's controller.
    other->terminate();
}

// Damage costs only the part it touches, and setState still reports success. A refused size leaves
// the current one, while a refused or absent preset clears the baseline. The chunks treat versions
// differently: a size chunk of version 7 is still read, a preset chunk of version 2 is not. With a
// version word of 0 the size is ignored but the preset counts.
TEST_F(ControllerStateTest, DamagedStates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Lies within the size limits and differs from the sizes in the blobs, so finding it
    // afterwards means that the load did not touch the size.
    const UiSizeState marker{kUiSizeFixed, 1.25, 1111, 777};
    const std::vector<KorvaneQV::ParamValue> pairs = {{101, 0.5f}};
    // 0xC3 announces a two-byte character, but "u" is no continuation byte. The hex escape ends
    // before the "u", which is not a hex digit.
    const std::string invalidUtf8 = "Dr\xC3ums";
    const struct
    {
        const char* name;
        Bytes blob;
        UiSizeState size; // marker: unchanged
        // Empty when no baseline may remain after the load.
        std::string preset;
        // The values that survive: ids 7, 101 and 102 drop out of the mixed case for an unknown
        // id, NaN and infinity, 1.5 and -0.25 are clamped to 1 and 0, and of the two entries for
        // 1100 the later one wins.
        std::map<uint32_t, double> values;
    } cases[] = {
        {"mode 2", stateBlob(1, {uiSizeChunk(2, 100, 1180, 640)}), marker, "", {}},
        {"scale 0", stateBlob(1, {uiSizeChunk(0, 0, 1180, 640)}), marker, "", {}},
        {"negative width", stateBlob(1, {uiSizeChunk(0, 100, -5, 640)}), marker, "", {}},
        {"short size chunk",
         stateBlob(1, {{kUiSizeChunkId, 1, u32s({0, 100, 1180})}}),
         marker,
         "",
         {}},
        {"size chunk of version 0",
         stateBlob(1, {uiSizeChunk(0, 100, 1180, 640, 0)}),
         marker,
         "",
         {}},
        {"size chunk of version 7",
         stateBlob(1, {uiSizeChunk(0, 150, 1000, 600, 7)}),
         {kUiSizeAuto, 1.5, 1000, 600},
         "",
         {}},
        {"auto scale 500, sizes out of range",
         stateBlob(1, {uiSizeChunk(0, 500, 100, 5000)}),
         {kUiSizeAuto, 4.0, 960, 2400},
         "",
         {}},
        {"fixed scale 500",
         stateBlob(1, {uiSizeChunk(1, 500, 1180, 640)}),
         {kUiSizeFixed, 2.0, 1180, 640},
         "",
         {}},
        {"version word 0: the preset still counts",
         stateBlob(0, {uiSizeChunk(0, 150, 1000, 600), presetChunk("Keys", pairs)}),
         marker,
         "Keys",
         {{101, 0.5}}},
        {"another outer tag",
         [&]
         {
             Bytes b = stateBlob(1, {uiSizeChunk(0, 150, 1000, 600), presetChunk("Keys", pairs)});
             // One wrong byte in the outer tag rejects the whole blob, although both chunks behind
             // it are intact.
             b[0] = 'X';
             return b;
         }(),
         marker,
         "",
         {}},
        {"preset of version 2", stateBlob(1, {presetChunk("Keys", pairs, 2)}), marker, "", {}},
        {"preset name of length 0", stateBlob(1, {presetChunk("", pairs)}), marker, "", {}},
        {"preset name of 4097 bytes",
         stateBlob(1, {presetChunk(std::string(4097, 'a'), pairs)}),
         marker,
         "",
         {}},
        {"preset name of 4096 bytes",
         stateBlob(1, {presetChunk(std::string(4096, 'a'), pairs)}),
         marker,
         std::string(4096, 'a'),
         {{101, 0.5}}},
        {"preset name longer than the payload",
         stateBlob(1, {presetChunk("Keys", {}, 1, 100)}),
         marker,
         "",
         {}},
        {"preset name that is not UTF-8",
         stateBlob(1, {presetChunk(invalidUtf8, pairs)}),
         marker,
         "",
         {}},
        {"preset values cut short",
         [&]
         {
             StateChunk chunk = presetChunk("Keys", pairs);
             // The payload has 4 + 4 + 4 + 8 + 4 = 24 bytes; the 19 left cannot hold the pair and
             // both lists. The chunk is written with its new length, so the list around it stays
             // valid.
             chunk.payload.resize(chunk.payload.size() - 5);
             return stateBlob(1, {chunk});
         }(),
         marker,
         "",
         {}},
        {"unknown ids, values not finite or out of range",
         stateBlob(1, {presetChunk("Keys", {{7, 0.5f},
                                            {101, nan},
                                            {102, inf},
                                            {103, 1.5f},
                                            {104, -0.25f},
                                            {1100, 0.25f},
                                            {1100, 0.75f}})}),
         marker,
         "Keys",
         {{103, 1.0}, {104, 0.0}, {1100, 0.75}}},
        {"two preset chunks: the first counts",
         stateBlob(1, {presetChunk("First", pairs), presetChunk("Second", {{102, 0.1f}})}),
         marker,
         "First",
         {{101, 0.5}}},
        {"a chunk list cut inside the preset",
         [&]
         {
             Bytes b = stateBlob(1, {uiSizeChunk(0, 150, 1000, 600), presetChunk("Keys", pairs)});
             // Here the cut hits the list itself, inside its last chunk. The size chunk before it
             // is complete and still applies.
             b.resize(b.size() - 3);
             return b;
         }(),
         {kUiSizeAuto, 1.5, 1000, 600},
         "",
         {}},
        {"empty stream", {}, marker, "", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both parts are set anew for each case, so no result can leak in from the case before.
        UiSizeRegistry::instance().set(controller.get(), marker);
        saveBaseline("Before");
        EXPECT_EQ(setState(c.blob), kResultOk);
        const UiSizeState size = uiSize();
        EXPECT_EQ(size.mode, c.size.mode);
        EXPECT_DOUBLE_EQ(size.scale, c.size.scale);
        EXPECT_EQ(size.width, c.size.width);
        EXPECT_EQ(size.height, c.size.height);
        EXPECT_EQ(controller->currentPreset().name, c.preset);
        EXPECT_EQ(controller->currentPreset().values, c.values);
    }
}

// Headers and the two small chunks add 84 bytes to the padding, so the blobs have 60084 and 70084
// bytes, one on each side of the limit of 65536.
TEST_F(ControllerStateTest, ReadsNoMoreThan64KiB)
{
    for (const size_t padding : {60000u, 70000u})
    {
        SCOPED_TRACE(padding);
        const StateChunk filler{fourCharCode("PADS"), 1, Bytes(padding, 0)};
        // The order matters: the size lies ahead of the filler and is read either way, while the
        // preset behind it is reached only if the filler ends within the limit. The unknown filler
        // chunk is skipped.
        const Bytes blob =
            stateBlob(1, {uiSizeChunk(0, 150, 1000, 600), filler, presetChunk("Keys", {})});
        EXPECT_EQ(setState(blob), kResultOk);
        EXPECT_EQ(uiSize().width, 1000);
        EXPECT_EQ(controller->currentPreset().name, padding < 65536 ? "Keys" : "");
    }
}

TEST_F(ControllerStateTest, StreamFailures)
{
    // A null stream is an error, unlike an empty or unreadable one, which setState accepts.
    EXPECT_EQ(controller->setState(nullptr), kResultFalse);
    EXPECT_EQ(controller->getState(nullptr), kResultFalse);
    // A write that takes fewer bytes than offered has to count as a failure too, or the host would
    // keep a truncated state.
    for (const FaultyStream::Fault fault :
         {FaultyStream::Fault::FailWrite, FaultyStream::Fault::ShortWrite})
    {
        auto stream = owned(new FaultyStream(fault));
        EXPECT_EQ(controller->getState(stream), kResultFalse);
    }
    // An unreadable stream is an empty state: the baseline is gone, the size stays.
    UiSizeRegistry::instance().set(controller.get(), {kUiSizeFixed, 1.25, 1111, 777});
    saveBaseline("Before");
    auto unreadable = owned(new FaultyStream(FaultyStream::Fault::FailRead));
    EXPECT_EQ(controller->setState(unreadable), kResultOk);
    EXPECT_EQ(controller->currentPreset().name, "");
    EXPECT_EQ(uiSize().width, 1111);
}

TEST(Utf8Text, ValidAndInvalidSequences)
{
    // Overlong forms spend more bytes than needed: C0 AF and E0 80 AF both stand for the plain
    // slash 2F. ED A0 80 would be U+D800, the first surrogate, and F4 90 80 80 would be U+110000,
    // one past the last code point.
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"Drums/Snare bottom", true},
        {"\xC3\xA4gis \xE2\x82\xAC \xF0\x9F\x8E\xB8", true}, // ä, euro sign, guitar
        {"\xC3", false},                                     // cut
        {"\x80", false},                                     // stray continuation
        {"\xC0\xAF", false},                                 // overlong
        {"\xE0\x80\xAF", false},                             // overlong
        {"\xED\xA0\x80", false},                             // surrogate
        {"\xF4\x90\x80\x80", false},                         // above U+10FFFF
        {"\xF0\x9F\x8E", false},                             // cut
        {"\xE2\x28\xA1", false},                             // bad continuation
        {"\xFF", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
}

} // namespace
