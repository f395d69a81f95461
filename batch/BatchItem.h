#pragma once

#include <cstdint>
#include <string>

// Where one file of a batch stands.
enum class BatchFileState : int32_t
{
    Queued = 0,
    Running = 1,
    Done = 2,
    Failed = 3,
    Cancelled = 4,
};

// One file of the batch list and the result of its job.
struct BatchItem
{
    static constexpr double kNoTruePeakDb = -200.0;

    std::wstring inputPath;
    std::wstring outputPath;
    BatchFileState state = BatchFileState::Queued;
    double progress = 0.0;
    std::string formatText;
    int64_t clippedRuns = 0;
    int64_t unrepairedSegments = 0;
    int64_t repairedClicks = 0;
    double truePeakDb = kNoTruePeakDb;
    double trimSuggestionDb = 0.0;
    double gainAppliedDb = 0.0;
    bool learned = false;
    double railPosDb = 0.0;
    double railNegDb = 0.0;
    bool railPosFound = false;
    bool railNegFound = false;
    std::string message;
};
