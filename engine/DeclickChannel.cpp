/*
 * Repairs short clicks in a sample stream by keeping the recent signal in a ring, analysing
 * overlapping windows of it and overwriting damaged samples before they are read out. pushSample
 * stores a sample, advances or begins a block, and reads the ring latencySamples behind. A block
 * is a chain of stages driven by runSchedule and stepAmortized: window, Burg model, residuals,
 * levels, candidates, groups, accepted clicks, interpolation and write-back. The stages hand over
 * through members, so the chain can pause after a step and resume later. prepare has to come
 * first, since it sizes the ring and the buffers.
 */
#include "engine/DeclickChannel.h"

#include "engine/EngineSizes.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Sizes at a rate factor of 1.
constexpr int32_t kBlockLength = 2048;
// Half a block, so the middle hops [N/4, 3N/4) of successive blocks join without gap or overlap,
// and a click start falls into exactly one of them.
constexpr int32_t kHop = 1024;
constexpr int32_t kArOrder = 32;
constexpr int32_t kRmsSpan = 96;
constexpr int32_t kRmsGap = 6;
constexpr int32_t kOnsetGap = 96;
constexpr int32_t kOnsetSpan = 288;
constexpr int64_t kRingSpare = 64;

// De-click pass: clicks up to 96r samples; De-crackle pass: short crackle up to 8r.
constexpr int32_t kClickMaxLength = 96;
constexpr int32_t kClickPadBefore = 2;
constexpr int32_t kClickPadAfter = 4;
constexpr int32_t kClickMergeGap = 6;
constexpr int32_t kCrackleMaxLength = 8;
constexpr int32_t kCracklePadBefore = 1;
constexpr int32_t kCracklePadAfter = 2;
constexpr int32_t kCrackleMergeGap = 2;

constexpr double kNoLevel = 1e300;       // a local level without enough samples never triggers
constexpr double kFloorScale = 1e-4;     // local levels never fall below this share of the global
constexpr double kFloorOffset = 1e-12;   // ... nor to zero
constexpr double kWidenFactor = 3.0;     // neighbours this far above the level join a click
constexpr double kOnsetRiseDb = 12.0;    // a rise this large after a click marks an onset
constexpr double kOnsetEpsilon = 1e-30;  // keeps the onset ratio finite on silence
constexpr double kNoBound = -1e300;      // de-click interpolation is unbounded
constexpr int64_t kCandidateCharge = 16; // work units of one candidate test

// How many steps of `unit` work units a stage takes for a budget: as many as it covers, the last
// one may overshoot it; none for a budget of 0 or less.
int64_t stepsWithin(int64_t budget, int64_t unit)
{
    // Rounds up without forming budget + unit - 1, which could overflow for a budget near the
    // int64 limit. A budget of 100 with a unit of 66 gives 1 + 1 = 2 steps.
    return budget <= 0 ? 0 : budget / unit + (budget % unit != 0 ? 1 : 0);
}

// Rebuilt samples are written as floats: a finite double beyond the float range would become
// infinite there. False for NaN and infinities too.
bool isFiniteAsFloat(double v)
{
    return std::fabs(v) <= std::numeric_limits<float>::max();
}
} // namespace

// The lengths scale with the rate factor so that they keep their duration; the threshold is a
// ratio to the local level and does not. At r = 2 a click may span 192 samples, with pads of 4 and
// 8. The braces fill DetectorPass in declaration order, so its fields cannot be reordered alone.
DeclickChannel::DetectorPass DeclickChannel::deClickPass(double threshold) const
{
    const int32_t r = rateFactor;
    return {threshold, kClickMaxLength * r, kClickPadBefore * r, kClickPadAfter * r,
            kClickMergeGap * r};
}

DeclickChannel::DetectorPass DeclickChannel::deCracklePass(double threshold) const
{
    const int32_t r = rateFactor;
    return {threshold, kCrackleMaxLength * r, kCracklePadBefore * r, kCracklePadAfter * r,
            kCrackleMergeGap * r};
}

void DeclickChannel::prepare(double sampleRate, bool isHigh)
{
    // The :: picks the free function, which the member of the same name hides here.
    const int32_t r = ::rateFactor(sampleRate);
    rateFactor = r;
    highRate = isHigh;
    blockLength = kBlockLength * r;
    hop = kHop * r;
    latencySamples = declickLatency(r, highRate);
    arOrder = kArOrder * r;
    rmsSpan = kRmsSpan * r;
    rmsGap = kRmsGap * r;
    onsetGap = kOnsetGap * r;
    onsetSpan = kOnsetSpan * r;
    // The masks in this class need a power of two. With r = 1 and a latency of 1536 the sum is
    // 1536 + 3072 + 64 = 4672, which gives a ring of 8192.
    ringLength =
        powerOfTwoAtLeast(std::max<int64_t>(2, latencySamples + 3 * int64_t{hop} + kRingSpare));
    // Limits the samples rebuilt in one iteration to a quarter of the window, 512 at r = 1.
    maxClickSamples = blockLength / 4;

    const size_t n = static_cast<size_t>(blockLength);
    signalRing.assign(static_cast<size_t>(ringLength), 0.0f);
    dryRing.assign(static_cast<size_t>(ringLength), 0.0f);
    workspace.prepare(blockLength, arOrder, maxClickSamples);
    forwardResidual.assign(n, 0.0);
    backwardResidual.assign(n, 0.0);
    // One entry more than there are samples, because these hold running sums that start with 0.
    forwardEnergy.assign(n + 1, 0.0);
    backwardEnergy.assign(n + 1, 0.0);
    forwardLevel.assign(n, 0.0);
    backwardLevel.assign(n, 0.0);
    candidates.assign(n, 0);
    countedSamples.assign(n, 0);
    clickGroups.clear();
    // Groups do not overlap, so there are never more than n of them and push_back does not
    // allocate while samples are processed.
    clickGroups.reserve(n);
    clicks.clear();
    clicks.reserve(kMaxClicks);
    // Assumed cost of one analysis, used by remainingWork. At r = 1 it is 2 * 2048 * (2 * 32 + 12)
    // = 311296 units.
    iterationEstimate = 2 * int64_t{blockLength} * (2 * int64_t{arOrder} + 12);
    // Has to follow the assignments above, as it clears the buffers at their new sizes.
    reset();
}

// Drops a block in progress without finishing it and forgets the cost history. Sizes, pass
// switches and thresholds stay as they are.
void DeclickChannel::reset()
{
    std::fill(signalRing.begin(), signalRing.end(), 0.0f);
    std::fill(dryRing.begin(), dryRing.end(), 0.0f);
    sampleCount = 0;
    blockIndex = 0;
    clickCount = 0;
    clearSchedule();
    blockReference = 0;
    std::fill(std::begin(lsarEstimates), std::end(lsarEstimates), 0);
    sliceRecord = {};
}

// Clears what belongs to one block. blockReference, lsarEstimates and sliceRecord are left alone,
// because the cost history has to carry over to the next block.
void DeclickChannel::clearSchedule()
{
    scheduleActive = false;
    scheduleBlockStart = 0;
    triggerCount = 0;
    passDeClick = false;
    passDeCrackle = false;
    passDeClickThreshold = kDefaultDeClickThreshold;
    passDeCrackleThreshold = kDefaultDeCrackleThreshold;
    passes[0] = {};
    passes[1] = {};
    phase = 0;
    passIteration = 0;
    modelOrder = 0;
    stageCursor = 0;
    acceptedSamples = 0;
    groupCursor = 0;
    forwardFloor = 0.0;
    backwardFloor = 0.0;
    stage = DeclickStage::FillWindow;
    blockWork = 0;
    iterationWork = 0;
    lsarEstimate = 0;
    lsarSpent = 0;
    std::fill(countedSamples.begin(), countedSamples.end(), 0);
}

float DeclickChannel::pushSample(float x, float& dry)
{
    const int64_t mask = ringLength - 1;
    const size_t write = static_cast<size_t>(sampleCount & mask);
    signalRing[write] = x;
    dryRing[write] = x;
    // From here on sampleCount is the number of samples pushed, and the newest one has index
    // sampleCount - 1.
    ++sampleCount;

    // Runs before a new block is begun, so that on a hop boundary the deadline slice finishes the
    // old block. In the reverse order the new block would get a slice at elapsed 0, and the old
    // one would be finished outside the slice record.
    if (highRate && scheduleActive)
        sliceStep();

    // Block j covers [hop*j - N/4, hop*j + 3N/4) and repairs only clicks starting in its middle
    // hop, with at least N/4 samples of context before them.
    const int64_t blockStart = int64_t{hop} * blockIndex - blockLength / 4;
    // At r = 1 block 1 starts at 512 and is complete at 2560 samples. It repairs clicks from
    // sample 1024 on, while a latency of 1536 makes this very call output sample 1023, so the
    // repairs are just in time.
    if (sampleCount >= blockStart + blockLength)
    {
        if (highRate)
            beginBlock(blockStart);
        else
            detectBlock(blockStart);
        ++blockIndex;
    }

    const int64_t out = sampleCount - 1 - latencySamples;
    if (out < 0)
    {
        dry = 0.0f;
        return 0.0f;
    }
    const size_t read = static_cast<size_t>(out & mask);
    dry = dryRing[read];
    return signalRing[read];
}

uint32_t DeclickChannel::takeClickCount()
{
    const uint32_t taken = clickCount;
    clickCount = 0;
    return taken;
}

// Runs the given pass alone: it takes slot 0, and clearSchedule has left phase at 0 and
// passDeCrackle false, so finishPass ends the schedule after it. A block still running is
// completed first, or its remaining repairs would be lost.
void DeclickChannel::detectAndRepair(int64_t blockStart, const DetectorPass& pass)
{
    if (scheduleActive)
        runSchedule(kUnlimitedBudget);
    clearSchedule();
    triggerCount = sampleCount;
    passDeClick = true;
    passDeClickThreshold = pass.threshold;
    passes[0] = pass;
    scheduleBlockStart = blockStart;
    scheduleActive = true;
    runSchedule(kUnlimitedBudget);
}

void DeclickChannel::detectBlock(int64_t blockStart)
{
    beginBlock(blockStart);
    if (scheduleActive)
        runSchedule(kUnlimitedBudget);
}

// ---- Schedule ------------------------------------------------------------------------------

void DeclickChannel::beginBlock(int64_t blockStart)
{
    if (scheduleActive)
        runSchedule(kUnlimitedBudget);
    clearSchedule();
    triggerCount = sampleCount;
    // The switches and thresholds are copied, so a change made while the block is being worked on
    // takes effect with the next block.
    passDeClick = deClick;
    passDeCrackle = deCrackle;
    passDeClickThreshold = deClickThreshold;
    passDeCrackleThreshold = deCrackleThreshold;
    passes[0] = deClickPass(passDeClickThreshold);
    passes[1] = deCracklePass(passDeCrackleThreshold);
    scheduleBlockStart = blockStart;
    scheduleActive = true;
    // With both passes off the block ends here. It never runs, so it does not touch the cost
    // history either.
    phase = passDeClick ? 0 : (passDeCrackle ? 1 : 2);
    if (phase == 2)
        scheduleActive = false;
}

// Called for each sample while a block is active, but acts on every 64th one after the block was
// begun. At a hop of 2048 there are 32 slices, and the last has no budget limit, so the block is
// finished by then.
void DeclickChannel::sliceStep()
{
    const int64_t elapsed = sampleCount - triggerCount;
    if (elapsed % kSliceLength != 0)
        return;
    const int64_t slice = elapsed / kSliceLength;
    const int64_t slices = hop / kSliceLength;
    int64_t budget = kUnlimitedBudget; // the deadline, one hop after the block was begun
    if (slice < slices)
    {
        // Plans for 10 percent more than the reference cost, less the work done, or for the
        // remaining estimate if that is larger. With a reference of 1000000 and a smaller
        // estimate, slice 1 of 32 gets 1100000 / 32 = 34375 units.
        const int64_t headroom = blockReference + blockReference / 10 - blockWork;
        const int64_t ahead = std::max(headroom, remainingWork());
        // Counts this slice and the deadline slice too, so it is at least 2 here.
        const int64_t slicesLeft = slices - slice + 1;
        budget = (ahead + slicesLeft - 1) / slicesLeft;
    }
    sliceRecord.at = sampleCount;
    sliceRecord.budget = budget;
    // The work can exceed the budget, since some stages run whole and the others may overshoot
    // with their last step.
    sliceRecord.work = runSchedule(budget);
}

// Each step returns its charge plus 1, so the loop moves on even through a stage that charged
// nothing.
int64_t DeclickChannel::runSchedule(int64_t budget)
{
    const bool wasActive = scheduleActive;
    int64_t spent = 0;
    while (scheduleActive && spent < budget)
    {
        const int64_t work = stepAmortized(budget - spent);
        blockWork += work;
        spent += work;
    }
    // True just in the call that ends the block, so each block enters the cost history once.
    if (wasActive && !scheduleActive)
        finishBlockAccounting();
    return spent;
}

void DeclickChannel::finishBlockAccounting()
{
    // Rises at once to a costlier block and sinks by 2 percent per cheaper one: after 1000000, a
    // block of 300000 leaves 980000. One quiet block therefore does not shrink the budgets of the
    // next.
    blockReference = std::max(blockWork, blockReference - blockReference / 50);
    // Entries 0 and 1 hold the largest interpolation estimates of the previous block for the two
    // passes, entries 2 and 3 those of the current block.
    lsarEstimates[0] = lsarEstimates[2];
    lsarEstimates[1] = lsarEstimates[3];
    lsarEstimates[2] = 0;
    lsarEstimates[3] = 0;
}

int64_t DeclickChannel::remainingWork() const
{
    if (!scheduleActive)
        return 0;
    const int64_t e = iterationEstimate;
    // An active schedule has phase 0 or 1, so phase + 2 stays inside the four entries.
    const int64_t interpolation = std::max(lsarEstimates[phase], lsarEstimates[phase + 2]);
    // The 2 is kIterations - 1 and has to change with it: at passIteration 0 two more full
    // iterations may follow, at 2 none.
    int64_t total = (2 - passIteration) * (e + interpolation);
    if (phase == 0 && passDeCrackle)
        total += kIterations * (e + lsarEstimates[1]);
    // Adds what is left of the current iteration. The differences are held at 0 because the real
    // work can exceed its estimate.
    switch (stage)
    {
    case DeclickStage::RunLsar:
        return total + std::max<int64_t>(0, lsarEstimate - lsarSpent);
    case DeclickStage::WriteBack:
        return total + acceptedSamples;
    default:
        return total + std::max<int64_t>(0, e - iterationWork);
    }
}

// Moves on from De-click to De-crackle if that is wanted, otherwise ends the schedule. The next
// pass starts by reading the window again, so it sees the repairs made so far.
void DeclickChannel::finishPass()
{
    passIteration = 0;
    stage = DeclickStage::FillWindow;
    if (phase == 0 && passDeCrackle)
    {
        phase = 1;
        return;
    }
    phase = 2;
    scheduleActive = false;
}

// The pass ended without writing to the ring since it last read the window (no model, or no
// click accepted), so the model, residuals and levels in hand are exactly what the next pass's
// first iteration would compute: that iteration starts at its candidate tests.
void DeclickChannel::finishPassKeepingAnalysis()
{
    finishPass();
    if (phase != 1)
        return;
    // The same window would give no model again, so the second call ends the De-crackle pass as
    // well.
    if (modelOrder < 1)
    {
        finishPass();
        return;
    }
    iterationWork = 0;
    // levels normally clears the candidates and sets the cursor; as it is skipped here, both are
    // done by hand.
    std::fill(candidates.begin(), candidates.end(), 0);
    stageCursor = modelOrder;
    stage = DeclickStage::Candidates;
}

// Runs one step of the current stage. Burg, residuals, candidate tests, acceptance and
// interpolation stop near the budget; the other stages run whole.
int64_t DeclickChannel::stepAmortized(int64_t budget)
{
    int64_t charge = 0;
    switch (stage)
    {
    case DeclickStage::FillWindow:
        iterationWork = 0;
        charge = fillWindow();
        break;
    case DeclickStage::BeginBurg:
        workspace.burgBegin(blockLength, arOrder);
        stage = DeclickStage::RunBurg;
        charge = blockLength;
        break;
    case DeclickStage::RunBurg:
        charge = runBurg(budget);
        if (workspace.burgFinished() && modelOrder < 1)
            return charge + 1; // the pass ended without a model
        break;
    case DeclickStage::Residuals:
        charge = residuals(budget);
        break;
    case DeclickStage::Levels:
        charge = levels();
        break;
    case DeclickStage::Candidates:
        charge = candidateTests(budget);
        break;
    case DeclickStage::Group:
        charge = groupCandidates();
        break;
    case DeclickStage::Accept:
        charge = acceptClicks(budget);
        break;
    case DeclickStage::BeginLsar:
        charge = beginLsar();
        break;
    case DeclickStage::RunLsar:
        // Interpolation and write-back return directly, so their work stays out of iterationWork,
        // which remainingWork compares with the estimate for the analysis alone.
        return runLsar(budget) + 1;
    case DeclickStage::WriteBack:
        return writeBack() + 1;
    }
    iterationWork += charge;
    return charge + 1;
}

// ---- Detector stages ---------------------------------------------------------------------

int64_t DeclickChannel::fillWindow()
{
    const int64_t mask = ringLength - 1;
    for (int32_t k = 0; k < blockLength; ++k)
    {
        const int64_t index = scheduleBlockStart + k;
        // Samples before the start of the stream read as silence: block 0 at r = 1 starts at -512,
        // so its first 512 values are 0. Other indices must already be pushed and not yet
        // overwritten, which is not checked here.
        workspace.samples[k] = index < 0 ? 0.0 : signalRing[static_cast<size_t>(index & mask)];
    }
    stage = DeclickStage::BeginBurg;
    return blockLength;
}

int64_t DeclickChannel::runBurg(int64_t budget)
{
    const int64_t spent = workspace.burgStep(budget);
    if (workspace.burgFinished())
    {
        // The order reached sets the edges of the later stages: residuals, levels, tests and
        // groups all work from q or up to N - q.
        modelOrder = workspace.burgOrderReached();
        if (modelOrder < 1)
        {
            finishPassKeepingAnalysis();
        }
        else
        {
            stageCursor = 0;
            stage = DeclickStage::Residuals;
        }
    }
    return spent;
}

// As many residuals as the budget allows, one charge per sample. Burg's lattice has computed them
// on the way to the model: its forward errors of the order reached are e_f, and its backward
// errors, which it keeps shifted by that order, are e_b.
int64_t DeclickChannel::residuals(int64_t budget)
{
    const int32_t n = blockLength;
    const int32_t q = modelOrder;
    // At order 32 a sample costs 66 units, so a budget of 1000 covers 16 samples.
    const int64_t unit = 2 * int64_t{q} + 2;
    const int32_t from = stageCursor;
    const auto to = static_cast<int32_t>(std::min<int64_t>(n, from + stepsWithin(budget, unit)));

    const double* const forwardErrors = workspace.forwardErrors();
    const double* const backwardErrors = workspace.backwardErrors();
    for (int32_t i = from; i < to; ++i)
    {
        // The first q samples lack a full past and the last q a full future, so their errors are
        // set to 0 instead of being taken from the lattice.
        forwardResidual[i] = i >= q ? forwardErrors[i] : 0.0;
        backwardResidual[i] = i + q < n ? backwardErrors[i] : 0.0;
    }
    stageCursor = to;
    if (to == n)
        stage = DeclickStage::Levels;
    return (to - from) * unit;
}

int64_t DeclickChannel::levels()
{
    const int32_t n = blockLength;
    const int32_t q = modelOrder;
    forwardEnergy[0] = 0.0;
    backwardEnergy[0] = 0.0;
    // Running sums of squares: energy[b] - energy[a] is the error energy of samples a to b - 1, so
    // any local level costs one subtraction.
    for (int32_t i = 0; i < n; ++i)
    {
        forwardEnergy[i + 1] = forwardEnergy[i] + forwardResidual[i] * forwardResidual[i];
        backwardEnergy[i + 1] = backwardEnergy[i] + backwardResidual[i] * backwardResidual[i];
    }
    // The zeroed edge samples are left out of the mean, which would otherwise come out too low.
    const double span = static_cast<double>(n - q);
    const double forwardSigma =
        std::sqrt(std::max(0.0, (forwardEnergy[n] - forwardEnergy[q]) / span));
    const double backwardSigma =
        std::sqrt(std::max(0.0, (backwardEnergy[n - q] - backwardEnergy[0]) / span));
    forwardFloor = kFloorScale * forwardSigma + kFloorOffset;
    backwardFloor = kFloorScale * backwardSigma + kFloorOffset;
    std::fill(candidates.begin(), candidates.end(), 0);
    stageCursor = q;
    stage = DeclickStage::Candidates;
    return 3 * int64_t{n};
}

// Local error levels before and after sample i, leaving a gap around it so that a click there
// does not raise them.
double DeclickChannel::levelBefore(int32_t i) const
{
    const int32_t q = modelOrder;
    const int32_t hi = std::max(q, i - rmsGap);
    const int32_t lo = std::max(q, i - rmsGap - rmsSpan);
    // With less than half the span there is no usable level. At r = 1 and order 32, sample 500
    // uses samples 398 to 493, while samples before 86 have fewer than 48 and cannot trigger.
    if (hi - lo < rmsSpan / 2)
        return kNoLevel;
    return std::sqrt(std::max(0.0, (forwardEnergy[hi] - forwardEnergy[lo]) / (hi - lo))) +
           forwardFloor;
}

// Mirror image of levelBefore on the backward errors. At r = 1 and order 32, sample 1961 is the
// last one with the 48 samples needed.
double DeclickChannel::levelAfter(int32_t i) const
{
    const int32_t end = blockLength - modelOrder;
    const int32_t lo = std::min(i + 1 + rmsGap, end);
    const int32_t hi = std::min(i + 1 + rmsGap + rmsSpan, end);
    if (hi - lo < rmsSpan / 2)
        return kNoLevel;
    return std::sqrt(std::max(0.0, (backwardEnergy[hi] - backwardEnergy[lo]) / (hi - lo))) +
           backwardFloor;
}

// The levels are read again only at candidates, so the level after a sample is taken only where
// the test against the level before has passed. Away from the window's start, every level before
// a sample spans the full width, and those are taken together.
int64_t DeclickChannel::candidateTests(int64_t budget)
{
    const int32_t end = blockLength - modelOrder;
    const int32_t from = stageCursor;
    const auto to =
        static_cast<int32_t>(std::min<int64_t>(end, from + stepsWithin(budget, kCandidateCharge)));

    // At r = 1 and order 32 the span before a sample is complete from 32 + 6 + 96 = 134 on.
    // Earlier samples go through levelBefore, which shortens the span; the clamp keeps the split
    // inside this step's range.
    const int32_t fullFrom = std::clamp(modelOrder + rmsGap + rmsSpan, from, to);
    for (int32_t i = from; i < fullFrom; ++i)
        forwardLevel[i] = levelBefore(i);
    workspace.kernels().windowLevels(forwardEnergy.data() + fullFrom - rmsGap - rmsSpan, rmsSpan,
                                     forwardFloor, forwardLevel.data() + fullFrom, to - fullFrom);

    const double k = passes[phase].threshold;
    int32_t i = from;
    for (; i < to; ++i)
    {
        // Both errors must stand out: with a threshold of 6 and levels of 0.01 on both sides, each
        // has to exceed 0.06.
        bool candidate = std::fabs(forwardResidual[i]) > k * forwardLevel[i];
        if (candidate)
        {
            const double after = levelAfter(i);
            // Stored just where the forward test passed. That is enough for groupCandidates, which
            // reads it at candidates alone.
            backwardLevel[i] = after;
            candidate = std::fabs(backwardResidual[i]) > k * after;
        }
        candidates[i] = candidate;
    }
    stageCursor = i;
    if (i == end)
        stage = DeclickStage::Group;
    return (to - from) * kCandidateCharge;
}

// Turns candidate flags into padded, disjoint ranges. At r = 1 in the De-click pass, candidates at
// 600 and 603 with quiet neighbours become the group 598 to 607.
int64_t DeclickChannel::groupCandidates()
{
    const DetectorPass& pass = passes[phase];
    const int32_t q = modelOrder;
    const int32_t end = blockLength - q;
    clickGroups.clear();
    int32_t i = q;
    while (i < end)
    {
        if (!candidates[i])
        {
            ++i;
            continue;
        }
        // Candidates closer than the merge gap form one cluster.
        int32_t last = i;
        // The distance is measured from the latest candidate, so a cluster can grow step by step.
        // With a gap of 6, candidates at 100 and 105 join, but one at 112 does not.
        for (int32_t m = i; m < end && m - last <= pass.mergeGap; ++m)
        {
            if (candidates[m])
                last = m;
        }
        // Widen over neighbours whose errors still stand out from the level.
        int32_t start = i;
        // The leading edge is judged by forward errors, which depend on earlier samples and so are
        // not raised by the click that follows. The trailing edge uses backward errors for the
        // same reason.
        const double startLimit = kWidenFactor * forwardLevel[i];
        for (int32_t steps = 0; start - 1 >= q && steps < pass.maxLength; ++steps)
        {
            if (!(std::fabs(forwardResidual[start - 1]) > startLimit))
                break;
            --start;
        }
        int32_t stop = last;
        const double stopLimit = kWidenFactor * backwardLevel[last];
        for (int32_t m = last + 1; m < end && m - last <= pass.maxLength; ++m)
        {
            if (!(std::fabs(backwardResidual[m]) > stopLimit))
                break;
            stop = m;
        }
        const int32_t first = std::max(q, start - pass.padBefore);
        const int32_t final = std::min(stop + pass.padAfter, end - 1);
        // Padding can bring two clusters together. With a gap of 6 and a group ending at 110, a
        // range starting at 116 is merged and one starting at 117 stands alone.
        if (clickGroups.empty() || clickGroups.back().last + pass.mergeGap < first)
            clickGroups.push_back({first, final});
        else
            clickGroups.back().last = std::max(clickGroups.back().last, final);
        // Candidates inside the widened and padded range are already covered, so the scan resumes
        // behind it.
        i = final + 1;
    }
    acceptedSamples = 0;
    groupCursor = 0;
    clicks.clear();
    stage = DeclickStage::Accept;
    return blockLength;
}

// Picks the groups to rebuild in this iteration. groupCursor and clicks keep their state between
// calls, so a spent budget pauses the selection between two groups.
int64_t DeclickChannel::acceptClicks(int64_t budget)
{
    const DetectorPass& pass = passes[phase];
    const int32_t middleStart = blockLength / 4;
    const int32_t middleEnd = middleStart + hop;
    int64_t charge = 0;
    bool done = false;
    while (!done && charge < budget)
    {
        if (groupCursor >= clickGroups.size())
        {
            done = true;
            break;
        }
        const Click group = clickGroups[groupCursor++];
        charge += 1;
        const int32_t length = group.last - group.first + 1;
        // Clicks starting outside the middle hop belong to a neighbouring block.
        if (group.first < middleStart || group.first >= middleEnd || length > pass.maxLength)
            continue;
        charge += 2 * int64_t{onsetSpan};
        if (isOnset(group))
            continue;
        // Selection stops at the first group that does not fit, without trying later ones. The
        // next iteration reads the window again and can pick up what was left over.
        if (clicks.size() >= static_cast<size_t>(kMaxClicks) ||
            acceptedSamples + length > maxClickSamples)
        {
            done = true;
            break;
        }
        clicks.push_back(group);
        acceptedSamples += length;
    }
    if (done)
    {
        // Nothing will be written in this iteration, so the analysis still matches the ring and
        // can serve the De-crackle pass.
        if (clicks.empty())
            finishPassKeepingAnalysis();
        else
            stage = DeclickStage::BeginLsar;
    }
    return charge;
}

// Needs to > from, as it divides by the length; isOnset makes sure of that with its minimum.
double DeclickChannel::meanSquare(int from, int to) const
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += workspace.samples[i] * workspace.samples[i];
    return sum / (to - from);
}

// Compares the signal power well before and well after the click, and a group found to be an onset
// is left unrepaired. At r = 1 a click at 600 to 609 compares samples 216 to 503 with 706 to 993.
bool DeclickChannel::isOnset(const Click& click) const
{
    const int32_t n = blockLength;
    const int32_t beforeFrom = std::max(0, click.first - onsetGap - onsetSpan);
    const int32_t beforeTo = std::max(0, click.first - onsetGap);
    const int32_t afterFrom = std::min(click.last + 1 + onsetGap, n);
    const int32_t afterTo = std::min(click.last + 1 + onsetGap + onsetSpan, n);
    const int32_t minimum = onsetSpan / 4;
    // With under a quarter of the span on either side the comparison is skipped and the click
    // stays eligible for repair.
    if (beforeTo - beforeFrom < minimum || afterTo - afterFrom < minimum)
        return false;
    // The limit of 12 dB is a power ratio of about 15.8. Silence on both sides gives 0 dB, while
    // sound after silence gives a huge rise and counts as an onset.
    const double rise = 10.0 * std::log10((meanSquare(afterFrom, afterTo) + kOnsetEpsilon) /
                                          (meanSquare(beforeFrom, beforeTo) + kOnsetEpsilon));
    return rise > kOnsetRiseDb;
}

int64_t DeclickChannel::beginLsar()
{
    // The mask is rebuilt from scratch, since the previous iteration's clicks would otherwise
    // still be marked as missing.
    std::fill(workspace.missing.begin(), workspace.missing.end(), 0);
    for (const Click& click : clicks)
        std::fill(workspace.missing.begin() + click.first,
                  workspace.missing.begin() + click.last + 1, 1);
    std::fill(workspace.boundSide.begin(), workspace.boundSide.end(), 1);
    std::fill(workspace.bounds.begin(), workspace.bounds.end(), kNoBound);
    workspace.lsarBegin(blockLength, modelOrder);
    lsarEstimate = workspace.lsarCostEstimate();
    // Keeps the block's largest estimate for this pass, which finishBlockAccounting hands on to
    // the next block.
    lsarEstimates[phase + 2] = std::max(lsarEstimates[phase + 2], lsarEstimate);
    lsarSpent = 0;
    stage = DeclickStage::RunLsar;
    return 2 * int64_t{blockLength};
}

int64_t DeclickChannel::runLsar(int64_t budget)
{
    const int64_t spent = workspace.lsarStep(budget);
    lsarSpent += spent;
    if (workspace.lsarIdle())
    {
        // A failed solve writes nothing and ends the pass, even if iterations remain. Repairs from
        // earlier iterations stay in the ring.
        if (workspace.lsarSucceeded())
            stage = DeclickStage::WriteBack;
        else
            finishPass();
    }
    return spent;
}

int64_t DeclickChannel::writeBack()
{
    const int64_t mask = ringLength - 1;
    for (const Click& click : clicks)
    {
        const double* rebuilt = workspace.samples.data();
        // A click is written whole or not at all, so one unusable value leaves all its samples as
        // they were and the click uncounted.
        bool finite = true;
        for (int32_t k = click.first; k <= click.last && finite; ++k)
            finite = isFiniteAsFloat(rebuilt[k]);
        if (!finite)
            continue;
        for (int32_t k = click.first; k <= click.last; ++k)
        {
            const int64_t index = scheduleBlockStart + k;
            // Goes to signalRing alone; dryRing keeps the input as it came. The index test matters
            // when a caller passes a block start so early that a click falls before sample 0.
            if (index >= 0)
                signalRing[static_cast<size_t>(index & mask)] = static_cast<float>(rebuilt[k]);
        }
        if (countOnce(click))
            ++clickCount;
    }
    const int64_t charge = acceptedSamples;
    // The next iteration fits its model to the repaired signal, where errors that large clicks had
    // hidden can stand out.
    if (++passIteration < kIterations)
        stage = DeclickStage::FillWindow;
    else
        finishPass();
    return charge;
}

// True for a click that lies apart from every click counted in this block, which it then joins;
// a rebuild within the merge gap of a counted click is the same click again.
bool DeclickChannel::countOnce(const Click& click)
{
    // With a gap of 6 and samples 598 to 607 counted, a rebuild of 610 to 612 searches 604 to 618,
    // finds a mark and is not counted again. Its own samples then stay unmarked.
    const int32_t gap = passes[phase].mergeGap;
    const auto from = countedSamples.begin() + std::max(0, click.first - gap);
    const auto to = countedSamples.begin() + std::min(blockLength, click.last + 1 + gap);
    if (std::find(from, to, uint8_t{1}) != to)
        return false;
    std::fill(countedSamples.begin() + click.first, countedSamples.begin() + click.last + 1, 1);
    return true;
}
