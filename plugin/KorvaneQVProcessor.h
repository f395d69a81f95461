#pragma once

#include "engine/ClipStatistics.h"
#include "engine/QvSettings.h"
#include "engine/RepairSnapshot.h"
#include "engine/RestorationEngine.h"
#include "engine/TruePeakMeter.h"
#include "plugin/DataExchangeBlocks.h"
#include "plugin/ExchangeGate.h"
#include "plugin/ModuleTimers.h"
#include "plugin/ParameterMailbox.h"
#include "plugin/ParameterTable.h"

#include "public.sdk/source/vst/utility/dataexchange.h"
#include "public.sdk/source/vst/vstaudioeffect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace KorvaneQV
{

// The audio processor: one restoration engine fed from the host's audio thread, with the 13
// parameters, the component state, latency reporting, the controller's two messages and, while
// the editor is open, the meter, repair-snapshot and histogram blocks sent to the controller.
class KorvaneQVProcessor : public Steinberg::Vst::AudioEffect, private RunLoopListener
{
public:
    KorvaneQVProcessor();
    ~KorvaneQVProcessor() override;

    static Steinberg::FUnknown* createInstance(void* context);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API
    canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // False, and nothing changes, for an id that is not a parameter or a value that is not
    // finite; other values are clamped to [0, 1].
    bool setParamById(Steinberg::Vst::ParamID id, double value);
    float getParamById(Steinberg::Vst::ParamID id) const;
    QvSettings settingsFromParameters() const;

    // What process last handed to the engine, and the engine itself (read-only).
    const QvSettings& currentSettings() const { return settings; }
    const RestorationEngine& restorationEngine() const { return engine; }
    int channels() const { return channelCount; }
    bool isEditorOpen() const { return editorOpen.load(); }

private:
    static constexpr int kMaxChannels = 2;
    static constexpr double kDefaultSampleRate = 48000.0;
    static constexpr int32_t kDefaultMaxBlockSize = 4096;
    // Hosts may announce any block size up to INT32_MAX; larger blocks are processed in slices
    // of this many samples, so the buffers stay small.
    static constexpr int32_t kLargestSlice = 8192;
    // The data-exchange queue holds the largest block, the 9628-byte histogram. The SDK's
    // message fallback allocates its blocks with aligned_alloc, which needs a size that is a
    // multiple of the alignment, so the block size is rounded up to one.
    static constexpr auto kLargestBlockSize = static_cast<Steinberg::uint32>(kHistogramBlockSize);
    static constexpr Steinberg::uint32 kExchangeAlignment = 32;
    static constexpr Steinberg::uint32 kExchangeBlockSize =
        (kLargestBlockSize + kExchangeAlignment - 1) / kExchangeAlignment * kExchangeAlignment;
    static constexpr Steinberg::uint32 kExchangeBlockCount = 12;
    // Metering rates, as fractions of a second.
    static constexpr double kMeterSeconds = 1.0 / 60.0;
    static constexpr double kHistogramSeconds = 0.25;
    static constexpr double kRepairSeconds = 0.05;
    static constexpr double kColumnSeconds = 0.0025;

    enum LearnCommand : int32_t
    {
        kNoLearnCommand = 0,
        kStartLearning = 1,
        kStopLearning = 2,
    };

    // A queue that could not open without a timer opens once the module has a run loop.
    void runLoopChanged(bool available) override;
    // Every change of the data-exchange queue: process may be sending on it meanwhile.
    template <typename Change>
    void changeExchange(Change change);

    void setDefaultParameters();
    void prepareProcessing(const Steinberg::Vst::ProcessSetup& setup);
    void applySettings();
    bool takePostedEdits();
    bool applyParameterChanges(Steinberg::Vst::IParameterChanges* changes);
    void runLearnCommand();
    void takeControllerValue(Steinberg::Vst::IMessage* message);
    void startMetering();
    void processSlices(Steinberg::int32 numSamples, int ch,
                       const std::array<const float*, kMaxChannels>& inputs,
                       const std::array<float*, kMaxChannels>& outputs, bool open);
    static void silenceOutputs(Steinberg::Vst::ProcessData& data, int fromChannel);

    // Metering, on the audio thread while the editor is open (KorvaneQVProcessorMetering.cpp).
    void meterInput(const float* const* inputs, int ch, Steinberg::int32 n);
    void meterOutput(float* const* outputs, int ch, Steinberg::int32 n);
    void meterSample(float* const* outputs, int ch, Steinberg::int32 i);
    // Delta, Bypass or a reconfiguration make the processed tap no measure of the output.
    bool processedTapIsAltered() const;
    void finishColumn(int ch);
    void restartColumn();
    void takeEngineTotals();
    void sendMeterBlock();
    void sendSnapshotBlock();
    void sendHistogramBlock();
    // Also on the main thread while processing is stopped.
    void resetMeters();
    void resetTruePeakMeters();
    // The queue's current block when the send may use the queue and the block can hold size
    // bytes; null data otherwise.
    Steinberg::Vst::DataExchangeBlock usableBlock(const ExchangeGate::Send& send, size_t size);

    std::array<std::atomic<float>, kParameterCount> parameterValues{};
    // The controller's edits: posted by notify on the host's main thread, taken at the start of
    // process.
    ParameterMailbox postedEdits;
    std::atomic<bool> settingsDirty{true};
    // Between setActive(true) and setActive(false): the host's own values come through process,
    // and the queue may be opened. Main thread.
    std::atomic<bool> active{false};
    std::atomic<int32_t> learnCommand{kNoLearnCommand};
    int channelCount = kMaxChannels;
    QvSettings settings;
    RestorationEngine engine;
    double sampleRate = kDefaultSampleRate;
    int32_t maxBlockSize = kDefaultMaxBlockSize;
    bool prepared = false; // setupProcessing has sized the engine and the buffers
    Steinberg::Vst::DataExchangeHandler dataExchange;
    ExchangeGate exchangeGate;

    // Written by notify on the host's main thread, read once per process call.
    std::atomic<bool> editorOpen{false};
    bool editorWasOpen = false;
    bool playing = false;
    bool playedSinceMeterBlock = false;
    int64_t meterCounter = 0;
    int64_t meterInterval = 800;
    int64_t histogramCounter = 0;
    int64_t histogramInterval = 12000;
    int64_t repairCounter = 0;
    int64_t repairInterval = 2400;
    int64_t columnInterval = 120;
    int64_t columnCounter = 0;
    int32_t columnCount = 0;

    std::array<std::vector<float>, kMaxChannels> referenceTap;
    std::array<std::vector<float>, kMaxChannels> processedTap;
    std::array<std::vector<float>, kMaxChannels> zeroInput;
    std::array<std::vector<uint8_t>, kMaxChannels> flaggedTap;
    // A slice of input that would be overwritten by an earlier channel's output before the
    // engine reads it (a mono input processed in place on two channels).
    std::array<std::vector<float>, kMaxChannels> inputCopy;

    // Metering state: audio thread only, except the resets of setActive.
    std::array<TruePeakMeter, kMaxChannels> outputMeters;
    std::array<TruePeakMeter, kMaxChannels> processedMeters;
    std::array<double, kMaxChannels> inputPeak{};
    std::array<double, kMaxChannels> outputPeak{};
    std::array<double, kMaxChannels> outputTruePeak{};
    std::array<double, kMaxChannels> processedTruePeak{};
    bool processedTruePeakValid = true;
    std::array<float, kMaxChannels> currentInMin{};
    std::array<float, kMaxChannels> currentInMax{};
    std::array<float, kMaxChannels> currentOutMin{};
    std::array<float, kMaxChannels> currentOutMax{};
    std::array<uint8_t, kMaxChannels> currentFlag{};
    float columnInMin[kMaxChannels][kMaxMeterColumns] = {};
    float columnInMax[kMaxChannels][kMaxMeterColumns] = {};
    float columnOutMin[kMaxChannels][kMaxMeterColumns] = {};
    float columnOutMax[kMaxChannels][kMaxMeterColumns] = {};
    uint8_t columnFlags[kMaxChannels][kMaxMeterColumns] = {};
    std::array<ClipStatistics, kMaxChannels> clipTotals{};
    std::array<int64_t, kMaxChannels> clickTotals{};
    // Positive samples' bins, then negative samples' bins.
    std::vector<uint32_t> histogram;
    RepairSnapshot lastSnapshot;
};

} // namespace KorvaneQV
