/*
 * Loads the built plug-in bundle through the SDK's hosting classes and drives it from outside, as
 * a host does. The fixture opens the module for each test; makePlugin then builds a processor and
 * controller pair and joins them so that messages can pass between them. State moves from
 * processor to controller through memory streams, which have to be rewound between writing and
 * reading. Where audio is processed, the order is initialize, setupProcessing, setActive, process,
 * setActive off, terminate. Parameter edits reach the processor either through queues in a process
 * call or through the connected controller.
 */
#include "plugin/ParameterTable.h"
#include "plugin/PluginIds.h"
#include "tests/support/TestHost.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/connectionproxy.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/hosting/processdata.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// The SDK's plug-in side and its hosting side use different id types; the raw 16-byte TUID is the
// form both understand.
VST3::UID uidOf(const FUID& fuid)
{
    return VST3::UID::fromTUID(fuid.toTUID());
}

// Locals of a test, such as its components, are released when the test body returns, before the
// fixture and its module go, so no object outlives the library that holds its code.
class ModuleLoadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // On failure create returns null and leaves its reason in error. The fatal assertion also
        // keeps the test body from running, so the tests can use module without a check.
        module = VST3::Hosting::Module::create(KQV_PLUGIN_BUNDLE, error);
        ASSERT_TRUE(module) << error;
    }

    // A processor and its controller, initialized and connected as a host connects them.
    struct Plugin
    {
        IPtr<IComponent> component;
        IPtr<IEditController> controller;
        IPtr<ConnectionProxy> componentConnection;
        IPtr<ConnectionProxy> controllerConnection;

        // Both links are cut before either side terminates, so that neither can send to a peer
        // that has already shut down. The controller goes first, the reverse of the order in
        // makePlugin. Both connections must exist: after an early return from makePlugin they are
        // null.
        void terminate()
        {
            componentConnection->disconnect();
            controllerConnection->disconnect();
            controller->terminate();
            component->terminate();
        }
    };

    // Creates, initializes and links a pair. It returns a value, and gtest's fatal assertions work
    // only in void functions, so it uses EXPECT and returns early if either object is missing.
    // Callers must therefore test both pointers before they go on.
    Plugin makePlugin()
    {
        const VST3::Hosting::PluginFactory& factory = module->getFactory();
        Plugin plugin;
        plugin.component =
            factory.createInstance<IComponent>(uidOf(KorvaneQV::KorvaneQVProcessorUID));
        plugin.controller =
            factory.createInstance<IEditController>(uidOf(KorvaneQV::KorvaneQVControllerUID));
        EXPECT_TRUE(plugin.component && plugin.controller);
        if (!plugin.component || !plugin.controller)
            return plugin;
        EXPECT_EQ(plugin.component->initialize(host), kResultOk);
        EXPECT_EQ(plugin.controller->initialize(host), kResultOk);
        FUnknownPtr<IConnectionPoint> componentPoint(plugin.component);
        FUnknownPtr<IConnectionPoint> controllerPoint(plugin.controller);
        // A proxy connects itself to its own source and forwards what that source sends to the
        // other point, so messages in both directions need one proxy each. owned takes over the
        // reference that new returns; a plain IPtr would add a second one.
        plugin.componentConnection = owned(new ConnectionProxy(componentPoint));
        plugin.controllerConnection = owned(new ConnectionProxy(controllerPoint));
        plugin.componentConnection->connect(controllerPoint);
        plugin.controllerConnection->connect(componentPoint);
        return plugin;
    }

    // Declared before host and so destroyed after it, as members go in reverse order.
    VST3::Hosting::Module::Ptr module;
    IPtr<HostApplication> host = makeHostApplication();
};

TEST_F(ModuleLoadTest, FactoryAndClassInformation)
{
    const VST3::Hosting::PluginFactory& factory = module->getFactory();
    const VST3::Hosting::FactoryInfo info = factory.info();
    EXPECT_EQ(info.vendor(), "KorvaneDSP");
    EXPECT_FALSE(info.url().empty());
    EXPECT_FALSE(info.email().empty());
    EXPECT_EQ(info.flags(), PFactoryInfo::kUnicode);

    const auto classes = factory.classInfos();
    // Fatal, because the loops below index both entries.
    ASSERT_EQ(classes.size(), 2u);
    struct Expected
    {
        VST3::UID id;
        const char* category;
        const char* name;
        uint32 flags;
        std::vector<std::string> subCategories;
    };
    // Listed in the order in which the factory reports its classes, since the loop compares by
    // index. Only the processor is marked distributable, and the controller has no subcategories.
    const Expected expected[] = {
        {uidOf(KorvaneQV::KorvaneQVProcessorUID),
         kVstAudioEffectClass,
         "KorvaneQV",
         kDistributable,
         {"Fx", "Restoration"}},
        {uidOf(KorvaneQV::KorvaneQVControllerUID),
         kVstComponentControllerClass,
         "KorvaneQVController",
         0,
         {}},
    };
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        const VST3::Hosting::ClassInfo& c = classes[i];
        EXPECT_EQ(c.ID(), expected[i].id);
        EXPECT_EQ(c.cardinality(), PClassInfo::kManyInstances);
        EXPECT_EQ(c.category(), expected[i].category);
        EXPECT_EQ(c.name(), expected[i].name);
        EXPECT_EQ(c.classFlags(), expected[i].flags);
        EXPECT_EQ(c.subCategories(), expected[i].subCategories);
        EXPECT_EQ(c.version(), "1.1.0.0");
        // Compares with the SDK these tests are built against, so a bundle built with another SDK
        // version fails here.
        EXPECT_EQ(c.sdkVersion(), kVstVersionString);
    }
    EXPECT_NE(KorvaneQV::KorvaneQVProcessorUID, KorvaneQV::KorvaneQVControllerUID);

    // The records leave the vendor empty so that the factory's applies (the hosting classes
    // above fill it in from the factory).
    FUnknownPtr<IPluginFactory2> factory2(factory.get());
    // getClassInfo2 is not part of the basic factory interface, so this query must succeed before
    // the raw records can be read.
    ASSERT_TRUE(factory2);
    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo2 raw{};
        ASSERT_EQ(factory2->getClassInfo2(i, &raw), kResultOk);
        EXPECT_STREQ(raw.vendor, "") << i;
    }
}

// Follows a host's path from the factory to a working pair: the processor names its controller
// class, that id creates the controller, and the controller is fed the processor's state.
TEST_F(ModuleLoadTest, CreatesBothClassesThroughTheFactory)
{
    const VST3::Hosting::PluginFactory& factory = module->getFactory();
    auto component = factory.createInstance<IComponent>(uidOf(KorvaneQV::KorvaneQVProcessorUID));
    ASSERT_TRUE(component);
    ASSERT_EQ(component->initialize(host), kResultOk);
    TUID controllerClass{};
    ASSERT_EQ(component->getControllerClassId(controllerClass), kResultOk);
    EXPECT_EQ(FUID::fromTUID(controllerClass), KorvaneQV::KorvaneQVControllerUID);
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    FUnknownPtr<IAudioProcessor> processor(component);
    ASSERT_TRUE(processor);
    // The latency is available right after initialize, with no setupProcessing call: 256 samples
    // at the default quality.
    EXPECT_EQ(processor->getLatencySamples(), 256u);

    auto controller = factory.createInstance<IEditController>(VST3::UID::fromTUID(controllerClass));
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->initialize(host), kResultOk);
    EXPECT_EQ(controller->getParameterCount(), 13);

    // The controller follows the processor's state as a host hands it over.
    auto state = owned(new MemoryStream);
    ASSERT_EQ(component->getState(state), kResultOk);
    // getState leaves the position at the end of what it wrote; without the rewind the controller
    // would find nothing to read.
    state->seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(controller->setComponentState(state), kResultOk);

    // An id that belongs to no class must yield a null pointer.
    EXPECT_FALSE(factory.createInstance<IComponent>(uidOf(FUID(1, 2, 3, 4))));
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}

TEST_F(ModuleLoadTest, BypassedModuleDelaysTheInputByItsLatency)
{
    const VST3::Hosting::PluginFactory& factory = module->getFactory();
    auto component = factory.createInstance<IComponent>(uidOf(KorvaneQV::KorvaneQVProcessorUID));
    ASSERT_TRUE(component);
    ASSERT_EQ(component->initialize(host), kResultOk);
    FUnknownPtr<IAudioProcessor> processor(component);
    ASSERT_TRUE(processor);
    // Much longer than the latency of 256, so 3840 samples of delayed input remain to be compared.
    constexpr int32 kFrames = 4096;
    ProcessSetup setup{kRealtime, kSample32, kFrames, 44100.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);

    HostProcessData data;
    // Allocates the channel buffers to match the component's buses, so the component has to be
    // initialized by now.
    ASSERT_TRUE(data.prepare(*component, kFrames, kSample32));
    ParameterChanges changes;
    int32 index = 0;
    // addParameterData returns the queue for the id, and addPoint puts the value 1.0 at sample
    // offset 0. index only receives the position of the queue and then of the point.
    changes.addParameterData(KorvaneQV::kBypassId, index)->addPoint(0, 1.0, index);
    data.inputParameterChanges = &changes;
    // A call with no frames delivers the parameter change without any audio.
    data.numSamples = 0;
    ASSERT_EQ(processor->process(data), kResultOk);
    // The change must not be delivered a second time with the audio call below.
    data.inputParameterChanges = nullptr;
    // Restarting with Bypass on leaves no ramp: the output is the input, delayed.
    ASSERT_EQ(component->setActive(false), kResultOk);
    ASSERT_EQ(component->setActive(true), kResultOk);

    // The second channel runs at twice the frequency of the first, so swapped or duplicated
    // channels would show.
    for (int32 c = 0; c < 2; ++c)
        for (int32 k = 0; k < kFrames; ++k)
            data.inputs[0].channelBuffers32[c][k] =
                static_cast<float>(std::sin(0.01 * k * (c + 1))) * 0.5f;
    data.numSamples = kFrames;
    ASSERT_EQ(processor->process(data), kResultOk);

    const auto latency = static_cast<int32>(processor->getLatencySamples());
    // Fatal, since the loop below uses the latency to index into the input: output 255 must still
    // be zero, and output 256 must equal input 0.
    ASSERT_EQ(latency, 256);
    for (int32 c = 0; c < 2; ++c)
    {
        const float* in = data.inputs[0].channelBuffers32[c];
        const float* out = data.outputs[0].channelBuffers32[c];
        for (int32 k = 0; k < kFrames; ++k)
            ASSERT_EQ(out[k], k < latency ? 0.0f : in[k - latency]) << c << ", " << k;
    }
    EXPECT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
}

// A host that edits while the processor does not process, saves the processor's state at once
// and reloads it into a fresh processor and controller: the edited values come back. Ardour hands
// such edits only to the controller; other hosts flush them with a process call of no frames.
TEST_F(ModuleLoadTest, EditsWhileNotProcessingAreInTheSavedState)
{
    // Each value differs from its parameter's default, so a reload that fell back to defaults
    // could not pass. 0.4 has no exact float form and comes back as about 0.400000006, hence the
    // float cast in the comparison at the end.
    const std::vector<std::pair<ParamID, double>> edits = {
        {KorvaneQV::kThresholdPosId, 0.4},
        {KorvaneQV::kQualityId, 1.0},
        {KorvaneQV::kHeavyClipId, 1.0},
        {KorvaneQV::kOutputTrimId, 0.25},
    };
    struct Case
    {
        const char* name;
        bool processedBefore; // activated, processed and deactivated before the edits
        bool flush; // the edits come in a process call of no frames, not to the controller
    };
    const Case cases[] = {
        {"never activated, edits to the controller", false, false},
        {"deactivated, edits to the controller", true, false},
        {"deactivated, edits flushed", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Plugin plugin = makePlugin();
        ASSERT_TRUE(plugin.component && plugin.controller);
        FUnknownPtr<IAudioProcessor> processor(plugin.component);
        ASSERT_TRUE(processor);
        constexpr int32 kFrames = 512;
        ProcessSetup setup{kRealtime, kSample32, kFrames, 48000.0};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        HostProcessData data;
        ASSERT_TRUE(data.prepare(*plugin.component, kFrames, kSample32));
        if (c.processedBefore)
        {
            // After this run the processor holds settings made from the default values; they must
            // not win over the later edits when the state is written.
            ASSERT_EQ(plugin.component->setActive(true), kResultOk);
            processor->setProcessing(true);
            data.numSamples = kFrames;
            ASSERT_EQ(processor->process(data), kResultOk);
            processor->setProcessing(false);
            ASSERT_EQ(plugin.component->setActive(false), kResultOk);
        }

        ParameterChanges changes;
        for (const auto& [id, value] : edits)
        {
            if (c.flush)
            {
                int32 index = 0;
                changes.addParameterData(id, index)->addPoint(0, value, index);
            }
            else
            {
                // The test gives this value to the controller alone, so it can reach the saved
                // state only over the connection that makePlugin set up.
                ASSERT_EQ(plugin.controller->setParamNormalized(id, value), kResultOk);
            }
        }
        if (c.flush)
        {
            data.inputParameterChanges = &changes;
            data.numSamples = 0;
            // The processor is inactive here, so it has to accept a call with no frames and store
            // the values even then.
            ASSERT_EQ(processor->process(data), kResultOk);
            data.inputParameterChanges = nullptr;
        }
        // Taken straight after the edits, with no further process call that could bring pending
        // values into the state.
        auto saved = owned(new MemoryStream);
        ASSERT_EQ(plugin.component->getState(saved), kResultOk);
        plugin.terminate();

        Plugin reloaded = makePlugin();
        ASSERT_TRUE(reloaded.component && reloaded.controller);
        saved->seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(reloaded.component->setState(saved), kResultOk);
        // The controller is fed from the reloaded processor's own state, not from the saved
        // stream, so a value that setState lost would be missing here too.
        auto handedOver = owned(new MemoryStream);
        ASSERT_EQ(reloaded.component->getState(handedOver), kResultOk);
        handedOver->seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(reloaded.controller->setComponentState(handedOver), kResultOk);
        for (const auto& [id, value] : edits)
        {
            SCOPED_TRACE(id);
            // The processor keeps its values as floats.
            EXPECT_EQ(reloaded.controller->getParamNormalized(id),
                      static_cast<double>(static_cast<float>(value)));
        }
        reloaded.terminate();
    }
}

} // namespace
