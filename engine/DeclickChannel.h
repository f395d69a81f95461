#pragma once

#include "engine/ArWorkspace.h"
#include "engine/ValueMappings.h"

#include <cstdint>
#include <vector>

// Removes clicks (the De-click pass) and crackle (the De-crackle pass) from one channel.
//
// The signal is analysed in blocks of 2048r samples, one every hop of 1024r. In each block an AR
// model is fitted; samples whose forward and backward prediction errors both stand out from the
// local error level are grouped into clicks, widened, and the clicks that start in the block's
// middle hop are rebuilt by AR interpolation straight into the signal ring, up to three times per
// pass. The output is delayed by 1536r samples, so every repair is in the ring before it is output.
//
// The detector is a resumable stage machine charged in the workspace's work units. Up to 50 kHz a
// block runs to completion in the sample call that completes it. Above 50 kHz that burst would not
// fit into one audio block: the block is begun when it is complete, advanced every 64 samples by a
// budget that spreads the estimated work over the following hop, and finished at the latest one
// hop later; the delay grows by that hop. Both forms run the same machine, so they repair alike.
class DeclickChannel
{
public:
    struct Click
    {
        int32_t first = 0; // block-relative, inclusive
        int32_t last = 0;
    };

    struct DetectorPass
    {
        double threshold = 0.0;
        int32_t maxLength = 0;
        int32_t padBefore = 0;
        int32_t padAfter = 0;
        int32_t mergeGap = 0;
    };

    enum class DeclickStage : uint8_t
    {
        FillWindow,
        BeginBurg,
        RunBurg,
        Residuals,
        Levels,
        Candidates,
        Group,
        Accept,
        BeginLsar,
        RunLsar,
        WriteBack,
    };

    // The budget and the work of the newest slice, for measurements of the schedule.
    struct SliceRecord
    {
        int64_t at = -1; // the sample count at the slice
        int64_t budget = 0;
        int64_t work = 0;
    };

    static constexpr int kMaxClicks = 64;
    static constexpr int kIterations = 3;
    static constexpr int kSliceLength = 64;
    static constexpr int64_t kUnlimitedBudget = ArWorkspace::unlimitedBudget;

    DeclickChannel() = default;

    void prepare(double sampleRate, bool highRate);
    void prepareForRate(double sampleRate) { prepare(sampleRate, isHighRate(sampleRate)); }
    void reset();

    // Pushes one input sample; returns the rebuilt sample latency() samples older, with that
    // sample's unchanged input in dry (0 and 0 at first).
    float pushSample(float x, float& dry);

    // One pass over the block that starts at absolute sample blockStart.
    void detectAndRepair(int64_t blockStart, const DetectorPass& pass);
    // The De-click pass if deClick, then the De-crackle pass if deCrackle.
    void detectBlock(int64_t blockStart);

    // The schedule: begins a block (finishing the previous one first), advances it by a budget
    // and returns the work spent, or runs one stage step and returns its charge plus 1.
    void beginBlock(int64_t blockStart);
    int64_t runSchedule(int64_t budget);
    int64_t stepAmortized(int64_t budget);
    int64_t remainingWork() const;
    bool scheduleRunning() const { return scheduleActive; }
    const SliceRecord& lastSlice() const { return sliceRecord; }

    int latency() const { return latencySamples; }
    int hopLength() const { return hop; }
    // Clicks repaired since the last take.
    uint32_t takeClickCount();

    // The two passes and their detection factors, set by the engine between blocks.
    bool deClick = true;
    bool deCrackle = false;
    double deClickThreshold = 6.0;
    double deCrackleThreshold = 4.0;

private:
    static constexpr double kDefaultDeClickThreshold = 6.0;
    static constexpr double kDefaultDeCrackleThreshold = 4.0;

    DetectorPass deClickPass(double threshold) const;
    DetectorPass deCracklePass(double threshold) const;

    void sliceStep();
    void finishPass();
    void finishPassKeepingAnalysis();
    void clearSchedule();
    void finishBlockAccounting();

    // The stage steps; each returns its charge.
    int64_t fillWindow();
    int64_t runBurg(int64_t budget);
    int64_t residuals(int64_t budget);
    int64_t levels();
    double levelBefore(int32_t i) const;
    double levelAfter(int32_t i) const;
    int64_t candidateTests(int64_t budget);
    int64_t groupCandidates();
    int64_t acceptClicks(int64_t budget);
    int64_t beginLsar();
    int64_t runLsar(int64_t budget);
    int64_t writeBack();
    bool countOnce(const Click& click);

    bool isOnset(const Click& click) const;
    double meanSquare(int from, int to) const;

    int32_t rateFactor = 1;
    int32_t blockLength = 2048;
    int32_t hop = 1024;
    int32_t latencySamples = 1536;
    int32_t arOrder = 32;
    int32_t rmsSpan = 96;
    int32_t rmsGap = 6;
    int32_t onsetGap = 96;
    int32_t onsetSpan = 288;
    int64_t ringLength = 4096;
    int32_t maxClickSamples = 512;

    std::vector<float> signalRing;
    std::vector<float> dryRing;
    int64_t sampleCount = 0;
    int64_t blockIndex = 0;
    uint32_t clickCount = 0;
    ArWorkspace workspace;
    std::vector<double> forwardResidual;
    std::vector<double> backwardResidual;
    std::vector<double> forwardEnergy;
    std::vector<double> backwardEnergy;
    std::vector<double> forwardLevel;
    std::vector<double> backwardLevel;
    std::vector<uint8_t> candidates;
    std::vector<Click> clickGroups;
    std::vector<Click> clicks;
    // Samples of the current block inside a click already counted: a later iteration or the
    // De-crackle pass may rebuild it again, and clicks held back by the limits of one iteration
    // are first rebuilt in a later one.
    std::vector<uint8_t> countedSamples;
    bool highRate = false;

    // Schedule state.
    bool scheduleActive = false;
    int64_t scheduleBlockStart = 0;
    int64_t triggerCount = 0;
    bool passDeClick = false;
    bool passDeCrackle = false;
    double passDeClickThreshold = kDefaultDeClickThreshold;
    double passDeCrackleThreshold = kDefaultDeCrackleThreshold;
    DetectorPass passes[2];
    int32_t phase = 0; // 0 De-click pass, 1 De-crackle pass, 2 nothing left
    int32_t passIteration = 0;
    int32_t modelOrder = 0;
    int32_t stageCursor = 0;
    int32_t acceptedSamples = 0;
    uint64_t groupCursor = 0;
    double forwardFloor = 0.0;
    double backwardFloor = 0.0;
    DeclickStage stage = DeclickStage::FillWindow;
    int64_t blockWork = 0;
    int64_t iterationWork = 0;
    int64_t lsarEstimate = 0;
    int64_t lsarSpent = 0;
    int64_t iterationEstimate = 0;
    int64_t blockReference = 0;
    int64_t lsarEstimates[4] = {};
    SliceRecord sliceRecord;
};
