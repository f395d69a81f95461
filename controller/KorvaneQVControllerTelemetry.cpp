// The controller's side of the processor's telemetry: the data-exchange receiver that folds
// meter, repair-snapshot and histogram blocks into one record, the learned rails and the fitted
// output trim turned into parameter edits, and the two messages to the processor.

#include "controller/KorvaneQVController.h"

#include "engine/ValueMappings.h"
#include "plugin/ParameterTable.h"
#include "plugin/PluginIds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KorvaneQV
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

constexpr int32_t kLearnRunning = 1;
// applyLearnedRails acts on a result only in this state; the running state merely marks that a run
// was seen.
constexpr int32_t kLearnDone = 2;
// Overshoots at or below this level mean no processed true peak was measured.
constexpr double kNoOvershootDb = -150.0;
// fitOutputTrim keeps its result between these two limits, so it can lower the output but never
// raise it.
constexpr double kMinTrimDb = -24.0;
constexpr double kMaxTrimDb = 0.0;
// Just under one 0.1 dB step, so an overshoot that is a whole step gets one step more.
constexpr double kTrimStepBias = 0.999999999;
constexpr double kTrimStepsPerDb = 10.0;
constexpr double kTrimStepDb = 0.1;

// A block of a known type and version and of at least its size, copied out of the queue's
// memory (which need not be aligned for it).
template <typename Block>
bool readBlock(const DataExchangeBlock& source, int32_t type, int32_t version, Block& out)
{
    // The caller has already checked that the data is not null and holds at least a header. The
    // header is read first because the full size to expect depends on the type.
    BlockHeader header;
    std::memcpy(&header, source.data, sizeof header);
    // A block longer than the struct is accepted and its extra bytes are ignored; a shorter one
    // would make the copy below read past its end.
    if (header.type != type || header.version != version || source.size < sizeof(Block))
        return false;
    std::memcpy(&out, source.data, sizeof(Block));
    return true;
}

} // namespace

void PLUGIN_API KorvaneQVController::queueOpened(DataExchangeUserContextID /*userContextID*/,
                                                 uint32 /*blockSize*/,
                                                 TBool& dispatchedOnBackgroundThread)
{
    // Asks for delivery on the UI thread, where a learned result can be applied as soon as it
    // arrives.
    dispatchedOnBackgroundThread = false;
}

void PLUGIN_API KorvaneQVController::queueClosed(DataExchangeUserContextID /*userContextID*/) {}

void PLUGIN_API KorvaneQVController::onDataExchangeBlocksReceived(
    DataExchangeUserContextID /*userContextID*/, uint32 numBlocks, DataExchangeBlock* blocks,
    TBool onBackgroundThread)
{
    // This takes and releases telemetryMutex before applyLearnedRails locks it again; the mutex is
    // not recursive, so the two must not nest. After a background delivery the result stays in the
    // record until applyLearnedRails is called on the UI thread.
    parseTelemetryBlocks(numBlocks, blocks);
    // Parameter edits belong on the UI thread.
    if (!onBackgroundThread)
        applyLearnedRails();
}

void KorvaneQVController::parseTelemetryBlocks(uint32 count, const DataExchangeBlock* blocks)
{
    if (blocks == nullptr)
        return;
    // Held across the whole delivery, so a snapshot cannot fall between two of its blocks. The add
    // functions rely on this lock and take none themselves.
    const std::lock_guard lock(telemetryMutex);
    for (uint32 k = 0; k < count; ++k)
    {
        const DataExchangeBlock& source = blocks[k];
        // A block too short for a header is passed over, and the rest of the delivery is still
        // read.
        if (source.data == nullptr || source.size < sizeof(BlockHeader))
            continue;
        if (MeterBlock meter; readBlock(source, kMeterBlockType, kMeterBlockVersion, meter))
            addMeterBlock(meter);
        else if (RepairSnapshotBlock repair;
                 readBlock(source, kRepairSnapshotBlockType, kRepairSnapshotBlockVersion, repair))
            addRepairBlock(repair);
        else if (HistogramBlock histogram;
                 readBlock(source, kHistogramBlockType, kHistogramBlockVersion, histogram))
            addHistogramBlock(histogram);
    }
}

void KorvaneQVController::addMeterBlock(const MeterBlock& block)
{
    // Three kinds of field are folded in differently: peaks and the longest run keep their
    // maximum, counts add up, and the remaining values are replaced by the newest block's.
    TelemetrySnapshot& t = telemetry;
    t.fresh = true;
    // A count other than 1 is taken as stereo, so readers see 1 or 2.
    t.channels = block.channels == 1 ? 1 : 2;
    for (int c = 0; c < kBlockChannels; ++c)
    {
        t.inputPeakDb[c] = std::max(t.inputPeakDb[c], block.inputPeakDb[c]);
        t.outputPeakDb[c] = std::max(t.outputPeakDb[c], block.outputPeakDb[c]);
        t.outputTruePeakDb[c] = std::max(t.outputTruePeakDb[c], block.outputTruePeakDb[c]);
        // Both channels share one overshoot: -0.5 dB on one and 0.75 dB on the other leave 0.75.
        t.overshootDb = std::max(t.overshootDb, block.processedTruePeakDb[c]);
        t.clippedSamples[c] += block.clippedSamples[c];
        t.clippedRuns[c] += block.clippedRuns[c];
        t.unrepairedSegments[c] += block.unrepairedSegments[c];
        t.clicks[c] += block.clicks[c];
        t.longestRun[c] = std::max(t.longestRun[c], block.longestRun[c]);
    }
    t.latency = block.latency;
    t.quality = block.quality;
    t.switching = block.switching != 0;
    t.learnState = block.learnState;
    t.learnProgress = block.learnProgress;
    t.learnCount = static_cast<uint32_t>(block.learnCount);
    // Set when a block reports a run in progress. Without it applyLearnedRails ignores a finished
    // result, such as one left from before.
    if (block.learnState == kLearnRunning)
        learnRunSeen = true;
    t.railPosFound = block.railPosFound != 0;
    t.railNegFound = block.railNegFound != 0;
    t.railPosDb = block.railPosDb;
    t.railNegDb = block.railNegDb;
    t.sliceSeconds = block.columnSeconds;
    t.sampleRate = block.sampleRate;

    // In REAPER the columns of a track that neither plays nor records are idle noise.
    const bool keepColumns = getMediaTrackInfoValue.load() == nullptr ||
                             (block.transportPlayed & 1) != 0 || recordArmed.load();
    // The return comes after the levels and counts are updated, so an idle track loses just its
    // waveform columns.
    if (!keepColumns)
        return;
    // The count comes from the block and indexes fixed arrays. A negative count adds no slices and
    // one that is too large stops at the array bound.
    const int columns = std::clamp(block.columnCount, 0, kMaxMeterColumns);
    for (int j = 0; j < columns; ++j)
    {
        MeterSlice slice;
        for (int c = 0; c < kBlockChannels; ++c)
        {
            slice.inMin[c] = block.inMin[c][j];
            slice.inMax[c] = block.inMax[c][j];
            slice.outMin[c] = block.outMin[c][j];
            slice.outMax[c] = block.outMax[c][j];
            slice.clipped[c] = block.clipFlags[c][j];
        }
        t.slices.push_back(slice);
    }
    trimSlices();
}

void KorvaneQVController::trimSlices()
{
    std::vector<MeterSlice>& slices = telemetry.slices;
    // The oldest slices are at the front and go first. This bounds the memory when no snapshot is
    // taken for a long time.
    if (slices.size() > kMaxTelemetrySlices)
        slices.erase(slices.begin(), slices.begin() + static_cast<std::ptrdiff_t>(
                                                          slices.size() - kMaxTelemetrySlices));
}

void KorvaneQVController::addRepairBlock(const RepairSnapshotBlock& block)
{
    repairRecords.push_back(block);
    while (repairRecords.size() > kMaxRepairRecords)
        repairRecords.pop_front();
    // The number keeps rising after the queue is full, so a reader can notice a new record even
    // though the queue's size no longer changes.
    ++repairSeq;
}

void KorvaneQVController::addHistogramBlock(const HistogramBlock& block)
{
    // A block with another number of bins is dropped whole, because its bins would not line up
    // with the totals.
    if (block.binCount != kHistogramBins)
        return;
    for (int b = 0; b < kHistogramBins; ++b)
    {
        positiveHistogram[b] += block.positive[b];
        negativeHistogram[b] += block.negative[b];
    }
    ++histogramSeq;
}

TelemetrySnapshot KorvaneQVController::takeTelemetrySnapshot()
{
    const std::lock_guard lock(telemetryMutex);
    // Copied before the clearing below, so the caller gets the slices and peaks that the record
    // then gives up. Overshoot, counts and longest runs stay in the record until resetTelemetry.
    TelemetrySnapshot copy = telemetry;
    copy.repairSeq = repairSeq;
    copy.histogramSeq = histogramSeq;
    telemetry.fresh = false;
    telemetry.slices.clear();
    for (int c = 0; c < kBlockChannels; ++c)
    {
        // Starting again from the silence level lets the next block's peak win the maximum.
        telemetry.inputPeakDb[c] = kSilenceDb;
        telemetry.outputPeakDb[c] = kSilenceDb;
        telemetry.outputTruePeakDb[c] = kSilenceDb;
    }
    // Remembers the newest result seen, so that setLearning can mark it as old when the next run
    // starts.
    highestLearnCount = std::max(highestLearnCount, copy.learnCount);
    return copy;
}

bool KorvaneQVController::applyLearnedRails()
{
    AppliedLearnResult result;
    {
        const std::lock_guard lock(telemetryMutex);
        // Three conditions must hold: the run is done, its count is above the last one applied,
        // and a run was seen in progress. With 3 applied, a finished 3 is ignored and a finished 4
        // is taken.
        if (telemetry.learnState != kLearnDone || telemetry.learnCount <= appliedLearnCount ||
            !learnRunSeen)
            return false;
        result = {telemetry.learnCount, telemetry.railPosFound, telemetry.railNegFound,
                  telemetry.railPosDb, telemetry.railNegDb};
        // The result is marked as used before the lock is released, so a further call on the same
        // telemetry returns false.
        appliedLearnCount = telemetry.learnCount;
        learnRunSeen = false;
    }
    // Edits go to the host outside the lock: the host may call back into the controller.
    learning = false;
    appliedLearn = result;

    std::vector<std::pair<ParamID, Vst::ParamValue>> edits;
    // The threshold goes a margin below the rail that was found. A rail that was not found leaves
    // its threshold alone.
    if (result.foundPos)
        edits.emplace_back(kThresholdPosId,
                           thresholdToNormalized(result.railPosDb - kLearnedRailMarginDb));
    if (result.foundNeg)
    {
        edits.emplace_back(kThresholdNegId,
                           thresholdToNormalized(result.railNegDb - kLearnedRailMarginDb));
        // Link is written whenever the negative rail was found: on if both rails lie within the
        // tolerance, otherwise off. If just the positive rail was found, Link keeps its value.
        const bool link =
            result.foundPos && std::fabs(result.railPosDb - result.railNegDb) <= kLinkToleranceDb;
        edits.emplace_back(kLinkId, toggleToNormalized(link));
    }
    if (!edits.empty())
        applyParameterChanges(edits);
    // Also true when neither rail was found: the result is used up, with no edits made.
    return true;
}

void KorvaneQVController::applyParameterChanges(
    const std::vector<std::pair<ParamID, Vst::ParamValue>>& changes)
{
    // Three passes keep the gestures of all the parameters open together. All values are set
    // before the first performEdit, so a host that reads the controller back during it finds the
    // complete new set.
    for (const auto& [id, value] : changes)
    {
        setParamNormalized(id, value);
        beginEdit(id);
    }
    for (const auto& [id, value] : changes)
        performEdit(id, value);
    for (const auto& [id, value] : changes)
        endEdit(id);
}

bool KorvaneQVController::fitOutputTrim(double& trimDb, double& overshootDb)
{
    {
        const std::lock_guard lock(telemetryMutex);
        overshootDb = telemetry.overshootDb;
    }
    // Written as a negated test so that NaN is refused too. The measured value has already been
    // handed to the caller by then.
    if (!(overshootDb > kNoOvershootDb))
        return false;
    // Steps of 0.1 dB, rounded down. An overshoot of 0.5 gives floor(-5.999999999) = -6, a trim of
    // -0.6 dB; 0.75 gives floor(-8.499999999) = -9, so -0.9 dB. An overshoot of -3 gives 29 steps,
    // which the clamp turns into 0 dB, and one of 30 stops at -24 dB.
    const double steps = std::floor(-kTrimStepBias - kTrimStepsPerDb * overshootDb);
    trimDb = std::clamp(steps * kTrimStepDb, kMinTrimDb, kMaxTrimDb);
    applyParameterChanges({{kOutputTrimId, trimToNormalized(trimDb)}});
    return true;
}

void KorvaneQVController::copyHistograms(std::vector<uint64_t>& positive,
                                         std::vector<uint64_t>& negative)
{
    // One lock covers both copies, so the two histograms belong to the same moment.
    const std::lock_guard lock(telemetryMutex);
    positive = positiveHistogram;
    negative = negativeHistogram;
}

bool KorvaneQVController::copyRepairRecord(int index, RepairSnapshotBlock& record, int& count)
{
    const std::lock_guard lock(telemetryMutex);
    // Written before the range check, so the caller learns the count even when the index is
    // refused.
    count = static_cast<int>(repairRecords.size());
    if (index < 0 || index >= count)
        return false;
    // The newest record is at the back: with five held, index 0 reads position 4 and index 4 reads
    // position 0.
    record = repairRecords[repairRecords.size() - 1 - static_cast<size_t>(index)];
    return true;
}

void KorvaneQVController::resetTelemetry()
{
    const std::lock_guard lock(telemetryMutex);
    TelemetrySnapshot& t = telemetry;
    // The input and output peaks, the slices and the learning state are left alone;
    // takeTelemetrySnapshot restarts the first two.
    for (int c = 0; c < kBlockChannels; ++c)
    {
        t.clippedSamples[c] = 0;
        t.clippedRuns[c] = 0;
        t.unrepairedSegments[c] = 0;
        t.clicks[c] = 0;
        t.longestRun[c] = 0;
    }
    t.overshootDb = kSilenceDb;
    std::fill(positiveHistogram.begin(), positiveHistogram.end(), 0);
    std::fill(negativeHistogram.begin(), negativeHistogram.end(), 0);
    repairRecords.clear();
    // Both numbers move forward rather than back to zero, so a reader comparing them sees the
    // emptied data as a change.
    ++repairSeq;
    ++histogramSeq;
}

void KorvaneQVController::setLearning(bool learn)
{
    {
        const std::lock_guard lock(telemetryMutex);
        // If the newest result is number 4, a start marks 4 as applied, and the first result to be
        // taken is number 5. Stopping leaves that mark as it was.
        highestLearnCount = std::max(highestLearnCount, telemetry.learnCount);
        // A result that was already complete at this start is never applied again.
        if (learn)
            appliedLearnCount = highestLearnCount;
    }
    learning = learn;
    // Sent after the lock is released, so telemetry blocks arriving during the call are not held
    // up.
    sendIntegerMessage(kLearnMessage, kLearnAttribute, learn ? 1 : 0);
}

void KorvaneQVController::sendEditorOpen(bool open)
{
    sendIntegerMessage(kEditorOpenMessage, kEditorOpenAttribute, open ? 1 : 0);
}

void KorvaneQVController::sendIntegerMessage(const char* id, const char* attribute, int64 value)
{
    // After terminate there is no host context, and so no message.
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message)
        return;
    message->setMessageID(id);
    if (IAttributeList* attributes = message->getAttributes())
        attributes->setInt(attribute, value);
    sendMessage(message);
}

void KorvaneQVController::editorDestroyed(EditorView* /*editor*/)
{
    // Learning is stopped first, so the processor hears "learn" 0 before "open" 0.
    if (learning)
        setLearning(false);
    // Sent whether or not learning was on; it answers the true that createView sent.
    sendEditorOpen(false);
}

} // namespace KorvaneQV
