// Blocks delivered on a host thread while the page polls on the UI thread.

#include "controller/KorvaneQVController.h"
#include "controller/MeterPageFunctions.h"
#include "plugin/DataExchangeBlocks.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;
using nlohmann::json;

namespace
{

TEST(TelemetryThreads, BackgroundDeliveryAndPollsShareTheRecord)
{
    IPtr<HostApplication> host = makeHostApplication();
    auto controller = owned(new KorvaneQVController);
    ASSERT_EQ(controller->initialize(host), kResultOk);

    // Fewer slices in all than the record keeps, so none is dropped for want of a poll.
    constexpr int kBlocks = 800;
    std::atomic<bool> done{false};
    std::thread hostThread(
        [&]
        {
            MeterBlock meter;
            meter.channels = 2;
            meter.columnCount = 5;
            meter.clippedSamples[0] = 1;
            meter.learnState = 2;
            meter.learnCount = 1;
            HistogramBlock histogram;
            histogram.positive[100] = 1;
            DataExchangeBlock blocks[2] = {{&meter, sizeof meter, 0},
                                           {&histogram, sizeof histogram, 0}};
            for (int k = 0; k < kBlocks; ++k)
                controller->onDataExchangeBlocksReceived(0, 2, blocks, true);
            done = true;
        });
    uint64_t slices = 0;
    while (!done.load())
    {
        const json meters = getQvMeters(*controller, json::array());
        slices += meters["slices"][0]["inMax"].size();
        getQvHistogram(*controller, json::array());
    }
    hostThread.join();
    slices += getQvMeters(*controller, json::array())["slices"][0]["inMax"].size();

    // Nothing lost and nothing counted twice between the two threads.
    EXPECT_EQ(slices, 5u * kBlocks);
    const json meters = getQvMeters(*controller, json::array());
    EXPECT_EQ(meters["flagged"][0], kBlocks);
    EXPECT_EQ(getQvHistogram(*controller, json::array())["pos"][100], kBlocks);
    controller->terminate();
}

} // namespace
