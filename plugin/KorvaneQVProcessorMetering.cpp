// The processor's metering while the editor is open: peaks, true peaks, waveform columns, the
// level histogram and repair snapshots, sent to the controller as fixed-size blocks.

#include "plugin/KorvaneQVProcessor.h"

#include "engine/ValueMappings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KorvaneQV
{

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

// The empty extremes of a column: any sample replaces them.
constexpr float kEmptyMinimum = 1e30f;
constexpr float kEmptyMaximum = -1e30f;

} // namespace

// Clears what has been gathered for the next blocks, including a half-built column. The true-peak
// detectors keep their own state here; resetTruePeakMeters clears that.
void KorvaneQVProcessor::resetMeters()
{
    inputPeak = {};
    outputPeak = {};
    outputTruePeak = {};
    processedTruePeak = {};
    restartColumn();
    clipTotals = {};
    clickTotals = {};
    processedTruePeakValid = true;
    std::fill(histogram.begin(), histogram.end(), 0u);
}

// Covers all kMaxChannels rather than the channels in use, so no detector keeps samples from an
// earlier, wider layout.
void KorvaneQVProcessor::resetTruePeakMeters()
{
    for (int c = 0; c < kMaxChannels; ++c)
    {
        outputMeters[c].reset();
        processedMeters[c].reset();
    }
}

// Puts every channel back to the empty extremes, so the first sample sets both ends. A column
// holding only 0.2 and 0.3 then reads 0.2 to 0.3, where a start at 0 would wrongly stretch it down
// to 0.
void KorvaneQVProcessor::restartColumn()
{
    currentInMin.fill(kEmptyMinimum);
    currentInMax.fill(kEmptyMaximum);
    currentOutMin.fill(kEmptyMinimum);
    currentOutMax.fill(kEmptyMaximum);
    currentFlag.fill(0);
}

void KorvaneQVProcessor::meterInput(const float* const* inputs, int ch, int32 n)
{
    for (int c = 0; c < ch; ++c)
    {
        const float* x = inputs[c];
        for (int32 i = 0; i < n; ++i)
        {
            const float magnitude = std::fabs(x[i]);
            inputPeak[c] = std::max(inputPeak[c], static_cast<double>(magnitude));
            const int bin = levelToHistogramBin(magnitude);
            // A negative bin means the level is not counted. Samples above zero use the first
            // kHistogramBins counters, the others the second half: with 100 bins per half, bin 7
            // of a negative sample is index 107. sendHistogramBlock splits the array at the same
            // place.
            if (bin >= 0)
                ++histogram[x[i] > 0.0f ? bin : kHistogramBins + bin];
        }
    }
}

// Runs once per slice, but its counters live on between slices, so intervals don't depend on slice
// length. With a columnInterval of 100, a slice of 60 samples leaves the counter at 60 and the
// next slice closes the column at its 40th sample.
void KorvaneQVProcessor::meterOutput(float* const* outputs, int ch, int32 n)
{
    // One altered slice spoils the processed true peak for the whole interval, as the maximum
    // can't be split afterwards. The flag therefore stays false until a meter block has gone out.
    if (processedTapIsAltered())
        processedTruePeakValid = false;
    for (int32 i = 0; i < n; ++i)
    {
        meterSample(outputs, ch, i);
        if (++columnCounter >= columnInterval)
        {
            columnCounter = 0;
            finishColumn(ch);
        }
        // Tested after the column step, so a column ending on this very sample still goes into the
        // block. A full column list sends early, which empties it before the next column needs
        // room.
        if (++meterCounter >= meterInterval || columnCount >= kMaxMeterColumns)
        {
            meterCounter = 0;
            sendMeterBlock();
        }
        if (++histogramCounter >= histogramInterval)
        {
            histogramCounter = 0;
            sendHistogramBlock();
        }
    }
    // Counted per slice, not per sample, so at most one snapshot goes out for each call.
    repairCounter += n;
    if (repairCounter >= repairInterval)
        sendSnapshotBlock();
}

bool KorvaneQVProcessor::processedTapIsAltered() const
{
    return settings.delta || settings.bypass || engine.isReconfiguring();
}

void KorvaneQVProcessor::meterSample(float* const* outputs, int ch, int32 i)
{
    for (int c = 0; c < ch; ++c)
    {
        const float y = outputs[c][i];
        const float r = referenceTap[c][i];
        outputPeak[c] = std::max(outputPeak[c], static_cast<double>(std::fabs(y)));
        // The detector has to take the sample before it is read, or the peak would lag one sample
        // behind.
        outputMeters[c].push(y);
        outputTruePeak[c] = std::max(outputTruePeak[c], outputMeters[c].read());
        processedMeters[c].push(processedTap[c][i]);
        processedTruePeak[c] = std::max(processedTruePeak[c], processedMeters[c].read());
        currentInMin[c] = std::min(currentInMin[c], r);
        currentInMax[c] = std::max(currentInMax[c], r);
        currentOutMin[c] = std::min(currentOutMin[c], y);
        currentOutMax[c] = std::max(currentOutMax[c], y);
        // Flags are gathered with OR, so a single flagged sample marks its whole column: flags 1
        // and 4 in one column give 5.
        currentFlag[c] = static_cast<uint8_t>(currentFlag[c] | flaggedTap[c][i]);
    }
}

// Stores the running extremes as the next column and starts a new one. The bound keeps writes
// inside the arrays; if the list were full, the column would be dropped and the running extremes
// restarted all the same.
void KorvaneQVProcessor::finishColumn(int ch)
{
    if (columnCount < kMaxMeterColumns)
    {
        for (int c = 0; c < ch; ++c)
        {
            columnInMin[c][columnCount] = currentInMin[c];
            columnInMax[c][columnCount] = currentInMax[c];
            columnOutMin[c][columnCount] = currentOutMin[c];
            columnOutMax[c][columnCount] = currentOutMax[c];
            columnFlags[c][columnCount] = currentFlag[c];
        }
        ++columnCount;
    }
    restartColumn();
}

// Failure has one form for callers: null data, whether the gate is closed, no block is free or the
// block is smaller than size. Callers keep their Send object alive until after sendCurrentBlock.
DataExchangeBlock KorvaneQVProcessor::usableBlock(const ExchangeGate::Send& send, size_t size)
{
    if (!send)
        return {nullptr, 0, InvalidDataExchangeBlockID};
    DataExchangeBlock block = dataExchange.getCurrentOrNewBlock();
    if (block.blockID == InvalidDataExchangeBlockID || block.data == nullptr || block.size < size)
        block.data = nullptr;
    return block;
}

void KorvaneQVProcessor::takeEngineTotals()
{
    for (int c = 0; c < channelCount; ++c)
    {
        const ClipStatistics s = engine.takeClipStatistics(c);
        clipTotals[c].clippedSamples += s.clippedSamples;
        clipTotals[c].clippedRuns += s.clippedRuns;
        clipTotals[c].unrepairedSegments += s.unrepairedSegments;
        // Counts add up between blocks, but the longest run is a maximum: takes of 5 and then 3
        // leave 5, not 8.
        clipTotals[c].longestRun = std::max(clipTotals[c].longestRun, s.longestRun);
        clickTotals[c] += engine.takeClickCount(c);
    }
}

void KorvaneQVProcessor::sendMeterBlock()
{
    // Taken even when nothing can be sent, so the engine's counts carry over to the next block.
    takeEngineTotals();
    const ExchangeGate::Send send(exchangeGate);
    const DataExchangeBlock target = usableBlock(send, sizeof(MeterBlock));
    if (target.data == nullptr)
    {
        // Finished columns are dropped here, while peaks, totals and the validity flag stay, so
        // the next block that does go out covers the longer time.
        playedSinceMeterBlock = playing;
        columnCount = 0;
        return;
    }

    MeterBlock block;
    block.channels = channelCount;
    block.columnCount = columnCount;
    // The time one column spans: 480 samples at 48000 Hz give 0.01 s.
    block.columnSeconds = static_cast<float>(static_cast<double>(columnInterval) / sampleRate);
    block.sampleRate = static_cast<float>(sampleRate);
    block.latency = engine.latency();
    block.quality = engine.activeQuality();
    block.switching = engine.isReconfiguring() ? 1 : 0;
    block.transportPlayed = playedSinceMeterBlock ? 1 : 0;
    block.stageBits = (engine.heavyClipRunning() ? kStageHeavyClip : 0) |
                      (engine.declickRunning() ? kStageDeclick : 0);
    block.learnState = engine.learnState();
    block.learnProgress = static_cast<float>(engine.learnProgress());
    block.learnCount = engine.learnCount();
    const LearnedRails& rails = engine.learnedRails();
    block.railPosFound = rails.foundPos ? 1 : 0;
    block.railNegFound = rails.foundNeg ? 1 : 0;
    block.railPosDb = static_cast<float>(rails.levelPosDb);
    block.railNegDb = static_cast<float>(rails.levelNegDb);
    // A mono instance leaves every channel-1 field at 0.
    for (int c = 0; c < channelCount; ++c)
    {
        block.inputPeakDb[c] = linearToDb(inputPeak[c]);
        block.outputPeakDb[c] = linearToDb(outputPeak[c]);
        block.outputTruePeakDb[c] = linearToDb(outputTruePeak[c]);
        // An interval that was altered at any point reports silence instead of a peak that mixes
        // in other audio.
        block.processedTruePeakDb[c] =
            processedTruePeakValid ? linearToDb(processedTruePeak[c]) : kSilenceDb;
        block.clippedSamples[c] = counterForBlock(clipTotals[c].clippedSamples);
        block.clippedRuns[c] = counterForBlock(clipTotals[c].clippedRuns);
        block.unrepairedSegments[c] = counterForBlock(clipTotals[c].unrepairedSegments);
        block.longestRun[c] = counterForBlock(clipTotals[c].longestRun);
        block.clicks[c] = counterForBlock(clickTotals[c]);
        // Only the columns finished since the last block are copied; columnCount in the block
        // tells how many entries count.
        const auto columns = static_cast<size_t>(columnCount);
        std::copy_n(columnInMin[c], columns, block.inMin[c]);
        std::copy_n(columnInMax[c], columns, block.inMax[c]);
        std::copy_n(columnOutMin[c], columns, block.outMin[c]);
        std::copy_n(columnOutMax[c], columns, block.outMax[c]);
        std::copy_n(columnFlags[c], columns, block.clipFlags[c]);
    }
    clipTotals = {};
    clickTotals = {};
    std::memcpy(target.data, &block, sizeof block);
    dataExchange.sendCurrentBlock();

    // If the transport is still running, the new interval counts as played from its start.
    playedSinceMeterBlock = playing;
    columnCount = 0;
    inputPeak = {};
    outputPeak = {};
    outputTruePeak = {};
    processedTruePeak = {};
    // A slice longer than a meter interval sends several blocks; the ones after the first are
    // still measured under Delta, Bypass or a reconfiguration.
    processedTruePeakValid = !processedTapIsAltered();
}

void KorvaneQVProcessor::sendSnapshotBlock()
{
    bool found = false;
    int channel = 0;
    for (int c = 0; c < channelCount; ++c)
    {
        RepairSnapshot snapshot;
        // Taking from every channel, even after one was found, keeps the channels in step; only
        // the snapshot with the latest start is sent.
        if (!engine.takeRepairSnapshot(c, snapshot))
            continue;
        // On equal starts the lower channel stays.
        if (!found || snapshot.start > lastSnapshot.start)
        {
            lastSnapshot = snapshot;
            channel = c;
        }
        found = true;
    }
    // Without a snapshot the check repeats after the next slice.
    if (!found)
        return;
    // The wait starts over once a snapshot was taken, even if no block can carry it.
    repairCounter = 0;
    const ExchangeGate::Send send(exchangeGate);
    const DataExchangeBlock target = usableBlock(send, sizeof(RepairSnapshotBlock));
    if (target.data == nullptr)
        return;

    RepairSnapshotBlock block;
    block.channel = channel;
    block.length = lastSnapshot.length;
    block.offset = std::max(0, lastSnapshot.offset);
    block.sign = lastSnapshot.sign;
    block.level = lastSnapshot.level;
    // With link on, the positive threshold serves both rails, so a snapshot with a negative sign
    // also reports thresholdPos.
    const bool positiveRail = lastSnapshot.sign > 0 || settings.link;
    block.threshold =
        static_cast<float>(dbToGain(positiveRail ? settings.thresholdPos : settings.thresholdNeg));
    block.sampleRate = static_cast<float>(sampleRate);
    std::copy(lastSnapshot.inputSamples.begin(), lastSnapshot.inputSamples.end(),
              block.inputSamples);
    std::copy(lastSnapshot.repairedSamples.begin(), lastSnapshot.repairedSamples.end(),
              block.repairedSamples);
    std::memcpy(target.data, &block, sizeof block);
    dataExchange.sendCurrentBlock();
}

void KorvaneQVProcessor::sendHistogramBlock()
{
    // Without a block the counts keep growing until the next interval.
    const ExchangeGate::Send send(exchangeGate);
    const DataExchangeBlock target = usableBlock(send, sizeof(HistogramBlock));
    if (target.data == nullptr)
        return;
    HistogramBlock block;
    std::copy_n(histogram.begin(), kHistogramBins, block.positive);
    std::copy_n(histogram.begin() + kHistogramBins, kHistogramBins, block.negative);
    std::memcpy(target.data, &block, sizeof block);
    dataExchange.sendCurrentBlock();
    // Cleared only after sending, so each block holds the counts since the last one that went out.
    std::fill(histogram.begin(), histogram.end(), 0u);
}

} // namespace KorvaneQV
