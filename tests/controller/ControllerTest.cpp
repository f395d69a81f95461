/*
 * Tests KorvaneQVController through the calls a VST3 host makes, with fakes for the host, the
 * component handler and the clock. Time moves only when a test changes clock.now, and timer ticks
 * come only from calls to onTimer, so the delays are checked exactly and without waiting.
 * ControllerTest covers parameters, state, messages, the editor view and the delayed latency
 * restart that follows some parameter changes. RecordArmTest puts a fake of REAPER's host
 * extension behind the host context and follows the track's record-arm state to the meter columns
 * that the controller keeps or drops. In both, initialize comes before other use of the controller
 * and terminate ends it.
 */
#include "controller/KorvaneQVController.h"
#include "editor/EditorDisplay.h"
#include "editor/UiSize.h"
#include "plugin/ComponentState.h"
#include "plugin/DataExchangeBlocks.h"
#include "plugin/ParameterTable.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingComponentHandler.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TestHost.h"

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace KorvaneQV;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// The clock counts nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1'000'000;

class ControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(controller->initialize(host), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(handler), kResultOk);
    }
    // Also runs after a test that has called terminate itself, so a second call must do no harm.
    void TearDown() override { controller->terminate(); }

    // Lets time pass in steps of 10 ms, ticking the timer every 50 ms after it started; returns
    // the times (in ms after the start) of the restarts.
    std::vector<int64_t> tickFor(int64_t milliseconds)
    {
        // Holds one entry per 10 ms step in which a restart came, even if there were two in it;
        // tests that need the exact number look at handler->restarts as well.
        std::vector<int64_t> at;
        const int64_t start = clock.now;
        while (clock.now - start < milliseconds * kMs)
        {
            clock.now += 10 * kMs;
            // Ticks keep the phase of the timer's start and not of this call, as a real periodic
            // timer would. A timer started 40 ms before the call ticks first at 10 ms, then at 60
            // ms.
            const bool tick = (clock.now - clock.timerStartedAt) % (50 * kMs) == 0;
            const size_t before = handler->restarts.size();
            if (tick && clock.timer && !clock.timer->stopped)
                controller->onTimer(clock.timer);
            if (handler->restarts.size() > before)
                at.push_back((clock.now - start) / kMs);
        }
        return at;
    }

    // Lets a restart caused by preparing a case come and go, then forgets it. 400 ms is enough, as
    // a restart comes at most 200 ms after the last change.
    void settle()
    {
        tickFor(400);
        handler->restarts.clear();
    }

    // First: the controller reads the editor's size from it at initialize, and no size left
    // behind by another run may count.
    const ScopedDocumentsFolder documents;
    ManualClock clock;
    IPtr<HostApplication> host = makeHostApplication();
    IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler);
    // Declared last and so destroyed first, while the clock it works with still exists. owned()
    // takes over the reference that new creates; a plain assignment would add another and leak the
    // object.
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController(clock));
};

TEST_F(ControllerTest, PublishesTheThirteenParameters)
{
    ASSERT_EQ(controller->getParameterCount(), kParameterCount);
    const ParameterDescriptor* rows = parameterDescriptors();
    for (int32 index = 0; index < kParameterCount; ++index)
    {
        const ParameterDescriptor& row = rows[index];
        SCOPED_TRACE(row.title);
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(index, info), kResultOk);
        EXPECT_EQ(info.id, static_cast<ParamID>(row.id));
        EXPECT_EQ(VST3::StringConvert::convert(info.title), row.title);
        EXPECT_EQ(VST3::StringConvert::convert(info.units), row.units);
        EXPECT_EQ(VST3::StringConvert::convert(info.shortTitle), "");
        EXPECT_EQ(info.unitId, kRootUnitId);
        // The step count is the number of states less one: 1 for on/off, 2 for a list of three
        // entries, 0 for a continuous value.
        const int32 stepCount = row.kind == Toggle ? 1 : row.kind == StringList ? 2 : 0;
        EXPECT_EQ(info.stepCount, stepCount);
        int32 flags = (row.canAutomate ? ParameterInfo::kCanAutomate : 0) |
                      (row.isBypass ? ParameterInfo::kIsBypass : 0) |
                      (row.kind == StringList ? ParameterInfo::kIsList : 0);
        EXPECT_EQ(info.flags, flags);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, defaultNormalizedValue(row));
        EXPECT_DOUBLE_EQ(controller->getParamNormalized(info.id), defaultNormalizedValue(row));
    }
}

TEST_F(ControllerTest, DisplaysPlainValuesThroughTheMappings)
{
    String128 text{};
    const auto shown = [&](ParamID id, Vst::ParamValue value)
    {
        EXPECT_EQ(controller->getParamStringByValue(id, value, text), kResultOk);
        return VST3::StringConvert::convert(text);
    };
    // The three list entries sit at 0, 0.5 and 1. The trim's plain 0.0 lies at 0.8 and its lowest
    // value, -24, at 0, which the parsing check below reads back.
    EXPECT_EQ(shown(kQualityId, 0.5), "Balanced");
    EXPECT_EQ(shown(kQualityId, 1.0), "High");
    EXPECT_EQ(shown(kThresholdPosId, thresholdToNormalized(-0.01)), "-0.01");
    EXPECT_EQ(shown(kOutputTrimId, 0.8), "0.0");
    EXPECT_EQ(shown(kDeClickSensitivityId, 0.5), "50");
    EXPECT_DOUBLE_EQ(controller->normalizedParamToPlain(kOutputTrimId, 0.8), 0.0);
    EXPECT_DOUBLE_EQ(controller->normalizedParamToPlain(kThresholdNegId, 0.0), -30.0);
    EXPECT_DOUBLE_EQ(controller->plainParamToNormalized(kThresholdPosId, 10.0), 1.0);
    EXPECT_DOUBLE_EQ(controller->plainParamToNormalized(kDeCrackleAmountId, 25.0), 0.25);

    Vst::ParamValue parsed = 0.0;
    EXPECT_EQ(controller->getParamValueByString(kOutputTrimId, STR16("-24"), parsed), kResultOk);
    EXPECT_DOUBLE_EQ(parsed, 0.0);
}

TEST_F(ControllerTest, LatencyRestartTable)
{
    struct Case
    {
        ParamID id;
        Vst::ParamValue from;
        Vst::ParamValue to;
        bool restart;
    };
    // A restart depends on the step a value falls in, not on the value itself. Quality has three
    // steps, floor(3 * value): 0.66 gives 1 and 0.67 gives 2, so that tiny move restarts, while
    // 0.34 to 0.66 stays in step 1. The switches change at 0.5. Sensitivity, bypass and trim don't
    // restart however far they move.
    const Case cases[] = {
        {kQualityId, 0.5, 0.6, false},   {kQualityId, 0.66, 0.67, true},
        {kQualityId, 0.34, 0.66, false}, {kHeavyClipId, 0.4, 0.49, false},
        {kHeavyClipId, 0.49, 0.5, true}, {kDeClickId, 0.0, 1.0, true},
        {kDeCrackleId, 1.0, 0.2, true},  {kDeClickSensitivityId, 0.0, 1.0, false},
        {kBypassId, 0.0, 1.0, false},    {kOutputTrimId, 0.1, 0.9, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.id << ": " << c.from << " -> " << c.to);
        ASSERT_EQ(controller->setParamNormalized(c.id, c.from), kResultOk);
        // The parameters keep their values from case to case, so setting the start value may
        // itself cause a restart. It must be over before the change under test.
        settle();
        ASSERT_EQ(controller->setParamNormalized(c.id, c.to), kResultOk);
        const std::vector<int64_t> at = tickFor(400);
        if (!c.restart)
        {
            EXPECT_TRUE(at.empty());
            continue;
        }
        ASSERT_EQ(at.size(), 1u);
        // The delay is 150 ms and is noticed on a 50 ms tick, hence up to 200.
        EXPECT_GE(at[0], 150);
        EXPECT_LE(at[0], 200);
        EXPECT_EQ(handler->restarts, std::vector<int32>{kLatencyChanged});
        // tickFor has this 50 ms built in; if the controller asked for another interval, the times
        // measured here would mean nothing.
        EXPECT_EQ(clock.interval, 50u);
    }
}

TEST_F(ControllerTest, BurstOfChangesRestartsOnce)
{
    // The changes come at 0, 40, 80, 120 and 160 ms, each less than 150 ms after the one before,
    // so each puts the restart off again. The single timer ticks at multiples of 50: the first
    // tick past 160 + 150 = 310 is at 350, which is 190 ms after the last change.
    for (int i = 0; i < 5; ++i)
    {
        if (i > 0)
        {
            EXPECT_TRUE(tickFor(40).empty());
        }
        ASSERT_EQ(controller->setParamNormalized(kHeavyClipId, i % 2 == 0 ? 1.0 : 0.0), kResultOk);
    }
    // The restart comes on the first tick at least 150 ms after the fifth change.
    const std::vector<int64_t> at = tickFor(400);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_GE(at[0], 150);
    EXPECT_LE(at[0], 200);
    // Later changes reuse the running timer, and the restart stops it, so an idle controller
    // doesn't tick.
    EXPECT_EQ(clock.timersCreated, 1);
    EXPECT_TRUE(clock.timer->stopped);
}

TEST_F(ControllerTest, TerminateCancelsAPendingRestart)
{
    ASSERT_EQ(controller->setParamNormalized(kDeClickId, 1.0), kResultOk);
    // Holds its own reference, so the timer can still be examined and passed to onTimer after
    // terminate has let go of it.
    IPtr<ManualTimer> timer = clock.timer;
    controller->terminate();
    EXPECT_TRUE(timer->stopped);
    // Well past the 150 ms delay, so only the cancelling can keep the late tick from restarting.
    clock.now += 500 * kMs;
    controller->onTimer(timer); // a tick that was already queued
    EXPECT_TRUE(handler->restarts.empty());
}

TEST_F(ControllerTest, RestartsAtOnceWithoutATimer)
{
    // When the platform gives no timer, the restart is sent from within setParamNormalized;
    // waiting for a tick would lose it.
    clock.timersAvailable = false;
    ASSERT_EQ(controller->setParamNormalized(kQualityId, 0.0), kResultOk);
    EXPECT_EQ(handler->restarts, std::vector<int32>{kLatencyChanged});

    controller->setComponentHandler(nullptr);
    EXPECT_EQ(controller->setParamNormalized(kQualityId, 1.0), kResultOk); // dropped quietly
}

TEST_F(ControllerTest, RefusesValuesThatAreNotFinite)
{
    // A NaN would pass most range checks, as comparisons with it are false. The trim must keep its
    // default of 0.8.
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        EXPECT_NE(controller->setParamNormalized(kOutputTrimId, bad), kResultOk);
        EXPECT_DOUBLE_EQ(controller->getParamNormalized(kOutputTrimId), 0.8);
    }
    EXPECT_EQ(controller->setParamNormalized(4242, 0.5), kResultFalse);
    EXPECT_EQ(clock.timersCreated, 0);
}

TEST_F(ControllerTest, ComponentStateSetsTheParameters)
{
    EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
    auto empty = owned(new MemoryStream);
    EXPECT_EQ(controller->setComponentState(empty), kResultFalse);

    // The callback supplies one normalized value per parameter id: defaults except for two. 0.25
    // and 1.0 are exact as float, so they come back equal as double.
    std::vector<uint8_t> blob = writeComponentState(
        [](int32_t id)
        {
            if (id == kDeCrackleId)
                return 1.0f;
            if (id == kOutputTrimId)
                return 0.25f;
            return static_cast<float>(defaultNormalizedValue(*findParameterDescriptor(id)));
        });
    auto stream = owned(new ChunkedStream(blob, 700));
    ASSERT_EQ(controller->setComponentState(stream), kResultOk);
    EXPECT_EQ(stream->reads(), 1); // a short read ends the stream
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kDeCrackleId), 1.0);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kOutputTrimId), 0.25);
    EXPECT_TRUE(controller->currentSettings().deCrackle);
    EXPECT_EQ(tickFor(400).size(), 1u); // De-crackle went on: one latency restart

    // A state with a tag that isn't accepted changes nothing: the trim keeps the 0.25 of the state
    // before.
    auto refused = owned(new ChunkedStream({'K', 'Q', 'V', '2', 1, 0, 0, 0}, 1024));
    EXPECT_EQ(controller->setComponentState(refused), kResultFalse);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kOutputTrimId), 0.25);
}

TEST_F(ControllerTest, MessagesWithoutAnIdAreSafe)
{
    EXPECT_EQ(controller->notify(nullptr), kInvalidArgument);
    // A new message has no id until one is set, so the controller must check for null before it
    // compares the id with the names it knows.
    auto noId = owned(new HostMessage);
    EXPECT_EQ(controller->notify(noId), kResultFalse);
    EXPECT_EQ(controller->notify(makeMessage("Unknown")), kResultFalse);

    // A block sent through the message fallback of the data-exchange queue is taken.
    auto block = makeMessage("DataExchange", "UserContextID", 0);
    // Two little-endian 32-bit numbers, 1 and 3. The test checks that the message is accepted, not
    // what becomes of its contents.
    const uint8_t bytes[8] = {1, 0, 0, 0, 3, 0, 0, 0};
    block->getAttributes()->setBinary("Data", bytes, sizeof bytes);
    EXPECT_EQ(controller->notify(block), kResultOk);
}

TEST_F(ControllerTest, OwnsOneBatchThatStartsWithTheCurrentParameters)
{
    QvBatch& batch = controller->getBatch();
    // Repeated calls return the same object, so a batch lives on when the editor that showed it is
    // closed and opened again.
    EXPECT_EQ(&controller->getBatch(), &batch);
    const QvBatch::Status status = batch.status();
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.items.empty());
    EXPECT_TRUE(status.outputFolder.empty());
    EXPECT_FALSE(status.options.sourceFormat);
    EXPECT_FALSE(status.options.learnRails);

    // Changed after the batch was made: batchSettings must give the values of now, in plain units,
    // so trim 0 becomes -24 dB and quality its first step, 0.
    ASSERT_EQ(controller->setParamNormalized(kOutputTrimId, 0.0), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(kQualityId, 0.0), kResultOk);
    const QvSettings settings = controller->batchSettings();
    EXPECT_DOUBLE_EQ(settings.outputTrim, -24.0);
    EXPECT_EQ(settings.quality, 0);
}

TEST_F(ControllerTest, TheEditorViewIsMadeOnlyForItsName)
{
#if SMTG_OS_WINDOWS
    const FIDString windowType = kPlatformTypeHWND;
#else
    const FIDString windowType = kPlatformTypeX11EmbedWindowID;
#endif
    EXPECT_EQ(controller->createView("other"), nullptr);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    // The second opening must come out at the same size, with nothing left over from the first
    // view, which is released at the end of its round.
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE(opening);
        IPtr<IPlugView> view = owned(controller->createView("editor"));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->isPlatformTypeSupported(windowType), kResultTrue);
        ViewRect size;
        ASSERT_EQ(view->getSize(&size), kResultTrue);
        // The default size, as far as the screen the test runs beside allows.
        const EditorDisplay::Monitor monitor = systemDisplay().monitorAtPointer();
        // Uses the same calculation and the same screen as the editor, because a fixed pixel size
        // would fail on machines with another scale or a small screen.
        const UiViewSize expected = computeUiSize(
            kDefaultUiWidth, kDefaultUiHeight, scaleForDpi(monitor.dpi),
            usableArea(monitor.workAreaWidth), usableArea(monitor.workAreaHeight), true);
        EXPECT_EQ(size.getWidth(), expected.pixelWidth);
        EXPECT_EQ(size.getHeight(), expected.pixelHeight);
        EXPECT_EQ(view->canResize(), kResultTrue);
    }
}

// REAPER's host extension as a fake: a track whose record-arm state the test sets.
struct FakeTrack
{
    bool armed = false;
    // Counts the calls to the track-info function, which shows whether a poll really asked or used
    // the remembered state.
    int queries = 0;
};
// The track that FakeReaper reports. It points into the running fixture: SetUp sets it and
// TearDown clears it, so that it never outlives the track.
FakeTrack* currentTrack = nullptr;

double fakeGetMediaTrackInfoValue(void* track, const char* parameterName)
{
    auto* fake = static_cast<FakeTrack*>(track);
    ++fake->queries;
    // Just the record-arm query can answer 1; asking for another name looks like a track that
    // isn't armed.
    return std::strcmp(parameterName, "I_RECARM") == 0 && fake->armed ? 1.0 : 0.0;
}

// Offers the track-info function and the parent track. The two switches take either away, as in a
// REAPER without the function or a plug-in that isn't on a track.
class FakeReaper : public FObject, public IReaperHostApplication
{
public:
    void* PLUGIN_API getReaperApi(FIDString name) override
    {
        if (!offerTrackInfo || std::strcmp(name, "GetMediaTrackInfo_Value") != 0)
            return nullptr;
        return reinterpret_cast<void*>(&fakeGetMediaTrackInfoValue);
    }
    void* PLUGIN_API getReaperParent(uint32 kind) override
    {
        ++parentQueries;
        // Kind 1 asks for the track; other kinds get null.
        return kind == 1 && onTrack ? currentTrack : nullptr;
    }

    bool offerTrackInfo = true;
    bool onTrack = true;
    int parentQueries = 0;

    // These macros generate the reference counting and the queryInterface that ReaperHostContext
    // hands requests on to.
    OBJ_METHODS(FakeReaper, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IReaperHostApplication)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

class ReaperHostContext : public HostApplication
{
public:
    explicit ReaperHostContext(FakeReaper* fake) : reaper(fake) {}
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        // The controller finds REAPER by asking its host context for this interface. Other
        // requests go to the ordinary host, so the rest of initialize works as usual.
        if (FUnknownPrivate::iidEqual(queried, IReaperHostApplication::iid))
            return reaper->queryInterface(queried, obj);
        return HostApplication::queryInterface(queried, obj);
    }

private:
    IPtr<FakeReaper> reaper;
};

class RecordArmTest : public testing::Test
{
protected:
    void SetUp() override { currentTrack = &track; }
    void TearDown() override
    {
        controller->terminate();
        currentTrack = nullptr;
    }
    // Not part of SetUp, because tests first choose what the fake offers, and some start the
    // controller again after terminate.
    void initialize() { ASSERT_EQ(controller->initialize(&context), kResultOk); }

    ManualClock clock;
    FakeTrack track;
    IPtr<FakeReaper> reaper = owned(new FakeReaper);
    ReaperHostContext context{reaper.get()};
    IPtr<KorvaneQVController> controller = owned(new KorvaneQVController(clock));
};

TEST_F(RecordArmTest, PollsTheTrackAtMostEvery100Ms)
{
    initialize();
    ASSERT_TRUE(controller->hasReaperHost());
    track.armed = true;
    controller->pollRecordArm();
    EXPECT_TRUE(controller->isRecordArmed());
    // The first poll asks at once. 99 ms later the remembered answer still holds, although the
    // track is no longer armed; at exactly 100 ms the track is asked again.
    EXPECT_EQ(track.queries, 1);

    track.armed = false;
    clock.now += 99 * kMs;
    controller->pollRecordArm();
    EXPECT_EQ(track.queries, 1);
    EXPECT_TRUE(controller->isRecordArmed());

    clock.now += 1 * kMs;
    controller->pollRecordArm();
    EXPECT_EQ(track.queries, 2);
    EXPECT_FALSE(controller->isRecordArmed());
}

TEST_F(RecordArmTest, NotArmedWithoutTrackOrFunction)
{
    reaper->onTrack = false;
    track.armed = true;
    initialize();
    controller->pollRecordArm();
    EXPECT_FALSE(controller->isRecordArmed());

    controller->terminate();
    reaper->onTrack = true;
    reaper->offerTrackInfo = false;
    initialize();
    // Far enough from the last poll that the 100 ms limit can't be the reason why the track isn't
    // asked.
    clock.now += 200 * kMs;
    controller->pollRecordArm();
    EXPECT_FALSE(controller->isRecordArmed());
    // Covers both halves: without a track the function isn't called with null, and without the
    // function there is nothing to call.
    EXPECT_EQ(track.queries, 0);
}

// The meter columns a REAPER track sends while it neither plays nor records are dropped; every
// other value of the block still counts.
size_t columnsKept(KorvaneQVController& controller, int32_t transportPlayed)
{
    MeterBlock block;
    block.channels = 2;
    block.columnCount = 3;
    block.transportPlayed = transportPlayed;
    block.inputPeakDb[0] = -6.0f;
    // Passes the block's address and size as the data-exchange queue would, without the processor
    // or a real queue.
    DataExchangeBlock data{&block, sizeof block, 0};
    controller.onDataExchangeBlocksReceived(0, 1, &data, false);
    // Taking the snapshot also empties it, so each call counts just the columns of its own block;
    // otherwise the counts would add up over the test.
    const TelemetrySnapshot snapshot = controller.takeTelemetrySnapshot();
    EXPECT_TRUE(snapshot.fresh);
    EXPECT_EQ(snapshot.inputPeakDb[0], -6.0f);
    return snapshot.slices.size();
}

TEST_F(RecordArmTest, KeepsMeterColumnsOnlyWhilePlayingOrArmed)
{
    initialize();
    controller->pollRecordArm();
    EXPECT_EQ(columnsKept(*controller, 0), 0u);
    EXPECT_EQ(columnsKept(*controller, 1), 3u);
    // 2 has bit 0 clear, so it counts as not playing even though it isn't zero.
    EXPECT_EQ(columnsKept(*controller, 2), 0u); // only bit 0 counts

    track.armed = true;
    // Without this step the poll would fall within 100 ms of the last one and keep the old answer.
    clock.now += 100 * kMs;
    controller->pollRecordArm();
    EXPECT_EQ(columnsKept(*controller, 0), 3u);

    // Without the track-info function the state cannot be known, so columns are kept.
    controller->terminate();
    reaper->offerTrackInfo = false;
    initialize();
    // Stopped and not known to be armed, yet the columns stay: dropping them needs a definite
    // answer from the track.
    EXPECT_EQ(columnsKept(*controller, 0), 3u);
}

TEST_F(RecordArmTest, OtherHostsNeverArm)
{
    auto plainHost = makeHostApplication();
    ASSERT_EQ(controller->initialize(plainHost), kResultOk);
    EXPECT_FALSE(controller->hasReaperHost());
    controller->pollRecordArm();
    EXPECT_FALSE(controller->isRecordArmed());
    // The fake exists but isn't behind this host, so no call may reach it.
    EXPECT_EQ(reaper->parentQueries, 0);
}

} // namespace
