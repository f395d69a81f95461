// The processor and the controller connected as a host connects them, with the SDK's message
// fallback carrying the blocks: clipped audio goes in, the page's statistics come out.

#include "controller/KorvaneQVController.h"
#include "controller/MeterPageFunctions.h"
#include "plugin/DataExchangeBlocks.h"
#include "plugin/KorvaneQVProcessor.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"

#include "base/source/timer.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;
using nlohmann::json;

namespace
{

constexpr int kFrames = 24000; // two histogram intervals at 48 kHz
constexpr int kHostBlock = 480;

#if SMTG_OS_LINUX
// Plug-ins get no timer of their own on Linux; the test fires the fallback's timer by hand.
class ManualTimer : public Timer
{
public:
    void stop() override { callback = nullptr; }
    void fire()
    {
        if (callback != nullptr)
            callback->onTimer(this);
    }
    ITimerCallback* callback = nullptr;
};

ManualTimer& manualTimer()
{
    // The fallback keeps an extra reference it never gives back, so the timer is never freed.
    static ManualTimer timer;
    return timer;
}

Timer* createManualTimer(ITimerCallback* callback, uint32)
{
    manualTimer().callback = callback;
    return &manualTimer();
}
#endif

// Lets the fallback's timer hand the sent blocks to the controller.
void deliverBlocks()
{
#if SMTG_OS_LINUX
    manualTimer().fire();
#elif defined(_WIN32)
    // Until the fallback's timer has ticked twice: a loaded machine may hold its messages back
    // for longer than a few milliseconds, and the queue would then drop the blocks that follow.
    constexpr int kTicks = 2;
    constexpr int kMostRounds = 500;
    int ticks = 0;
    for (int round = 0; round < kMostRounds && ticks < kTicks; ++round)
    {
        Sleep(1);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            ticks += message.message == WM_TIMER ? 1 : 0;
            DispatchMessageW(&message);
        }
    }
#endif
}

std::vector<float> clippedSine(double hz, double phase)
{
    std::vector<float> x(kFrames);
    for (int k = 0; k < kFrames; ++k)
        x[k] = std::clamp(
            1.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * k / 48000.0 + phase)),
            -1.0f, 1.0f);
    return x;
}

class TelemetryEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
#if SMTG_OS_LINUX
        InjectCreateTimerFunction(createManualTimer);
#endif
        ASSERT_EQ(controller->initialize(host), kResultOk);
        ASSERT_EQ(processor->initialize(host), kResultOk);
        ASSERT_EQ(processor->connect(controller), kResultOk);
        ASSERT_EQ(controller->connect(processor), kResultOk);
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        ASSERT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
        processor->setProcessing(true);
    }
    void TearDown() override
    {
        processor->setProcessing(false);
        processor->setActive(false);
        controller->disconnect(processor);
        processor->disconnect(controller);
        processor->terminate();
        controller->terminate();
#if SMTG_OS_LINUX
        InjectCreateTimerFunction(nullptr);
#endif
    }

    void run(const std::vector<std::vector<float>>& input)
    {
        for (int position = 0; position < kFrames; position += kHostBlock)
        {
            TestProcessData block(2, 2, kHostBlock);
            for (int c = 0; c < 2; ++c)
                std::copy_n(input[c].begin() + position, kHostBlock, block.input()[c].begin());
            block.setPlaying(true);
            ASSERT_EQ(processor->process(block.data()), kResultOk);
            deliverBlocks();
        }
    }

    const ScopedDocumentsFolder documents;
    IPtr<HostApplication> host = makeHostApplication();
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
    IPtr<KorvaneQVProcessor> processor = owned(new KorvaneQVProcessor);
};

TEST_F(TelemetryEndToEnd, ClippedAudioInStatisticsAndHistogramOut)
{
    const std::vector<std::vector<float>> input = {clippedSine(200.0, 0.0),
                                                   clippedSine(310.0, 1.0)};
    controller->sendEditorOpen(true);
    run(input);

    const json meters = getQvMeters(*controller, json::array());
    EXPECT_EQ(meters["fresh"], true);
    EXPECT_EQ(meters["ch"], 2);
    EXPECT_EQ(meters["fs"], 48000.0);
    EXPECT_EQ(meters["q"], 1);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_NEAR(meters["in"][c].get<double>(), 0.0, 1e-6);
        EXPECT_GT(meters["flagged"][c].get<uint64_t>(), 1000u);
        EXPECT_GT(meters["regions"][c].get<uint64_t>(), 10u);
        EXPECT_GT(meters["longest"][c].get<uint64_t>(), 5u);
        // One column every 120 samples, none lost on the way.
        EXPECT_EQ(meters["slices"][c]["inMax"].size(), static_cast<size_t>(kFrames / 120));
    }
    EXPECT_GT(meters["overshoot"].get<double>(), -200.0);

    // Every input sample of both channels, counted once.
    std::vector<uint64_t> positive(kHistogramBins, 0);
    std::vector<uint64_t> negative(kHistogramBins, 0);
    for (const std::vector<float>& channel : input)
    {
        for (float x : channel)
        {
            const int bin = levelToHistogramBin(std::fabs(x));
            if (bin >= 0)
                ++(x > 0.0f ? positive : negative)[bin];
        }
    }
    const json histogram = getQvHistogram(*controller, json::array());
    EXPECT_EQ(histogram["pos"], json(positive));
    EXPECT_EQ(histogram["neg"], json(negative));
    EXPECT_GT(positive[kHistogramFullScaleBin], 1000u);
    EXPECT_EQ(meters["histSeq"], 2);

    const json repair = getQvRepair(*controller, json::array({0}));
    EXPECT_GE(repair["count"].get<int>(), 1);
    EXPECT_EQ(repair["plateau"], 1.0);
    EXPECT_EQ(repair["fs"], 48000.0);
    EXPECT_GT(repair["len"].get<int>(), 0);

    // With the editor closed the processor sends nothing more.
    controller->editorDestroyed(nullptr);
    getQvMeters(*controller, json::array());
    run(input);
    EXPECT_EQ(getQvMeters(*controller, json::array())["fresh"], false);
}

} // namespace
