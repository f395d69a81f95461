/*
 * Feeds one restoration engine from the host and reports its results to the controller. Parameter
 * values arrive through controller messages, a restored state or a block's change queues; they
 * land in an array of atomics and are turned into engine settings at the start of a block or on
 * activation. Process then cuts the host's buffers into slices that fit the buffers sized by
 * setupProcessing, which has to succeed first, and meters each slice while the editor is open. The
 * main thread hands work to the audio thread through atomics and a mailbox, and changes the
 * data-exchange queue only under the gate.
 */
#include "plugin/KorvaneQVProcessor.h"

#include "engine/ScopedFlushDenormals.h"
#include "plugin/ComponentState.h"
#include "plugin/PluginIds.h"
#include "plugin/StreamReading.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace KorvaneQV
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// Converts a period to whole samples by dropping the fraction: 1/60 s at 22050 Hz is 367.5 and
// gives 367. The lower limit of 1 keeps a very low sample rate from producing an interval of 0.
int64_t intervalSamples(double sampleRate, double seconds)
{
    return std::max<int64_t>(1, static_cast<int64_t>(sampleRate * seconds));
}

// A normalized value as the processor keeps it.
float storedValue(double value)
{
    // The stored and the posted copy of a controller edit both pass through here, so taking the
    // edit from the mailbox later yields the very same float.
    return static_cast<float>(clamp01(value));
}

// An integer attribute of a message; 0 when the message has no attributes or not that one.
int64 messageInteger(IMessage* message, IAttributeList::AttrID attribute)
{
    int64 value = 0;
    if (IAttributeList* attributes = message->getAttributes())
        attributes->getInt(attribute, value);
    return value;
}

} // namespace

KorvaneQVProcessor::KorvaneQVProcessor()
    : dataExchange(static_cast<IAudioProcessor*>(this),
                   [](DataExchangeHandler::Config& config, const ProcessSetup&)
                   {
                       // The 9628-byte histogram block rounds up to 9632 bytes, 301 times the
                       // alignment of 32.
                       config.blockSize = kExchangeBlockSize;
                       config.numBlocks = kExchangeBlockCount;
                       config.alignment = kExchangeAlignment;
                       return true;
                   }),
      histogram(2 * kHistogramBins, 0)
{
    // Gives getState and getLatencySamples valid values even when the host asks before it restores
    // a state.
    setDefaultParameters();
    setControllerClass(KorvaneQVControllerUID);
    // The transport state tells the editor whether audio was played.
    processContextRequirements.needTransportState();
    // Registered last, because the callback uses the active flag, the gate and the exchange
    // handler.
    ModuleTimers::addListener(this);
}

KorvaneQVProcessor::~KorvaneQVProcessor()
{
    ModuleTimers::removeListener(this);
}

FUnknown* KorvaneQVProcessor::createInstance(void* /*context*/)
{
    auto* processor = new (std::nothrow) KorvaneQVProcessor;
    // The cast picks one interface, since the class inherits FUnknown along more than one path and
    // a direct conversion would be ambiguous.
    return processor == nullptr ? nullptr : static_cast<IAudioProcessor*>(processor);
}

// Zeroes the slots first, so a default that setParamById refuses would leave a defined 0 behind.
void KorvaneQVProcessor::setDefaultParameters()
{
    for (std::atomic<float>& value : parameterValues)
        value.store(0.0f);
    const ParameterDescriptor* rows = parameterDescriptors();
    for (int slot = 0; slot < kParameterCount; ++slot)
        setParamById(static_cast<ParamID>(rows[slot].id), defaultNormalizedValue(rows[slot]));
    settingsDirty.store(true);
}

bool KorvaneQVProcessor::setParamById(ParamID id, double value)
{
    const int slot = parameterSlot(static_cast<int32_t>(id));
    if (slot < 0 || !std::isfinite(value))
        return false;
    // Storing alone does not reach the engine. The caller must also raise settingsDirty, post the
    // edit or, inside process, return true so that applySettings runs.
    parameterValues[slot].store(storedValue(value));
    return true;
}

float KorvaneQVProcessor::getParamById(ParamID id) const
{
    const int slot = parameterSlot(static_cast<int32_t>(id));
    return slot < 0 ? 0.0f : parameterValues[slot].load();
}

QvSettings KorvaneQVProcessor::settingsFromParameters() const
{
    // The qualified name selects the free function; unqualified, the member of the same name would
    // hide it.
    return KorvaneQV::settingsFromParameters(
        [this](int32_t id) { return static_cast<double>(getParamById(static_cast<ParamID>(id))); });
}

void KorvaneQVProcessor::applySettings()
{
    settings = settingsFromParameters();
    engine.setSettings(settings);
}

tresult PLUGIN_API KorvaneQVProcessor::initialize(FUnknown* context)
{
    if (AudioEffect::initialize(context) != kResultOk)
        return kResultFalse;
    addAudioInput(STR16("Stereo In"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    // The buses start stereo again after a terminate that followed a mono arrangement.
    channelCount = kMaxChannels;
    return kResultOk;
}

tresult PLUGIN_API KorvaneQVProcessor::terminate()
{
    // The handler holds the peer and the host context, which are gone after terminate.
    changeExchange([this] { dataExchange.onDisconnect(nullptr); });
    return AudioEffect::terminate();
}

tresult PLUGIN_API KorvaneQVProcessor::connect(IConnectionPoint* other)
{
    const tresult result = ComponentBase::connect(other);
    // The handler learns of the peer only once the base class has accepted the connection.
    if (result == kResultOk)
        changeExchange([this, other] { dataExchange.onConnect(other, hostContext); });
    return result;
}

tresult PLUGIN_API KorvaneQVProcessor::disconnect(IConnectionPoint* other)
{
    // Runs in the reverse order of connect: the handler lets go of the peer before the base class
    // does.
    changeExchange([this, other] { dataExchange.onDisconnect(other); });
    return ComponentBase::disconnect(other);
}

// Runs the change while holding the gate: it waits for a send in progress, and sends begun
// meanwhile find the queue busy. The gate is not re-entrant, so a change that called
// changeExchange again would spin forever.
template <typename Change>
void KorvaneQVProcessor::changeExchange(Change change)
{
    const ExchangeGate::Change changing(exchangeGate);
    change();
}

// Opening an open queue again changes nothing.
void KorvaneQVProcessor::runLoopChanged(bool available)
{
    // While inactive nothing is opened here; setActive(true) does it later.
    if (available && active.load())
        changeExchange([this] { dataExchange.onActivate(processSetup); });
}

tresult PLUGIN_API KorvaneQVProcessor::notify(IMessage* message)
{
    if (message == nullptr)
        return kInvalidArgument;
    const char* id = message->getMessageID();
    if (id != nullptr && std::strcmp(id, kEditorOpenMessage) == 0)
    {
        // A message without the attribute reads as 0 and counts as a closed editor.
        editorOpen.store(messageInteger(message, kEditorOpenAttribute) != 0);
        return kResultOk;
    }
    if (id != nullptr && std::strcmp(id, kLearnMessage) == 0)
    {
        const bool start = messageInteger(message, kLearnAttribute) != 0;
        // Holds one command, not a list: a start followed by a stop before the next block leaves
        // just the stop.
        learnCommand.store(start ? kStartLearning : kStopLearning);
        return kResultOk;
    }
    if (id != nullptr && std::strcmp(id, kParameterMessage) == 0)
    {
        takeControllerValue(message);
        return kResultOk;
    }
    return ComponentBase::notify(message);
}

// The controller posts the edits it makes, since hosts such as Ardour forward to the queues only
// the parameters they can automate, and the values the host sets on it, which reach an inactive
// processor nowhere else. While active, the host's own values come through the queues: an echo
// of them arriving late would undo a newer automation point. A value is stored at once, for the
// state and the latency the host may ask for before the next block, and posted for that block,
// where it goes before the block's own queues (see process).
void KorvaneQVProcessor::takeControllerValue(IMessage* message)
{
    IAttributeList* attributes = message->getAttributes();
    int64 id = 0;
    double value = 0.0;
    int64 edit = 0;
    // The range is checked on the 64-bit id, before the cast to the 32-bit ParamID could wrap it:
    // 4294967296 would otherwise become parameter 0.
    if (attributes == nullptr || attributes->getInt(kParameterIdAttribute, id) != kResultOk ||
        attributes->getFloat(kParameterValueAttribute, value) != kResultOk || id < 0 ||
        id > static_cast<int64>(std::numeric_limits<ParamID>::max()))
        return;
    // The result is not checked: without the attribute, edit stays 0 and the value is treated as
    // one set by the host.
    attributes->getInt(kParameterEditAttribute, edit);
    if (edit == 0 && active.load())
        return;
    const auto parameter = static_cast<ParamID>(id);
    // An accepted value proves that the id has a slot, so the slot passed to post is valid. The
    // post is also what makes the next block rebuild the settings.
    if (setParamById(parameter, value))
        postedEdits.post(parameterSlot(static_cast<int32_t>(parameter)), storedValue(value));
}

tresult PLUGIN_API KorvaneQVProcessor::setActive(TBool state)
{
    active.store(state != 0);
    if (state)
    {
        applySettings();
        engine.reset();
        // The counters restart here too, since startMetering runs only when process sees the
        // editor go from closed to open. An editor left open across a stop would otherwise resume
        // half-filled intervals.
        meterCounter = 0;
        histogramCounter = 0;
        repairCounter = 0;
        columnCounter = 0;
        columnCount = 0;
        resetTruePeakMeters();
        resetMeters();
        changeExchange([this] { dataExchange.onActivate(processSetup); });
    }
    else
    {
        changeExchange([this] { dataExchange.onDeactivate(); });
    }
    return AudioEffect::setActive(state);
}

tresult PLUGIN_API KorvaneQVProcessor::setState(IBStream* state)
{
    if (state == nullptr)
        return kResultFalse;
    const std::vector<uint8_t> bytes = readStreamFully(state, kStateReadLimit);
    // Edits posted before the state are older than it. (Those of a refused state stay stored.)
    postedEdits.clear();
    const bool accepted = readComponentState(bytes.data(), bytes.size(),
                                             [this](int32_t id, double value)
                                             { setParamById(static_cast<ParamID>(id), value); });
    if (!accepted)
        return kResultFalse;
    // Raised after all values are stored. Raised earlier, a block could consume the flag halfway
    // through and apply a mix of old and new values, with nothing to trigger the rest.
    settingsDirty.store(true);
    return kResultOk;
}

tresult PLUGIN_API KorvaneQVProcessor::getState(IBStream* state)
{
    if (state == nullptr)
        return kResultFalse;
    const std::vector<uint8_t> bytes =
        writeComponentState([this](int32_t id) { return getParamById(static_cast<ParamID>(id)); });
    int32 written = 0;
    const auto size = static_cast<int32>(bytes.size());
    // A short write counts as a failure, because the host would otherwise keep a truncated state.
    if (state->write(const_cast<uint8_t*>(bytes.data()), size, &written) != kResultOk ||
        written != size)
        return kResultFalse;
    return kResultOk;
}

tresult PLUGIN_API KorvaneQVProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                          SpeakerArrangement* outputs,
                                                          int32 numOuts)
{
    // Accepts mono to mono and stereo to stereo. A refusal returns before the base class is
    // called, so the buses and channelCount keep their previous arrangement.
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr ||
        inputs[0] != outputs[0] ||
        (inputs[0] != SpeakerArr::kStereo && inputs[0] != SpeakerArr::kMono))
        return kResultFalse;
    const tresult result = AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
    if (result == kResultOk)
        channelCount = inputs[0] == SpeakerArr::kMono ? 1 : 2;
    return result;
}

tresult PLUGIN_API KorvaneQVProcessor::canProcessSampleSize(int32 symbolicSampleSize)
{
    // Process reads the 32-bit buffer pointers without looking at the sample size, so 64-bit
    // processing must be refused here.
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API KorvaneQVProcessor::getLatencySamples()
{
    // Works from the stored parameters, not from the engine's current settings, so an edit counts
    // before a block has applied it. De-click and de-crackle share one flag: turning on the second
    // adds nothing to what the first already passes.
    const bool declick = toggleFromNormalized(getParamById(kDeClickId)) ||
                         toggleFromNormalized(getParamById(kDeCrackleId));
    const int latency = RestorationEngine::latencyFor(
        qualityFromNormalized(getParamById(kQualityId)),
        toggleFromNormalized(getParamById(kHeavyClipId)), declick, sampleRate);
    return static_cast<uint32>(latency);
}

tresult PLUGIN_API KorvaneQVProcessor::setupProcessing(ProcessSetup& setup)
{
    const tresult result = AudioEffect::setupProcessing(setup);
    if (result != kResultOk)
        return result;
    // Until it succeeds, process leaves silence.
    prepared = false;
    try
    {
        prepareProcessing(setup);
    }
    catch (...)
    {
        // No exception may cross into the host. Since prepared is still false, process then writes
        // silence.
        return kOutOfMemory;
    }
    prepared = true;
    settingsDirty.store(true);
    return kResultOk;
}

void KorvaneQVProcessor::prepareProcessing(const ProcessSetup& setup)
{
    // NaN, infinity, zero and negative rates fall back to 48 kHz.
    sampleRate = std::isfinite(setup.sampleRate) && setup.sampleRate > 0.0 ? setup.sampleRate
                                                                           : kDefaultSampleRate;
    // An announced 0 becomes 1 and 100000 becomes 8192. The lower limit matters: with a slice size
    // of 0 the loop in processSlices would not advance.
    maxBlockSize = std::clamp<int32_t>(setup.maxSamplesPerBlock, 1, kLargestSlice);
    engine.prepare(sampleRate, maxBlockSize);
    engine.setOffline(setup.processMode == kOffline);
    // Both channels get full-size buffers even in a mono arrangement, so the audio thread has no
    // need to allocate them.
    for (int c = 0; c < kMaxChannels; ++c)
    {
        const auto size = static_cast<size_t>(maxBlockSize);
        referenceTap[c].assign(size, 0.0f);
        processedTap[c].assign(size, 0.0f);
        zeroInput[c].assign(size, 0.0f);
        flaggedTap[c].assign(size, 0);
        inputCopy[c].assign(size, 0.0f);
    }
    meterInterval = intervalSamples(sampleRate, kMeterSeconds);
    histogramInterval = intervalSamples(sampleRate, kHistogramSeconds);
    repairInterval = intervalSamples(sampleRate, kRepairSeconds);
    // Rounded, unlike the other intervals, because a column is so short that a dropped fraction
    // weighs more: 11025 Hz gives 27.56, hence 28 samples.
    columnInterval = std::max<int64_t>(1, std::llround(sampleRate * kColumnSeconds));
}

uint32 PLUGIN_API KorvaneQVProcessor::getTailSamples()
{
    return 0;
}

bool KorvaneQVProcessor::takePostedEdits()
{
    bool taken = false;
    for (int slot = 0; slot < kParameterCount; ++slot)
    {
        float value = 0.0f;
        if (postedEdits.take(slot, value))
        {
            // Stored again although notify already did so: a block running at that moment may have
            // written an older queue point over it. If the edit was 0.7 and that point 0.2, this
            // brings back 0.7.
            parameterValues[slot].store(value);
            taken = true;
        }
    }
    return taken;
}

bool KorvaneQVProcessor::applyParameterChanges(IParameterChanges* changes)
{
    if (changes == nullptr)
        return false;
    bool accepted = false;
    const int32 queueCount = changes->getParameterCount();
    for (int32 q = 0; q < queueCount; ++q)
    {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (queue == nullptr || queue->getPointCount() < 1)
            continue;
        int32 offset = 0;
        Vst::ParamValue value = 0.0;
        // Only the block's final value counts: the engine ramps its own changes.
        if (queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk)
            continue;
        // The call stands left of the || on purpose. The other way round, the first accepted value
        // would short-circuit the calls for the remaining queues.
        accepted = setParamById(queue->getParameterId(), value) || accepted;
    }
    return accepted;
}

void KorvaneQVProcessor::runLearnCommand()
{
    // The exchange reads and clears in one step, so a command runs once and one arriving just
    // afterwards waits for the next block.
    switch (learnCommand.exchange(kNoLearnCommand))
    {
    case kStartLearning:
        engine.beginLearning();
        break;
    case kStopLearning:
        engine.finishLearning();
        break;
    default:
        break;
    }
}

void KorvaneQVProcessor::startMetering()
{
    meterCounter = 0;
    histogramCounter = 0;
    repairCounter = 0;
    columnCounter = 0;
    columnCount = 0;
    playedSinceMeterBlock = false;
    resetMeters();
}

// Clears the channels from fromChannel up: 0 silences the whole bus, while the number of processed
// channels clears just the surplus ones.
void KorvaneQVProcessor::silenceOutputs(ProcessData& data, int fromChannel)
{
    AudioBusBuffers& bus = data.outputs[0];
    for (int32 c = fromChannel; c < bus.numChannels; ++c)
    {
        if (bus.channelBuffers32[c] != nullptr)
            std::fill_n(bus.channelBuffers32[c], data.numSamples, 0.0f);
    }
    // Clears the flags of the whole bus, including channels below fromChannel, so the host reads
    // the buffers instead of assuming silence.
    bus.silenceFlags = 0;
}

tresult PLUGIN_API KorvaneQVProcessor::process(ProcessData& data)
{
    const ScopedFlushDenormals flushDenormals;

    // The controller's edits posted since the last block, then the block's queues: a queue point
    // lies inside the block, so it is later than anything posted before the block began, and an
    // edit is taken once, so it never undoes a later point. The last word wins.
    const bool posted = takePostedEdits();
    const bool queued = applyParameterChanges(data.inputParameterChanges);
    // Both sources were read into variables beforehand, and the exchange stands first, so no
    // short-circuit can leave an edit, a queue or the flag unhandled.
    if (settingsDirty.exchange(false) || posted || queued)
        applySettings();
    runLearnCommand();

    // Comes after the parameters and the learn command, because hosts may call process without
    // audio just to deliver changes.
    if (data.numOutputs == 0 || data.outputs == nullptr || data.numSamples <= 0 ||
        data.outputs[0].channelBuffers32 == nullptr || data.outputs[0].numChannels < 1)
        return kResultOk;
    // Without an input bus, or before the engine is prepared, the outputs must not keep what
    // the host left in them.
    if (data.numInputs == 0 || data.inputs == nullptr || !prepared)
    {
        silenceOutputs(data, 0);
        return kResultOk;
    }

    // A mono arrangement on a two-channel output bus gives 1; the second output is then cleared at
    // the end.
    const int ch =
        std::clamp<int>(std::min<int>(channelCount, data.outputs[0].numChannels), 1, kMaxChannels);
    std::array<float*, kMaxChannels> outputs{};
    for (int c = 0; c < ch; ++c)
    {
        outputs[c] = data.outputs[0].channelBuffers32[c];
        if (outputs[c] == nullptr)
            return kResultOk;
    }

    std::array<const float*, kMaxChannels> inputs{};
    const AudioBusBuffers& in = data.inputs[0];
    for (int c = 0; c < ch && in.channelBuffers32 != nullptr; ++c)
    {
        if (c < in.numChannels && in.channelBuffers32[c] != nullptr)
            inputs[c] = in.channelBuffers32[c];
        else if (in.numChannels >= 1 && in.channelBuffers32[0] != nullptr)
            inputs[c] = in.channelBuffers32[0]; // a mono input feeds both channels
    }

    // Read once, so a message arriving during the block cannot switch metering on or off between
    // slices.
    const bool open = editorOpen.load();
    playing = data.processContext != nullptr &&
              (data.processContext->state & ProcessContext::kPlaying) != 0;
    if (open && !editorWasOpen)
        startMetering();
    editorWasOpen = open;
    // Stays set once playback was seen, so a short stretch of it is not lost when the transport
    // stops before the next meter block.
    playedSinceMeterBlock = playedSinceMeterBlock || playing;

    processSlices(data.numSamples, ch, inputs, outputs, open);
    silenceOutputs(data, ch);
    return kResultOk;
}

void KorvaneQVProcessor::processSlices(int32 numSamples, int ch,
                                       const std::array<const float*, kMaxChannels>& inputs,
                                       const std::array<float*, kMaxChannels>& outputs, bool open)
{
    ProcessTaps taps{};
    if (open)
    {
        for (int c = 0; c < kMaxChannels; ++c)
        {
            taps.reference[c] = referenceTap[c].data();
            taps.processed[c] = processedTap[c].data();
            taps.flagged[c] = flaggedTap[c].data();
        }
    }

    // With a limit of 8192, a block of 20000 samples runs as 8192, 8192 and 3616.
    for (int32 position = 0; position < numSamples;)
    {
        const int32 n = std::min(maxBlockSize, numSamples - position);
        std::array<const float*, kMaxChannels> sliceIn{};
        std::array<float*, kMaxChannels> sliceOut{};
        for (int c = 0; c < ch; ++c)
        {
            sliceOut[c] = outputs[c] + position;
            if (inputs[c] == nullptr)
            {
                std::fill_n(zeroInput[c].data(), n, 0.0f);
                sliceIn[c] = zeroInput[c].data();
                continue;
            }
            sliceIn[c] = inputs[c] + position;
            // The engine may write channel 0's output before it reads channel 1's input.
            if (c > 0 && inputs[c] == outputs[0])
            {
                std::copy_n(sliceIn[c], n, inputCopy[c].data());
                sliceIn[c] = inputCopy[c].data();
            }
        }
        // Measured before the engine runs, since in-place processing overwrites the input.
        if (open)
            meterInput(sliceIn.data(), ch, n);
        // The tap pointers do not move with position, so each slice overwrites the last one's
        // taps; they have to be read before the next slice.
        engine.processBlock(sliceIn.data(), sliceOut.data(), ch, n, open ? &taps : nullptr);
        if (open)
            meterOutput(sliceOut.data(), ch, n);
        position += n;
    }
}

} // namespace KorvaneQV
