/*
 * Drives the processor through the calls a host makes and compares its audio, sample for sample,
 * with a RestorationEngine fed the same input directly, so a difference points at the handling of
 * buses, buffers, block sizes or parameters around the engine. The fixture initializes a processor
 * for each test, and start() takes it from there to active processing. Parameter values reach it
 * directly, as queue points in a block, as controller messages or in a state stream, and the tests
 * fix which of them wins and when the engine settings and the latency follow. The rest covers
 * learning, editor messages, denormals, allocations and the connection to a peer.
 */
#include "plugin/ComponentState.h"
#include "plugin/KorvaneQVProcessor.h"
#include "plugin/PluginIds.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestHost.h"

#include "base/source/fobject.h"

#if SMTG_OS_LINUX
#include "tests/plugin/FactoryRunLoop.h"
#endif

#include <gtest/gtest.h>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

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

using Channels = std::vector<std::vector<float>>;

// More than the 512 samples start() announces by default, so a block of this length exceeds the
// announced maximum.
constexpr int kFrames = 1000;
// Lies outside the range of the test signals, so an output sample that was never written cannot
// pass for a result.
constexpr float kGarbage = 7.0f;

// A sine sampled at 48000 Hz whatever rate the test runs at, cut off at plus and minus clip, which
// must not be negative. At 440 Hz and clip 0.7, sample 27 would be about 0.9999 and becomes 0.7.
std::vector<float> clippedSine(int frames, double hz, float clip)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k)
        x[k] = std::clamp(static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * k / 48000.0)),
                          -clip, clip);
    return x;
}

// The processor's parameters as settings for an engine run outside it.
QvSettings settingsOf(const KorvaneQVProcessor& processor)
{
    // Computed from the stored parameter values at the time of the call, unlike currentSettings(),
    // which changes only when the processor rebuilds its settings.
    return processor.settingsFromParameters();
}

// What the engine makes of the input when it is fed directly, in one call.
Channels engineOutput(const QvSettings& settings, double rate, const Channels& input)
{
    // A new engine for each call, so no history from an earlier run enters the expected output.
    // The input must have one or two channels of equal length, because the pointer arrays below
    // hold two entries and the frame count is taken from the first channel.
    RestorationEngine engine;
    engine.prepare(rate, static_cast<int>(input[0].size()));
    engine.setSettings(settings);
    engine.reset();
    Channels output(input.size(), std::vector<float>(input[0].size()));
    const float* in[2] = {input[0].data(), input.size() > 1 ? input[1].data() : nullptr};
    float* out[2] = {output[0].data(), output.size() > 1 ? output[1].data() : nullptr};
    engine.processBlock(in, out, static_cast<int>(input.size()), static_cast<int>(input[0].size()),
                        nullptr);
    return output;
}

// Each test gets its own processor, initialized but neither set up nor active; a test that needs
// audio calls start().
class ProcessorTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(processor->initialize(host), kResultOk); }
    void TearDown() override
    {
        // Deactivation has to come before terminate, and it also runs for tests that never
        // activated the processor.
        processor->setActive(false);
        processor->terminate();
    }

    // Follows the order VST 3 asks for: arrangement, setup, activation, processing. The first two
    // belong to an inactive processor, so a test that calls this a second time deactivates first.
    // A failed assertion here ends only this function, not the calling test.
    void start(int maxSamplesPerBlock = 512, double rate = 48000.0,
               SpeakerArrangement arrangement = SpeakerArr::kStereo)
    {
        SpeakerArrangement in = arrangement;
        SpeakerArrangement out = arrangement;
        ASSERT_EQ(processor->setBusArrangements(&in, 1, &out, 1), kResultTrue);
        ProcessSetup setup{kRealtime, kSample32, maxSamplesPerBlock, rate};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
        processor->setProcessing(true);
    }

    IPtr<HostApplication> host = makeHostApplication();
    // Declared after host and therefore destroyed before it, so the host object outlives the
    // processor that was initialized with it.
    IPtr<KorvaneQVProcessor> processor = owned(new KorvaneQVProcessor);
};

TEST_F(ProcessorTest, BusesAndArrangements)
{
    EXPECT_EQ(processor->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(processor->getBusCount(kAudio, kOutput), 1);
    BusInfo info{};
    ASSERT_EQ(processor->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 2);
    // The SDK's name is an array of 16-bit characters; the cast lets it be compared with a u""
    // literal.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.name)), u"Stereo Out");
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(processor->getTailSamples(), 0u);
    EXPECT_NE(processor->getProcessContextRequirements() &
                  IProcessContextRequirements::kNeedTransportState,
              0u);

    struct Case
    {
        SpeakerArrangement in;
        SpeakerArrangement out;
        int32 numIns;
        int32 numOuts;
        tresult result;
        int channels;
    };
    // The order matters, since a refused arrangement must leave the last accepted one in force.
    // Mono to stereo and 5.1 come after mono was accepted and still report 1 channel; the cases
    // with a missing bus come after stereo and still report 2.
    const Case cases[] = {
        {SpeakerArr::kMono, SpeakerArr::kMono, 1, 1, kResultTrue, 1},
        {SpeakerArr::kMono, SpeakerArr::kStereo, 1, 1, kResultFalse, 1},
        {SpeakerArr::k51, SpeakerArr::k51, 1, 1, kResultFalse, 1},
        {SpeakerArr::kStereo, SpeakerArr::kStereo, 1, 1, kResultTrue, 2},
        {SpeakerArr::kStereo, SpeakerArr::kStereo, 0, 1, kResultFalse, 2},
        {SpeakerArr::kStereo, SpeakerArr::kStereo, 1, 0, kResultFalse, 2},
    };
    for (const Case& c : cases)
    {
        SpeakerArrangement in[2] = {c.in, c.in};
        SpeakerArrangement out[2] = {c.out, c.out};
        EXPECT_EQ(processor->setBusArrangements(in, c.numIns, out, c.numOuts), c.result);
        EXPECT_EQ(processor->channels(), c.channels);
    }
}

TEST_F(ProcessorTest, InitializeAgainProcessesItsStereoBuses)
{
    start(512, 48000.0, SpeakerArr::kMono);
    processor->setActive(false);
    processor->terminate();
    ASSERT_EQ(processor->initialize(host), kResultOk);
    // Initializing again gives stereo, although the arrangement before terminate was mono. No
    // setBusArrangements call follows, so the rest of the test relies on this default.
    EXPECT_EQ(processor->channels(), 2);

    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    TestProcessData block(2, 2, kFrames);
    block.input()[0] = clippedSine(kFrames, 440.0, 0.7f);
    block.input()[1] = clippedSine(kFrames, 660.0, 0.5f);
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    // The second channel is the one checked, as a processor still working in mono could get the
    // first one right. Its input has a different frequency, so a copy of the first channel would
    // fail too.
    EXPECT_EQ(block.output()[1], engineOutput(settingsOf(*processor), 48000.0, block.input())[1]);
}

TEST_F(ProcessorTest, BusAndBufferLayouts)
{
    start();
    const std::vector<float> left = clippedSine(kFrames, 440.0, 0.7f);
    const std::vector<float> right = clippedSine(kFrames, 660.0, 0.5f);
    const std::vector<float> silence(kFrames, 0.0f);
    const QvSettings settings = settingsOf(*processor);

    struct Case
    {
        const char* name;
        int inputChannels; // -1: no input bus
        int outputChannels;
        bool inPlace;
        bool inputBuffers;
        Channels engineInput; // empty: the outputs must be silent
    };
    // A single input channel feeds both engine channels, hence left twice. An input bus without
    // buffers counts as silent input to the engine, while a block without an input bus expects
    // plain zeros.
    const std::vector<Case> cases = {
        {"stereo", 2, 2, false, true, {left, right}},
        {"stereo in place", 2, 2, true, true, {left, right}},
        {"mono input on stereo", 1, 2, false, true, {left, left}},
        {"mono input on stereo in place", 1, 2, true, true, {left, left}},
        {"input bus without buffers", 2, 2, false, false, {silence, silence}},
        {"four output channels", 2, 4, false, true, {left, right}},
        {"no input bus", -1, 2, false, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        processor->setActive(false);
        processor->setActive(true); // the engine starts from empty history for each case
        TestProcessData block(c.inputChannels, c.outputChannels, kFrames);
        if (c.inputChannels > 0)
            block.input()[0] = left;
        if (c.inputChannels > 1)
            block.input()[1] = right;
        // Filled before every case, so a channel that process skips shows up as garbage instead of
        // as silence.
        for (auto& channel : block.output())
            std::fill(channel.begin(), channel.end(), kGarbage);
        if (c.inPlace)
            block.processInPlace();
        if (!c.inputBuffers)
            block.dropInputBuffers();

        ASSERT_EQ(processor->process(block.data()), kResultOk);

        const Channels expected = c.engineInput.empty()
                                      ? Channels{silence, silence}
                                      : engineOutput(settings, 48000.0, c.engineInput);
        EXPECT_EQ(block.output()[0], expected[0]);
        EXPECT_EQ(block.output()[1], expected[1]);
        // The engine makes two channels; with four outputs, channels 2 and 3 must be overwritten
        // with zeros.
        for (size_t extra = 2; extra < block.output().size(); ++extra)
            EXPECT_EQ(block.output()[extra], silence) << "channel " << extra;
        // Expected to stay clear in every case, including those whose output is all zeros.
        EXPECT_EQ(block.data().outputs[0].silenceFlags, 0u);
    }
}

TEST_F(ProcessorTest, MonoArrangementProcessesOneChannel)
{
    start(512, 48000.0, SpeakerArr::kMono);
    TestProcessData block(1, 1, kFrames);
    block.input()[0] = clippedSine(kFrames, 440.0, 0.7f);
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    // With one input channel engineOutput runs the engine in mono as well, so the comparison
    // covers the engine's one-channel path.
    EXPECT_EQ(block.output()[0], engineOutput(settingsOf(*processor), 48000.0, block.input())[0]);
}

TEST_F(ProcessorTest, SlicesGiveTheSameOutputAsOneEngineCall)
{
    const Channels input = {clippedSine(kFrames, 440.0, 0.7f), clippedSine(kFrames, 300.0, 0.6f)};
    // With 1000 frames in the block, 4096 announces more than is sent and the others less. 0 is no
    // usable length, yet the whole block must still come out.
    for (int maxSamplesPerBlock : {4096, 512, 100, 1, 0})
    {
        SCOPED_TRACE(maxSamplesPerBlock);
        // start() sets the arrangement and the block size anew, which needs an inactive processor;
        // on the first pass there is nothing to deactivate.
        processor->setActive(false);
        start(maxSamplesPerBlock);
        TestProcessData block(2, 2, kFrames);
        block.input() = input;
        ASSERT_EQ(processor->process(block.data()), kResultOk);
        const Channels expected = engineOutput(settingsOf(*processor), 48000.0, input);
        EXPECT_EQ(block.output()[0], expected[0]);
        EXPECT_EQ(block.output()[1], expected[1]);
    }
}

// Hosts may announce any block size; none of them may throw out of the call, and a block of
// several slices still gives what one engine call gives.
TEST_F(ProcessorTest, AnyMaxBlockSizeIsAcceptedAndProcessedInSlices)
{
    // Longer than 8193, so the four smallest sizes below are exceeded by the block, while those
    // from 1 << 20 upwards hold it whole.
    constexpr int kLongBlock = 20000;
    const Channels input = {clippedSine(kLongBlock, 440.0, 0.7f),
                            clippedSine(kLongBlock, 300.0, 0.6f)};
    // The largest values would overflow 32-bit arithmetic: twice (1 << 30) + 7 is already beyond
    // INT32_MAX, as is 1 << 28 times 8.
    const int32 sizes[] = {0, 1, 8192, 8193, 1 << 20, 1 << 28, (1 << 30) + 7, INT32_MAX};
    for (const int32 maxSamplesPerBlock : sizes)
    {
        SCOPED_TRACE(maxSamplesPerBlock);
        processor->setActive(false);
        ProcessSetup setup{kRealtime, kSample32, maxSamplesPerBlock, 48000.0};
        // An exception ends the test here, whereas a wrong result code is recorded and the loop
        // goes on.
        ASSERT_NO_THROW(EXPECT_EQ(processor->setupProcessing(setup), kResultOk));
        ASSERT_EQ(processor->setActive(true), kResultOk);
        TestProcessData block(2, 2, kLongBlock);
        block.input() = input;
        ASSERT_EQ(processor->process(block.data()), kResultOk);
        const Channels expected = engineOutput(settingsOf(*processor), 48000.0, input);
        EXPECT_EQ(block.output()[0], expected[0]);
        EXPECT_EQ(block.output()[1], expected[1]);
    }
    // After the extreme sizes an ordinary setup must work again on the same processor.
    processor->setActive(false);
    start(512);
    TestProcessData block(2, 2, kFrames);
    block.input() = {clippedSine(kFrames, 440.0, 0.7f), clippedSine(kFrames, 300.0, 0.6f)};
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    EXPECT_EQ(block.output()[0], engineOutput(settingsOf(*processor), 48000.0, block.input())[0]);
}

// The host stores a threshold as a float normalized value, so the rail the engine gets may be a
// step or two above the level computed from the threshold itself. Audio clipped exactly at the
// threshold, as a float or as a 16-bit file (rounded down) holds that level, is still clipped
// there: every clipped sample is flagged and no other.
TEST_F(ProcessorTest, ThresholdAtTheClipLevelFlagsEveryClippedSample)
{
    // Twelve blocks of 1024 make 12288 samples, fed to the engine in turn so that its history runs
    // on from block to block.
    constexpr int kBlock = 1024;
    constexpr int kBlocks = 12;
    for (const double levelDb : {-0.1, -1.0, -3.0, -6.0, -6.02, -12.0})
        for (const bool sixteenBit : {false, true})
        {
            SCOPED_TRACE(testing::Message() << levelDb << " dB" << (sixteenBit ? ", 16-bit" : ""));
            // The processor is never started in this test. It only stores the threshold as a host
            // would and turns it into settings for the separate engine below.
            ASSERT_TRUE(processor->setParamById(kThresholdPosId, thresholdToNormalized(levelDb)));
            ASSERT_TRUE(processor->setParamById(kLinkId, 1.0));
            auto level = static_cast<float>(std::pow(10.0, levelDb / 20.0));
            // Rounds down to a whole step of 1/32768. For -6 dB the level 0.501187 is 16422.9
            // steps, which becomes 16422, or about 0.501160, slightly below the threshold.
            if (sixteenBit)
                level = std::floor(level * 32768.0f) / 32768.0f;

            RestorationEngine engine;
            engine.prepare(48000.0, kBlock);
            engine.setSettings(settingsOf(*processor));
            engine.reset();
            std::vector<float> in(kBlock);
            std::vector<float> out(kBlock);
            std::vector<float> reference(kBlock);
            std::vector<uint8_t> flagged(kBlock);
            // Only channel 0 gets buffers, as the engine runs in mono here. The check reads
            // reference instead of in, because flagged[i] speaks of reference[i] and the test then
            // needs no latency of its own.
            ProcessTaps taps{};
            taps.reference[0] = reference.data();
            taps.flagged[0] = flagged.data();
            int64_t clipped = 0;
            int64_t wrong = 0;
            for (int b = 0; b < kBlocks; ++b)
            {
                for (int i = 0; i < kBlock; ++i)
                {
                    const double t = static_cast<double>(b * kBlock + i) / 48000.0;
                    // A sine at 1.6 times the level spends about 57 percent of its time beyond it,
                    // roughly 7000 of the 12288 samples. The index b * kBlock + i keeps the phase
                    // continuous across blocks.
                    const double x = 1.6 * level * std::sin(2.0 * std::numbers::pi * 440.0 * t);
                    // The clamp returns the bounds themselves, so every clipped sample is exactly
                    // plus or minus level.
                    in[i] = std::clamp(static_cast<float>(x), -level, level);
                }
                const float* inputs[1] = {in.data()};
                float* outputs[1] = {out.data()};
                engine.processBlock(inputs, outputs, 1, kBlock, &taps);
                for (int i = 0; i < kBlock; ++i)
                {
                    // Exact float equality is intended here; a tolerance would also count samples
                    // that come close to the level without being clipped.
                    const bool atLevel = std::fabs(reference[i]) == level;
                    clipped += atLevel ? 1 : 0;
                    // Counts both kinds of error: a clipped sample without a flag and a flag on a
                    // sample that was not clipped.
                    wrong += (flagged[i] != 0) != atLevel ? 1 : 0;
                }
            }
            // Without this the test could pass on a reference of nothing but zeros, where no
            // sample is clipped and none is flagged.
            EXPECT_GT(clipped, 1000);
            EXPECT_EQ(wrong, 0) << "of " << clipped << " clipped samples";
        }
}

// The processor is initialized but has had neither setupProcessing nor setActive. The call must
// still succeed and overwrite the garbage with zeros, not pass the 0.5 of the input through.
TEST_F(ProcessorTest, ProcessBeforeSetupLeavesSilence)
{
    TestProcessData block(2, 2, 256);
    block.input()[0].assign(256, 0.5f);
    for (auto& channel : block.output())
        std::fill(channel.begin(), channel.end(), kGarbage);
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    EXPECT_EQ(block.output()[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(block.output()[1], std::vector<float>(256, 0.0f));
}

TEST_F(ProcessorTest, ParameterQueuesTakeTheLastPoint)
{
    start();
    TestProcessData block(2, 2, 64);
    // The last trim point, 0.4, is neither the largest nor the first, so taking the maximum or the
    // first point would fail. A normalized quality of 1.0 becomes the setting 2.
    block.addParameterChanges({{kOutputTrimId, {0.2, 0.7, 0.4}}, {kQualityId, {1.0}}});
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    EXPECT_FLOAT_EQ(processor->getParamById(kOutputTrimId), 0.4f);
    EXPECT_EQ(processor->currentSettings().quality, 2);
    // Expects the plain value of 0.4f, not of 0.4, because the parameter went through a float
    // before it was converted.
    EXPECT_DOUBLE_EQ(processor->currentSettings().outputTrim, trimToPlain(0.4f));
}

TEST_F(ProcessorTest, RefusedChangesDoNotRebuildTheSettings)
{
    start();
    // Lets the settings be built once, so that no rebuild left over from the start happens in the
    // block under test.
    TestProcessData warmUp(2, 2, 64);
    ASSERT_EQ(processor->process(warmUp.data()), kResultOk);

    // A value stored behind process's back shows only when the settings are rebuilt.
    processor->setParamById(kBypassId, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TestProcessData refused(2, 2, 64);
    // Three changes that must have no effect: an id that belongs to no parameter, a value that is
    // not a number, and a queue without points. Trim and link therefore keep their defaults, 0.8
    // and 1.0.
    refused.addParameterChanges({{7, {0.9}}, {kOutputTrimId, {nan}}, {kLinkId, {}}});
    ASSERT_EQ(processor->process(refused.data()), kResultOk);
    EXPECT_FALSE(processor->currentSettings().bypass);
    EXPECT_FLOAT_EQ(processor->getParamById(kOutputTrimId), 0.8f);
    EXPECT_FLOAT_EQ(processor->getParamById(kLinkId), 1.0f);

    TestProcessData accepted(2, 2, 64);
    // Out of range but finite, so it is clamped to 1.0 and accepted. The rebuild it causes also
    // picks up the bypass stored earlier.
    accepted.addParameterChanges({{kDeClickSensitivityId, {1.5}}});
    ASSERT_EQ(processor->process(accepted.data()), kResultOk);
    EXPECT_TRUE(processor->currentSettings().bypass);
    EXPECT_FLOAT_EQ(processor->getParamById(kDeClickSensitivityId), 1.0f);
}

TEST_F(ProcessorTest, LatencyFollowsTheParametersAtOnce)
{
    struct Case
    {
        double rate;
        double quality;
        bool heavyClip;
        bool deClick;
        bool deCrackle;
        uint32 latency;
    };
    // The terms add up and grow with the rate. At 96 kHz quality 1.0 takes 2 * 1024 and heavy clip
    // 2 * 5120; de-click takes 2 * 1536 plus a further 2 * 1024, which is 5120, for 17408 in all.
    // De-click and de-crackle share one term, as the last case shows with a single 1536. A rate of
    // 0 gives the same figures as 48 kHz.
    const Case cases[] = {
        {48000.0, 0.5, false, false, false, 256},
        {48000.0, 0.0, false, false, false, 96},
        {48000.0, 1.0, false, false, false, 1024},
        {44100.0, 0.5, true, false, false, 256 + 5120},
        {48000.0, 0.5, false, true, false, 256 + 1536},
        {48000.0, 0.5, false, false, true, 256 + 1536},
        {96000.0, 1.0, true, true, false, 2048 + 10240 + 5120},
        {192000.0, 0.0, true, false, false, 384 + 20480},
        {192000.0, 0.5, false, false, true, 1024 + 4 * 1536 + 4 * 1024},
        {0.0, 0.5, false, false, false, 256},
        {0.0, 0.0, true, true, true, 96 + 5120 + 1536},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, quality " << c.quality);
        processor->setActive(false);
        start(512, c.rate);
        // A call that carries only parameter changes, as hosts send them while stopped.
        TestProcessData block(2, 2, 0);
        // All four parameters are sent in every case, since the processor is kept and would
        // otherwise carry a switch over from the case before.
        block.addParameterChanges({{kQualityId, {c.quality}},
                                   {kHeavyClipId, {c.heavyClip ? 1.0 : 0.0}},
                                   {kDeClickId, {c.deClick ? 1.0 : 0.0}},
                                   {kDeCrackleId, {c.deCrackle ? 1.0 : 0.0}}});
        ASSERT_EQ(processor->process(block.data()), kResultOk);
        EXPECT_EQ(processor->getLatencySamples(), c.latency);
    }
}

TEST_F(ProcessorTest, LearnAndEditorMessages)
{
    start();
    TestProcessData block(2, 2, 64);
    // A failed assertion inside the lambda leaves only the lambda. The learn messages are each
    // followed by a block before the engine's state is read, so that process has had the chance to
    // act on them.
    const auto run = [&] { ASSERT_EQ(processor->process(block.data()), kResultOk); };

    EXPECT_EQ(processor->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(processor->notify(makeMessage(kLearnMessage, kLearnAttribute, 0)), kResultOk);
    run();
    EXPECT_EQ(processor->restorationEngine().learnState(), 0); // nothing was learning

    EXPECT_EQ(processor->notify(makeMessage(kLearnMessage, kLearnAttribute, 1)), kResultOk);
    run();
    EXPECT_EQ(processor->restorationEngine().learnState(), 1);
    EXPECT_EQ(processor->notify(makeMessage(kLearnMessage)), kResultOk); // no attribute: stop
    run();
    EXPECT_EQ(processor->restorationEngine().learnState(), 2);
    EXPECT_EQ(processor->restorationEngine().learnCount(), 1);

    EXPECT_EQ(processor->notify(makeMessage(kEditorOpenMessage, kEditorOpenAttribute, 1)),
              kResultOk);
    // The editor flag is read right after the message, with no block in between.
    EXPECT_TRUE(processor->isEditorOpen());
    run(); // metering runs with the engine's taps
    EXPECT_EQ(processor->notify(makeMessage(kEditorOpenMessage)), kResultOk);
    EXPECT_FALSE(processor->isEditorOpen());

    EXPECT_EQ(processor->notify(makeMessage("Other")), kResultFalse);
    auto noId = owned(new HostMessage);
    // A message whose id was never set must be refused like an unknown one.
    EXPECT_EQ(processor->notify(noId), kResultFalse);
}

TEST_F(ProcessorTest, ControllerValuesAreCheckedAndStoredAtOnce)
{
    const float before = processor->getParamById(kOutputTrimId);
    // The third case adds 2^32 to a valid id: cut down to 32 bits it would be the trim's id again
    // and 0.9 would be stored.
    const struct
    {
        const char* name;
        IPtr<IMessage> message;
    } refused[] = {
        {"no value", makeMessage(kParameterMessage, kParameterIdAttribute, kOutputTrimId)},
        {"not a number",
         makeParameterMessage(kOutputTrimId, std::numeric_limits<double>::quiet_NaN())},
        {"id beyond 32 bits", makeParameterMessage(int64{kOutputTrimId} + (int64{1} << 32), 0.9)},
        {"no parameter", makeParameterMessage(7, 0.9)},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.name);
        // The message itself is recognised and answered with kResultOk; only its value is dropped.
        EXPECT_EQ(processor->notify(c.message), kResultOk);
        EXPECT_EQ(processor->getParamById(kOutputTrimId), before);
    }

    // Stored before any block, active or not, so that the state and the latency hold them.
    EXPECT_EQ(processor->notify(makeParameterMessage(kOutputTrimId, 2.0)), kResultOk);
    EXPECT_EQ(processor->getParamById(kOutputTrimId), 1.0f); // clamped like every value
    start();
    EXPECT_EQ(processor->notify(makeParameterMessage(kQualityId, 1.0)), kResultOk);
    // No block has run since the edit, so the latency comes from the stored value and not from
    // what process last applied.
    EXPECT_EQ(processor->getLatencySamples(), 1024u);
    auto saved = owned(new MemoryStream);
    ASSERT_EQ(processor->getState(saved), kResultOk);
    const std::vector<uint8_t> bytes = streamBytes(*saved);
    // Starts at a value the saved state must not contain, so a missing quality entry fails the
    // test as well.
    float quality = 0.0f;
    readComponentState(bytes.data(), bytes.size(),
                       [&](int32_t id, double value)
                       {
                           if (id == kQualityId)
                               quality = static_cast<float>(value);
                       });
    EXPECT_EQ(quality, 1.0f);

    // A value the host set on the controller: an active processor has the host's own from its
    // queues.
    EXPECT_EQ(processor->notify(makeParameterMessage(kOutputTrimId, 0.3, false)), kResultOk);
    EXPECT_EQ(processor->getParamById(kOutputTrimId), 1.0f);
    processor->setActive(false);
    EXPECT_EQ(processor->notify(makeParameterMessage(kOutputTrimId, 0.3, false)), kResultOk);
    EXPECT_EQ(processor->getParamById(kOutputTrimId), 0.3f);
}

// The controller's edits and the host's queues for one parameter, in the order they come: an
// edit counts from the start of the next block, a queue point inside its block, so a point is
// later than an edit posted before its block; an edit is taken once, so a later point stands; a
// state replaces the edits posted before it.
TEST_F(ProcessorTest, ControllerEditsAndQueuesCountInTheOrderTheyCome)
{
    // One event in a case's timeline, replayed on the processor in the order listed.
    struct Step
    {
        enum Kind
        {
            Edit,  // the controller posts the value
            Block, // a block, with a queue point of the value unless it is negative
            State, // the host loads a state holding the value
        } kind;
        double value;
    };
    using enum Step::Kind;
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        float trim;
    };
    // The third case shows why an edit may be taken only once: the first block takes 0.25, the
    // second sets 0.6 from its queue, and the last block has no point, so an edit applied again
    // would bring back 0.25.
    const Case cases[] = {
        {"an edit alone", {{Edit, 0.25}, {Block, -1}}, 0.25f},
        {"a point in the block after the edit", {{Edit, 0.25}, {Block, 0.6}}, 0.6f},
        {"a point after the edit's block",
         {{Edit, 0.25}, {Block, -1}, {Block, 0.6}, {Block, -1}},
         0.6f},
        {"an edit after a point", {{Block, 0.6}, {Edit, 0.25}, {Block, -1}, {Block, -1}}, 0.25f},
        {"two edits before a block", {{Edit, 0.1}, {Edit, 0.2}, {Block, -1}}, 0.2f},
        {"a state after an edit", {{Edit, 0.25}, {State, 0.9}, {Block, -1}}, 0.9f},
        {"an edit after a state", {{State, 0.9}, {Edit, 0.25}, {Block, -1}}, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        processor->setActive(false);
        // Puts the trim at 0.8, a value no case expects, so the result of one case cannot satisfy
        // the next.
        ASSERT_TRUE(processor->setParamById(kOutputTrimId, 0.8));
        start();
        for (const Step& step : c.steps)
        {
            TestProcessData block(2, 2, 64);
            switch (step.kind)
            {
            case Edit:
                ASSERT_EQ(processor->notify(makeParameterMessage(kOutputTrimId, step.value)),
                          kResultOk);
                break;
            case Block:
                // A negative value means a block with no queue at all, not a point below the
                // range.
                if (step.value >= 0.0)
                    block.addParameterChanges({{kOutputTrimId, {step.value}}});
                ASSERT_EQ(processor->process(block.data()), kResultOk);
                break;
            case State:
            {
                // The state repeats the current values of all other parameters, so loading it
                // changes the trim alone.
                auto state = owned(new ChunkedStream(
                    writeComponentState(
                        [&](int32_t id)
                        {
                            return id == kOutputTrimId
                                       ? static_cast<float>(step.value)
                                       : processor->getParamById(static_cast<ParamID>(id));
                        }),
                    1024));
                ASSERT_EQ(processor->setState(state), kResultOk);
                break;
            }
            }
        }
        EXPECT_EQ(processor->getParamById(kOutputTrimId), c.trim);
        // The settings are checked besides the parameter, because a stored value that never
        // reached them would not be heard.
        EXPECT_EQ(processor->currentSettings().outputTrim, trimToPlain(c.trim));
    }
}

TEST_F(ProcessorTest, StateStreams)
{
    processor->setParamById(kOutputTrimId, 0.25);
    processor->setParamById(kHeavyClipId, 1.0);
    auto saved = owned(new MemoryStream);
    ASSERT_EQ(processor->getState(saved), kResultOk);
    const std::vector<uint8_t> bytes = streamBytes(*saved);
    EXPECT_EQ(bytes,
              writeComponentState([&](int32_t id)
                                  { return processor->getParamById(static_cast<ParamID>(id)); }));

    // Never initialized: loading and saving a state must work on a processor that has only been
    // constructed.
    auto fresh = owned(new KorvaneQVProcessor);
    auto sevenHundred = owned(new ChunkedStream(bytes, 700));
    ASSERT_EQ(fresh->setState(sevenHundred), kResultOk);
    // One read of at most 700 bytes is enough for the whole state, so reading stops there.
    EXPECT_EQ(sevenHundred->reads(), 1);
    for (int slot = 0; slot < kParameterCount; ++slot)
    {
        const auto id = static_cast<ParamID>(parameterDescriptors()[slot].id);
        EXPECT_EQ(fresh->getParamById(id), processor->getParamById(id)) << id;
    }

    EXPECT_EQ(fresh->setState(nullptr), kResultFalse);
    EXPECT_EQ(fresh->getState(nullptr), kResultFalse);
    auto unreadable = owned(new FaultyStream(FaultyStream::Fault::FailRead));
    EXPECT_EQ(fresh->setState(unreadable), kResultFalse);
    auto garbage = owned(new ChunkedStream({'n', 'o', 'p', 'e', 0, 0, 0, 0}, 1024));
    EXPECT_EQ(fresh->setState(garbage), kResultFalse);
    EXPECT_FLOAT_EQ(fresh->getParamById(kOutputTrimId), 0.25f); // untouched by the refusals
    // A stream that takes only part of the bytes counts as a failure, just like one that reports
    // an error.
    for (auto fault : {FaultyStream::Fault::FailWrite, FaultyStream::Fault::ShortWrite})
    {
        auto broken = owned(new FaultyStream(fault));
        EXPECT_EQ(fresh->getState(broken), kResultFalse);
    }
}

TEST_F(ProcessorTest, StateReadStopsAtTheFirstShortRead)
{
    // The parameter chunk comes after 1000 bytes of another chunk: a stream that hands out
    // 700 bytes per read never gets that far, so every parameter returns to its default.
    processor->setParamById(kOutputTrimId, 0.25);
    StateChunk filler{fourCharCode("FILL"), 1, std::vector<uint8_t>(1000, 0x55)};
    StateChunk parameters{kParameterChunkId, 1, {}};
    // The trim's 0.1 differs from both the 0.25 stored before and the default of 0.8, so each
    // outcome below can be told apart.
    writeParamValueList(parameters.payload, {{kOutputTrimId, 0.1f}}, {});
    std::vector<uint8_t> blob;
    appendU32LE(blob, kComponentStateTag);
    appendU32LE(blob, 1);
    writeChunkList(blob, kChunkListTag, {filler, parameters});

    auto whole = owned(new ChunkedStream(blob, 1024));
    // With 1024 bytes per read the reader gets past the filler to the parameter chunk.
    ASSERT_EQ(processor->setState(whole), kResultOk);
    EXPECT_FLOAT_EQ(processor->getParamById(kOutputTrimId), 0.1f);
    auto pieces = owned(new ChunkedStream(blob, 700));
    // A state cut short is still accepted, and it leaves neither the 0.1 just loaded nor anything
    // older in place.
    ASSERT_EQ(processor->setState(pieces), kResultOk);
    EXPECT_FLOAT_EQ(processor->getParamById(kOutputTrimId), 0.8f);
}

#if defined(__SSE__) || defined(_M_X64)
// Needs the SSE control register, so the test is built only where those intrinsics exist.
TEST_F(ProcessorTest, FlushesDenormalsOnlyWhileProcessing)
{
    start();
    TestProcessData block(2, 2, 2048);
    for (auto& channel : block.input())
        channel.assign(2048, 1e-40f);                    // denormal
    block.addParameterChanges({{kOutputTrimId, {0.5}}}); // -9 dB: the trim multiplies
    // The whole register is compared afterwards, its sticky exception flags included, so process
    // must put back exactly what it found.
    const unsigned int before = _mm_getcsr();
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    EXPECT_EQ(_mm_getcsr(), before);
    // Once the latency has passed, the input comes through the trim as zero, not as a denormal.
    for (int i = 1024; i < 2048; ++i)
        ASSERT_EQ(block.output()[0][i], 0.0f) << i;

    RestorationEngine direct; // without flushing, the same chain keeps the denormals
    // Takes the settings the processor has just used, the trim of 0.5 among them, so that the
    // flushing is the only difference between the two runs.
    QvSettings settings = processor->currentSettings();
    direct.prepare(48000.0, 2048);
    direct.setSettings(settings);
    direct.reset();
    std::vector<float> out(2048);
    const float* in[1] = {block.input()[0].data()};
    float* outs[1] = {out.data()};
    direct.processBlock(in, outs, 1, 2048, nullptr);
    // The last sample lies well past the latency. That it is not zero shows the zeros above come
    // from the flushing and not from the engine or its settings.
    EXPECT_NE(out[2047], 0.0f);
}
#endif

TEST_F(ProcessorTest, ProcessAllocatesNothing)
{
    // The blocks of 1024 are four times the announced size, so the handling of oversized blocks is
    // measured too.
    start(256);
    TestProcessData block(2, 2, 1024);
    block.input()[0] = clippedSine(1024, 440.0, 0.7f);
    block.input()[1] = block.input()[0];
    block.addParameterChanges({{kOutputTrimId, {0.3}}, {kQualityId, {0.0}}});
    // With the editor open the metering runs as well and falls under the count. The first process
    // call comes before counting starts.
    processor->notify(makeMessage(kEditorOpenMessage, kEditorOpenAttribute, 1));
    ASSERT_EQ(processor->process(block.data()), kResultOk);
    // Edits from the controller between the blocks; posting them is the main thread's work.
    const IPtr<IMessage> edits[] = {makeParameterMessage(kQualityId, 1.0),
                                    makeParameterMessage(kDeClickId, 1.0)};
    int64_t allocations = 0;
    for (int i = 0; i < 8; ++i)
    {
        // Posted before the counter exists, so only allocations during process are counted. The
        // block keeps its queue with quality 0.0, so each quality edit of 1.0 is followed by a
        // point that sets it back.
        processor->notify(edits[i % 2]);
        const AllocationCounter counter;
        ASSERT_EQ(processor->process(block.data()), kResultOk);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0);
}

// A peer that only records which messages reach it.
class RecordingPeer : public FObject, public IConnectionPoint
{
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        // Copies the id into a string, since the message need not live on after the call.
        received.emplace_back(message->getMessageID());
        return kResultOk;
    }
    std::vector<std::string> received;

    // Supplies the reference counting and the interface lookup, which lets owned() hold the peer
    // and the processor query it.
    OBJ_METHODS(RecordingPeer, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

TEST_F(ProcessorTest, TerminateForgetsTheDataExchangePeer)
{
#if SMTG_OS_LINUX
    // Declared before the peer, so it stays in place until the peer reference has been released.
    const FactoryRunLoop runLoop;
#endif
    auto peer = owned(new RecordingPeer);
    ASSERT_EQ(processor->connect(peer), kResultOk);
    start();
    // Activation alone opens the queue, and nothing else may have been sent before it.
    ASSERT_EQ(peer->received, std::vector<std::string>{"DataExchangeQueueOpened"});
    processor->setActive(false);
    EXPECT_EQ(peer->received.back(), "DataExchangeQueueClosed");

    // The peer is deliberately not disconnected first, so terminate alone has to drop it.
    processor->terminate();
    peer->received.clear();
    ASSERT_EQ(processor->initialize(host), kResultOk);
    start();
    // The same start that opened a queue before must now send nothing, as no peer was connected
    // after initialize.
    EXPECT_TRUE(peer->received.empty());
}

} // namespace
