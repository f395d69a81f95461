/*
 * Takes one channel sample by sample, finds runs flattened at a rail and hands out each sample
 * params.delay pushes later, with the repairable runs rebuilt. pushSample drives it all: it stores
 * the sample with its rail flags, classifies the one `lookahead` behind it, settles runs whose
 * first sample is about to leave, then reads the output. Classification appends runs to a segment
 * ring and flushSegments takes them from its head, so they are settled in time order. The steps
 * share rings addressed by absolute index and a mask. prepare has to come before the first push,
 * because it sizes them.
 */
#include "engine/DeclipChannel.h"

#include "engine/EngineSizes.h"
#include "engine/RepairCeiling.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Per rate factor r.
constexpr int kLookaheadPerRate = 5;
constexpr int kBridgeGapPerRate = 3;
constexpr int kMinFlatRunPerRate = 2;
// findFlatRun tests positions up to 3r + 1 samples ahead, and isFlatRunAt may look 2r - 1 further,
// which makes 5r: exactly the lookahead. Raising this span or the minimum run without the
// lookahead would make the tests read slots that still hold samples from one ring length ago.
constexpr int kSearchSpanPerRate = 3; // plus one
constexpr int kWorkspaceWindowPerRate = 2048;
constexpr int kWorkspaceUnknownsPerRate = 1024;
constexpr int kWorkspaceOrderAtBaseRate = 48;
constexpr int kWorkspaceOrderAboveBaseRate = 64;

constexpr double kLevelMemorySeconds = 0.05;
constexpr double kDefaultSampleRate = 48000.0;
constexpr int kBalanced = 1;

// Two rail samples belong to one flat run when they differ by no more than this.
constexpr double kFlatTolerance = 2.5e-7;

// Beyond this a repaired value would be stored as an infinite sample.
constexpr double kLargestSample = std::numeric_limits<float>::max();

constexpr int64_t kSnapshotHalf = kRepairSnapshotLength / 2;

// For r = 1, 1032 rounds up to 2048 slots. The power of two lets segmentMask wrap a position with
// a single AND.
constexpr int64_t segmentRingLength(int r)
{
    return powerOfTwoAtLeast(1024 * int64_t{r} + 8);
}
} // namespace

DeclipChannel::DeclipChannel() : params(::qualityParameters(kBalanced, kDefaultSampleRate)) {}

// Ends in reset, so earlier audio is gone, and puts params back to the balanced preset, so a
// caller's own quality has to be set again afterwards. The rails, the ceiling switch and the link
// to channel 0 stay as they are.
void DeclipChannel::prepare(double rate)
{
    // The comparison is false for NaN too, so zero, negative and NaN rates all become 48000.
    sampleRate = rate > 0.0 ? rate : kDefaultSampleRate;
    const int r = rateFactor(sampleRate);
    lookahead = kLookaheadPerRate * r;
    bridgeGap = kBridgeGapPerRate * r;
    minFlatRun = kMinFlatRunPerRate * r;
    searchSpan = kSearchSpanPerRate * r + 1;
    levelMemory = static_cast<int32_t>(std::lround(kLevelMemorySeconds * sampleRate));

    const auto length = static_cast<size_t>(declipRingLength(r));
    ringMask = static_cast<int64_t>(length) - 1;
    input.assign(length, 0.0f);
    repaired.assign(length, 0.0f);
    state.assign(length, kClean);
    railFlags.assign(length, 0);

    const int order = r == 1 ? kWorkspaceOrderAtBaseRate : kWorkspaceOrderAboveBaseRate;
    workspace.prepare(kWorkspaceWindowPerRate * r, order, kWorkspaceUnknownsPerRate * r);

    const auto segmentCount = static_cast<size_t>(segmentRingLength(r));
    segments.assign(segmentCount, ClipSegment{});
    segmentMask = static_cast<int64_t>(segmentCount) - 1;

    params = ::qualityParameters(kBalanced, sampleRate);
    reset();
}

// Keeps the sizes, rails and quality. With newest at -1 the next sample gets index 0. The zeroed
// rail flags matter at the start, when the flat-run tests look back to negative indices, which the
// mask turns into slots at the end of the ring.
void DeclipChannel::reset()
{
    std::fill(input.begin(), input.end(), 0.0f);
    std::fill(repaired.begin(), repaired.end(), 0.0f);
    std::fill(state.begin(), state.end(), kClean);
    std::fill(railFlags.begin(), railFlags.end(), uint8_t{0});
    newest = -1;
    strictFlatIndex = {kNone, kNone};
    flatIndex = {kNone, kNone};
    strictFlatLevel = {};
    flatLevel = {};
    lastClippedIndex = kNone;
    segmentOpen = false;
    segmentHead = 0;
    segmentTail = 0;
    statistics = {};
    repairLogHead = 0;
    repairLogCount = 0;
}

// neg is a magnitude, since samples are compared with -railNeg. A sample gets its rail flags on
// arrival, so new rails do not change the flags of samples already in the ring.
void DeclipChannel::setRails(float pos, float neg)
{
    railPos = pos * kRailMatch;
    railNeg = neg * kRailMatch;
}

// A smaller run limit also hits runs already waiting: with a limit of 50, a run from 100 to 150
// has 51 samples and is given up at once. A larger limit does not bring back a run given up
// earlier.
void DeclipChannel::setQualityParameters(const QualityParameters& next)
{
    params = next;
    for (int64_t k = segmentHead; k != segmentTail; k = nextSegment(k))
    {
        ClipSegment& segment = segments[k];
        if (!segment.retired && segment.end - segment.start + 1 > params.maxRepairableRun)
            markUnrepairable(segment);
    }
}

void DeclipChannel::setCopyFromChannel0(bool copy, const DeclipChannel* first)
{
    copyFromChannel0 = copy;
    channel0 = first;
}

float DeclipChannel::pushSample(float x, float& delayedInput, bool& flagged)
{
    ++newest;
    const int64_t position = newest & ringMask;
    input[position] = x;
    // The slot last described the sample one ring length older, so its state has to go. The old
    // value in repaired may stay, as it is read only where the state is kRepaired.
    state[position] = kClean;
    railFlags[position] = static_cast<uint8_t>((x >= railPos ? 1 : 0) | (x <= -railNeg ? 2 : 0));

    // Classification lags by the lookahead so that the flat-run tests can look a few samples on.
    const int64_t d = newest - lookahead;
    if (d >= 0)
        classify(d);
    // Runs after classify, because the repair window ends at d and needs the state of that sample,
    // and before the read below, so that a run whose first sample leaves on this very push is
    // settled first.
    flushSegments(d);

    const int64_t o = newest - params.delay;
    if (o < 0)
    {
        delayedInput = 0.0f;
        flagged = false;
        return 0.0f;
    }
    const int64_t out = o & ringMask;
    // The mask drops the side and bridge bits. A sample that was given up leaves as its input but
    // is still reported as flagged.
    const uint8_t bits = state[out] & kStateMask;
    delayedInput = input[out];
    flagged = bits != kClean;
    return bits == kRepaired ? repaired[out] : input[out];
}

// Samples are counted as they are classified but a run only when it closes, so a run still open
// here adds samples to this reading and its run count to a later one.
ClipStatistics DeclipChannel::takeStatistics()
{
    const ClipStatistics taken = statistics;
    statistics = {};
    return taken;
}

// ---- Classification ----

void DeclipChannel::classify(int64_t d)
{
    // side becomes 0 for the positive rail and 1 for the negative one, and stays -1 for a clean
    // sample. Both flat-run tests come before the bridge tests, which rely on the flatIndex that
    // findFlatRun records.
    int side = -1;
    bool bridged = false;
    for (int s = 0; s < 2 && side < 0; ++s)
        if (hasRailFlag(d, s) && findFlatRun(d, s))
            side = s;
    for (int s = 0; s < 2 && side < 0; ++s)
        if (isNearRailBridge(d, s))
        {
            side = s;
            bridged = true;
        }

    if (side < 0)
    {
        if (segmentOpen)
            closeNewestSegment();
        return;
    }

    // A run goes on while neighbouring samples are clipped, even if they jump from one rail to the
    // other. That is why the side is kept for each sample in kNegativeBit and not once for the
    // segment.
    if (!segmentOpen || lastClippedIndex != d - 1)
        openSegment(d);
    ClipSegment& segment = segments[(segmentTail - 1) & segmentMask];
    segment.end = d;
    // A run already given up marks its new samples kUnrepaired directly, because markUnrepairable
    // changed just the samples known at that time.
    state[d & ringMask] =
        static_cast<uint8_t>((bridged ? kBridgedBit : 0) | (side == 1 ? kNegativeBit : 0) |
                             (segment.unrepairable ? kUnrepaired : kWaiting));
    // The run's end and the state of d are written before this test, as markUnrepairable goes by
    // both when it turns waiting samples into unrepaired ones.
    if (!segment.unrepairable && segment.end - segment.start + 1 > params.maxRepairableRun)
        markUnrepairable(segment);
    ++statistics.clippedSamples;
    lastClippedIndex = d;
}

// Counts outward from i, back first and then forward, until minFlatRun samples including i are
// found. Each is compared with its direct neighbour and not with i, so a slow drift within the
// tolerance still counts as flat. At r = 1 one equal neighbour at the rail is enough.
bool DeclipChannel::isFlatRunAt(int64_t i, int side) const
{
    if (!hasRailFlag(i, side))
        return false;
    int count = 1;
    for (int64_t j = i - 1;
         count < minFlatRun && hasRailFlag(j, side) && nearlyEqual(inputAt(j), inputAt(j + 1)); --j)
        ++count;
    for (int64_t j = i + 1;
         count < minFlatRun && hasRailFlag(j, side) && nearlyEqual(inputAt(j), inputAt(j - 1)); ++j)
        ++count;
    return count >= minFlatRun;
}

// Expects d to be at the rail already. It is accepted if it lies in a flat run, if it matches the
// level of a recent flat run, or if a flat run of the same level follows shortly.
bool DeclipChannel::findFlatRun(int64_t d, int side)
{
    const float level = std::fabs(inputAt(d));
    bool flat = false;
    if (isFlatRunAt(d, side))
    {
        // Only a real flat run refreshes this memory, so lone samples that match it cannot prolong
        // it. At 48 kHz levelMemory is 2400: a level last seen flat at index 1000 still vouches
        // for a single sample at 3400, but not at 3401.
        strictFlatIndex[side] = d;
        strictFlatLevel[side] = level;
        flat = true;
    }
    else if (strictFlatIndex[side] != kNone && d - strictFlatIndex[side] <= levelMemory &&
             nearlyEqual(level, strictFlatLevel[side]))
    {
        flat = true;
    }
    else
    {
        // Catches a rail sample just ahead of a flat run, for example d = 10 when 12 and 13 are
        // flat at its level. At r = 1 the search covers 11 to 14.
        for (int64_t g = d + 1; g <= d + searchSpan && !flat; ++g)
            flat = isFlatRunAt(g, side) && nearlyEqual(std::fabs(inputAt(g)), level);
    }
    if (flat)
    {
        flatIndex[side] = d;
        flatLevel[side] = level;
    }
    return flat;
}

// Joins two flat stretches across a short dip that stays near the level. At r = 1, with the last
// flat sample at 100 and the rail reached again at 104, samples 101 to 103 are all bridged. If it
// is reached again only at 105, 101 fails and so do the samples after it.
bool DeclipChannel::isNearRailBridge(int64_t d, int side) const
{
    const int64_t f = flatIndex[side];
    // kNone has to be tested first: it is INT64_MIN, and subtracting it from d would overflow.
    if (f == kNone || d - f > bridgeGap)
        return false;
    const float level = flatLevel[side];
    const auto threshold = static_cast<float>(static_cast<double>(level) * nearRailFactor);
    const auto nearLevel = [&](int64_t i)
    {
        const float x = inputAt(i);
        return liesOnSide(x, side) && std::fabs(x) >= threshold;
    };

    if (!nearLevel(d))
        return false;
    // Samples between the last flat one and d must be marked already, or a bridge could begin in
    // the middle of the dip and leave a hole in the run.
    for (int64_t j = f + 1; j < d; ++j)
        if (!isMarked(j))
            return false;
    for (int64_t p = d + 1; p <= f + 1 + bridgeGap; ++p)
    {
        if (hasRailFlag(p, side) &&
            (isFlatRunAt(p, side) || nearlyEqual(std::fabs(inputAt(p)), level)))
            return true;
        if (!nearLevel(p))
            return false;
    }
    return false;
}

void DeclipChannel::openSegment(int64_t d)
{
    if (segmentOpen)
        closeNewestSegment();
    // An equal head and tail mean an empty ring, so one slot stays free and the ring is full one
    // short of its size. The oldest run then makes room for the new one; if it was still
    // unfinished, its samples go out as input.
    if (nextSegment(segmentTail) == segmentHead)
    {
        ClipSegment& oldest = segments[segmentHead];
        if (!oldest.retired)
            markUnrepairable(oldest);
        segmentHead = nextSegment(segmentHead);
    }
    segments[segmentTail] = ClipSegment{d, d, true, false, false};
    segmentTail = nextSegment(segmentTail);
    segmentOpen = true;
}

void DeclipChannel::closeNewestSegment()
{
    ClipSegment& segment = segments[(segmentTail - 1) & segmentMask];
    segment.open = false;
    ++statistics.clippedRuns;
    segmentOpen = false;
    statistics.longestRun = std::max(statistics.longestRun, segment.end - segment.start + 1);
}

void DeclipChannel::markUnrepairable(ClipSegment& segment)
{
    // setQualityParameters and openSegment call this without looking at the flag, so the early
    // return keeps the statistics at one count per run.
    if (segment.unrepairable)
        return;
    segment.unrepairable = true;
    ++statistics.unrepairedSegments;
    const int64_t last = std::min(newest - lookahead, segment.end);
    for (int64_t j = segment.start; j <= last; ++j)
        if (isWaiting(j))
            setStateBits(j, kUnrepaired);
}

// Works from the oldest run and stops at the first that is not due or is given up but still
// growing. Every other pass moves the head or sets a flag that the next pass acts on.
// repairSegment therefore has to retire the run it is given, or this loop would not end.
void DeclipChannel::flushSegments(int64_t d)
{
    while (segmentHead != segmentTail)
    {
        ClipSegment& segment = segments[segmentHead];
        if (segment.retired)
        {
            segmentHead = nextSegment(segmentHead);
            continue;
        }
        if (segment.unrepairable)
        {
            // classify still extends this run through segmentTail, so it has to stay in the ring
            // until it closes.
            if (segment.open)
                return;
            segment.retired = true;
            continue;
        }
        if (segment.start > newest - params.delay)
            return;
        // Its first sample leaves now: a run still growing, or one whose start has left the
        // repair window, cannot be repaired whole any more.
        if (segment.open || segment.start < d - params.contextLength + 1)
        {
            markUnrepairable(segment);
            continue;
        }
        repairSegment(d, segment);
    }
}

// ---- Repair ----

void DeclipChannel::repairSegment(int64_t d, ClipSegment& due)
{
    if (copyFromChannel0 && channel0 != nullptr)
    {
        copyDueSegments(d, due);
        return;
    }

    const int order = params.arOrder;
    const int length = params.contextLength;
    const int64_t w0 = d - length + 1;
    // With d = 5000, a context of 2048 and an order of 48, the window covers 2953 to 5000, and
    // later runs ending at 4952 or before are committed now too. A due run that ends later raises
    // the limit to its own end.
    const int64_t limit = std::max(due.end, d - order);

    // One model over the whole window serves the due run and every later run that already has
    // `order` classified samples after it.
    fillWindow(w0, length);
    // Needs the filled window, because the curves take their end points and the missing flags from
    // it.
    writeFirstGuess(d, w0);
    // Each round fits the model to what the round before filled in, the first one to the Hermite
    // guess. If a step fails, the values then in the workspace go on to commitSegment, whose guard
    // checks each of them.
    for (int round = 0; round < params.rounds; ++round)
    {
        const int reached = workspace.burgEstimate(length, order);
        if (reached <= 0 || !workspace.lsarInterpolate(length, reached))
            break;
    }

    // The due run is at the head and ends within the limit, so it is reached and retired. The runs
    // are in time order, so the first one that ends too late stops the loop.
    for (int64_t k = segmentHead; k != segmentTail; k = nextSegment(k))
    {
        ClipSegment& segment = segments[k];
        if (segment.retired || segment.unrepairable)
            continue;
        if (segment.open || (segment.end > limit && &segment != &due))
            break;
        commitSegment(segment, d, w0);
        logRepair(segment);
    }
}

void DeclipChannel::copyDueSegments(int64_t d, const ClipSegment& due)
{
    const int64_t limit = std::max(due.end, d - params.arOrder);
    for (int64_t k = segmentHead; k != segmentTail; k = nextSegment(k))
    {
        ClipSegment& segment = segments[k];
        if (segment.retired || segment.unrepairable || segment.open)
            continue;
        if (segment.end > limit && &segment != &due)
            break;
        copyRepairFromChannel0(segment);
    }
}

// Reads channel 0 as it stands, so channel 0 has to be pushed first for the same index. Both need
// the same ring length, because this channel's mask indexes the rings of channel 0.
void DeclipChannel::copyRepairFromChannel0(ClipSegment& segment)
{
    for (int64_t j = segment.start; j <= segment.end; ++j)
    {
        const int64_t position = j & ringMask;
        const bool repairedThere = (channel0->state[position] & kStateMask) == kRepaired;
        // Where channel 0 holds no repair the clipped input is taken, yet the sample is marked
        // kRepaired all the same, so the run is finished as a whole.
        repaired[position] = repairedThere ? channel0->repaired[position] : input[position];
        setStateBits(j, kRepaired);
    }
    logRepair(segment);
}

// Only waiting samples become unknowns, with their clipped input as a bound: a lower one on the
// positive side, an upper one on the negative. Samples of runs given up count as known, and
// indices before the start of the stream read as silence.
void DeclipChannel::fillWindow(int64_t w0, int length)
{
    for (int k = 0; k < length; ++k)
    {
        const int64_t j = w0 + k;
        workspace.missing[k] = 0;
        if (j < 0)
        {
            workspace.samples[k] = 0.0;
            continue;
        }
        const int64_t position = j & ringMask;
        switch (state[position] & kStateMask)
        {
        case kWaiting:
            workspace.missing[k] = 1;
            workspace.bounds[k] = input[position];
            workspace.boundSide[k] = (state[position] & kNegativeBit) != 0 ? -1 : 1;
            workspace.samples[k] = input[position];
            break;
        case kRepaired:
            workspace.samples[k] = repaired[position];
            break;
        default:
            workspace.samples[k] = input[position];
            break;
        }
    }
}

void DeclipChannel::writeFirstGuess(int64_t d, int64_t w0)
{
    for (int64_t k = segmentHead; k != segmentTail; k = nextSegment(k))
    {
        const ClipSegment& segment = segments[k];
        if (segment.retired || segment.unrepairable)
            continue;
        const int64_t last = std::min(segment.end, d);
        const HermiteCurve curve = hermiteFill(segment.start, last, d, w0);
        for (int64_t j = segment.start; j <= last; ++j)
        {
            // This cannot go negative: flushSegments gives up a due run that starts before w0, and
            // the other runs here start later.
            const auto position = static_cast<size_t>(j - w0);
            const double bound = workspace.bounds[position];
            const bool positive = workspace.boundSide[position] > 0;
            // A guess inside the clip level would contradict the bound, so it is moved onto it:
            // with a bound of 0.8 on the positive side, 0.75 becomes 0.8.
            double value = curve.at(j);
            if (!std::isfinite(value) || (positive ? value < bound : value > bound))
                value = bound;
            workspace.samples[position] = value;
        }
    }
}

// Tests the whole run before writing any of it. The second pass cannot refuse a value the first
// accepted, since the guard depends on the input and the side bit, and setStateBits changes
// neither.
void DeclipChannel::commitSegment(ClipSegment& segment, int64_t d, int64_t w0)
{
    const double rise = riseLimit(segment);
    bool reliable = true;
    for (int64_t j = segment.start; j <= segment.end && reliable; ++j)
    {
        double value = workspace.samples[static_cast<size_t>(j - w0)];
        reliable = acceptRepairValue(j, value, rise);
    }

    if (reliable)
    {
        for (int64_t j = segment.start; j <= segment.end; ++j)
        {
            double value = workspace.samples[static_cast<size_t>(j - w0)];
            acceptRepairValue(j, value, rise);
            repaired[j & ringMask] = static_cast<float>(value);
            setStateBits(j, kRepaired);
        }
        return;
    }

    // Never half a run: one unreliable value sends the whole run to the Hermite curve.
    const HermiteCurve curve = hermiteFill(segment.start, segment.end, d, w0);
    for (int64_t j = segment.start; j <= segment.end; ++j)
    {
        double value = curve.at(j);
        const int64_t position = j & ringMask;
        // Nothing stands behind the curve, so a value refused here gives way to the clipped input
        // for that one sample.
        repaired[position] =
            acceptRepairValue(j, value, rise) ? static_cast<float>(value) : input[position];
        setStateBits(j, kRepaired);
    }
}

// For a positive sample with clip level 0.5 and a rise of 0.2, 0.45 is raised to 0.5 and 0.9 is
// lowered to 0.7. value may have been changed even when the result is false.
bool DeclipChannel::acceptRepairValue(int64_t index, double& value, double rise) const
{
    if (!std::isfinite(value))
        return false;
    const double clip = inputAt(index);
    const bool negative = (state[index & ringMask] & kNegativeBit) != 0;
    if (negative ? value > clip : value < clip)
        value = clip;
    const double magnitude = std::fabs(value);
    if (magnitude > kRepairGuardFactor * std::max(std::fabs(clip), kRepairGuardFloor) ||
        !(magnitude <= kLargestSample))
        return false;
    // Comes after the refusal on purpose: lowering a runaway value first would make it look
    // acceptable, and commitSegment would keep a failed solution.
    const double ceiling = std::fabs(clip) + rise;
    if (magnitude > ceiling)
        value = std::copysign(ceiling, value);
    return true;
}

double DeclipChannel::riseLimit(const ClipSegment& segment) const
{
    if (!ceilingOn)
        return std::numeric_limits<double>::infinity();
    const int64_t length = segment.end - segment.start + 1;
    // The flanks are read from the input, not from repaired values, and no further back than
    // newest - ringMask, the oldest index still in the ring. The side of the first sample stands
    // for the whole run.
    const RunFlanks flanks =
        runFlanks(segment.start, segment.end, sideSign(segment.start),
                  std::max<int64_t>(0, newest - ringMask), newest, rateFactor(sampleRate),
                  [this](int64_t index) { return double{inputAt(index)}; });
    return repairCeilingHeight(flanks, length, rateFactor(sampleRate));
}

// Both repair paths end here, so this is where a repaired run gets retired.
void DeclipChannel::logRepair(ClipSegment& segment)
{
    segment.retired = true;
    // When full, the oldest entry is overwritten: with head 0 and count 64, the head moves to 1
    // and the new entry goes to slot (1 + 63) % 64 = 0.
    if (repairLogCount == kRepairLogLength)
    {
        repairLogHead = (repairLogHead + 1) % kRepairLogLength;
        repairLogCount = kRepairLogLength - 1;
    }
    RepairLogEntry& entry = repairLog[(repairLogHead + repairLogCount) % kRepairLogLength];
    entry.start = segment.start;
    entry.length = static_cast<int32_t>(segment.end - segment.start + 1);
    entry.sign = sideSign(segment.start);
    entry.level = std::fabs(inputAt(segment.start));
    ++repairLogCount;
}

// Shows the latest repair whose surroundings have been played in full and drops older ones. A run
// of 20 samples from 1000 is centred on 1010 and becomes ready once the output index reaches 1010
// + kSnapshotHalf.
bool DeclipChannel::takeRepairSnapshot(RepairSnapshot& out)
{
    const int64_t o = newest - params.delay;
    bool dropped = false;
    RepairLogEntry shown;
    while (repairLogCount > 0)
    {
        const RepairLogEntry& oldest = repairLog[repairLogHead];
        if (o < oldest.start + kSnapshotHalf + oldest.length / 2)
            break;
        shown = oldest;
        dropped = true;
        repairLogHead = (repairLogHead + 1) % kRepairLogLength;
        --repairLogCount;
    }
    if (!dropped)
        return false;

    const int64_t w = shown.start + shown.length / 2 - kSnapshotHalf;
    // The entry is already off the log here, so a repair whose window has partly left the ring is
    // skipped for good.
    if (w < newest - ringMask)
        return false;
    out.start = shown.start;
    out.length = shown.length;
    out.offset = static_cast<int32_t>(shown.start - w);
    out.sign = shown.sign;
    out.level = shown.level;
    for (int k = 0; k < kRepairSnapshotLength; ++k)
    {
        const int64_t j = w + k;
        out.inputSamples[k] = j < 0 ? 0.0f : inputAt(j);
        out.repairedSamples[k] = valueAt(j);
    }
    return true;
}

// ---- Hermite rule ----

DeclipChannel::HermiteCurve DeclipChannel::hermiteFill(int64_t s, int64_t e, int64_t d,
                                                       int64_t w0) const
{
    HermiteCurve curve;
    curve.first = s;
    // Counted between the good neighbours: a run from 10 to 12 is anchored at 9 and 13, so the
    // span is 4 and index 10 lies at t = 0.25.
    curve.span = static_cast<double>(e - s + 2);
    curve.left = windowValue(s - 1, d, w0);
    curve.right = windowValue(e + 1, d, w0);
    const double slope = (curve.right - curve.left) / curve.span;
    // A tangent needs two good samples on its side. If the outer one belongs to another run or
    // lies beyond d, the straight slope between the anchors is used.
    curve.leftTangent = (s - 2 > d || isMissingInWindow(s - 2, w0))
                            ? slope
                            : curve.left - windowValue(s - 2, d, w0);
    curve.rightTangent = (e + 2 > d || isMissingInWindow(e + 2, w0))
                             ? slope
                             : windowValue(e + 2, d, w0) - curve.right;
    return curve;
}

double DeclipChannel::HermiteCurve::at(int64_t index) const
{
    const double t = static_cast<double>(index - first + 1) / span;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // The tangents are slopes per sample while t covers the whole span, hence the factor span. t =
    // 0 gives left and t = 1 gives right.
    return (2.0 * t3 - 3.0 * t2 + 1.0) * left + (t3 - 2.0 * t2 + t) * span * leftTangent +
           (3.0 * t2 - 2.0 * t3) * right + (t3 - t2) * span * rightTangent;
}

// Indices after d yield the sample at d, which matters for a run that reaches the window's end.
// Indices before w0 come from the rings.
double DeclipChannel::windowValue(int64_t index, int64_t d, int64_t w0) const
{
    const int64_t limited = std::min(index, d);
    if (limited >= w0)
        return workspace.samples[static_cast<size_t>(limited - w0)];
    return valueAt(limited);
}

bool DeclipChannel::isMissingInWindow(int64_t index, int64_t w0) const
{
    return index >= w0 && index - w0 < params.contextLength &&
           workspace.missing[static_cast<size_t>(index - w0)] != 0;
}

// ---- Small rules ----

float DeclipChannel::valueAt(int64_t index) const
{
    if (index < 0)
        return 0.0f;
    const int64_t position = index & ringMask;
    return (state[position] & kStateMask) == kRepaired ? repaired[position] : input[position];
}

int DeclipChannel::sideSign(int64_t index) const
{
    return (state[index & ringMask] & kNegativeBit) != 0 ? -1 : 1;
}

bool DeclipChannel::hasRailFlag(int64_t index, int side) const
{
    return (railFlags[index & ringMask] & (1 << side)) != 0;
}

// Keeps the side and bridge bits: a negative waiting sample, 5, becomes 6 when set to kRepaired.
// The guard and the log read the side after such a change.
void DeclipChannel::setStateBits(int64_t index, uint8_t bits)
{
    uint8_t& s = state[index & ringMask];
    s = static_cast<uint8_t>((s & ~kStateMask) | bits);
}

// Just below 1.0 a float step is about 6e-8, so four steps still count as equal and five do not.
// The negated test also takes a NaN difference as equal, as two infinities of the same sign give.
bool DeclipChannel::nearlyEqual(float a, float b)
{
    const float difference = a - b;
    return !(std::fabs(static_cast<double>(difference)) > kFlatTolerance);
}

// Zero lies on neither side. NaN passes for side 1, but the level test in isNearRailBridge then
// rejects it.
bool DeclipChannel::liesOnSide(float x, int side)
{
    return side == 0 ? x > 0.0f : !(x >= 0.0f);
}
