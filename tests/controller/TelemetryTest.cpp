/*
 * Feeds hand-made blocks to a controller that has no real processor behind it, and checks what the
 * page functions, the component handler and the message connection show afterwards. The block
 * builders fill in known numbers, deliver() passes them on as raw bytes, and call() invokes a page
 * function directly, without a web view. On the way back, edits land in the recording handler and
 * messages to the processor land in MessageRecorder as text. The controller lives through a whole
 * test, so its totals, sequence numbers and learning state carry over from one delivery or table
 * case to the next. A poll takes the pending peaks and columns with it, so the order of deliveries
 * and polls matters.
 */
#include "controller/KorvaneQVController.h"
#include "controller/MeterPageFunctions.h"
#include "plugin/DataExchangeBlocks.h"
#include "plugin/ParameterTable.h"
#include "plugin/PluginIds.h"
#include "tests/support/RecordingComponentHandler.h"
#include "tests/support/TestHost.h"

#include "base/source/fobject.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;
using nlohmann::json;

namespace
{

// The processor's side of the connection: the messages the controller sends, as "id=value".
class MessageRecorder : public FObject, public IConnectionPoint
{
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        // Starts at -1, so that a flag nobody filled in is not taken for the 0 or 1 the tests
        // expect.
        int64 value = -1;
        const std::string id = message->getMessageID();
        // The two messages keep their flag under different attribute names; whatever is not the
        // learn message is read as the editor message.
        message->getAttributes()->getInt(
            id == kLearnMessage ? kLearnAttribute : kEditorOpenAttribute, value);
        received.push_back(id + "=" + std::to_string(value));
        return kResultOk;
    }
    // Kept in order of arrival. The tests compare the whole list, so an extra message or a swapped
    // pair fails them too.
    std::vector<std::string> received;

    // Reference counting and interface lookup come from FObject, which lets an IPtr own the
    // recorder and the controller use it as a connection point.
    OBJ_METHODS(MessageRecorder, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// A meter block whose columns carry their own running number in inMax of channel 0.
MeterBlock meterBlock(int columns = 0, int firstColumn = 0)
{
    MeterBlock m;
    m.channels = 2;
    // Stored as given, even above kMaxMeterColumns; only the filling loop below is capped.
    m.columnCount = columns;
    m.columnSeconds = 0.0025f;
    m.sampleRate = 48000.0f;
    m.latency = 120;
    m.quality = 2;
    for (int c = 0; c < 2; ++c)
    {
        // -200 dB is the level the page functions report when there is no peak, so a test sets
        // only the peaks it is about.
        m.inputPeakDb[c] = -200.0f;
        m.outputPeakDb[c] = -200.0f;
        m.outputTruePeakDb[c] = -200.0f;
        m.processedTruePeakDb[c] = -200.0f;
    }
    // The cap keeps the writes inside the arrays; a negative count writes nothing.
    for (int j = 0; j < std::min(columns, kMaxMeterColumns); ++j)
    {
        m.inMax[0][j] = static_cast<float>(firstColumn + j);
        // The other channel gets the same numbers negated, so mixed-up channels or fields show.
        // With firstColumn 3 and 4 columns, inMax holds 3 to 6 and outMin -3 to -6.
        m.outMin[1][j] = -static_cast<float>(firstColumn + j);
        // Follows the position within the block, not the running number, so the pattern starts
        // again at 0 with each block.
        m.clipFlags[1][j] = static_cast<uint8_t>(j % 2);
    }
    return m;
}

// A repair record that can be recognised by its number, which is its length and its input sample
// 3, and whose parity is the channel: number 17 has length 17 and channel 1.
RepairSnapshotBlock repairBlock(int number)
{
    RepairSnapshotBlock r;
    r.channel = number % 2;
    r.length = number;
    r.offset = 100;
    r.sign = -1;
    r.level = 0.5f;
    r.threshold = 0.49f;
    r.sampleRate = 44100.0f;
    r.inputSamples[3] = static_cast<float>(number);
    // The last sample of the 512; it arrives only if the whole array is carried over.
    r.repairedSamples[511] = -0.25f;
    return r;
}

// A controller connected to the recorder, set up anew for each test, with helpers to deliver
// blocks and call page functions.
class TelemetryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The host context has to be there first: without it the controller cannot allocate the
        // messages it sends over the connection.
        ASSERT_EQ(controller->initialize(host), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(handler), kResultOk);
        ASSERT_EQ(controller->connect(processor), kResultOk);
    }
    void TearDown() override
    {
        // The reverse of SetUp. A test that has already terminated the controller must initialize
        // and connect it again before it ends.
        controller->disconnect(processor);
        controller->terminate();
    }

    // Blocks as the queue delivers them: in memory of the queue's block size.
    template <typename... Blocks>
    void deliver(bool onBackgroundThread, const Blocks&... blocks)
    {
        // Owns the bytes that the list only points to. It is filled completely before any pointer
        // is taken, and it is gone when deliver returns, so the controller must have copied what
        // it keeps by then.
        std::vector<std::vector<uint8_t>> memory;
        std::vector<DataExchangeBlock> list;
        (memory.push_back(bytesOf(blocks)), ...);
        // Each block is announced with the full buffer size whatever its type, so the size does
        // not tell a meter block from a histogram.
        for (std::vector<uint8_t>& bytes : memory)
            list.push_back({bytes.data(), static_cast<uint32>(bytes.size()), 0});
        controller->onDataExchangeBlocksReceived(0, static_cast<uint32>(list.size()), list.data(),
                                                 onBackgroundThread);
    }
    template <typename Block>
    static std::vector<uint8_t> bytesOf(const Block& block)
    {
        // The rest behind the block stays zero. The block must fit into this size and be plain
        // data, since it is copied byte by byte.
        std::vector<uint8_t> bytes(9632, 0);
        std::memcpy(bytes.data(), &block, sizeof block);
        return bytes;
    }
    json call(MeterPageFunction function, json params = json::array())
    {
        return function(*controller, params);
    }

    // Members are destroyed in reverse order, so the fixture lets go of the controller before the
    // processor, handler and host it was given.
    IPtr<HostApplication> host = makeHostApplication();
    IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler);
    IPtr<MessageRecorder> processor = owned(new MessageRecorder);
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
};

// Two blocks between polls merge by kind of value: peaks and the longest run take the maximum (-6
// and -3 give -3, 40 and 25 give 40), sample counts add up (10 and 5 give 15), and columns are
// joined in order.
TEST_F(TelemetryTest, PollsTakeThePeaksAndColumnsSinceThePreviousPoll)
{
    MeterBlock first = meterBlock(3, 0);
    first.inputPeakDb[0] = -6.0f;
    first.outputTruePeakDb[1] = -1.0f;
    first.clippedSamples[0] = 10;
    first.clippedRuns[1] = 2;
    first.longestRun[0] = 40;
    first.clicks[1] = 3;
    MeterBlock second = meterBlock(4, 3);
    second.inputPeakDb[0] = -3.0f;
    second.outputTruePeakDb[1] = -2.0f;
    second.clippedSamples[0] = 5;
    second.longestRun[0] = 25;
    second.unrepairedSegments[1] = 1;
    deliver(false, first, second);

    const json meters = call(getQvMeters);
    EXPECT_EQ(meters["fresh"], true);
    EXPECT_EQ(meters["ch"], 2);
    EXPECT_EQ(meters["in"], json::array({-3.0, -200.0}));
    EXPECT_EQ(meters["tp"], json::array({-200.0, -1.0}));
    EXPECT_EQ(meters["flagged"], json::array({15, 0}));
    EXPECT_EQ(meters["regions"], json::array({0, 2}));
    EXPECT_EQ(meters["clicks"], json::array({0, 3}));
    EXPECT_EQ(meters["skipped"], json::array({0, 1}));
    EXPECT_EQ(meters["longest"], json::array({40, 0}));
    EXPECT_EQ(meters["lat"], 120);
    EXPECT_EQ(meters["q"], 2);
    EXPECT_EQ(meters["sw"], false);
    EXPECT_EQ(meters["fs"], 48000.0);
    // Widened from the same float, because 0.0025f is not exactly 0.0025 as a double. Values such
    // as -3 or 48000 are exact in both and need no cast.
    EXPECT_EQ(meters["sliceSec"], static_cast<double>(0.0025f));
    ASSERT_EQ(meters["slices"].size(), 2u);
    EXPECT_EQ(meters["slices"][0]["inMax"], json::array({0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
    // The first entry is really -0.0, which compares equal to 0.0.
    EXPECT_EQ(meters["slices"][1]["outMin"],
              json::array({0.0, -1.0, -2.0, -3.0, -4.0, -5.0, -6.0}));
    // Three flags from the first block (0, 1, 0), then four from the second (0, 1, 0, 1), hence
    // the two zeros side by side.
    EXPECT_EQ(meters["slices"][1]["fl"], json::array({0, 1, 0, 0, 1, 0, 1}));

    // Nothing new: not fresh, peaks gone, no slices; the totals stay.
    const json again = call(getQvMeters);
    EXPECT_EQ(again["fresh"], false);
    EXPECT_EQ(again["in"], json::array({-200.0, -200.0}));
    EXPECT_EQ(again["tp"], json::array({-200.0, -200.0}));
    EXPECT_EQ(again["slices"][0]["inMax"], json::array());
    EXPECT_EQ(again["flagged"], json::array({15, 0}));

    // A mono block: one channel of slices, but always two-element arrays.
    MeterBlock mono = meterBlock(2);
    // The arrays of the second channel are still filled, so the single slice entry below shows
    // that the channel count decides, not the data.
    mono.channels = 1;
    deliver(false, mono);
    const json monoMeters = call(getQvMeters);
    EXPECT_EQ(monoMeters["ch"], 1);
    EXPECT_EQ(monoMeters["slices"].size(), 1u);
    EXPECT_EQ(monoMeters["in"].size(), 2u);
}

TEST_F(TelemetryTest, KeepsTheNewestSlicesAndClampsColumnCounts)
{
    // 157 blocks of 32 columns: 5024 columns, of which the newest 4096 are kept.
    for (int k = 0; k < 157; ++k)
        deliver(false, meterBlock(32, 32 * k));
    // No poll came in between, so the columns piled up. They are numbered 0 to 5023; dropping the
    // oldest 928 leaves 928 as the first.
    const json slices = call(getQvMeters)["slices"][0]["inMax"];
    ASSERT_EQ(slices.size(), 4096u);
    EXPECT_EQ(slices.front(), 5024.0 - 4096.0);
    EXPECT_EQ(slices.back(), 5023.0);

    // A block holds at most 32 columns, so 40 counts as 32, and a count below zero, down to the
    // smallest int, counts as none.
    const struct
    {
        int32_t columnCount;
        size_t kept;
    } counts[] = {{-5, 0}, {0, 0}, {40, 32}, {std::numeric_limits<int32_t>::min(), 0}};
    for (const auto& c : counts)
    {
        SCOPED_TRACE(c.columnCount);
        // Built empty and given its count afterwards, so the helper itself never works with the
        // odd count.
        MeterBlock m = meterBlock();
        m.columnCount = c.columnCount;
        deliver(false, m);
        // This poll also takes the columns away, so the next case starts from none.
        EXPECT_EQ(call(getQvMeters)["slices"][0]["inMax"].size(), c.kept);
    }
}

TEST_F(TelemetryTest, IgnoresBlocksThatAreNotOurs)
{
    // Each of the three blocks is wrong in one respect only (version, type or number of bins), so
    // no check can hide behind another.
    MeterBlock otherVersion = meterBlock(3);
    otherVersion.version = 2;
    MeterBlock unknownType = meterBlock(3);
    unknownType.type = 9;
    HistogramBlock otherBins;
    otherBins.binCount = 1200;
    otherBins.positive[0] = 5;
    deliver(false, otherVersion, unknownType, otherBins);

    const MeterBlock valid = meterBlock(3);
    const std::vector<uint8_t> bytes = bytesOf(valid);
    // No data despite a full size, far too few bytes, and one byte less than a meter block. The
    // bytes themselves are valid, so only pointer and size can be the reason to refuse them.
    std::vector<DataExchangeBlock> damaged = {
        {nullptr, 9632, 0},
        {const_cast<uint8_t*>(bytes.data()), 4, 0},
        {const_cast<uint8_t*>(bytes.data()), static_cast<uint32>(kMeterBlockSize - 1), 0},
    };
    controller->onDataExchangeBlocksReceived(0, static_cast<uint32>(damaged.size()), damaged.data(),
                                             false);
    // A count without a list must not be followed into memory.
    controller->onDataExchangeBlocksReceived(0, 3, nullptr, false);

    const json meters = call(getQvMeters);
    EXPECT_EQ(meters["fresh"], false);
    // A refused histogram must not advance the sequence number either.
    EXPECT_EQ(meters["histSeq"], 0);
    EXPECT_EQ(call(getQvHistogram)["pos"][0], 0);

    // The exact size is enough.
    DataExchangeBlock exact{const_cast<uint8_t*>(bytes.data()),
                            static_cast<uint32>(kMeterBlockSize), 0};
    // The same bytes as in the damaged list are now accepted.
    controller->onDataExchangeBlocksReceived(0, 1, &exact, false);
    EXPECT_EQ(call(getQvMeters)["fresh"], true);
}

TEST_F(TelemetryTest, KeepsTheNewestSixteenRepairRecords)
{
    // One more than are kept, so number 1 drops out: index 0 is number 17 and index 15 is number
    // 2.
    for (int number = 1; number <= 17; ++number)
        deliver(false, repairBlock(number));

    const json newest = call(getQvRepair, json::array({0}));
    EXPECT_EQ(newest["count"], 16);
    EXPECT_EQ(newest["index"], 0);
    EXPECT_EQ(newest["len"], 17);
    EXPECT_EQ(newest["ch"], 1);
    EXPECT_EQ(newest["off"], 100);
    EXPECT_EQ(newest["pol"], -1);
    EXPECT_EQ(newest["plateau"], 0.5);
    // 0.49f has no exact double literal, so the float is widened; the plateau of 0.5 is exact.
    EXPECT_EQ(newest["thr"], static_cast<double>(0.49f));
    EXPECT_EQ(newest["fs"], 44100.0);
    ASSERT_EQ(newest["in"].size(), 512u);
    EXPECT_EQ(newest["in"][3], 17.0);
    EXPECT_EQ(newest["out"][511], -0.25);

    // The length tells which record came back, as 17 minus the index. Fractions are cut off, so
    // 1.9 gives index 1 and length 16. Negative, non-numeric, missing or huge values fall back to
    // index 0, while 16 is a proper index with no record behind it. The last value is one below
    // the 32-bit range; wrapped, it would become 2147483647 and find nothing.
    const struct
    {
        json params;
        int length; // 0: only the count comes back
    } cases[] = {
        {json::array({15}), 2},    {json::array({16}), 0},
        {json::array({-3}), 17},   {json::array({1.9}), 16},
        {json::array({"x"}), 17},  {json::array(), 17},
        {json::array({1e12}), 17}, {json::object(), 17},
        {json::array({3u}), 14},   {json::array({-2147483649LL}), 17},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.params.dump());
        const json record = call(getQvRepair, c.params);
        EXPECT_EQ(record["count"], 16);
        if (c.length == 0)
            EXPECT_EQ(record.size(), 1u);
        else
            EXPECT_EQ(record["len"], c.length);
    }
}

TEST_F(TelemetryTest, HistogramsAddUpUntilReset)
{
    HistogramBlock h;
    h.positive[0] = 4;
    // The largest 32-bit count. Two of them make 8589934590, so the totals must be wider than the
    // counts in the block; in 32 bits the sum would wrap to 4294967294.
    h.positive[1200] = 4294967295u;
    h.negative[597] = 9;
    deliver(false, h, h);

    const json histogram = call(getQvHistogram);
    EXPECT_EQ(histogram["floorDb"], -12.0);
    // Compared as text, to pin the float 0.01 widened to a double rather than the double 0.01.
    EXPECT_EQ(histogram["binDb"].dump(), "0.009999999776482582");
    ASSERT_EQ(histogram["pos"].size(), 1201u);
    ASSERT_EQ(histogram["neg"].size(), 1201u);
    EXPECT_EQ(histogram["pos"][0], 8);
    EXPECT_EQ(histogram["pos"][1200], 2 * 4294967295ull);
    EXPECT_EQ(histogram["neg"][597], 18);
    // Goes up by one per accepted block, even though both were delivered together.
    EXPECT_EQ(call(getQvMeters)["histSeq"], 2);
}

TEST_F(TelemetryTest, ResetClearsTotalsHistogramsAndRecords)
{
    MeterBlock m = meterBlock(2);
    m.inputPeakDb[0] = -4.0f;
    m.clippedSamples[0] = 7;
    m.longestRun[1] = 9;
    m.processedTruePeakDb[1] = 1.5f;
    HistogramBlock h;
    h.positive[10] = 3;
    deliver(false, m, repairBlock(1), h);
    const json before = call(getQvMeters);
    // The larger of the two channels, -200 and 1.5.
    EXPECT_EQ(before["overshoot"], 1.5);
    // The poll above took the peaks and columns; this second delivery leaves new ones pending for
    // the reset to spare.
    deliver(false, m);

    EXPECT_EQ(call(qvReset), true);
    const json after = call(getQvMeters);
    // A reset brings no new block, yet both numbers must change, or a caller watching them would
    // keep showing the old data.
    EXPECT_NE(after["repSeq"], before["repSeq"]);
    EXPECT_NE(after["histSeq"], before["histSeq"]);
    EXPECT_EQ(after["flagged"], json::array({0, 0}));
    EXPECT_EQ(after["longest"], json::array({0, 0}));
    EXPECT_EQ(after["overshoot"], -200.0);
    // Peaks and slices are the poll's, not the reset's.
    EXPECT_EQ(after["in"], json::array({-4.0, -200.0}));
    EXPECT_EQ(after["slices"][0]["inMax"].size(), 2u);
    // Compared as a whole: with no record left, nothing but the count may come back.
    EXPECT_EQ(call(getQvRepair, json::array({0})), json({{"count", 0}}));
    EXPECT_EQ(call(getQvHistogram)["pos"][10], 0);
}

// A learning run as the processor reports it: running, then done with the rails found.
MeterBlock learnBlock(int32_t state, int32_t count, bool pos, float posDb, bool neg, float negDb)
{
    MeterBlock m = meterBlock();
    m.learnState = state;
    // The number of finished runs: it stays the same while a run goes on and is one higher in the
    // block that brings the result.
    m.learnCount = count;
    m.learnProgress = state == 2 ? 1.0f : 0.5f;
    m.railPosFound = pos ? 1 : 0;
    m.railPosDb = posDb;
    m.railNegFound = neg ? 1 : 0;
    m.railNegDb = negDb;
    return m;
}

TEST_F(TelemetryTest, LearnedRailsBecomeEdits)
{
    // Outside the normalized range of 0 to 1, so it cannot be mistaken for a real parameter value.
    const double untouched = -1.0;
    // A threshold goes 0.01 dB below the rail found: -0.5 gives -0.51. Rails 0.003 dB apart switch
    // the link on, rails 0.1 dB apart switch it off. A negative rail alone also unlinks, while a
    // positive one alone leaves the link as it was. A rail at -40 dB ends at the lowest threshold,
    // normalized 0.
    const struct
    {
        const char* name;
        bool pos;
        float posDb;
        bool neg;
        float negDb;
        double thresholdPos, thresholdNeg, link; // normalized values, or untouched
    } cases[] = {
        {"positive only", true, -0.5f, false, 0.0f, thresholdToNormalized(-0.51), untouched,
         untouched},
        {"both close: linked", true, -0.5f, true, -0.503f, thresholdToNormalized(-0.51),
         thresholdToNormalized(static_cast<double>(-0.503f) - 0.01), 1.0},
        {"both apart: unlinked", true, -0.5f, true, -0.6f, thresholdToNormalized(-0.51),
         thresholdToNormalized(static_cast<double>(-0.6f) - 0.01), 0.0},
        {"negative only: unlinked", false, 0.0f, true, -2.0f, untouched,
         thresholdToNormalized(-2.01), 0.0},
        {"below the range", true, -40.0f, false, 0.0f, 0.0, untouched, untouched},
    };
    // Carried through the cases, because they share one controller: a result counts as new only if
    // its number has gone up since learning began.
    int32_t count = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->performed.clear();
        handler->calls.clear();
        processor->received.clear();
        EXPECT_EQ(call(qvLearn, json::array({true})), true);
        EXPECT_EQ(processor->received, std::vector<std::string>{"KorvaneQV.Learn=1"});
        EXPECT_TRUE(controller->isLearning());
        // The run is reported as going on, still with the old count; that alone must cause no
        // edit.
        deliver(false, learnBlock(1, count, false, 0.0f, false, 0.0f));
        EXPECT_TRUE(handler->performed.empty());
        ++count;
        // Delivered on the UI thread: applied at once.
        deliver(false, learnBlock(2, count, c.pos, c.posDb, c.neg, c.negDb));
        EXPECT_FALSE(controller->isLearning());

        std::vector<std::pair<ParamID, Vst::ParamValue>> expected;
        if (c.thresholdPos != untouched)
            expected.emplace_back(kThresholdPosId, c.thresholdPos);
        if (c.thresholdNeg != untouched)
            expected.emplace_back(kThresholdNegId, c.thresholdNeg);
        if (c.link != untouched)
            expected.emplace_back(kLinkId, c.link);
        ASSERT_EQ(handler->performed.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
        {
            EXPECT_EQ(handler->performed[k].first, expected[k].first);
            EXPECT_NEAR(handler->performed[k].second, expected[k].second, 1e-12);
            // The controller's own value has to follow as well, not just the edit told to the
            // host.
            EXPECT_NEAR(controller->getParamNormalized(expected[k].first), expected[k].second,
                        1e-12);
        }
        // Every begin before every perform, every end after.
        EXPECT_EQ(handler->calls.front().rfind("begin", 0), 0u);
        EXPECT_EQ(handler->calls.back().rfind("end", 0), 0u);
        // A begin, a perform and an end for each parameter: nine calls for three edits.
        EXPECT_EQ(handler->calls.size(), 3 * expected.size());

        const json learn = call(getQvMeters)["learn"];
        EXPECT_EQ(learn["state"], 2);
        // The edits were made on delivery, so this poll has applied nothing itself.
        EXPECT_EQ(learn["applied"], false);
        EXPECT_EQ(learn["seq"], count);
        EXPECT_EQ(learn["found"], json::array({c.pos, c.neg}));
        EXPECT_EQ(learn["levelDb"],
                  json::array({static_cast<double>(c.posDb), static_cast<double>(c.negDb)}));
    }
}

TEST_F(TelemetryTest, ABackgroundDeliveryLeavesTheEditsToThePoll)
{
    call(qvLearn, json::array({true}));
    // Start and result arrive in one background delivery. Edits belong on the UI thread, so the
    // result waits until the next poll, which runs there.
    deliver(true, learnBlock(1, 0, false, 0.0f, false, 0.0f),
            learnBlock(2, 1, true, -1.0f, false, 0.0f));
    EXPECT_TRUE(handler->performed.empty());
    const json learn = call(getQvMeters)["learn"];
    // True only in the poll that made the edits; the next one reports false again.
    EXPECT_EQ(learn["applied"], true);
    EXPECT_EQ(handler->performed.size(), 1u);
    // Applied once only.
    deliver(false, learnBlock(2, 1, true, -1.0f, false, 0.0f));
    EXPECT_EQ(call(getQvMeters)["learn"]["applied"], false);
    EXPECT_EQ(handler->performed.size(), 1u);
}

TEST_F(TelemetryTest, AResultCompleteBeforeTheStartIsNotApplied)
{
    // A run that finished while the editor was elsewhere, seen by the page.
    deliver(true, learnBlock(1, 0, false, 0.0f, false, 0.0f),
            learnBlock(2, 1, true, -1.0f, true, -1.0f));
    // Learning starts when result number 1 has already been seen, so the same number arriving
    // again belongs to the earlier run.
    call(qvLearn, json::array({true}));
    deliver(false, learnBlock(2, 1, true, -1.0f, true, -1.0f));
    EXPECT_EQ(call(getQvMeters)["learn"]["applied"], false);
    EXPECT_TRUE(handler->performed.empty());
    // The stale result does not end the new run either; it is still waiting for its own.
    EXPECT_TRUE(controller->isLearning());

    // A run started after it is.
    deliver(false, learnBlock(1, 1, false, 0.0f, false, 0.0f),
            learnBlock(2, 2, true, -1.0f, true, -1.0f));
    // The count rose from 1 to 2, so this result is applied: both thresholds and the link.
    EXPECT_EQ(handler->performed.size(), 3u);
}

TEST_F(TelemetryTest, LearnNeedsABoolean)
{
    // Only a real boolean will do: the number 1 does not pass for true, and parameters that are no
    // array are refused without an exception.
    for (const json& params :
         {json::array({"yes"}), json::array(), json::array({1}), json::object(), json(nullptr)})
    {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(call(qvLearn, params), false);
    }
    EXPECT_TRUE(processor->received.empty());
    // Further elements are ignored, and a stop is sent on even when no run is going on.
    EXPECT_EQ(call(qvLearn, json::array({false, "extra"})), true);
    EXPECT_EQ(processor->received, std::vector<std::string>{"KorvaneQV.Learn=0"});
}

TEST_F(TelemetryTest, TrimFitsTheOvershoot)
{
    // The trim undoes the overshoot with 0.1 dB to spare, taken down to a full tenth: 0.35 needs
    // -0.45, which becomes -0.5. It never boosts, so -3 gives 0, and it ends at -24.
    const struct
    {
        float overshootDb;
        double trimDb;
    } cases[] = {{2.0f, -2.1}, {0.35f, -0.5}, {-3.0f, 0.0}, {30.0f, -24.0}, {0.0f, -0.1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.overshootDb);
        // The overshoot is a maximum that lasts until a reset; without this, the 2.0 of the first
        // case would hide the 0.35 of the second.
        call(qvReset);
        MeterBlock m = meterBlock();
        m.processedTruePeakDb[1] = c.overshootDb;
        deliver(false, m);
        handler->performed.clear();
        const json fit = call(qvFit);
        EXPECT_EQ(fit["ok"], true);
        EXPECT_NEAR(fit["trimDb"].get<double>(), c.trimDb, 1e-9);
        EXPECT_EQ(fit["overshootDb"], static_cast<double>(c.overshootDb));
        // One edit in each case, also where the trim comes out as 0.
        ASSERT_EQ(handler->performed.size(), 1u);
        EXPECT_EQ(handler->performed[0].first, static_cast<ParamID>(kOutputTrimId));
        EXPECT_NEAR(controller->getParamNormalized(kOutputTrimId), trimToNormalized(c.trimDb),
                    1e-12);
    }

    // Without a processed true peak: nothing to fit.
    call(qvReset);
    handler->performed.clear();
    const json none = call(qvFit);
    EXPECT_EQ(none, json({{"ok", false}, {"overshootDb", -200.0}, {"trimDb", 0.0}}));
    EXPECT_TRUE(handler->performed.empty());
}

TEST_F(TelemetryTest, ClosingTheEditorStopsLearningFirst)
{
    controller->sendEditorOpen(true);
    call(qvLearn, json::array({true}));
    processor->received.clear();
    controller->editorDestroyed(nullptr);
    // The stop has to go out before the editor is reported closed, as the name of the test says;
    // the recorder shows the order.
    EXPECT_EQ(processor->received,
              (std::vector<std::string>{"KorvaneQV.Learn=0", "KorvaneQV.EditorOpen=0"}));
    EXPECT_FALSE(controller->isLearning());

    processor->received.clear();
    controller->editorDestroyed(nullptr);
    // With no run going on any more, closing again sends the editor message alone.
    EXPECT_EQ(processor->received, std::vector<std::string>{"KorvaneQV.EditorOpen=0"});
}

TEST_F(TelemetryTest, EachEditorViewTellsTheProcessorItIsOpenAndClosed)
{
    processor->received.clear();
    for (int opening = 0; opening < 2; ++opening)
    {
        // The view's only owner here, so the end of each round destroys it, and that sends the 0.
        // The second round shows that a later view announces itself afresh.
        Steinberg::IPtr<Steinberg::IPlugView> view =
            Steinberg::owned(controller->createView("editor"));
        ASSERT_NE(view, nullptr);
    }
    EXPECT_EQ(processor->received,
              (std::vector<std::string>{"KorvaneQV.EditorOpen=1", "KorvaneQV.EditorOpen=0",
                                        "KorvaneQV.EditorOpen=1", "KorvaneQV.EditorOpen=0"}));
    // An unknown view type gives no view, and the message count below shows that the processor
    // hears nothing of it.
    EXPECT_EQ(controller->createView("other"), nullptr);
    EXPECT_EQ(processor->received.size(), 4u);
}

TEST_F(TelemetryTest, AfterTerminateNoMessageCanBeSent)
{
    call(qvLearn, json::array({true}));
    controller->disconnect(processor);
    controller->terminate();
    processor->received.clear();
    // No host context: nothing can be allocated, and nothing breaks.
    controller->editorDestroyed(nullptr);
    EXPECT_TRUE(processor->received.empty());
    // The learning state must end even though the stop message could not be sent.
    EXPECT_FALSE(controller->isLearning());
    // Set up again because TearDown disconnects and terminates once more.
    ASSERT_EQ(controller->initialize(host), kResultOk);
    ASSERT_EQ(controller->connect(processor), kResultOk);
}

TEST(MeterPageFunctions, AreNamedInBindingOrder)
{
    std::vector<std::string> names;
    for (const NamedMeterPageFunction& f : meterPageFunctions())
        names.emplace_back(f.name);
    // The order matters as much as the names, since callers may go by position, as the check below
    // does.
    EXPECT_EQ(names, (std::vector<std::string>{"getQvMeters", "getQvRepair", "getQvHistogram",
                                               "qvReset", "qvFit", "qvLearn"}));
    // Checks one pairing by position, so that names and functions cannot slip against each other
    // unnoticed there.
    EXPECT_EQ(meterPageFunctions()[4].function, &qvFit);
}

} // namespace
