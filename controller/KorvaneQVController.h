#pragma once

#include "batch/QvBatch.h"
#include "controller/ControllerClock.h"
#include "controller/PresetBaseline.h"
#include "controller/ReaperHostApplication.h"
#include "engine/QvSettings.h"

#include "base/source/timer.h"
#include "pluginterfaces/vst/ivstdataexchange.h"
#include "public.sdk/source/vst/utility/dataexchange.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace KorvaneQV
{

// The edit controller: the 13 host parameters, the processor's state, the latency restart and
// the messages from the processor.
class KorvaneQVController : public Steinberg::Vst::EditControllerEx1,
                            public Steinberg::ITimerCallback,
                            public Steinberg::Vst::IDataExchangeReceiver
{
public:
    static constexpr int64_t kLatencyRestartDelayNs = 150'000'000;
    static constexpr Steinberg::uint32 kLatencyTimerIntervalMs = 50;
    static constexpr int64_t kRecordArmPollIntervalNs = 100'000'000;

    explicit KorvaneQVController(ControllerClock& clock = systemClock());
    ~KorvaneQVController() override;

    static Steinberg::FUnknown* createInstance(void* context);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    void onTimer(Steinberg::Timer* timer) override;

    void PLUGIN_API queueOpened(Steinberg::Vst::DataExchangeUserContextID userContextID,
                                Steinberg::uint32 blockSize,
                                Steinberg::TBool& dispatchedOnBackgroundThread) override;
    void PLUGIN_API queueClosed(Steinberg::Vst::DataExchangeUserContextID userContextID) override;
    void PLUGIN_API onDataExchangeBlocksReceived(
        Steinberg::Vst::DataExchangeUserContextID userContextID, Steinberg::uint32 numBlocks,
        Steinberg::Vst::DataExchangeBlock* blocks, Steinberg::TBool onBackgroundThread) override;

    // Asks the host to re-read the latency once changes have settled for 150 ms.
    void scheduleLatencyRestart();
    // Refreshes the record-arm state of the track, at most once per 100 ms, where the host is
    // REAPER.
    void pollRecordArm();
    bool isRecordArmed() const { return recordArmed.load(); }
    bool hasReaperHost() const { return reaperHost != nullptr; }
    // The current parameters in engine terms.
    QvSettings currentSettings();
    // The settings a batch starts with: the current parameters.
    QvSettings batchSettings();
    // The controller's batch runner, made on first use.
    QvBatch& getBatch();

    // Applies a preset file's values as edits the host records; the preset becomes the
    // baseline. False, and nothing changes, when the file cannot be read or applies no value.
    bool loadPresetFile(const std::filesystem::path& path, const std::string& name);
    // Saves the current values (the old file stays when the save fails); the preset becomes the
    // baseline.
    bool savePresetFile(const std::filesystem::path& path, const std::string& name);
    // The baseline's value of a parameter, else its default; -1 for an id that is no parameter.
    double baselineValue(Steinberg::Vst::ParamID id);
    // Clears the baseline when it is the preset of that name.
    void forgetBaseline(const std::string& name);
    const PresetBaseline& currentPreset() const { return presetBaseline; }

    OBJ_METHODS(KorvaneQVController, EditControllerEx1)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::Vst::IDataExchangeReceiver)
    END_DEFINE_INTERFACES(EditControllerEx1)
    REFCOUNT_METHODS(EditControllerEx1)

private:
    void addParameters();
    void bindReaperApi(Steinberg::FUnknown* context);
    void releaseReaperApi();
    void stopLatencyTimer();
    void restartForLatency();
    // Tells the processor the value the controller now holds.
    void sendParameter(Steinberg::Vst::ParamID id);

    ControllerClock& clock;
    Steinberg::IPtr<Steinberg::Timer> latencyTimer;
    bool latencyTimerRunning = false;
    bool latencyRestartPending = false;
    int64_t latencyRestartDeadline = 0;
    Steinberg::Vst::DataExchangeReceiverHandler dataExchangeReceiver;
    Steinberg::IPtr<IReaperHostApplication> reaperHost;
    ReaperGetMediaTrackInfoValue getMediaTrackInfoValue = nullptr;
    // Polled on the UI thread, read wherever the processor's blocks arrive.
    std::atomic<bool> recordArmed{false};
    int64_t lastRecordArmPoll = 0;
    // The processor's own state is being loaded: it already holds those values.
    bool loadingComponentState = false;
    PresetBaseline presetBaseline;
    // Destroyed first: its destructor cancels a running batch and waits for the worker.
    std::unique_ptr<QvBatch> batch;
};

} // namespace KorvaneQV
