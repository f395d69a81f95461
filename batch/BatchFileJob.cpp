/*
 * Restores one audio file and writes the result under a new name. run opens the input, optionally
 * learns the clipping thresholds from its start, picks the output format and makes one or two
 * passes through a fresh engine. With two passes the first only measures the true peak and the
 * second applies the matching trim and writes. The BatchItem carries results between the steps as
 * well as to the caller: the peak stored by one pass sets the trim of the next. Failures during a
 * pass go through fail or return after setting a message, and an incomplete output file is
 * removed.
 */
#include "batch/BatchFileJob.h"

#include "audio/AudioFile.h"
#include "audio/WideText.h"
#include "batch/AudioFormatText.h"
#include "batch/FlushContinuation.h"
#include "batch/Headroom.h"
#include "batch/OutputName.h"
#include "engine/RailLearner.h"
#include "engine/RestorationEngine.h"
#include "engine/TruePeakMeter.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{
constexpr int kBlockFrames = 1024;
constexpr int kMaxChannels = 2;
constexpr double kLowestTrimDb = -24.0;
constexpr double kHighestTrimDb = 6.0;
constexpr int kMeterFlushSamples = 64;
// Peaks at or below this, -200 dB, count as silence, which also keeps zero out of the logarithm.
constexpr double kSilentPeak = 1e-10;
constexpr int kFloatOutputBits = 32;

constexpr const char* kTooManyChannels = "more than 2 channels";
constexpr const char* kNoAudio = "no audio in the file";
constexpr const char* kNoFreeName = "no free output name";
constexpr const char* kCantCreate = "can't create the output file";
constexpr const char* kCancelled = "cancelled";
constexpr const char* kReadFailed = "reading the input failed";
constexpr const char* kWriteFailed = "writing the output failed (disk full?)";
constexpr const char* kFinishFailed = "writing the output failed (disk full, or over 4 GB)";

// The defaults describe a 32-bit float WAV made in one pass; chooseOutputFormat returns them as
// they are when the source format is not asked for.
struct OutputFormat
{
    QvAudio::FileKind kind = QvAudio::Wav;
    int bits = kFloatOutputBits;
    bool isFloat = true;
    int passes = 1;
};

// Integer outputs are measured first, so that the writing pass can leave headroom for dither and
// inter-sample peaks.
OutputFormat chooseOutputFormat(const QvAudio::AudioFormatInfo& info, QvAudio::FileKind inputKind,
                                bool sourceFormat)
{
    if (!sourceFormat)
        return {};
    return {inputKind, info.bitsPerSample, info.isFloat, info.isFloat ? 1 : 2};
}

// Holds references to the item, the cancel flag and the progress callback, so all three must
// outlive the job. One job handles one file.
class BatchFileJob
{
public:
    BatchFileJob(BatchItem& resultItem, const std::atomic<bool>& cancelRequest,
                 const QvBatch::Progress& reportProgress)
        : item(resultItem), cancel(cancelRequest), progress(reportProgress)
    {
    }

    // Reached with an open output only when an exception ends the job: the partial file goes.
    ~BatchFileJob()
    {
        // An exception leaving a destructor during unwinding would end the program, so it is
        // swallowed here.
        try
        {
            discardOutput();
        }
        catch (...)
        {
        }
    }

    BatchFileJob(const BatchFileJob&) = delete;
    BatchFileJob& operator=(const BatchFileJob&) = delete;

    bool run(const std::wstring& inputPath, const std::wstring& outputFolder,
             const QvSettings& settings, QvBatch::Options options);

private:
    bool openInput(const std::wstring& inputPath);
    // False only when cancelled.
    bool learnRails(QvSettings& working);
    bool runPass(int pass, const OutputFormat& format, double givenTrimDb, QvSettings& working);
    // Reads the next block of the input, filled up to a whole block with the continuation
    // after its end.
    bool readBlock(int64_t& framesRead);
    bool finishOutput(const OutputFormat& format);
    bool fail(const char* message);
    void discardOutput();

    BatchItem& item;
    const std::atomic<bool>& cancel;
    const QvBatch::Progress& progress;

    std::unique_ptr<QvAudio::Reader> reader;
    QvAudio::AudioFormatInfo info;
    std::vector<float> samples;
    FlushContinuation continuation;
    float* input[kMaxChannels] = {};
    float* output[kMaxChannels] = {};

    std::unique_ptr<QvAudio::Writer> writer;
    std::filesystem::path outputFile;
    bool outputCreated = false; // the file at outputFile is ours and not yet complete
};

bool BatchFileJob::run(const std::wstring& inputPath, const std::wstring& outputFolder,
                       const QvSettings& settings, QvBatch::Options options)
{
    if (!openInput(inputPath))
        return false;

    // Working on a copy keeps the caller's settings intact; the learned thresholds and the
    // headroom trim go into the copy.
    QvSettings working = settings;
    working.delta = false;
    working.bypass = false;
    if (options.learnRails && !learnRails(working))
        return false;

    const OutputFormat format = chooseOutputFormat(info, reader->kind, options.sourceFormat);
    item.outputPath =
        makeOutputName(outputFolder, inputPath, QvAudio::outputExtension(format.kind, inputPath));
    if (item.outputPath.empty())
        return fail(kNoFreeName);
    outputFile = QvAudio::pathFromWide(item.outputPath);

    for (int pass = 0; pass < format.passes; ++pass)
        if (!runPass(pass, format, settings.outputTrim, working))
            return false;
    // After two passes truePeakDb is the peak of the written output, so the suggestion comes on
    // top of the gain already applied.
    item.trimSuggestionDb = headroomTrimDb(item.truePeakDb);
    progress(1.0);
    return true;
}

bool BatchFileJob::openInput(const std::wstring& inputPath)
{
    std::string error;
    reader = QvAudio::openReader(inputPath, error);
    if (!reader)
    {
        item.message = error;
        return false;
    }
    info = *reader->info();
    item.formatText = describeAudioFormat(info, reader->kind);
    if (info.channels > kMaxChannels)
        return fail(kTooManyChannels);
    if (info.frames <= 0)
        return fail(kNoAudio);

    // One allocation of 2 * 2 * 1024 = 4096 floats holds both inputs and then both outputs;
    // output[1] starts at 3072. The pointers are set for two channels even for mono, and they stay
    // valid because samples is not resized afterwards.
    samples.assign(2 * kMaxChannels * kBlockFrames, 0.0f);
    for (int c = 0; c < kMaxChannels; ++c)
    {
        input[c] = samples.data() + c * kBlockFrames;
        output[c] = samples.data() + (kMaxChannels + c) * kBlockFrames;
    }
    return true;
}

// Feeds the start of the file to a RailLearner and moves the thresholds in working just below the
// levels it finds. A side without a rail keeps its given threshold.
bool BatchFileJob::learnRails(QvSettings& working)
{
    RailLearner learner;
    learner.prepare(info.sampleRate, info.channels);
    // Whole blocks are read, so up to one block less a frame beyond the window may be fed.
    for (int64_t fed = 0; fed < learner.window();)
    {
        const int64_t delivered = reader->read(input, kBlockFrames);
        // A file shorter than the window ends the feeding early, and the result rests on what was
        // heard.
        if (delivered <= 0)
            break;
        for (int c = 0; c < info.channels; ++c)
            for (int64_t i = 0; i < delivered; ++i)
                learner.pushSample(c, input[c][i]);
        fed += delivered;
        if (cancel.load())
            return false;
    }

    const LearnedRails rails = learner.result();
    if (rails.foundPos)
        working.thresholdPos = clampThresholdDb(rails.levelPosDb - kLearnedRailMarginDb);
    if (rails.foundNeg)
    {
        working.thresholdNeg = clampThresholdDb(rails.levelNegDb - kLearnedRailMarginDb);
        // Linking needs both rails at nearly the same level; otherwise each side keeps its own
        // threshold.
        working.link =
            rails.foundPos && std::fabs(rails.levelPosDb - rails.levelNegDb) <= kLinkToleranceDb;
    }
    item.learned = rails.foundPos || rails.foundNeg;
    item.railPosFound = rails.foundPos;
    item.railNegFound = rails.foundNeg;
    // Reported are the thresholds in use after margin and clamping, not the raw rail levels.
    item.railPosDb = working.thresholdPos;
    item.railNegDb = working.negativeThresholdDb();
    reader->rewind();
    return true;
}

// Runs the whole input through a new engine, measures the true peak and, in the last pass, writes
// the output. The results reach item only at the end, so a pass that fails leaves the earlier
// figures in place.
bool BatchFileJob::runPass(int pass, const OutputFormat& format, double givenTrimDb,
                           QvSettings& working)
{
    // With two passes, pass 0 measures and pass 1 writes; with a single pass, pass 0 does both.
    const bool writing = pass == format.passes - 1;
    if (pass == 1)
    {
        // truePeakDb still holds the result of pass 0 here; this pass replaces it when it ends.
        const double gain = headroomTrimDb(item.truePeakDb);
        item.gainAppliedDb = gain;
        // A given trim of -22 dB with a gain of -3 dB would make -25 and is held at -24.
        working.outputTrim = std::clamp(givenTrimDb + gain, kLowestTrimDb, kHighestTrimDb);
    }
    if (writing)
    {
        writer = QvAudio::createWriter(item.outputPath, format.kind, info.channels, info.sampleRate,
                                       format.bits, format.isFloat, info.frames);
        // Whatever is at the chosen path now belongs to someone else: it is left alone.
        if (!writer)
        {
            item.message = kCantCreate;
            return false;
        }
        // Set only once the writer exists: discardOutput deletes the file on the strength of this
        // flag, and before that point the path may hold another's file.
        outputCreated = true;
    }

    // A new engine for each pass keeps state from the measuring pass out of the written one.
    auto engine = std::make_unique<RestorationEngine>();
    engine->prepare(info.sampleRate, kBlockFrames);
    engine->setSettings(working);
    engine->setOffline(true);
    engine->reset();
    const int64_t latency = engine->latency();
    // Long enough that no continuation reaches back to the oldest sample kept.
    continuation.prepare(info.channels, latency + kBlockFrames + 1,
                         static_cast<float>(dbToGain(working.thresholdPos)),
                         static_cast<float>(dbToGain(working.negativeThresholdDb())));

    TruePeakMeter meters[kMaxChannels];
    for (TruePeakMeter& meter : meters)
        meter.reset();
    double peak = 0.0;
    int64_t clippedRuns = 0;
    int64_t unrepairedSegments = 0;
    int64_t repairedClicks = 0;
    int64_t framesRead = 0;
    int64_t framesWritten = 0;
    int64_t framesFed = 0;

    reader->rewind();
    // Counting written rather than read frames keeps the loop running past the end of the input
    // until the delayed tail is out. With 2000 frames and a latency of 300 the blocks yield 724,
    // 1024 and 252 frames, while 1024, 976 and 0 are read.
    while (framesWritten < info.frames)
    {
        if (cancel.load())
            return fail(kCancelled);
        if (!readBlock(framesRead))
            return fail(kReadFailed);
        engine->processBlock(input, output, info.channels, kBlockFrames, nullptr);
        for (int c = 0; c < info.channels; ++c)
        {
            const ClipStatistics statistics = engine->takeClipStatistics(c);
            clippedRuns += statistics.clippedRuns;
            unrepairedSegments += statistics.unrepairedSegments;
            repairedClicks += engine->takeClickCount(c);
        }

        // The first latency frames of the engine's output are its delay, not the input.
        const int64_t skip = std::clamp<int64_t>(latency - framesFed, 0, kBlockFrames);
        const int64_t count = std::min<int64_t>(kBlockFrames - skip, info.frames - framesWritten);
        if (count > 0)
        {
            for (int c = 0; c < info.channels; ++c)
                for (int64_t i = skip; i < skip + count; ++i)
                {
                    meters[c].push(output[c][i]);
                    peak = std::max(peak, meters[c].read());
                }
            if (writing)
            {
                const float* block[kMaxChannels] = {output[0] + skip, output[1] + skip};
                if (!writer->write(block, count))
                    return fail(kWriteFailed);
            }
            framesWritten += count;
        }
        framesFed += kBlockFrames;
        // Each pass takes an equal share: with two, measuring runs from 0 to 0.5 and writing from
        // 0.5 to 1.
        progress((static_cast<double>(framesWritten) / static_cast<double>(info.frames) + pass) /
                 format.passes);
    }
    // The zeros push the last samples through the meter's filter, so that a peak between or just
    // after them is still counted.
    for (int c = 0; c < info.channels; ++c)
        for (int i = 0; i < kMeterFlushSamples; ++i)
        {
            meters[c].push(0.0);
            peak = std::max(peak, meters[c].read());
        }
    if (writing && !finishOutput(format))
        return false;

    // A peak of 0.5 becomes about -6.02 dB.
    item.truePeakDb = peak > kSilentPeak ? 20.0 * std::log10(peak) : BatchItem::kNoTruePeakDb;
    item.clippedRuns = clippedRuns;
    item.unrepairedSegments = unrepairedSegments;
    item.repairedClicks = repairedClicks;
    return true;
}

bool BatchFileJob::readBlock(int64_t& framesRead)
{
    // Once the input is used up wanted is 0 and the whole block comes from the continuation. A
    // last part of 976 frames leaves 48 to fill.
    const int64_t wanted = std::min<int64_t>(kBlockFrames, info.frames - framesRead);
    int64_t delivered = 0;
    if (wanted > 0)
    {
        // A short read means a read error or a file that shrank: padding it would hide the loss.
        delivered = reader->read(input, wanted);
        if (delivered != wanted)
            return false;
        framesRead += delivered;
        // The real samples must be pushed before fill, since the continuation is built from what
        // came before it.
        continuation.push(input, delivered);
    }
    continuation.fill(input, delivered, kBlockFrames - delivered);
    return true;
}

bool BatchFileJob::finishOutput(const OutputFormat& format)
{
    // The size limit is mentioned only for formats other than FLAC.
    if (!writer->finish())
        return fail(format.kind == QvAudio::Flac ? kWriteFailed : kFinishFailed);
    writer.reset();
    // From here the file is complete, and the destructor must no longer delete it.
    outputCreated = false;
    return true;
}

// Returns false so that callers can clean up, set the message and leave in one statement.
bool BatchFileJob::fail(const char* message)
{
    discardOutput();
    item.message = message;
    return false;
}

void BatchFileJob::discardOutput()
{
    if (writer)
    {
        // The writer is finished and destroyed before the removal, since an open file may refuse
        // deletion, as is usual on Windows. Its result does not matter for a file about to go.
        writer->finish();
        writer.reset();
    }
    if (outputCreated)
    {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing. Clearing the flag
        // afterwards makes a second call, such as the one from the destructor, do nothing.
        std::filesystem::remove(outputFile, ignored);
        outputCreated = false;
    }
}
} // namespace

// Returns true when the output is complete. The item is filled in step by step, so after a failure
// it can still hold the format text and the output name.
bool processBatchFile(const std::wstring& inputPath, const std::wstring& outputFolder,
                      const QvSettings& settings, QvBatch::Options options, BatchItem& item,
                      const std::atomic<bool>& cancel, const QvBatch::Progress& progress)
{
    BatchFileJob job(item, cancel, progress);
    return job.run(inputPath, outputFolder, settings, options);
}
