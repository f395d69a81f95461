#pragma once

#include "batch/QvBatch.h"
#include "controller/ControllerClock.h"
#include "controller/PresetBaseline.h"
#include "controller/ReaperHostApplication.h"
#include "controller/Telemetry.h"
#include "engine/QvSettings.h"
#include "plugin/ModuleTimers.h"

#include "base/source/timer.h"
#include "pluginterfaces/vst/ivstdataexchange.h"
#include "public.sdk/source/vst/utility/dataexchange.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace webbridge
{
class ParameterBindings;
}

namespace KorvaneQV
{

class BatchBindings;
class PresetBindings;
class QvBindings;

// The edit controller: the 13 host parameters, the processor's state, the controller's own
// state, the latency restart, the telemetry blocks from the processor and the messages to it.
class KorvaneQVController : public Steinberg::Vst::EditControllerEx1,
                            public Steinberg::ITimerCallback,
                            public Steinberg::Vst::IDataExchangeReceiver,
                            private RunLoopListener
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
    // The controller's own state: the editor size and the preset baseline.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    // An edit the controller makes (page, preset, learning): the host and the processor hear of it.
    Steinberg::tresult performEdit(Steinberg::Vst::ParamID id,
                                   Steinberg::Vst::ParamValue value) override;

    void onTimer(Steinberg::Timer* timer) override;
    // Stops a learning run the page started, then tells the processor the editor has closed.
    void editorDestroyed(Steinberg::Vst::EditorView* editor) override;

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

    // The editor view's title; the view keeps a reference to it.
    const std::string& editorTitle() const { return title; }
    bool isLearning() const { return learning; }

    // Telemetry (KorvaneQVControllerTelemetry.cpp). The block reader runs wherever the host
    // delivers blocks; everything else on the UI thread.
    void parseTelemetryBlocks(Steinberg::uint32 count,
                              const Steinberg::Vst::DataExchangeBlock* blocks);
    // A copy of the record with its slices; the slices and peak maxima start again.
    TelemetrySnapshot takeTelemetrySnapshot();
    // Turns a newly finished learning run into edits of the thresholds and Link; true when it
    // did. UI thread only.
    bool applyLearnedRails();
    const AppliedLearnResult& appliedLearnResult() const { return appliedLearn; }
    // Sets each parameter and tells the host, as a user's edit gesture would. UI thread only.
    void applyParameterChanges(
        const std::vector<std::pair<Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue>>& changes);
    // Sets Output Trim to bring the measured overshoot under 0 dBFS; false, with trimDb
    // untouched, when no processed true peak was measured. overshootDb is always written.
    bool fitOutputTrim(double& trimDb, double& overshootDb);
    void copyHistograms(std::vector<uint64_t>& positive, std::vector<uint64_t>& negative);
    // The index-th newest held repair record (0 = newest); false outside 0..count-1.
    bool copyRepairRecord(int index, RepairSnapshotBlock& record, int& count);
    // Zeroes the totals, the overshoot, the histograms and the repair records.
    void resetTelemetry();
    // Starts or stops learning in the processor; only a result finished after a start is
    // applied.
    void setLearning(bool learn);
    // Tells the processor whether the editor is open, so that it meters only then.
    void sendEditorOpen(bool open);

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
    // Without a run loop the latency timer cannot tick: a pending restart goes out at once.
    void runLoopChanged(bool available) override;
    // Tells the processor of a value, whether or not the host forwards it: an edit the controller
    // made, or a value the host set on it.
    void sendParameter(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value, bool edit);
    // Sends one of the processor's messages with its integer attribute; nothing without a host
    // to allocate it.
    void sendIntegerMessage(const char* id, const char* attribute, Steinberg::int64 value);
    void addMeterBlock(const MeterBlock& block);
    void addRepairBlock(const RepairSnapshotBlock& block);
    void addHistogramBlock(const HistogramBlock& block);
    // Keeps only the newest slices.
    void trimSlices();

    ControllerClock& clock;
    Steinberg::IPtr<Steinberg::Timer> latencyTimer;
    bool latencyTimerRunning = false;
    bool latencyRestartPending = false;
    int64_t latencyRestartDeadline = 0;
    // Set by the page's learn calls, cleared when a result is applied. UI thread only.
    bool learning = false;
    Steinberg::Vst::DataExchangeReceiverHandler dataExchangeReceiver;

    // Guards every telemetry member below except appliedLearn.
    std::mutex telemetryMutex;
    TelemetrySnapshot telemetry;
    std::deque<RepairSnapshotBlock> repairRecords; // oldest first
    uint32_t repairSeq = 0;
    uint32_t histogramSeq = 0;
    std::vector<uint64_t> positiveHistogram;
    std::vector<uint64_t> negativeHistogram;
    uint32_t appliedLearnCount = 0;
    uint32_t highestLearnCount = 0;
    bool learnRunSeen = false;
    // UI thread only.
    AppliedLearnResult appliedLearn;

    PresetBaseline presetBaseline;
    // The editor's groups of page functions, made at the first editor opening and shared by
    // every later one; each holds only a pointer to this controller.
    std::unique_ptr<webbridge::ParameterBindings> webviewBindings;
    std::unique_ptr<QvBindings> qvBindings;
    std::unique_ptr<PresetBindings> presetBindings;
    std::unique_ptr<BatchBindings> batchBindings;
    Steinberg::IPtr<IReaperHostApplication> reaperHost;
    // Written by initialize and terminate, read where the host delivers the processor's blocks.
    std::atomic<ReaperGetMediaTrackInfoValue> getMediaTrackInfoValue{nullptr};
    // Polled on the UI thread, read wherever the processor's blocks arrive.
    std::atomic<bool> recordArmed{false};
    int64_t lastRecordArmPoll = 0;
    // The processor's own state is being loaded: it already holds those values.
    bool loadingComponentState = false;
    // Destroyed before the members above: its destructor cancels a running batch and waits for
    // the worker.
    std::unique_ptr<QvBatch> batch;
    std::string title = "KorvaneQV";
};

} // namespace KorvaneQV
