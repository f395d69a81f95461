/*
 * Runs processBatchFile on small generated files and checks the written audio, the BatchItem it
 * fills and what is left in the output folder when it fails; two plain tests cover the format text
 * and the headroom steps. A test writes a source with input(), calls run(), then reads item,
 * progressSeen and outputs(). Because progress callbacks run inside the job, onProgress is the
 * place from which tests cancel, throw, or change files in the middle of a pass. run() clears the
 * item and the progress list but not cancel, onProgress or the output folder, so these carry over
 * between runs.
 */
#include "batch/BatchFileJob.h"
#include "TestAudio.h"
#include "batch/AudioFormatText.h"
#include "batch/Headroom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <new>
#include <numbers>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace
{
namespace fs = std::filesystem;
using TestAudio::Channels;
using TestAudio::Format;

constexpr int64_t kOddLength = 3000; // not a multiple of the job's block
// 32-bit float stores the generated samples unchanged, so tests can compare output and input with
// exact equality.
const Format kFloatWav{QvAudio::Wav, 32, true};
const Format kWav24{QvAudio::Wav, 24, false};
const Format kAiff16{QvAudio::Aiff, 16, false};

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class BatchFileJob : public ::testing::Test
{
protected:
    fs::path input(const std::wstring& name, const Format& format, const Channels& channels)
    {
        const fs::path path = scratch / name;
        EXPECT_TRUE(TestAudio::write(path, format, channels));
        return path;
    }

    bool run(const fs::path& inputPath, QvBatch::Options options = {},
             const QvSettings& settings = {})
    {
        // A fresh item keeps the results of an earlier run out of the checks. It is a member
        // because callbacks read it while the job is still filling it in.
        item = BatchItem{};
        item.inputPath = inputPath.wstring();
        progressSeen.clear();
        fs::create_directories(outFolder);
        return processBatchFile(inputPath.wstring(), outFolder.wstring(), settings, options, item,
                                cancel,
                                [this](double value)
                                {
                                    progressSeen.push_back(value);
                                    if (onProgress)
                                        onProgress(value);
                                });
    }

    std::vector<std::wstring> outputs() const { return scratch.entries(L"out"); }

    TestAudio::ScratchFolder scratch;
    fs::path outFolder = scratch / L"out";
    BatchItem item;
    std::atomic<bool> cancel{false};
    std::vector<double> progressSeen;
    std::function<void(double)> onProgress;
};

TEST(AudioFormatText, DescribesRateDepthAndChannels)
{
    struct Case
    {
        QvAudio::AudioFormatInfo info;
        QvAudio::FileKind kind;
        const char* text;
    };
    // WAV gets no kind in front. Rates show at most one decimal, so 22050 Hz reads 22.1 and 48000
    // Hz reads 48, and a channel count above two is given as a number.
    const Case cases[] = {
        {{2, 44100.0, 24, false, 1}, QvAudio::Wav, "44.1 kHz, 24-bit, stereo"},
        {{1, 48000.0, 16, false, 1}, QvAudio::Aiff, "AIFF, 48 kHz, 16-bit, mono"},
        {{2, 96000.0, 32, true, 1}, QvAudio::Wav, "96 kHz, 32-bit float, stereo"},
        {{3, 22050.0, 8, false, 1}, QvAudio::Flac, "FLAC, 22.1 kHz, 8-bit, 3 channels"},
        {{1, 8000.0, 32, true, 1},
         QvAudio::AiffCLittleEndian,
         "AIFF-C (little-endian), 8 kHz, 32-bit float, mono"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeAudioFormat(c.info, c.kind), c.text);
}

TEST(HeadroomTrim, TakesWholeStepsDownToTheCeiling)
{
    // The gain is the smallest number of whole 0.1 dB steps that brings the peak to -0.1 dB or
    // lower: 0.64 needs 0.74 dB, hence -0.8. A peak already at -0.1 needs nothing, and 30.0 stops
    // at the -24 dB limit. In binary 0.2 + 0.1 lies slightly above 0.3, so that case also checks
    // that rounding noise adds no fourth step.
    const std::pair<double, double> cases[] = {
        {-0.1, 0.0}, {-3.0, 0.0}, {-0.05, -0.1}, {0.64, -0.8},
        {0.2, -0.3}, {0.0, -0.1}, {30.0, -24.0},
    };
    for (const auto& [peak, gain] : cases)
        EXPECT_NEAR(headroomTrimDb(peak), gain, 1e-12) << "peak " << peak;
}

TEST_F(BatchFileJob, OutputHasTheInputsLengthAndAlignment)
{
    const Channels music = TestAudio::quietMusic(2, kOddLength);
    const fs::path source = input(L"music.wav", kFloatWav, music);
    struct Variant
    {
        const char* name;
        bool heavyClip, deClick, deltaAndBypass;
    };
    const Variant variants[] = {
        {"plain", false, false, false},           {"heavy clip", true, false, false},
        {"de-click", false, true, false},         {"heavy clip and de-click", true, true, false},
        {"delta and bypass", false, false, true},
    };
    for (int quality = 0; quality <= 2; ++quality)
        for (const Variant& variant : variants)
        {
            SCOPED_TRACE(std::string(variant.name) + ", quality " + std::to_string(quality));
            QvSettings settings;
            settings.quality = quality;
            settings.heavyClip = variant.heavyClip;
            settings.deClick = variant.deClick;
            settings.delta = variant.deltaAndBypass;
            settings.bypass = variant.deltaAndBypass;
            ASSERT_TRUE(run(source, {}, settings)) << item.message;
            const TestAudio::Decoded output = TestAudio::read(item.outputPath);
            ASSERT_EQ(output.info.frames, kOddLength);
            ASSERT_EQ(output.info.channels, 2);
            // The music has nothing to repair, so any difference is an error. A single sample of
            // uncompensated delay would already fail here, even if the frame count still matched.
            for (int c = 0; c < 2; ++c)
                for (int64_t k = 0; k < kOddLength; ++k)
                    ASSERT_EQ(output.channels[c][k], music[c][k]) << "channel " << c << " at " << k;
            EXPECT_EQ(item.clippedRuns, 0);
            EXPECT_EQ(item.repairedClicks, 0);
            EXPECT_EQ(progressSeen.back(), 1.0);
            fs::remove(item.outputPath);
        }
}

TEST_F(BatchFileJob, SourceFormatOffWritesFloatWavInOnePass)
{
    QvSettings hot;
    hot.outputTrim = 3.0;
    const fs::path source =
        input(L"take.AIFF", kAiff16, TestAudio::clippedSine(2, kOddLength, 0.9, 1.0f, 1.0f));
    ASSERT_TRUE(run(source, {false, false}, hot)) << item.message;
    EXPECT_EQ(fs::path(item.outputPath).filename(), L"take_QV.wav");
    EXPECT_EQ(item.formatText, "AIFF, 44.1 kHz, 16-bit, stereo");
    const TestAudio::Decoded output = TestAudio::read(item.outputPath);
    EXPECT_EQ(output.kind, QvAudio::Wav);
    EXPECT_TRUE(output.info.isFloat);
    EXPECT_EQ(output.info.bitsPerSample, 32);
    EXPECT_GT(item.truePeakDb, 0.0);
    EXPECT_EQ(item.gainAppliedDb, 0.0);
    // Float can hold values above full scale, so no gain is applied and the needed trim is only
    // suggested: a true peak of 2.08 dB would give -2.2.
    EXPECT_LT(item.trimSuggestionDb, 0.0);
    EXPECT_EQ(item.trimSuggestionDb, headroomTrimDb(item.truePeakDb));
}

TEST_F(BatchFileJob, IntegerSourceGetsHeadroomInASecondPass)
{
    QvSettings hot;
    hot.outputTrim = 3.0;
    const fs::path source =
        input(L"take.wav", kWav24, TestAudio::clippedSine(2, kOddLength, 0.9, 1.0f, 1.0f));
    // The float run supplies the peak before any headroom gain. Its output stays in the folder, so
    // the second run has to take a numbered name.
    ASSERT_TRUE(run(source, {false, false}, hot)) << item.message;
    const double measuredPeakDb = item.truePeakDb;
    ASSERT_GT(measuredPeakDb, 0.0);

    ASSERT_TRUE(run(source, {true, false}, hot)) << item.message;
    EXPECT_EQ(fs::path(item.outputPath).filename(), L"take_QV (2).wav");
    // Exact equality asks the measuring pass to reach the same peak as the float run. The
    // suggestion is zero afterwards because the trim has already been applied.
    EXPECT_EQ(item.gainAppliedDb, headroomTrimDb(measuredPeakDb));
    EXPECT_LE(item.truePeakDb, -0.1);
    EXPECT_EQ(item.trimSuggestionDb, 0.0);
    const TestAudio::Decoded output = TestAudio::read(item.outputPath);
    EXPECT_EQ(output.kind, QvAudio::Wav);
    EXPECT_FALSE(output.info.isFloat);
    EXPECT_EQ(output.info.bitsPerSample, 24);
    EXPECT_EQ(output.info.frames, kOddLength);
    EXPECT_LE(TestAudio::truePeakDb(output.channels), -0.1 + 1e-4);

    // Measuring fills the first half of the progress, writing the second.
    ASSERT_FALSE(progressSeen.empty());
    EXPECT_TRUE(std::is_sorted(progressSeen.begin(), progressSeen.end()));
    EXPECT_NE(std::find(progressSeen.begin(), progressSeen.end(), 0.5), progressSeen.end());
    EXPECT_LT(progressSeen.front(), 0.5);
    EXPECT_EQ(progressSeen.back(), 1.0);
}

TEST_F(BatchFileJob, SourceFormatKeepsKindDepthAndExtensionSpelling)
{
    const fs::path aiff =
        input(L"take.AIFF", kAiff16, TestAudio::clippedSine(1, kOddLength, 0.5, 1.0f, 1.0f));
    ASSERT_TRUE(run(aiff, {true, false})) << item.message;
    EXPECT_EQ(fs::path(item.outputPath).filename(), L"take_QV.aiff");
    TestAudio::Decoded output = TestAudio::read(item.outputPath);
    EXPECT_EQ(output.kind, QvAudio::Aiff);
    EXPECT_EQ(output.info.bitsPerSample, 16);
    EXPECT_EQ(output.info.frames, kOddLength);

    // Float sources take one pass and no headroom gain, however hot.
    QvSettings hot;
    hot.outputTrim = 3.0;
    const fs::path floating =
        input(L"float.wav", kFloatWav, TestAudio::clippedSine(2, kOddLength, 0.9, 1.0f, 1.0f));
    ASSERT_TRUE(run(floating, {true, false}, hot)) << item.message;
    EXPECT_GT(item.truePeakDb, 0.0);
    EXPECT_EQ(item.gainAppliedDb, 0.0);
    // Exactly 0.5 marks the handover from measuring to writing, so its absence shows a single
    // pass.
    EXPECT_EQ(std::find(progressSeen.begin(), progressSeen.end(), 0.5), progressSeen.end());
    output = TestAudio::read(item.outputPath);
    EXPECT_TRUE(output.info.isFloat);
}

TEST_F(BatchFileJob, NeverOverwritesAnExistingOutput)
{
    const fs::path source = input(L"kick.wav", kFloatWav, TestAudio::quietMusic(1, kOddLength));
    fs::create_directories(outFolder);
    std::ofstream(outFolder / L"kick_QV.wav") << "someone else's";
    ASSERT_TRUE(run(source)) << item.message;
    EXPECT_EQ(fs::path(item.outputPath).filename(), L"kick_QV (2).wav");
    EXPECT_EQ(readText(outFolder / L"kick_QV.wav"), "someone else's");

    // With kick_QV.wav and number 2 taken above, these empty files use up the numbers to 9999,
    // after which the job gives up. It must leave outputPath empty, since no name was chosen.
    for (int n = 3; n <= 9999; ++n)
        std::ofstream(outFolder / (L"kick_QV (" + std::to_wstring(n) + L").wav"));
    const size_t taken = outputs().size();
    EXPECT_FALSE(run(source));
    EXPECT_EQ(item.message, "no free output name");
    EXPECT_TRUE(item.outputPath.empty());
    EXPECT_EQ(outputs().size(), taken);
}

TEST_F(BatchFileJob, RefusesInputsItCannotRestore)
{
    std::string openError;
    EXPECT_FALSE(QvAudio::openReader((scratch / L"missing.wav").wstring(), openError));
    EXPECT_FALSE(run(scratch / L"missing.wav"));
    EXPECT_EQ(item.message, openError);

    const fs::path three = input(L"three.wav", kWav24, TestAudio::quietMusic(3, kOddLength));
    EXPECT_FALSE(run(three));
    EXPECT_EQ(item.message, "more than 2 channels");
    // The format text is filled in before the channel count is refused, so the item still
    // describes the file.
    EXPECT_EQ(item.formatText, "44.1 kHz, 24-bit, 3 channels");

    const fs::path empty = input(L"empty.wav", kWav24, Channels(2));
    EXPECT_FALSE(run(empty));
    EXPECT_EQ(item.message, "no audio in the file");
    EXPECT_TRUE(outputs().empty());
}

TEST_F(BatchFileJob, CancelWhileWritingRemovesThePartialOutput)
{
    const fs::path source = input(L"long.wav", kFloatWav, TestAudio::quietMusic(2, 20000));
    onProgress = [this](double value)
    {
        if (value > 0.3)
            cancel.store(true);
    };
    EXPECT_FALSE(run(source));
    EXPECT_EQ(item.message, "cancelled");
    // The path stays set after the file is gone, which shows that the output name had been chosen
    // before the cancel took effect.
    EXPECT_FALSE(item.outputPath.empty());
    EXPECT_TRUE(outputs().empty());
}

TEST_F(BatchFileJob, CancelWhileLearningLeavesNoMessageAndNoFile)
{
    const fs::path source = input(L"long.wav", kFloatWav, TestAudio::quietMusic(2, 20000));
    // run() does not reset the flag, so the job is cancelled from its start and stops in the
    // learning stage, before an output name is chosen or progress is reported. Unlike a cancel
    // during writing, this leaves the message empty.
    cancel.store(true);
    EXPECT_FALSE(run(source, {false, true}));
    EXPECT_EQ(item.message, "");
    EXPECT_TRUE(item.outputPath.empty());
    EXPECT_TRUE(progressSeen.empty());
    EXPECT_TRUE(outputs().empty());
}

#ifndef _WIN32
TEST_F(BatchFileJob, FailedWritesLeaveNoFile)
{
    struct Case
    {
        const wchar_t* name;
        Format format;
        int channels;
        int64_t frames;
        bool sourceFormat;
        rlim_t fileSizeLimit;
        const char* message;
    };
    // The limits stop different stages. The first lets 16384 of about 160000 bytes through, so a
    // block write fails. The second is 44 + 3001 = 3045 bytes, one short of the 3046 that the
    // padded file needs. The third fails when the encoder is finished.
    const Case cases[] = {
        {L"block.wav", kFloatWav, 2, 20000, false, 16384, "writing the output failed (disk full?)"},
        // The header and every sample fit; the pad byte that finishing adds to odd data does not.
        {L"finish.wav",
         {QvAudio::Wav, 8, false},
         1,
         kOddLength + 1,
         true,
         44 + kOddLength + 1,
         "writing the output failed (disk full, or over 4 GB)"},
        // Shorter than one encoded frame, which the encoder only writes when it is finished.
        {L"finish.flac",
         {QvAudio::Flac, 16, false},
         1,
         kOddLength,
         true,
         1000,
         "writing the output failed (disk full?)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fs::path(c.name).string());
        // The source has to be written before the limit is lowered, because the limit applies to
        // every file the process writes.
        const fs::path source =
            input(c.name, c.format, TestAudio::quietMusic(c.channels, c.frames));
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Exceeding the limit raises SIGXFSZ, which ends the process by default; when it is
        // ignored, the write returns an error that the job can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Lowering only the soft limit lets an unprivileged process raise it again afterwards.
        small.rlim_cur = c.fileSizeLimit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = run(source, {c.sourceFormat, false});
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        EXPECT_FALSE(written);
        EXPECT_EQ(item.message, c.message);
        EXPECT_TRUE(outputs().empty());
    }
}
#endif

TEST_F(BatchFileJob, AnExceptionRemovesThePartialOutput)
{
    const fs::path source = input(L"long.wav", kFloatWav, TestAudio::quietMusic(2, 20000));
    onProgress = [](double value)
    {
        if (value > 0.3)
            throw std::bad_alloc();
    };
    // The exception passes through the job to the caller, and the output it had begun is still
    // removed on the way out.
    EXPECT_THROW(run(source), std::bad_alloc);
    EXPECT_FALSE(item.outputPath.empty());
    EXPECT_TRUE(outputs().empty());
}

TEST_F(BatchFileJob, AFileCreatedAtTheChosenNameIsLeftAlone)
{
    const fs::path source = input(L"take.wav", kWav24, TestAudio::quietMusic(2, kOddLength));
    // The writer is created after the measuring pass; another program takes the name meanwhile.
    onProgress = [this](double)
    {
        // The path is set before the writer exists, which leaves this gap. The existence check
        // makes the file once, at the first progress call that finds a name.
        if (!item.outputPath.empty() && !fs::exists(item.outputPath))
            std::ofstream(fs::path(item.outputPath)) << "someone else's";
    };
    EXPECT_FALSE(run(source, {true, false}));
    EXPECT_EQ(item.message, "can't create the output file");
    // Cleaning up after a failure must not touch a file that the job did not create.
    EXPECT_EQ(readText(item.outputPath), "someone else's");
}

TEST_F(BatchFileJob, AnInputThatShrinksFailsInsteadOfBeingPadded)
{
    const fs::path source = input(L"long.wav", kFloatWav, TestAudio::quietMusic(2, 20000));
    onProgress = [&source](double value)
    {
        // The header still announces 20000 frames, but 8192 bytes hold only about a thousand
        // frames of 8 bytes each. The size test makes the cut happen once.
        if (value > 0.2 && fs::file_size(source) > 8192)
            fs::resize_file(source, 8192);
    };
    EXPECT_FALSE(run(source));
    EXPECT_EQ(item.message, "reading the input failed");
    EXPECT_TRUE(outputs().empty());
}

// Two low piano-like notes (decaying harmonics), flattened hard at kEndClipLevel: clipped runs of
// a hundred samples and more.
constexpr float kEndClipLevel = 0.3f;

Channels clippedNotes(int64_t frames)
{
    Channels signal(1, std::vector<float>(frames));
    for (int64_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / 44100.0;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
        {
            // One period of 65 Hz is about 678 samples, which is why flattening gives such long
            // runs. The h in the second note's phase shifts its harmonics against each other.
            x += std::sin(2.0 * std::numbers::pi * 65.0 * h * t) * std::exp(-t / 2.5) / h;
            x += 0.7 * std::sin(2.0 * std::numbers::pi * 293.7 * h * t + h) * std::exp(-t / 2.0) /
                 (h * h);
        }
        // The conversion to float comes before the clamp, so flattened samples equal plus or minus
        // kEndClipLevel exactly, as longRuns() requires.
        signal[0][i] = std::clamp(static_cast<float>(0.55 * x), -kEndClipLevel, kEndClipLevel);
    }
    return signal;
}

// The ends of the clipped runs of at least minLength samples, from a given sample on.
std::vector<std::pair<int64_t, int64_t>> longRuns(const std::vector<float>& x, int64_t from,
                                                  int64_t minLength)
{
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int64_t i = from; i < static_cast<int64_t>(x.size());)
    {
        // A sample off the level leaves end at i, a run of length zero, so minLength must be at
        // least 1. Comparing with x[i] keeps the sign the same, and end is one past the run:
        // samples 10 to 79 give (10, 80).
        int64_t end = i;
        while (end < static_cast<int64_t>(x.size()) && x[end] == x[i] &&
               std::fabs(x[i]) == kEndClipLevel)
            ++end;
        if (end - i >= minLength)
            runs.emplace_back(i, end);
        i = std::max(end, i + 1);
    }
    return runs;
}

double peakOver(const std::vector<float>& x, int64_t from, int64_t to)
{
    double peak = 0.0;
    for (int64_t i = from; i < to; ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
    return peak;
}

// A file that ends inside or just after a clipped run: its delay is flushed with something that
// goes on like audio, so its last 10 ms come out as they do when the audio goes on.
TEST_F(BatchFileJob, TheEndOfAFileIsRepairedLikeItsMiddle)
{
    constexpr int64_t kLength = 66150;
    constexpr int64_t kLast10ms = 441;
    const Channels whole = clippedNotes(kLength);
    // Searching from the middle puts the cuts at 33075 frames or later, far from the start. The
    // cuts use runs 2 to 7, hence the demand for eight.
    const auto runs = longRuns(whole[0], kLength / 2, 64);
    ASSERT_GE(runs.size(), 8u);
    const auto middle = [&runs](size_t r) { return (runs[r].first + runs[r].second) / 2; };
    struct Cut
    {
        const char* name;
        int64_t at; // frames kept
    };
    // The second value of a run is one past it, so a cut there keeps the last flattened sample as
    // the file's final one, and + 5 keeps five samples more.
    const Cut cuts[] = {
        {"inside a run", middle(4)},
        {"inside another run", middle(5)},
        {"inside a third run", middle(6)},
        {"inside a fourth run", middle(7)},
        {"at the end of a run", runs[2].second},
        {"just after a run", runs[3].second + 5},
    };
    QvSettings balanced;
    // The threshold is in dB: 0.3 gives about -10.46. Setting the positive side is enough because
    // Link is on by default.
    balanced.thresholdPos = 20.0 * std::log10(static_cast<double>(kEndClipLevel));
    QvSettings heavy = balanced;
    heavy.heavyClip = true;
    QvSettings highHeavy = heavy;
    highHeavy.quality = 2;
    const std::pair<const char*, QvSettings> variants[] = {
        {"balanced", balanced}, {"heavy clip", heavy}, {"high, heavy clip", highHeavy}};
    for (const auto& [variant, settings] : variants)
    {
        SCOPED_TRACE(variant);
        ASSERT_TRUE(run(input(L"whole.wav", kFloatWav, whole), {}, settings)) << item.message;
        const std::vector<float> reference = TestAudio::read(item.outputPath).channels[0];
        for (const Cut& cut : cuts)
        {
            SCOPED_TRACE(cut.name);
            const Channels part = {std::vector<float>(whole[0].begin(), whole[0].begin() + cut.at)};
            ASSERT_TRUE(run(input(L"part.wav", kFloatWav, part), {}, settings)) << item.message;
            const TestAudio::Decoded output = TestAudio::read(item.outputPath);
            ASSERT_EQ(output.info.frames, cut.at);
            // Everything before the last stretch is what the whole file gives.
            EXPECT_EQ(std::vector<float>(output.channels[0].begin(),
                                         output.channels[0].begin() + cut.at / 2),
                      std::vector<float>(reference.begin(), reference.begin() + cut.at / 2));
            const double expected = peakOver(reference, cut.at - kLast10ms, cut.at);
            const double peak = peakOver(output.channels[0], cut.at - kLast10ms, cut.at);
            EXPECT_LE(peak, 1.5 * expected) << "the whole file gives " << expected;
            fs::remove(scratch / L"part.wav");
        }
        fs::remove(scratch / L"whole.wav");
    }
}

TEST_F(BatchFileJob, LearnsTheRailsFromTheInput)
{
    const auto db = [](float level) { return 20.0 * std::log10(static_cast<double>(level)); };
    const float unclipped = 2.0f;
    const float nearPos = 0.8f;
    const auto plus7 = static_cast<float>(std::pow(10.0, 7.0 / 20.0));
    const auto nearNeg = static_cast<float>(0.8 * std::pow(10.0, -0.004 / 20.0));
    struct Case
    {
        const char* name;
        double amplitude;
        float positive, negative;
        bool foundPos, foundNeg, link;
        double railPosDb, railNegDb;
    };
    const QvSettings given; // thresholds -0.01 dBFS, Link on
    // A learned rail sits 0.01 dB below the level found: 0.8 is -1.938 dB, so -1.948. A negative
    // side without a rail follows the positive one, while a positive side without a rail keeps its
    // given threshold. Rails only 0.004 dB apart both take the positive value, and +7 dB is held
    // at the 6 dB limit.
    const Case cases[] = {
        {"positive only", 1.0, 0.8f, unclipped, true, false, true, db(0.8f) - 0.01,
         db(0.8f) - 0.01},
        {"negative only", 1.0, unclipped, 0.7f, false, true, false, given.thresholdPos,
         db(0.7f) - 0.01},
        {"both, linked", 1.0, nearPos, nearNeg, true, true, true, db(nearPos) - 0.01,
         db(nearPos) - 0.01},
        {"both, apart", 1.0, 0.8f, 0.6f, true, true, false, db(0.8f) - 0.01, db(0.6f) - 0.01},
        {"none", 0.9, unclipped, unclipped, false, false, true, given.thresholdPos,
         given.thresholdPos},
        {"above full scale", 3.0, plus7, plus7, true, true, true, 6.0, 6.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path source =
            input(L"learn.wav", kFloatWav,
                  TestAudio::clippedSine(2, 44100, c.amplitude, c.positive, c.negative));
        ASSERT_TRUE(run(source, {false, true}, given)) << item.message;
        EXPECT_EQ(item.learned, c.foundPos || c.foundNeg);
        EXPECT_EQ(item.railPosFound, c.foundPos);
        EXPECT_EQ(item.railNegFound, c.foundNeg);
        // So tight a tolerance works because the float WAV keeps the level exactly and db() starts
        // from the same float.
        EXPECT_NEAR(item.railPosDb, c.railPosDb, 1e-9);
        EXPECT_NEAR(item.railNegDb, c.railNegDb, 1e-9);
        fs::remove(source);
        fs::remove(item.outputPath);
    }
}

// Runs of samples at or beyond the clip level, counted over every channel of the fixture.
int64_t flattenedRuns(const Channels& channels, float level)
{
    int64_t runs = 0;
    for (const std::vector<float>& channel : channels)
    {
        bool inRun = false;
        for (const float x : channel)
        {
            const bool atLevel = std::fabs(x) >= level;
            // Only the step into a run counts: with a level of 0.8, the samples 0.8, 0.9, 0.1, 0.8
            // make two runs. inRun starts anew for each channel, so a run at the end of one never
            // merges with the next.
            runs += atLevel && !inRun ? 1 : 0;
            inRun = atLevel;
        }
    }
    return runs;
}

TEST_F(BatchFileJob, CountsWhatEveryChannelRepairedOverTheWholeFile)
{
    constexpr int64_t kLength = 30000;
    constexpr float kLevel = 0.8f;
    constexpr int kClicksPerChannel = 5;
    const Channels shortRuns = TestAudio::clippedSine(2, kLength, 1.2, kLevel, kLevel);
    // A generator rate of 100 times the file's stretches each clipped peak over some 2700 samples.
    const Channels longRuns = TestAudio::clippedSine(2, kLength, 1.2, kLevel, kLevel, 4410000.0);
    Channels clicks = TestAudio::quietMusic(2, kLength);
    // The last click lands at 3000 + 20000 + 100 = 23100, inside the 30000 samples, and the offset
    // of 100 keeps the two channels from clicking at the same moment.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < kClicksPerChannel; ++k)
            clicks[c][3000 + 5000 * k + 100 * c] += 0.6f;

    QvSettings declip;
    // Slightly below the flattened level, so that the flat samples count as clipped.
    declip.thresholdPos = 20.0 * std::log10(static_cast<double>(kLevel)) - 0.01;
    declip.quality = 0;
    QvSettings heavy = declip;
    heavy.heavyClip = true;
    QvSettings declick;
    declick.deClick = true;
    struct Case
    {
        const char* name;
        const Channels& signal;
        const QvSettings& settings;
        int64_t runs, unrepaired, clicks;
    };
    // The count taken from the signal itself is the expected value. Without heavy clip each long
    // run is counted but stays unrepaired; with it the same runs are all repaired.
    const int64_t longRunCount = flattenedRuns(longRuns, kLevel);
    const Case cases[] = {
        {"short runs", shortRuns, declip, flattenedRuns(shortRuns, kLevel), 0, 0},
        {"long runs", longRuns, declip, longRunCount, longRunCount, 0},
        {"long runs, heavy clip", longRuns, heavy, longRunCount, 0, 0},
        {"clicks", clicks, declick, 0, 0, 2 * kClicksPerChannel},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path source = input(L"stats.wav", kFloatWav, c.signal);
        ASSERT_TRUE(run(source, {}, c.settings)) << item.message;
        EXPECT_EQ(item.clippedRuns, c.runs);
        EXPECT_EQ(item.unrepairedSegments, c.unrepaired);
        EXPECT_EQ(item.repairedClicks, c.clicks);
        fs::remove(source);
        fs::remove(item.outputPath);
    }

    const fs::path silent =
        input(L"silent.wav", kFloatWav, Channels(2, std::vector<float>(kOddLength)));
    ASSERT_TRUE(run(silent)) << item.message;
    // Digital silence has no finite level in dB, so the peak is reported as a floor of -200
    // instead of minus infinity, and no trim is suggested.
    EXPECT_EQ(item.truePeakDb, -200.0);
    EXPECT_EQ(item.trimSuggestionDb, 0.0);
}
} // namespace
