// The processor and the controller connected as a host connects them, by a host that offers
// neither a data-exchange handler nor a run loop in its context: the SDK's message fallback
// carries the blocks, on the timers of the run loop that the editor's frame offers (on Linux;
// Windows has timers of its own). Clipped audio goes in; the page's statistics, the learned
// rails and the parameter pushes come out.

#include "controller/KorvaneQVController.h"
#include "controller/MeterPageFunctions.h"
#include "plugin/DataExchangeBlocks.h"
#include "plugin/KorvaneQVProcessor.h"
#include "plugin/ParameterTable.h"
#include "tests/support/RecordingComponentHandler.h"
#include "tests/support/RunLoopFrame.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"
#include "tests/webbridge/FakeWebviewFactory.h"

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;
using nlohmann::json;

namespace
{

constexpr int kFrames = 24000; // two histogram intervals at 48 kHz
constexpr int kHostBlock = 480;

// The editor window's frame, resizing at once.
class EditorFrame : public RunLoopFrame
{
public:
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* size) override
    {
        return view->onSize(size);
    }
};

// Runs the UI thread's timers until done() holds (or for at most ten seconds, on a loaded
// machine); whether it did.
bool runTimersUntil(EditorFrame& frame, const std::function<bool()>& done)
{
    constexpr std::chrono::seconds kMostTime{10};
#if SMTG_OS_LINUX
    return frame.loop.runUntil(done, kMostTime);
#elif defined(_WIN32)
    (void)frame;
    const auto deadline = std::chrono::steady_clock::now() + kMostTime;
    // done() may take what it looks at, so it is asked once per round.
    for (;;)
    {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Sleep(1);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
#endif
}

// Lets the fallback's timer hand the sent blocks to the controller.
void deliverBlocks(EditorFrame& frame)
{
#if SMTG_OS_LINUX
    frame.loop.fireTimers();
#elif defined(_WIN32)
    // Until the fallback's timer has ticked twice: a loaded machine may hold its messages back
    // for longer than a few milliseconds, and the queue would then drop the blocks that follow.
    (void)frame;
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

// A sine of the given amplitude, flattened at the two rails.
std::vector<float> clippedSine(double hz, double phase, float amplitude = 1.4f, float top = 1.0f,
                               float bottom = -1.0f)
{
    std::vector<float> x(kFrames);
    for (int k = 0; k < kFrames; ++k)
        x[k] = std::clamp(amplitude * static_cast<float>(std::sin(
                                          2.0 * std::numbers::pi * hz * k / 48000.0 + phase)),
                          bottom, top);
    return x;
}

class TelemetryEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        documents.turnUpdateCheckOff();
        ASSERT_EQ(controller->initialize(host), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(handler), kResultTrue);
        ASSERT_EQ(processor->initialize(host), kResultOk);
        ASSERT_EQ(processor->connect(controller), kResultOk);
        ASSERT_EQ(controller->connect(processor), kResultOk);
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        ASSERT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        // Before any editor: on Linux the queue cannot open yet.
        ASSERT_EQ(processor->setActive(true), kResultOk);
        processor->setProcessing(true);
    }
    void TearDown() override
    {
        closeEditor();
        shutDownConnected(*processor, *controller);
    }

    // Opens the editor in a window with the given frame, as a host does; its page.
    FakeWebview& openEditor(EditorFrame& window)
    {
        view = owned(controller->createView(ViewType::kEditor));
        EXPECT_TRUE(view);
        view->setFrame(&window);
#ifdef _WIN32
        view->attached(reinterpret_cast<void*>(uintptr_t{0x1234}), kPlatformTypeHWND);
#else
        view->attached(reinterpret_cast<void*>(uintptr_t{0x1234}), kPlatformTypeX11EmbedWindowID);
#endif
        return *madeFakeWebviews().back();
    }
    void closeEditor()
    {
        if (!view)
            return;
        view->setFrame(nullptr);
        view->removed();
        view = nullptr;
    }

    void run(const std::vector<std::vector<float>>& input, EditorFrame& window)
    {
        for (int position = 0; position < kFrames; position += kHostBlock)
        {
            TestProcessData block(2, 2, kHostBlock);
            for (int c = 0; c < 2; ++c)
                std::copy_n(input[c].begin() + position, kHostBlock, block.input()[c].begin());
            block.setPlaying(true);
            ASSERT_EQ(processor->process(block.data()), kResultOk);
            deliverBlocks(window);
        }
    }

    const ScopedDocumentsFolder documents;
    IPtr<HostApplication> host = makeHostApplication();
    IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler);
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController);
    IPtr<KorvaneQVProcessor> processor = owned(new KorvaneQVProcessor);
    // The first editor's window and a later one's; both outlive the view.
    EditorFrame frame;
    EditorFrame laterFrame;
    IPtr<IPlugView> view;
};

TEST_F(TelemetryEndToEnd, ClippedAudioInStatisticsAndHistogramOut)
{
    const std::vector<std::vector<float>> input = {clippedSine(200.0, 0.0),
                                                   clippedSine(310.0, 1.0)};
    openEditor(frame);
    run(input, frame);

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

    // With the editor closed the processor sends nothing more: the next editor finds no block
    // waiting.
    closeEditor();
    getQvMeters(*controller, json::array());
    run(input, frame);
    openEditor(laterFrame);
    deliverBlocks(laterFrame);
    EXPECT_EQ(getQvMeters(*controller, json::array())["fresh"], false);
}

TEST_F(TelemetryEndToEnd, LearnedRailsComeBackAsEditsTheHostRecords)
{
    struct Case
    {
        const char* name;
        float amplitude, top, bottom;
        bool found;
    };
    const Case cases[] = {
        {"a sine that is not clipped: no rail, no edit", 0.3f, 1.0f, -1.0f, false},
        {"flattened at -6.02 dBFS above and -7.96 dBFS below", 0.8f, 0.5f, -0.4f, true},
    };
    FakeWebview& page = openEditor(frame);
    int runs = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->performed.clear();
        const std::vector<float> input = clippedSine(200.0, 0.0, c.amplitude, c.top, c.bottom);
        ASSERT_EQ(page.result("qvLearn", json::array({true})), true);
        run({input, input}, frame);
        ASSERT_EQ(page.result("qvLearn", json::array({false})), true);
        run({input, input}, frame);

        const json learn = page.result("getQvMeters")["learn"];
        EXPECT_EQ(learn["seq"], ++runs);
        EXPECT_FALSE(controller->isLearning());
        ASSERT_EQ(learn["found"], json::array({c.found, c.found}));
        std::vector<std::pair<ParamID, ParamValue>> edits;
        if (c.found)
        {
            const double positiveDb = learn["levelDb"][0].get<double>();
            const double negativeDb = learn["levelDb"][1].get<double>();
            EXPECT_NEAR(positiveDb, 20.0 * std::log10(c.top), 1e-3);
            EXPECT_NEAR(negativeDb, 20.0 * std::log10(-c.bottom), 1e-3);
            edits = {{kThresholdPosId, thresholdToNormalized(positiveDb - 0.01)},
                     {kThresholdNegId, thresholdToNormalized(negativeDb - 0.01)},
                     {kLinkId, 0.0}};
        }
        EXPECT_EQ(handler->performed, edits);
    }
}

TEST_F(TelemetryEndToEnd, BlocksFlowOnceTheEditorOpensWhileTheAudioThreadRuns)
{
    const std::vector<float> clipped = clippedSine(200.0, 0.0);
    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            TestProcessData block(2, 2, kHostBlock);
            for (int position = 0; !stop.load(); position = (position + kHostBlock) % kFrames)
            {
                for (int c = 0; c < 2; ++c)
                    std::copy_n(clipped.begin() + position, kHostBlock, block.input()[c].begin());
                processor->process(block.data());
            }
        });
    // Opening the editor opens the queue, while process may be sending on it.
    openEditor(frame);
    const bool fresh = runTimersUntil(
        frame, [&] { return getQvMeters(*controller, json::array())["fresh"] == true; });
    stop.store(true);
    audio.join();
    EXPECT_TRUE(fresh);
}

TEST_F(TelemetryEndToEnd, AChangeOnAnotherThreadReachesThePageOnTheTimer)
{
    FakeWebview& page = openEditor(frame);
    ASSERT_EQ(page.result("subscribeParameter", json::array({kOutputTrimId})), true);
    page.scripts.clear();
    std::thread([&] { controller->getParameterObject(kOutputTrimId)->setNormalized(0.25); }).join();
    EXPECT_TRUE(page.pushes().empty()) << "nothing reaches the page from the other thread";

    // No page call in between: the push goes out on the UI thread's timer.
    ASSERT_TRUE(runTimersUntil(frame, [&] { return !page.pushes().empty(); }));
    const std::vector<json> pushed = page.pushes();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0]["info"]["id"], kOutputTrimId);
    EXPECT_DOUBLE_EQ(pushed[0]["normalized"].get<double>(), 0.25);
}

#if SMTG_OS_LINUX
TEST_F(TelemetryEndToEnd, TimersLeaveAClosedEditorsLoopAndRunOnTheNextOnes)
{
    FakeWebview& page = openEditor(frame);
    EXPECT_GE(frame.loop.timerCount(), 2u) << "the queue's and the pushes' timers";
    // A latency restart waits for the timer...
    ASSERT_EQ(page.result("setParamNormalized", json::array({kQualityId, 1.0})), true);
    EXPECT_TRUE(handler->restarts.empty());
    // ...and goes out at once when the editor closes: its frame takes the loop away.
    closeEditor();
    EXPECT_EQ(frame.loop.timerCount(), 0u);
    EXPECT_EQ(handler->restarts, std::vector<int32>{kLatencyChanged});

    openEditor(laterFrame);
    run({clippedSine(200.0, 0.0), clippedSine(310.0, 1.0)}, laterFrame);
    EXPECT_EQ(getQvMeters(*controller, json::array())["fresh"], true);
    EXPECT_EQ(frame.loop.timerCount(), 0u);
}
#endif

} // namespace
