#include "plugin/DataExchangeBlocks.h"
#include "plugin/KorvaneQVProcessor.h"
#include "plugin/PluginIds.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestHost.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstdataexchange.h"

#if SMTG_OS_LINUX
#include "tests/plugin/FactoryRunLoop.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// The three intervals make 60 meter, 20 snapshot and 4 histogram blocks a second. Both longer ones
// are multiples of 800.
constexpr int kMeterInterval = 800; // samples at 48 kHz
constexpr int kRepairInterval = 2400;
constexpr int kHistogramInterval = 12000;

// Bins are 0.01 dB wide from -12 dBFS, and the index is rounded down: 0.5 is -6.0206 dB, and (12 -
// 6.0206) / 0.01 = 597.94 gives bin 597. Levels above full scale share bin 1200; levels below the
// floor, zero and NaN give -1.
TEST(MeterLevels, HistogramBins)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float magnitude;
        int bin;
    } cases[] = {
        {1.0f, 1200}, {2.0f, 1200}, {0.5f, 597},      {0.25118864f, 0}, {0.25f, -1},
        {0.0f, -1},   {nan, -1},    {0.99999f, 1199}, {0.707946f, 900}, // -3 dBFS
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.magnitude);
        EXPECT_EQ(levelToHistogramBin(c.magnitude), c.bin);
    }
}

TEST(MeterLevels, DecibelsAndCounters)
{
    // The floor of -200 dB is also the answer for zero and NaN, so neither an infinity nor a NaN
    // comes out.
    EXPECT_EQ(linearToDb(0.0), -200.0f);
    EXPECT_EQ(linearToDb(1e-10), -200.0f);
    EXPECT_EQ(linearToDb(std::numeric_limits<double>::quiet_NaN()), -200.0f);
    EXPECT_EQ(linearToDb(1.0), 0.0f);
    EXPECT_NEAR(linearToDb(0.5), -6.0206, 1e-4);

    // Totals stop at the largest 32-bit value instead of wrapping, which would turn 5,000,000,000
    // into 705,032,704. Negative totals become 0.
    EXPECT_EQ(counterForBlock(5'000'000'000), 4294967295u);
    EXPECT_EQ(counterForBlock(4294967295), 4294967295u);
    EXPECT_EQ(counterForBlock(17), 17u);
    EXPECT_EQ(counterForBlock(-1), 0u);
}

// The host's data-exchange queue, with blocks that the test can withhold; every sent block is
// kept for the test to read.
class ExchangeHost : public FObject, public IDataExchangeHandler
{
public:
    // Keeps the block size that the processor asks for and allocates the one buffer that every
    // lock hands out, so only one block can be in use at a time.
    tresult PLUGIN_API openQueue(IAudioProcessor*, uint32 size, uint32, uint32,
                                 DataExchangeUserContextID, DataExchangeQueueID* outID) override
    {
        blockSize = size;
        storage.assign(size, 0xAB);
        *outID = 1;
        return kResultTrue;
    }
    tresult PLUGIN_API closeQueue(DataExchangeQueueID) override { return kResultTrue; }
    tresult PLUGIN_API lockBlock(DataExchangeQueueID, DataExchangeBlock* block) override
    {
        if (!available)
            return kResultFalse;
        // Bytes the sender does not write must not look like a valid block.
        std::fill(storage.begin(), storage.end(), uint8_t{0xAB});
        *block = {storage.data(), blockSize, 7};
        return kResultTrue;
    }
    tresult PLUGIN_API freeBlock(DataExchangeQueueID, DataExchangeBlockID,
                                 TBool sendToController) override
    {
        // The copy is needed because the next lock overwrites the buffer. It allocates memory, so
        // this host does not suit a test that counts allocations.
        if (sendToController)
            sent.push_back(storage);
        return kResultTrue;
    }

    // The type in the common header tells the blocks apart. The bytes are copied with memcpy
    // because the buffer holds no real Block object; each kept buffer has the full queue block
    // size, which must be at least sizeof(Block).
    template <typename Block>
    std::vector<Block> blocksOfType(int32_t type) const
    {
        std::vector<Block> blocks;
        for (const std::vector<uint8_t>& bytes : sent)
        {
            BlockHeader header;
            std::memcpy(&header, bytes.data(), sizeof header);
            if (header.type != type)
                continue;
            blocks.emplace_back();
            std::memcpy(&blocks.back(), bytes.data(), sizeof(Block));
        }
        return blocks;
    }
    std::vector<MeterBlock> meterBlocks() const { return blocksOfType<MeterBlock>(1); }

    uint32 blockSize = 0;
    bool available = true;
    std::vector<uint8_t> storage;
    std::vector<std::vector<uint8_t>> sent;

    // These SDK macros supply reference counting and let queryInterface hand out the data-exchange
    // interface, so that it can be reached from the plain host pointer.
    OBJ_METHODS(ExchangeHost, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IDataExchangeHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

// The controller's side of the connection, recording which messages reach it.
class SilentPeer : public FObject, public IConnectionPoint
{
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        received.emplace_back(message->getMessageID());
        return kResultOk;
    }
    std::vector<std::string> received;

    OBJ_METHODS(SilentPeer, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

std::vector<float> clippedSine(int frames, double hz, float amplitude, float clip)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k)
    {
        const double phase = 2.0 * std::numbers::pi * hz * k / 48000.0;
        x[k] = std::clamp(amplitude * static_cast<float>(std::sin(phase)), -clip, clip);
    }
    return x;
}

class MeteringTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(processor->initialize(host->unknownCast()), kResultOk);
        ASSERT_EQ(processor->connect(peer), kResultOk);
    }
    void TearDown() override
    {
        processor->setActive(false);
        processor->terminate();
    }

    // The order follows the VST 3 life cycle: buses and setup are fixed while inactive, then comes
    // activation, then processing. A failed ASSERT in this helper leaves only the helper, not the
    // test that called it.
    void start(SpeakerArrangement arrangement = SpeakerArr::kStereo)
    {
        SpeakerArrangement in = arrangement;
        SpeakerArrangement out = arrangement;
        ASSERT_EQ(processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
        ProcessSetup setup{kRealtime, kSample32, 4096, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
        processor->setProcessing(true);
        ASSERT_GE(host->blockSize, kHistogramBlockSize);
    }
    void openEditor(bool open = true)
    {
        processor->notify(makeMessage(kEditorOpenMessage, kEditorOpenAttribute, open ? 1 : 0));
    }
    // Channels of equal length, in process calls of at most hostBlock samples. Input peaks and
    // engine counts go to the first meter block of a call, so most tests use calls shorter
    // than a meter interval.
    void process(const std::vector<std::vector<float>>& input, int hostBlock = 400)
    {
        const int frames = static_cast<int>(input[0].size());
        for (int position = 0; position < frames; position += hostBlock)
        {
            // The last call takes what is left, so the length need not be a multiple of hostBlock.
            // hostBlock must stay within the 4096 samples given to setupProcessing.
            const int n = std::min(hostBlock, frames - position);
            TestProcessData block(static_cast<int>(input.size()), static_cast<int>(input.size()),
                                  n);
            for (size_t c = 0; c < input.size(); ++c)
                std::copy_n(input[c].begin() + position, n, block.input()[c].begin());
            ASSERT_EQ(processor->process(block.data()), kResultOk);
        }
    }

    // owned takes over the reference that new creates. Members are destroyed in reverse order, so
    // the fixture lets go of the processor while it still holds the host and the peer.
    IPtr<ExchangeHost> host = owned(new ExchangeHost);
    IPtr<SilentPeer> peer = owned(new SilentPeer);
    IPtr<KorvaneQVProcessor> processor = owned(new KorvaneQVProcessor);
};

TEST_F(MeteringTest, NothingIsSentWhileTheEditorIsClosed)
{
    start();
    const std::vector<float> x = clippedSine(kHistogramInterval, 440.0, 1.2f, 0.8f);
    process({x, x});
    EXPECT_TRUE(host->sent.empty());
}

TEST_F(MeteringTest, HistogramCountsInputLevelsOfBothChannels)
{
    start();
    openEditor();
    std::vector<float> left(kHistogramInterval, 0.5f);
    std::vector<float> right(kHistogramInterval);
    // Of the 12000 right samples, 6000 are -1.0 (negative bin 1200), 3000 are 0.25 (below the
    // floor, not counted) and 3000 are 0.5. With 12000 from the left, positive bin 597 gets 15000.
    for (int k = 0; k < kHistogramInterval; ++k)
        right[k] = k % 2 == 0 ? -1.0f : (k % 4 == 1 ? 0.25f : 0.5f);
    process({left, right});

    const auto histograms = host->blocksOfType<HistogramBlock>(kHistogramBlockType);
    ASSERT_EQ(histograms.size(), 1u);
    const HistogramBlock& h = histograms[0];
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.binCount, 1201);
    EXPECT_EQ(h.floorDb, -12.0f);
    EXPECT_EQ(h.binWidthDb, 0.01f);
    for (int b = 0; b < kHistogramBins; ++b)
    {
        SCOPED_TRACE(b);
        EXPECT_EQ(h.positive[b],
                  b == 597 ? uint32_t{kHistogramInterval + kHistogramInterval / 4} : 0u);
        EXPECT_EQ(h.negative[b], b == 1200 ? uint32_t{kHistogramInterval / 2} : 0u);
    }
    // The counts start again after each block.
    process({left, left});
    // Both channels now hold 0.5, giving 24000 in bin 597; counts left over from the first block
    // would make it 39000.
    const auto next = host->blocksOfType<HistogramBlock>(kHistogramBlockType);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[1].positive[597], uint32_t{2 * kHistogramInterval});
    EXPECT_EQ(next[1].negative[1200], 0u);
}

TEST_F(MeteringTest, MeterBlocksCarryPeaksCountersAndColumns)
{
    start();
    openEditor();
    const std::vector<float> x = clippedSine(kMeterInterval * 6, 220.0, 1.5f, 1.0f);
    process({x, x});

    const auto meters = host->meterBlocks();
    ASSERT_EQ(meters.size(), 6u);
    uint64_t clipped = 0;
    for (const MeterBlock& m : meters)
    {
        EXPECT_EQ(m.version, 3);
        EXPECT_EQ(m.channels, 2);
        // A column covers 120 samples, so 800 samples complete 6 or 7 of them, depending on the
        // part column left by the block before.
        EXPECT_GE(m.columnCount, 6);
        EXPECT_LE(m.columnCount, 7);
        EXPECT_FLOAT_EQ(m.columnSeconds, 120.0f / 48000.0f);
        EXPECT_EQ(m.sampleRate, 48000.0f);
        EXPECT_EQ(m.latency, static_cast<int32_t>(processor->getLatencySamples()));
        EXPECT_EQ(m.learnState, 0);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_NEAR(m.inputPeakDb[c], linearToDb(1.0), 1e-3);
            EXPECT_GT(m.processedTruePeakDb[c], -200.0f);
            for (int j = m.columnCount; j < kMaxMeterColumns; ++j)
                EXPECT_EQ(m.outMax[c][j], 0.0f);
        }
        // Each block carries only its own share of the count, so the shares are added. A sine of
        // 1.5 is at full scale about 54 % of the time, some 2570 of 4800 samples; the bound of
        // 1000 leaves room for audio still inside the engine.
        clipped += m.clippedSamples[0];
    }
    // The flat tops of a sine at 1.5 clipped at full scale are counted and flagged in the columns.
    EXPECT_GT(clipped, 1000u);
    const MeterBlock& last = meters.back();
    EXPECT_TRUE(std::any_of(&last.clipFlags[0][0], &last.clipFlags[0][0] + last.columnCount,
                            [](uint8_t f) { return f == 1; }));
    for (int j = 0; j < last.columnCount; ++j)
        EXPECT_LE(last.outMin[0][j], last.outMax[0][j]);
}

// The unused channel holds 0 in its decibel fields, not -200, which would read as full scale. A
// reader has to go by the channels field.
TEST_F(MeteringTest, MonoInstanceLeavesChannelOneAtZero)
{
    start(SpeakerArr::kMono);
    openEditor();
    process({clippedSine(kMeterInterval * 2, 220.0, 1.5f, 1.0f)});
    const auto meters = host->meterBlocks();
    ASSERT_EQ(meters.size(), 2u);
    for (const MeterBlock& m : meters)
    {
        EXPECT_EQ(m.channels, 1);
        EXPECT_GT(m.inputPeakDb[0], -200.0f);
        EXPECT_GT(m.clippedSamples[0], 0u);
        EXPECT_EQ(m.inputPeakDb[1], 0.0f);
        EXPECT_EQ(m.outputPeakDb[1], 0.0f);
        EXPECT_EQ(m.outputTruePeakDb[1], 0.0f);
        EXPECT_EQ(m.processedTruePeakDb[1], 0.0f);
        EXPECT_EQ(m.clippedSamples[1] | m.clippedRuns[1] | m.unrepairedSegments[1] |
                      m.longestRun[1] | m.clicks[1],
                  0u);
        for (int j = 0; j < kMaxMeterColumns; ++j)
        {
            EXPECT_EQ(m.inMin[1][j], 0.0f);
            EXPECT_EQ(m.inMax[1][j], 0.0f);
            EXPECT_EQ(m.outMin[1][j], 0.0f);
            EXPECT_EQ(m.outMax[1][j], 0.0f);
            EXPECT_EQ(m.clipFlags[1][j], 0);
        }
    }
}

TEST_F(MeteringTest, BypassSendsNoProcessedTruePeak)
{
    start();
    openEditor();
    // One call of four meter intervals: every block of it, not only the first, is under Bypass.
    TestProcessData block(2, 2, kMeterInterval * 4);
    block.input()[0] = clippedSine(kMeterInterval * 4, 220.0, 1.5f, 1.0f);
    block.input()[1] = block.input()[0];
    block.addParameterChanges({{kBypassId, {1.0}}});
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    const auto meters = host->meterBlocks();
    ASSERT_EQ(meters.size(), 4u);
    for (const MeterBlock& m : meters)
    {
        // Here -200 means that nothing was measured: the processed signal is left out under
        // Bypass, while the output true peak is still metered.
        EXPECT_EQ(m.processedTruePeakDb[0], -200.0f);
        EXPECT_EQ(m.processedTruePeakDb[1], -200.0f);
    }
    EXPECT_GT(meters.back().outputTruePeakDb[0], -200.0f);
}

// A run with every meter block sent, against one whose first meter block found no free block.
TEST(MeteringQueue, ADroppedMeterBlockKeepsPeaksAndTotalsButNotItsColumns)
{
    struct Run
    {
        IPtr<ExchangeHost> host = owned(new ExchangeHost);
        IPtr<SilentPeer> peer = owned(new SilentPeer);
        IPtr<KorvaneQVProcessor> processor = owned(new KorvaneQVProcessor);
    };
    const std::vector<float> loud = clippedSine(kMeterInterval, 180.0, 1.6f, 1.0f);
    const std::vector<float> quiet = clippedSine(kMeterInterval, 180.0, 0.3f, 1.0f);
    auto measure = [&](bool dropFirst)
    {
        Run run;
        // EXPECT is used because a failing ASSERT returns without a value, which a lambda that
        // returns blocks does not allow.
        EXPECT_EQ(run.processor->initialize(run.host->unknownCast()), kResultOk);
        run.processor->connect(run.peer);
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        run.processor->setBusArrangements(&stereo, 1, &stereo, 1);
        ProcessSetup setup{kRealtime, kSample32, 4096, 48000.0};
        run.processor->setupProcessing(setup);
        run.processor->setActive(true);
        run.processor->notify(makeMessage(kEditorOpenMessage, kEditorOpenAttribute, 1));
        for (const std::vector<float>* x : {&loud, &quiet})
        {
            // Only the loud call finds no free block. Each call is exactly one meter interval, and
            // the 1600 samples of a run stay short of a snapshot or histogram.
            run.host->available = !(dropFirst && x == &loud);
            TestProcessData block(2, 2, kMeterInterval);
            block.input() = {*x, *x};
            run.processor->process(block.data());
        }
        const std::vector<MeterBlock> blocks = run.host->meterBlocks();
        run.processor->setActive(false);
        run.processor->terminate();
        return blocks;
    };
    const std::vector<MeterBlock> every = measure(false);
    const std::vector<MeterBlock> dropped = measure(true);
    ASSERT_EQ(every.size(), 2u);
    ASSERT_EQ(dropped.size(), 1u);
    const MeterBlock& m = dropped[0];
    // Without clipping, or with equal peaks, the comparisons below could pass even if the data of
    // the dropped block were lost.
    ASSERT_GT(every[0].clippedSamples[0] + every[1].clippedSamples[0], 0u);
    ASSERT_GT(every[0].inputPeakDb[0], every[1].inputPeakDb[0]);
    for (int c = 0; c < 2; ++c)
    {
        // The dropped interval was the louder one, so this peak must have been carried over. Peaks
        // and longest runs merge by maximum, counts by sum.
        EXPECT_EQ(m.inputPeakDb[c], every[0].inputPeakDb[c]);
        EXPECT_EQ(m.outputPeakDb[c], std::max(every[0].outputPeakDb[c], every[1].outputPeakDb[c]));
        EXPECT_EQ(m.clippedSamples[c], every[0].clippedSamples[c] + every[1].clippedSamples[c]);
        EXPECT_EQ(m.clippedRuns[c], every[0].clippedRuns[c] + every[1].clippedRuns[c]);
        EXPECT_EQ(m.longestRun[c], std::max(every[0].longestRun[c], every[1].longestRun[c]));
    }
    ASSERT_EQ(m.columnCount, every[1].columnCount);
    for (int j = 0; j < m.columnCount; ++j)
    {
        EXPECT_EQ(m.inMax[0][j], every[1].inMax[0][j]);
        EXPECT_EQ(m.outMin[1][j], every[1].outMin[1][j]);
    }
}

// Both channels get the same audio, so their newest repairs start at the same sample and channel 0
// wins the tie. The 2400 samples are one snapshot interval.
TEST_F(MeteringTest, SnapshotOfEqualStartsComesFromChannelZero)
{
    start();
    openEditor();
    const std::vector<float> x = clippedSine(kRepairInterval, 300.0, 1.5f, 1.0f);
    process({x, x});
    const auto snapshots = host->blocksOfType<RepairSnapshotBlock>(kRepairSnapshotBlockType);
    ASSERT_EQ(snapshots.size(), 1u);
    const RepairSnapshotBlock& s = snapshots[0];
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.channel, 0);
    EXPECT_GT(s.length, 0);
    EXPECT_GE(s.offset, 0);
    EXPECT_TRUE(s.sign == 1 || s.sign == -1);
    EXPECT_NEAR(s.level, 1.0f, 1e-3);
    // Linked rails: the positive threshold of -0.01 dBFS for either sign.
    EXPECT_FLOAT_EQ(s.threshold, static_cast<float>(std::pow(10.0, -0.01 * 0.05)));
    EXPECT_EQ(s.sampleRate, 48000.0f);
    EXPECT_TRUE(std::any_of(std::begin(s.inputSamples), std::end(s.inputSamples),
                            [](float v) { return std::fabs(v) == 1.0f; }));
}

TEST_F(MeteringTest, SnapshotOfTheLaterRepairWins)
{
    start();
    openEditor();
    // Channel 0 stops clipping after 1000 samples, so channel 1's newest repair starts later.
    std::vector<float> early = clippedSine(kRepairInterval, 300.0, 1.5f, 1.0f);
    std::transform(early.begin() + 1000, early.end(), early.begin() + 1000,
                   [](float v) { return 0.2f * v; });
    // The scaled part of channel 0 peaks at 0.2, far below the threshold, while channel 1 goes on
    // clipping twice in each 160-sample period.
    process({early, clippedSine(kRepairInterval, 300.0, 1.5f, 1.0f)});
    const auto snapshots = host->blocksOfType<RepairSnapshotBlock>(kRepairSnapshotBlockType);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].channel, 1);
}

TEST_F(MeteringTest, ReopeningTheEditorStartsTheMetersAfresh)
{
    start();
    openEditor();
    const std::vector<float> loud = clippedSine(kMeterInterval / 2, 180.0, 1.6f, 0.9f);
    process({loud, loud});
    openEditor(false);
    process({loud, loud});
    ASSERT_TRUE(host->meterBlocks().empty());

    openEditor();
    const std::vector<float> quiet(kMeterInterval, 0.125f);
    process({quiet, quiet});
    const auto meters = host->meterBlocks();
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_NEAR(meters[0].inputPeakDb[0], linearToDb(0.125), 1e-4);
    EXPECT_EQ(meters[0].columnCount, kMeterInterval / 120);
}

TEST(MeteringAllocation, SendingBlocksAllocatesNothing)
{
#if SMTG_OS_LINUX
    const FactoryRunLoop runLoop;
#endif
    IPtr<HostApplication> host = makeHostApplication();
    auto peer = owned(new SilentPeer);
    auto processor = owned(new KorvaneQVProcessor);
    ASSERT_EQ(processor->initialize(host), kResultOk);
    ASSERT_EQ(processor->connect(peer), kResultOk);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    processor->setBusArrangements(&stereo, 1, &stereo, 1);
    ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
    processor->setupProcessing(setup);
    processor->setActive(true);
    ASSERT_EQ(peer->received, std::vector<std::string>{"DataExchangeQueueOpened"});
    processor->notify(makeMessage(kEditorOpenMessage, kEditorOpenAttribute, 1));
    TestProcessData block(2, 2, 1024);
    block.input()[0] = clippedSine(1024, 300.0, 1.5f, 1.0f);
    block.input()[1] = block.input()[0];
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    {
        const AllocationCounter allocations;
        // 12 000 samples: meter, snapshot and histogram blocks until the queue is full.
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(processor->process(block.data()), kResultOk);
        EXPECT_EQ(allocations.count(), 0);
    }
    processor->setActive(false);
    processor->terminate();
}

} // namespace
