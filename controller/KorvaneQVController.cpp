/*
 * Builds the host's parameters from the descriptor table and keeps host, processor and editor
 * agreed on their values. A new value enters through setParamNormalized, which stores it, messages
 * the processor and, if the latency moves, schedules a restart that onTimer sends once changes
 * settle. initialize binds the REAPER interface and joins the UiSizeRegistry; terminate undoes
 * both after stopping the timer. createView builds the page bindings once, tells the processor
 * that the editor is open and hands the bindings to the view.
 */
#include "controller/KorvaneQVController.h"

#include "controller/PresetBindings.h"
#include "editor/BatchBindings.h"
#include "editor/QvBindings.h"
#include "editor/QvEditorView.h"
#include "editor/UiSizeRegistry.h"
#include "plugin/ComponentState.h"
#include "plugin/ParameterTable.h"
#include "plugin/PluginIds.h"
#include "plugin/StreamReading.h"

#include "webbridge/ParameterBindings.h"

#include "public.sdk/source/vst/utility/stringconvert.h"
#include "public.sdk/source/vst/vstparameters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace KorvaneQV
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// pollRecordArm compares the track's I_RECARM value with this, so 1.0 counts as armed and 0.0 does
// not.
constexpr double kRecordArmedAbove = 0.5;
constexpr const char* kRecordArmInfo = "I_RECARM";

// A range parameter whose normalized and plain values follow the table's mapping functions
// rather than a straight line.
class MappedRangeParameter : public RangeParameter
{
public:
    MappedRangeParameter(const ParameterDescriptor& row, int32 flags)
        : RangeParameter(VST3::toTChar(VST3::StringConvert::convert(row.title)),
                         static_cast<ParamID>(row.id),
                         VST3::toTChar(VST3::StringConvert::convert(row.units)), row.minPlain,
                         row.maxPlain, row.defaultPlain, 0, flags),
          mapToPlain(row.toPlain), mapToNormalized(row.toNormalized)
    {
        // While the base constructor runs, the overrides below are not yet in effect, so its
        // default comes from the straight line. The default is worked out again through the
        // table's mapping and written to both the info and the current value.
        const Vst::ParamValue defaultNormalized = mapToNormalized(row.defaultPlain);
        getInfo().defaultNormalizedValue = defaultNormalized;
        setNormalized(defaultNormalized);
        setPrecision(row.precision);
    }
    ~MappedRangeParameter() override = default;

    Vst::ParamValue toPlain(Vst::ParamValue normalized) const override
    {
        return mapToPlain(normalized);
    }
    Vst::ParamValue toNormalized(Vst::ParamValue plain) const override
    {
        return mapToNormalized(plain);
    }

private:
    double (*mapToPlain)(double);
    double (*mapToNormalized)(double);
};

int32 parameterFlags(const ParameterDescriptor& row)
{
    int32 flags = 0;
    if (row.canAutomate != 0)
        flags |= ParameterInfo::kCanAutomate;
    if (row.isBypass != 0)
        flags |= ParameterInfo::kIsBypass;
    return flags;
}

// Quality changes the latency when it moves to another index; the stage switches when they
// cross 0.5.
bool changesLatency(ParamID id, Vst::ParamValue before, Vst::ParamValue after)
{
    // The decoded settings are compared, not the raw values, so automation that moves within one
    // quality step or on one side of a switch asks for no restart.
    switch (id)
    {
    case kQualityId:
        return qualityFromNormalized(before) != qualityFromNormalized(after);
    case kHeavyClipId:
    case kDeClickId:
    case kDeCrackleId:
        return toggleFromNormalized(before) != toggleFromNormalized(after);
    default:
        return false;
    }
}

} // namespace

KorvaneQVController::KorvaneQVController(ControllerClock& clock_)
    : clock(clock_), dataExchangeReceiver(this)
{
    // From here on runLoopChanged can be called, so a pending restart is not stranded when the run
    // loop goes away.
    ModuleTimers::addListener(this);
}

KorvaneQVController::~KorvaneQVController()
{
    ModuleTimers::removeListener(this);
    // A timer still ticking would call back into a destroyed controller.
    if (latencyTimer)
        latencyTimer->stop();
}

FUnknown* KorvaneQVController::createInstance(void* /*context*/)
{
    // A failed allocation gives the host null rather than an exception. The cast through
    // IEditController picks one of the several FUnknown bases; a direct conversion would be
    // ambiguous.
    auto* controller = new (std::nothrow) KorvaneQVController;
    return controller == nullptr ? nullptr : static_cast<IEditController*>(controller);
}

tresult PLUGIN_API KorvaneQVController::initialize(FUnknown* context)
{
    // The base goes first: if it fails, nothing has been bound or registered yet and there is
    // nothing to undo.
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk)
        return result;
    bindReaperApi(context);
    UiSizeRegistry::instance().registerController(this);
    {
        // addHistogramBlock indexes these vectors up to kHistogramBins without checking their
        // size, so they are sized here, under the lock the block reader takes.
        const std::lock_guard lock(telemetryMutex);
        positiveHistogram.assign(kHistogramBins, 0);
        negativeHistogram.assign(kHistogramBins, 0);
    }
    addParameters();
    return kResultOk;
}

void KorvaneQVController::addParameters()
{
    // Rows are added in table order, which becomes the order of the host's parameter list. The
    // container takes ownership of the raw pointers passed to addParameter.
    const ParameterDescriptor* rows = parameterDescriptors();
    for (int slot = 0; slot < kParameterCount; ++slot)
    {
        const ParameterDescriptor& row = rows[slot];
        const int32 flags = parameterFlags(row);
        const std::u16string rowTitle = VST3::StringConvert::convert(row.title);
        switch (row.kind)
        {
        case MappedRange:
            parameters.addParameter(new MappedRangeParameter(row, flags));
            break;
        case Toggle:
            // A step count of 1 makes this a two-state switch; the null is its missing unit.
            parameters.addParameter(VST3::toTChar(rowTitle), nullptr, 1,
                                    defaultNormalizedValue(row), flags, row.id);
            break;
        case StringList:
        {
            auto* list =
                new StringListParameter(VST3::toTChar(rowTitle), static_cast<ParamID>(row.id),
                                        nullptr, flags | ParameterInfo::kIsList);
            for (int32_t entry = 0; entry < row.listCount; ++entry)
            {
                // Each appended string raises the list's step count by one, so a row with three
                // entries ends with a step count of 2.
                const std::u16string text = VST3::StringConvert::convert(row.listEntries[entry]);
                list->appendString(VST3::toTChar(text));
            }
            const Vst::ParamValue defaultNormalized = defaultNormalizedValue(row);
            list->getInfo().defaultNormalizedValue = defaultNormalized;
            list->setNormalized(defaultNormalized);
            parameters.addParameter(list);
            break;
        }
        default:
            break;
        }
    }
}

void KorvaneQVController::bindReaperApi(FUnknown* context)
{
    // A second binding starts from nothing, so a host that is not REAPER cannot inherit the
    // interface of an earlier context.
    releaseReaperApi();
    if (context == nullptr)
        return;
    void* host = nullptr;
    if (context->queryInterface(IReaperHostApplication::iid, &host) != kResultOk || host == nullptr)
        return;
    // queryInterface has already added a reference; owned adopts it instead of adding another,
    // which would leak the interface.
    reaperHost = owned(static_cast<IReaperHostApplication*>(host));
    // The host returns an untyped pointer, reinterpreted here as the function's type. If it is
    // null, pollRecordArm reports the track as not armed and addMeterBlock keeps its columns.
    getMediaTrackInfoValue.store(std::bit_cast<ReaperGetMediaTrackInfoValue>(
        reaperHost->getReaperApi(kReaperGetMediaTrackInfoValue)));
}

void KorvaneQVController::releaseReaperApi()
{
    // addMeterBlock tests this pointer on whichever thread delivers blocks, hence the atomic
    // store. It is cleared before the interface it came from is released.
    getMediaTrackInfoValue.store(nullptr);
    reaperHost = nullptr;
}

tresult PLUGIN_API KorvaneQVController::terminate()
{
    // A restart still pending is dropped here, not sent, as the controller is going away.
    stopLatencyTimer();
    if (webviewBindings)
        webviewBindings->UnsubscribeAll();
    UiSizeRegistry::instance().unregisterController(this);
    releaseReaperApi();
    // Destroying the runner cancels a running batch and waits for its worker, so this call can
    // block until the worker has stopped.
    batch.reset();
    return EditControllerEx1::terminate();
}

tresult PLUGIN_API KorvaneQVController::notify(IMessage* message)
{
    // A data-exchange message is consumed by the receiver handler, which passes its blocks on to
    // onDataExchangeBlocksReceived. Other messages, and those without an id, go to the base class.
    if (message == nullptr)
        return kInvalidArgument;
    // The data-exchange fallback compares the id without checking it first.
    if (message->getMessageID() != nullptr && dataExchangeReceiver.onMessage(message))
        return kResultOk;
    return ComponentBase::notify(message);
}

tresult PLUGIN_API KorvaneQVController::setComponentState(IBStream* state)
{
    if (state == nullptr)
        return kResultFalse;
    const std::vector<uint8_t> bytes = readStreamFully(state, kStateReadLimit);
    // Through setParamNormalized, so a loaded state that moves the latency restarts like an edit.
    loadingComponentState = true;
    const bool accepted = readComponentState(
        bytes.data(), bytes.size(),
        [this](int32_t id, double value) { setParamNormalized(static_cast<ParamID>(id), value); });
    // Cleared whether or not the state was accepted. If it stayed set, later values from the host
    // would no longer be passed to the processor.
    loadingComponentState = false;
    return accepted ? kResultOk : kResultFalse;
}

tresult PLUGIN_API KorvaneQVController::setParamNormalized(ParamID id, Vst::ParamValue value)
{
    // NaN and infinity are turned away before anything is stored, sent or compared.
    if (!std::isfinite(value))
        return kInvalidArgument;
    const Vst::ParamValue before = getParamNormalized(id);
    const tresult result = EditController::setParamNormalized(id, value);
    // The base fails for an id that has no parameter, so an unknown id is neither sent to the
    // processor nor able to schedule a restart.
    if (result != kResultOk)
        return result;
    // The processor first: a host without timers re-reads the latency at once.
    if (!loadingComponentState)
        sendParameter(id, getParamNormalized(id), false);
    // The stored value is read back because the base clamps it: with 1.0 held, an incoming 1.5 is
    // stored as 1.0 and nothing has changed.
    if (changesLatency(id, before, getParamNormalized(id)))
        scheduleLatencyRestart();
    return kResultOk;
}

// The host is told as usual; the processor is told as well, since hosts such as Ardour forward
// only the parameters they can automate.
tresult KorvaneQVController::performEdit(ParamID id, Vst::ParamValue value)
{
    // The edit flag is true here and false in setParamNormalized, which lets the processor tell a
    // controller's edit from a value that was merely set.
    sendParameter(id, value, true);
    return EditControllerEx1::performEdit(id, value);
}

void KorvaneQVController::sendParameter(ParamID id, Vst::ParamValue value, bool edit)
{
    // Until the host has connected the two halves there is nobody to send to, and the value is
    // dropped without an error.
    if (!peerConnection)
        return;
    // allocateMessage hands over a reference of its own, which owned adopts and releases on
    // return.
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message || message->getAttributes() == nullptr)
        return;
    message->setMessageID(kParameterMessage);
    message->getAttributes()->setInt(kParameterIdAttribute, static_cast<int64>(id));
    message->getAttributes()->setFloat(kParameterValueAttribute, value);
    message->getAttributes()->setInt(kParameterEditAttribute, edit ? 1 : 0);
    sendMessage(message);
}

IPlugView* PLUGIN_API KorvaneQVController::createView(FIDString name)
{
    if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0)
        return nullptr;
    // The groups are made once and outlive each view, since the view receives raw pointers to
    // them. Reopening the editor reuses the same objects.
    if (!webviewBindings)
        webviewBindings = std::make_unique<webbridge::ParameterBindings>(
            this, std::vector<std::string>(kInternalMessageIds.begin(), kInternalMessageIds.end()));
    if (!qvBindings)
        qvBindings = std::make_unique<QvBindings>(this);
    if (!presetBindings)
        presetBindings = std::make_unique<PresetBindings>(this);
    if (!batchBindings)
        batchBindings = std::make_unique<BatchBindings>(this);
    std::vector<webbridge::Bindings*> groups = {webviewBindings.get(), qvBindings.get(),
                                                presetBindings.get(), batchBindings.get()};
    // The record-arm state is fresh when the editor opens.
    lastRecordArmPoll = 0;
    // The zero just stored switches off the rate limit, so this poll reads the track even if the
    // last one was a moment ago.
    pollRecordArm();
    // editorDestroyed sends the matching false when the view goes away.
    sendEditorOpen(true);
    return createEditorView(this, title, std::move(groups));
}

void KorvaneQVController::scheduleLatencyRestart()
{
    // Each call pushes the deadline back. Changes at 0 ms and 100 ms give a deadline of 250 ms, so
    // one restart covers both; a timer already running is kept and simply finds the later
    // deadline.
    latencyRestartDeadline = clock.nowNanoseconds() + kLatencyRestartDelayNs;
    latencyRestartPending = true;
    if (latencyTimerRunning)
        return;
    latencyTimer = clock.createTimer(this, kLatencyTimerIntervalMs);
    latencyTimerRunning = latencyTimer != nullptr;
    if (!latencyTimerRunning)
    {
        // Without a timer no tick would ever come, so the restart goes out at once and changes are
        // not gathered.
        latencyRestartPending = false;
        restartForLatency();
    }
}

void KorvaneQVController::onTimer(Timer* timer)
{
    // The timer ticks every 50 ms, and ticks before the deadline do nothing.
    if (!latencyRestartPending || clock.nowNanoseconds() < latencyRestartDeadline)
        return;
    // All the state is reset before the host is called. If the host changes a parameter from
    // within restartComponent, scheduleLatencyRestart then starts a new timer instead of relying
    // on the stopped one.
    latencyRestartPending = false;
    if (timer != nullptr)
        timer->stop();
    latencyTimerRunning = false;
    restartForLatency();
}

void KorvaneQVController::stopLatencyTimer()
{
    // Stopped before it is released, so no tick follows. The flags return to their initial values,
    // and a later change can create a fresh timer.
    if (latencyTimer)
        latencyTimer->stop();
    latencyTimer = nullptr;
    latencyRestartPending = false;
    latencyTimerRunning = false;
}

void KorvaneQVController::runLoopChanged(bool available)
{
    if (available || !latencyTimerRunning)
        return;
    // Remembered first, because stopLatencyTimer clears the flag.
    const bool pending = latencyRestartPending;
    stopLatencyTimer();
    if (pending)
        restartForLatency();
}

void KorvaneQVController::restartForLatency()
{
    // Before the host has set a handler there is nobody to tell, and the request is dropped.
    if (componentHandler)
        componentHandler->restartComponent(kLatencyChanged);
}

void KorvaneQVController::pollRecordArm()
{
    if (!reaperHost)
        return;
    const int64_t now = clock.nowNanoseconds();
    // Zero means no poll yet. After a poll at time t, a call at t + 60 ms keeps the old state and
    // one at t + 100 ms reads the track again.
    if (lastRecordArmPoll != 0 && now - lastRecordArmPoll < kRecordArmPollIntervalNs)
        return;
    lastRecordArmPoll = now;
    void* track = reaperHost->getReaperParent(kReaperParentTrack);
    const ReaperGetMediaTrackInfoValue trackInfo = getMediaTrackInfoValue.load();
    // A missing function or track counts as not armed; the null tests come first, so the function
    // is not called without both.
    recordArmed.store(trackInfo != nullptr && track != nullptr &&
                      trackInfo(track, kRecordArmInfo) > kRecordArmedAbove);
}

QvSettings KorvaneQVController::currentSettings()
{
    return settingsFromParameters([this](int32_t id)
                                  { return getParamNormalized(static_cast<ParamID>(id)); });
}

QvSettings KorvaneQVController::batchSettings()
{
    return currentSettings();
}

QvBatch& KorvaneQVController::getBatch()
{
    // terminate drops the runner, so a call after that makes a new one.
    if (!batch)
        batch = std::make_unique<QvBatch>();
    return *batch;
}

} // namespace KorvaneQV
