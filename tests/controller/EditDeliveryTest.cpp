// The controller and the processor connected as a host connects them, with a host that forwards
// the controller's edits to the processor's queues, either all of them or, as Ardour does, only
// those it can automate: every edit reaches the processor, and the host's automation keeps the
// last word.

#include "controller/KorvaneQVController.h"
#include "plugin/ComponentState.h"
#include "plugin/KorvaneQVProcessor.h"
#include "plugin/ParameterTable.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"

#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kHostBlock = 480;

using Queues = std::vector<std::pair<ParamID, std::vector<double>>>;

enum class Forwarding
{
    Everything,
    OnlyAutomatable,
};

// The host's side of the controller: it queues the forwarded edits for the next block and reads
// the processor's latency when the controller says it has changed.
class ForwardingHost : public FObject, public IComponentHandler
{
public:
    ForwardingHost(Forwarding forwarding_, IEditController& controller_,
                   IAudioProcessor& processor_)
        : forwarding(forwarding_), controller(controller_), processor(processor_)
    {
    }

    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID id, Vst::ParamValue value) override
    {
        if (forwards(id))
            queued.push_back({id, {value}});
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        if ((flags & kLatencyChanged) != 0)
            latency = processor.getLatencySamples();
        return kResultOk;
    }

    // The edits for the next block.
    Queues takeQueued() { return std::exchange(queued, {}); }
    uint32 latency = 0;

    OBJ_METHODS(ForwardingHost, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IComponentHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    bool forwards(ParamID id)
    {
        if (forwarding == Forwarding::Everything)
            return true;
        for (int32 index = 0; index < controller.getParameterCount(); ++index)
        {
            ParameterInfo info{};
            if (controller.getParameterInfo(index, info) == kResultOk && info.id == id)
                return (info.flags & ParameterInfo::kCanAutomate) != 0;
        }
        return false;
    }

    Forwarding forwarding;
    IEditController& controller;
    IAudioProcessor& processor;
    Queues queued;
};

// A stereo instance, initialized, connected, active and processing.
class HostedPlugin
{
public:
    explicit HostedPlugin(Forwarding forwarding)
    {
        EXPECT_EQ(controller->initialize(host), kResultOk);
        EXPECT_EQ(processor->initialize(host), kResultOk);
        EXPECT_EQ(processor->connect(controller), kResultOk);
        EXPECT_EQ(controller->connect(processor), kResultOk);
        handler = owned(new ForwardingHost(forwarding, *controller, *processor));
        EXPECT_EQ(controller->setComponentHandler(handler), kResultOk);
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
        ProcessSetup setup{kRealtime, kSample32, kHostBlock, kRate};
        EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(processor->setActive(true), kResultOk);
        processor->setProcessing(true);
    }
    ~HostedPlugin() { shutDownConnected(*processor, *controller); }
    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    // An edit as the page makes it.
    void pageEdit(ParamID id, double value)
    {
        controller->beginEdit(id);
        controller->setParamNormalized(id, value);
        controller->performEdit(id, value);
        controller->endEdit(id);
    }

    // One block of the same input on both channels, with the host's forwarded edits and its
    // own queues; appends channel 0's output.
    void processBlock(const float* input, std::vector<float>& output, const Queues& own = {})
    {
        TestProcessData block(2, 2, kHostBlock);
        for (auto& channel : block.input())
            channel.assign(input, input + kHostBlock);
        block.addParameterChanges(handler->takeQueued());
        block.addParameterChanges(own);
        ASSERT_EQ(processor->process(block.data()), kResultOk);
        output.insert(output.end(), block.output()[0].begin(), block.output()[0].end());
    }

    void run(const std::vector<float>& input, int from, int to, std::vector<float>& output)
    {
        for (int position = from; position < to; position += kHostBlock)
            processBlock(input.data() + position, output);
    }

    // The values the processor's saved state holds.
    std::map<int32_t, double> savedValues()
    {
        auto saved = owned(new MemoryStream);
        EXPECT_EQ(processor->getState(saved), kResultOk);
        const std::vector<uint8_t> bytes = streamBytes(*saved);
        std::map<int32_t, double> values;
        readComponentState(bytes.data(), bytes.size(),
                           [&](int32_t id, double value) { values[id] = value; });
        return values;
    }

    ManualClock clock;
    IPtr<HostApplication> host = makeHostApplication();
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController(clock));
    IPtr<KorvaneQVProcessor> processor = owned(new KorvaneQVProcessor);
    IPtr<ForwardingHost> handler;
};

// Two tones well below the rails, so that only the clicks need repair.
std::vector<float> tones(int frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * t) +
                                  0.2 * std::sin(2 * std::numbers::pi * 1870 * t));
    }
    return x;
}

class EditDelivery : public testing::Test
{
protected:
    // The controller reads the editor's size from it at initialize.
    const ScopedDocumentsFolder documents;
};

TEST_F(EditDelivery, EditsOfParametersTheHostCannotAutomateReachTheProcessor)
{
    constexpr int kFrames = static_cast<int>(kRate);
    constexpr int kEditAt = 4800;
    const int clicks[] = {28800, 33600, 38400}; // once the stages have switched
    const std::vector<float> clean = tones(kFrames);
    std::vector<float> input = clean;
    for (const int at : clicks)
        input[at] += 0.3f;
    const auto latency = static_cast<uint32>(RestorationEngine::latencyFor(2, false, true, kRate));

    std::map<Forwarding, std::vector<float>> outputs;
    for (const Forwarding forwarding : {Forwarding::OnlyAutomatable, Forwarding::Everything})
    {
        SCOPED_TRACE(forwarding == Forwarding::Everything ? "forwards everything"
                                                          : "forwards what it can automate");
        HostedPlugin plugin(forwarding);
        std::vector<float>& output = outputs[forwarding];
        plugin.run(input, 0, kEditAt, output);
        plugin.pageEdit(kQualityId, 1.0);
        plugin.pageEdit(kDeClickId, 1.0);
        plugin.clock.advance(KorvaneQVController::kLatencyRestartDelayNs);
        EXPECT_EQ(plugin.handler->latency, latency);

        // The engine switches after its debounce and fade, as for an edit the host forwards.
        plugin.run(input, kEditAt, kEditAt + kHostBlock, output);
        EXPECT_EQ(plugin.processor->restorationEngine().activeQuality(), 1);
        plugin.run(input, kEditAt + kHostBlock, kFrames, output);
        EXPECT_EQ(plugin.processor->restorationEngine().activeQuality(), 2);
        EXPECT_EQ(plugin.processor->restorationEngine().latency(), static_cast<int>(latency));
        for (const int at : clicks)
            EXPECT_NEAR(output[at + latency], clean[at], 0.01) << "click at " << at;

        const std::map<int32_t, double> saved = plugin.savedValues();
        EXPECT_EQ(saved.at(kQualityId), 1.0);
        EXPECT_EQ(saved.at(kDeClickId), 1.0);
    }
    // The edits that came twice, through the queues as well, changed nothing.
    EXPECT_EQ(outputs[Forwarding::Everything], outputs[Forwarding::OnlyAutomatable]);
}

// How a host tells the controller what it automates, so that the editor follows.
enum class Echo
{
    None,
    AtOnce,
    // From a GUI timer, after the audio thread has moved on to the next point.
    ABlockLate,
};

TEST_F(EditDelivery, HostAutomationWinsOverAnOlderEdit)
{
    const std::vector<float> input = tones(20 * kHostBlock);
    const std::vector<double> automation = {0.5, 0.6, 0.7};
    for (const Echo echo : {Echo::None, Echo::AtOnce, Echo::ABlockLate})
    {
        SCOPED_TRACE(echo == Echo::None     ? "the host tells only the queues"
                     : echo == Echo::AtOnce ? "the host tells the controller at once"
                                            : "the host tells the controller a block late");
        HostedPlugin plugin(Forwarding::OnlyAutomatable);
        std::vector<float> output;
        plugin.pageEdit(kOutputTrimId, 0.3);
        plugin.processBlock(input.data(), output);
        ASSERT_EQ(plugin.processor->getParamById(kOutputTrimId), 0.3f);

        const float* block = input.data() + kHostBlock;
        double previous = 0.3;
        for (const double point : automation)
        {
            plugin.processBlock(block, output, {{kOutputTrimId, {point}}});
            block += kHostBlock;
            EXPECT_EQ(plugin.processor->getParamById(kOutputTrimId), static_cast<float>(point));
            if (echo != Echo::None)
                plugin.controller->setParamNormalized(kOutputTrimId,
                                                      echo == Echo::AtOnce ? point : previous);
            previous = point;
        }
        for (int k = 0; k < 3; ++k, block += kHostBlock)
            plugin.processBlock(block, output);
        const auto last = static_cast<float>(automation.back());
        EXPECT_EQ(plugin.processor->getParamById(kOutputTrimId), last);
        EXPECT_EQ(plugin.processor->currentSettings().outputTrim, trimToPlain(last));
    }
}

} // namespace
