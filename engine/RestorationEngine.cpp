/*
 * Cuts each block into chunks of at most kMaxChunk frames and runs every chunk through the stages,
 * one channel after the other. Settings are only recorded as requests where they change the
 * structure; the ramp code later picks one sample, switchIndex, at which each channel takes the
 * new configuration while the output is faded to zero. Alongside the processed signal travels a
 * dry reference delayed by the same amount, which Delta and Bypass need. prepare() must run before
 * the first block, since it sizes the rings and ends in reset().
 */
#include "engine/RestorationEngine.h"

#include "engine/EngineSizes.h"
#include "engine/QualityParameters.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double kDefaultSampleRate = 48000.0;
constexpr double kLevelMemorySeconds = 0.05;
constexpr int64_t kDualMonoMargin = 65;

// The channel that a take-out names, or -1 when it names none.
int validChannel(int channel)
{
    return channel >= 0 && channel < RestorationEngine::kMaxChannels ? channel : -1;
}

// Channel 1's extra dual-mono wait while de-click runs, by rate factor.
int64_t dualMonoExtraFor(int r)
{
    return r == 1 ? 0 : (r == 2 ? 2048 : 4096);
}
} // namespace

void RestorationEngine::prepare(double rate, int)
{
    // NaN fails this comparison too, so it also falls back to the default rate.
    sampleRate = rate > 0.0 ? rate : kDefaultSampleRate;
    const int r = rateFactor(sampleRate);
    const bool highRate = isHighRate(sampleRate);
    for (int c = 0; c < kMaxChannels; ++c)
    {
        declip[c].prepare(sampleRate);
        heavyClip[c].prepare(sampleRate);
        declick[c].prepare(sampleRate, highRate);
    }
    declip[1].setCopyFromChannel0(false, &declip[0]);
    heavyClip[1].setCopyFromChannel0(false, &heavyClip[0]);

    // The ring must hold more samples than the declipper's delay, or delayedDry would overwrite a
    // sample before reading it.
    dryDelayLength = dryDelayRingLength(r);
    for (auto& ring : dryDelayRing)
        ring.assign(static_cast<size_t>(dryDelayLength), 0.0f);

    learner.prepare(sampleRate, kMaxChannels);
    prepareRamps();

    // Identical input must last this long before channel 1 may copy channel 0. At 48000 Hz that is
    // the declipper's ring length - 1, plus 2400, plus 65 samples.
    dualMonoThreshold = declip[0].ringLength() - 1 +
                        static_cast<int64_t>(std::round(kLevelMemorySeconds * sampleRate)) +
                        kDualMonoMargin;
    dualMonoExtra = dualMonoExtraFor(r);
    reset();
}

// Keeps the last learned rails and their count, but abandons a learning pass in progress. Within
// the loop the declipper must have its parameters before resetHeavyClipChannel, which reads its
// index and delay.
void RestorationEngine::reset()
{
    qualityActive = qualityRequested;
    heavyClipActive = heavyClipRequested;
    declickActive = declickRequested;
    declickChanged = false;
    const QualityParameters parameters = qualityParameters(qualityActive, sampleRate);
    for (int c = 0; c < kMaxChannels; ++c)
    {
        declip[c].reset();
        declip[c].setQualityParameters(parameters);
        heavyClipOn[c] = heavyClipActive;
        resetHeavyClipChannel(c);
        declickOn[c] = declickActive;
        declick[c].reset();
        clearDryDelay(c);
    }
    updateRails();
    resetRamps();
    dualMonoCount = 0;
    learner.reset();
    learningState = 0;
}

void RestorationEngine::setSettings(const QvSettings& newSettings)
{
    // Qualities that behave alike are no change, so they never cost a fade.
    const bool changed = effectiveQuality(newSettings.quality) != qualityRequested ||
                         newSettings.heavyClip != settings.heavyClip ||
                         newSettings.declickStageWanted() != settings.declickStageWanted();
    settings = newSettings;
    // Restarting the count here means that the fade begins only after the structural settings have
    // stayed unchanged for debounceLength samples. The comparison above has to come before
    // settings is overwritten.
    if (changed)
        debounceCount = 0;
    qualityRequested = effectiveQuality(settings.quality);
    heavyClipRequested = settings.heavyClip;
    declickRequested = settings.declickStageWanted();
    // Flags and thresholds reach the de-click stages at once. Only whether the stage runs at all
    // waits for the fade.
    for (auto& stage : declick)
    {
        stage.deClick = settings.deClick;
        stage.deCrackle = settings.deCrackle;
        stage.deClickThreshold = sensitivityToThreshold(settings.deClickSensitivity);
        stage.deCrackleThreshold = amountToThreshold(settings.deCrackleAmount);
    }
    updateRails();
    setTrimTarget(settings.outputTrim);
}

void RestorationEngine::setOffline(bool isOffline)
{
    offline = isOffline;
}

void RestorationEngine::setRepairCeilings(bool on)
{
    for (int c = 0; c < kMaxChannels; ++c)
    {
        declip[c].setRepairCeiling(on);
        heavyClip[c].setRepairCeiling(on);
    }
}

// Reads the stored settings, so setSettings must store the new ones before calling this.
void RestorationEngine::updateRails()
{
    const auto pos = static_cast<float>(dbToGain(settings.thresholdPos));
    const auto neg = static_cast<float>(dbToGain(settings.negativeThresholdDb()));
    for (auto& channel : declip)
        channel.setRails(pos, neg);
}

void RestorationEngine::processBlock(const float* const* in, float* const* out, int numChannels,
                                     int numFrames, const ProcessTaps* taps)
{
    // A count of 0 is handled as 1, so in[0] and out[0] must be valid whenever there are frames. A
    // block of 150 frames is run as chunks of 64, 64 and 22.
    const int channels = std::clamp(numChannels, 1, kMaxChannels);
    for (int pos = 0; pos < numFrames; pos += kMaxChunk)
    {
        const int n = std::min(kMaxChunk, numFrames - pos);
        const auto bytes = static_cast<size_t>(n) * sizeof(float);
        for (int c = 0; c < channels; ++c)
            std::memcpy(chunkInput[c], in[c] + pos, bytes);

        // The order matters: updateRamps sets switchIndex and the gains that processChannel reads,
        // and updateDualMono must compare the two declippers' indices before channel 0 moves
        // ahead. Channel 0 then runs first because a copying channel 1 reads its rings.
        updateRamps(n);
        updateDualMono(channels, n);
        driveLearning(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            processChannel(c, chunkInput[c], out[c] + pos, n, pos, taps);
            if (heavyClipOn[c])
                captureRepairSnapshot(c);
        }
        // A channel missing from this block must not keep the old configuration for ever.
        if (switchIndex >= 0)
            for (int c = channels; c < kMaxChannels; ++c)
                applySwitch(c);
    }
}

void RestorationEngine::updateDualMono(int channels, int n)
{
    bool copy = false;
    if (channels == kMaxChannels)
    {
        // The comparison is bitwise, so 0.0 against -0.0 counts as a difference.
        const bool identical =
            std::memcmp(chunkInput[0], chunkInput[1], static_cast<size_t>(n) * sizeof(float)) == 0;
        const int64_t extra = (declickOn[0] || declickOn[1]) ? dualMonoExtra : 0;
        // The copy reads channel 0's rings at channel 1's indices; a block with one channel
        // leaves channel 1 behind, and the indices only line up again after a reset.
        const bool aligned = declip[0].newestIndex() == declip[1].newestIndex();
        // The count is tested before this chunk is added, so it covers only identical samples that
        // the stages have already taken in. One differing chunk ends the copying at once and
        // starts the wait again from 0.
        copy = identical && aligned && dualMonoCount >= dualMonoThreshold + extra;
        dualMonoCount = identical ? dualMonoCount + n : 0;
    }
    declip[1].setCopyFromChannel0(copy, &declip[0]);
    heavyClip[1].setCopyFromChannel0(copy, &heavyClip[0]);
}

void RestorationEngine::driveLearning(int channels, int n)
{
    if (learningState != 1)
        return;
    // Learning listens to the untouched input, before any stage. Frames are counted once per
    // chunk, not once per channel, and completion is checked only at the chunk's end.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            learner.pushSample(c, chunkInput[c][i]);
    learner.countSamples(n);
    if (learner.isComplete())
        storeLearnedRails();
}

void RestorationEngine::processChannel(int c, const float* in, float* out, int n, int pos,
                                       const ProcessTaps* taps)
{
    for (int i = 0; i < n; ++i)
    {
        // Switching before the push makes sample i the first one in the new configuration. The
        // fade gain at that index is 0, so the jump is not heard.
        if (i == switchIndex)
            applySwitch(c);

        const float x = in[i];
        float g = 0.0f;
        bool marked = false;
        float f = 0.0f;
        if (declickOn[c])
        {
            float dry = 0.0f;
            const float cleaned = declick[c].pushSample(x, dry);
            float declipInput = 0.0f;
            f = declip[c].pushSample(cleaned, declipInput, marked);
            // The declipper's own delayed input is the cleaned signal here, so it is dropped. The
            // reference must still contain the clicks, hence the separate ring for the dry signal.
            g = delayedDry(c, dry);
        }
        else
        {
            f = declip[c].pushSample(x, g, marked);
        }

        uint8_t mark = marked ? 1 : 0;
        if (heavyClipOn[c])
        {
            float reference = 0.0f;
            f = heavyClip[c].pushSample(f, g, mark, reference, mark);
            // Heavy Clip delays the signal further. Keeping the old g would mix samples from
            // different moments.
            g = reference;
        }

        // The taps receive the values before Delta, trim, bypass and fade. Their pointers start at
        // the block, unlike out, which is already advanced to the chunk, so they are indexed with
        // pos + i.
        if (taps != nullptr)
        {
            if (taps->reference[c] != nullptr)
                taps->reference[c][pos + i] = g;
            if (taps->processed[c] != nullptr)
                taps->processed[c][pos + i] = f;
            if (taps->flagged[c] != nullptr)
                taps->flagged[c][pos + i] = mark;
        }
        out[i] = mix(f, g, i);
    }
}

// Bypass comes after the trim, so the bypassed signal is not trimmed, while the fade covers both.
// With f 0.5, g 0.25, full Delta, trim 2, bypass 0.5 and no fade: 0.25, then 0.5, then 0.375. The
// exact tests for 0 and 1 skip needless arithmetic, so full bypass returns g bit for bit.
float RestorationEngine::mix(float f, float g, int i) const
{
    const double d = deltaMixes[i];
    const double t = trimGains[i];
    const double b = bypassMixes[i];
    const double h = fadeGains[i];
    if (d == 1.0)
        f = f - g;
    else if (d != 0.0)
        f = static_cast<float>(f - g * d);
    if (t != 1.0)
        f = static_cast<float>(f * t);
    if (b == 1.0)
        f = g;
    else if (b != 0.0)
        f = static_cast<float>(f + (static_cast<double>(g) - f) * b);
    if (h != 1.0)
        f = static_cast<float>(f * h);
    return f;
}

void RestorationEngine::applySwitch(int c)
{
    const QualityParameters parameters = qualityParameters(qualityApplied, sampleRate);
    declip[c].setQualityParameters(parameters);
    // Turning de-click on or off changes the timing and content of what the declipper receives, so
    // both stages and the dry ring start empty. A change of quality alone keeps the declipper's
    // history.
    if (declickChanged)
    {
        declickOn[c] = declickApplied;
        declick[c].reset();
        declip[c].reset();
        declip[c].setQualityParameters(parameters);
        clearDryDelay(c);
    }
    heavyClipOn[c] = heavyClipApplied;
    snapshotState[c] = 0;
    // This has to follow the declipper's changes above, because the origin is computed from its
    // index and delay.
    if (heavyClipOn[c])
        resetHeavyClipChannel(c);
}

void RestorationEngine::resetHeavyClipChannel(int c)
{
    heavyClip[c].reset();
    // Declipper index of the sample that Heavy Clip will receive as its index 0. With newest index
    // 999 and delay 400 the next push releases sample 600, so the origin is 600.
    heavyClipOrigin[c] = declip[c].newestIndex() - declip[c].delay() + 1;
    snapshotState[c] = 0;
}

void RestorationEngine::clearDryDelay(int c)
{
    std::fill(dryDelayRing[c].begin(), dryDelayRing[c].end(), 0.0f);
    dryDelayCount[c] = 0;
}

float RestorationEngine::delayedDry(int c, float dry)
{
    // Masking replaces the modulo and works only while the ring length is a power of two.
    const int64_t mask = dryDelayLength - 1;
    auto& ring = dryDelayRing[c];
    ring[static_cast<size_t>(dryDelayCount[c] & mask)] = dry;
    // Writing before reading lets a delay of 0 return the sample just given. With a delay of 3,
    // the first three calls return 0 and the fourth returns the first sample.
    const int64_t read = dryDelayCount[c] - declip[c].delay();
    ++dryDelayCount[c];
    return read < 0 ? 0.0f : ring[static_cast<size_t>(read & mask)];
}

// Takes a snapshot from the declipper, waits until Heavy Clip has put out the whole window, then
// overwrites the repaired samples with its output. A finished snapshot blocks new ones until it is
// taken out or the stage is reset.
void RestorationEngine::captureRepairSnapshot(int c)
{
    RepairSnapshot& snapshot = heavyClipSnapshot[c];
    if (snapshotState[c] == 0)
    {
        if (!declip[c].takeRepairSnapshot(snapshot))
            return;
        snapshotState[c] = 1;
    }
    if (snapshotState[c] != 1)
        return;

    const HeavyClipChannel& stage = heavyClip[c];
    // With start 10000 and offset 206 the window covers 9794 to 10305. At an origin of 600 the
    // capture then waits for Heavy Clip's output index 9705.
    const int64_t windowStart = snapshot.start - snapshot.offset;
    const int64_t newestOutput = stage.outputIndex();
    if (heavyClipOrigin[c] + newestOutput < windowStart + kRepairSnapshotLength - 1)
        return;
    for (int k = 0; k < kRepairSnapshotLength; ++k)
    {
        const int64_t j = windowStart + k - heavyClipOrigin[c];
        // Positions from before the stage's start, or already gone from its capture buffer, keep
        // the value that the declipper's snapshot gave them.
        if (j >= 0 && j > newestOutput - HeavyClipChannel::kCaptureLength)
            snapshot.repairedSamples[static_cast<size_t>(k)] = stage.capturedOutput(j);
    }
    snapshotState[c] = 2;
}

int RestorationEngine::latency() const
{
    return declip[0].delay() + (heavyClipOn[0] ? heavyClip[0].delay() : 0) +
           (declickOn[0] ? declick[0].latency() : 0);
}

// Needs no engine state, so switchConfiguration can compare the latency before and after a change.
int RestorationEngine::latencyFor(int quality, bool withHeavyClip, bool withDeclick, double rate)
{
    const int r = rateFactor(rate);
    return qualityParameters(quality, rate).delay + (withHeavyClip ? heavyClipDelay(r) : 0) +
           (withDeclick ? declickLatency(r, isHighRate(rate)) : 0);
}

bool RestorationEngine::isReconfiguring() const
{
    return fadeState != ReconfigFade::Steady || qualityRequested != qualityActive ||
           heavyClipRequested != heavyClipActive || declickRequested != declickActive;
}

void RestorationEngine::beginLearning()
{
    learner.reset();
    learningState = 1;
}

// Ends a pass early with what has been learned so far; does nothing unless a pass is running.
void RestorationEngine::finishLearning()
{
    if (learningState == 1)
        storeLearnedRails();
}

void RestorationEngine::storeLearnedRails()
{
    lastLearnedRails = learner.result();
    // The count rises with each stored result, so a caller that polls can tell a new result from
    // the previous one.
    ++learningCount;
    learningState = 2;
}

double RestorationEngine::learnProgress() const
{
    const int64_t window = learner.window();
    if (window <= 0)
        return 0.0;
    // The ratio is not limited to 1 here.
    return static_cast<double>(learner.samplesSeen()) / static_cast<double>(window);
}

ClipStatistics RestorationEngine::takeClipStatistics(int channel)
{
    const int c = validChannel(channel);
    if (c < 0)
        return {};
    ClipStatistics statistics = declip[c].takeStatistics();
    // The declipper's statistics are already taken at this point, so the number hidden while Heavy
    // Clip runs is not reported later.
    if (heavyClipOn[c])
        statistics.unrepairedSegments = 0;
    return statistics;
}

uint32_t RestorationEngine::takeClickCount(int channel)
{
    const int c = validChannel(channel);
    if (c < 0 || !declickOn[c])
        return 0;
    return declick[c].takeClickCount();
}

bool RestorationEngine::takeRepairSnapshot(int channel, RepairSnapshot& out)
{
    const int c = validChannel(channel);
    if (c < 0)
        return false;
    if (!heavyClipOn[c])
        return declip[c].takeRepairSnapshot(out);
    if (snapshotState[c] != 2)
        return false;
    out = heavyClipSnapshot[c];
    // Returning to 0 lets captureRepairSnapshot look for the next repair.
    snapshotState[c] = 0;
    return true;
}
