/*
 * Rebuilds long clipped runs by searching for a sparse spectrum that keeps the unmarked samples
 * and reaches at least the clip level at the marked ones. pushSample stores the input, opens an
 * overlapping windowed frame every hop and spreads the frame's iterations over the pushes of the
 * following hop. Results are summed with their window weights at marked positions, and the output
 * is their quotient, kept between the reference and a ceiling. One frame is in work at a time, so
 * startFrame, solve and finishFrame share a single set of buffers, and a frame has to end before
 * the next one starts.
 */
#include "engine/HeavyClipChannel.h"

#include "engine/EngineSizes.h"
#include "engine/RepairCeiling.h"
#include "engine/ValueMappings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace
{

constexpr int frameLengthAtBaseRate = 4096;
// A quarter of the frame, so each sample falls into four frames.
constexpr int hopAtBaseRate = 1024;
constexpr int minRunAtBaseRate = 64;
// Not scaled with the rate: a hop of 1024 has 16 slices and one of 2048 has 32, so fewer
// iterations fall on each slice at higher rates.
constexpr int sliceLength = 64;
constexpr int iterationsPerFrame = 180;
constexpr int firstReweight = 60;
constexpr int secondReweight = 120;
constexpr float relaxation = 1.5f;
// Means no bound on that side, yet is still finite, a little below the largest float.
constexpr float openBound = 3e38f;
constexpr float weightFloor = 0.01f;
constexpr float reweightSoftness = 0.02f;
constexpr float smallestPeak = 1e-20f;

// Moves a value towards zero by the threshold: with a threshold of 2, 5 becomes 3 and -1 becomes
// 0.
float softThreshold(float value, float threshold)
{
    if (value > threshold)
        return value - threshold;
    if (value < -threshold)
        return value + threshold;
    return 0.0f;
}

} // namespace

HeavyClipChannel::HeavyClipChannel() = default;

HeavyClipChannel::~HeavyClipChannel()
{
    release();
}

void HeavyClipChannel::prepare(double sampleRate)
{
    release();
    const int r = rateFactor(sampleRate);
    frameLength = frameLengthAtBaseRate * r;
    hop = hopAtBaseRate * r;
    delayLength = heavyClipDelay(r);
    // The sample going out is delayLength behind the newest, so delayLength + 1 samples must fit.
    // At r = 1 that is 5121, rounded up to 8192.
    const int64_t ringLength = powerOfTwoAtLeast(int64_t{delayLength} + 1);
    ringMask = ringLength - 1;
    minRun = minRunAtBaseRate * r;

    // Planning fails only when memory runs out; report it as the vectors below would.
    if (!fft.prepare(frameLength))
        throw std::bad_alloc();
    const auto n = static_cast<std::size_t>(frameLength);
    for (AlignedFloats* buffer :
         {&dualSpectrum, &projectedSpectrum, &reflectedSpectrum, &lowerBound, &upperBound,
          &projectionScratch, &windowedFrame, &outputFrame, &baseWeights, &weights})
        buffer->allocate(n);

    const auto l = static_cast<std::size_t>(ringLength);
    signalRing.assign(l, 0.0f);
    referenceRing.assign(l, 0.0f);
    olaSum.assign(l, 0.0f);
    olaWeight.assign(l, 0.0f);
    markRing.assign(l, 0);
    captureRing.assign(kCaptureLength, 0.0f);
    frameMarks.assign(n, 0);

    // Dividing by frameLength and not by frameLength - 1 makes the window periodic, so its four
    // overlapping copies add up to a constant 2.
    window.assign(n, 0.0f);
    for (int i = 0; i < frameLength; ++i)
        window[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / static_cast<double>(frameLength)));

    // Low frequencies are cheap to keep and high ones costly, so the sparse solution favours
    // the tonal body of the signal over wide-band spikes.
    const int halfLength = frameLength / 2;
    // Entries 0 and 1 are the two real bins, zero frequency and half rate. From 2 on, bin k has
    // its real part at 2k and its imaginary part at 2k + 1, and both get the same weight.
    baseWeights[0] = weightFloor;
    baseWeights[1] = 1.0f + weightFloor;
    for (int k = 1; k < halfLength; ++k)
    {
        // At r = 1, bin 512 of 2048 gives 0.25 squared plus 0.01, or 0.0725. The floor keeps the
        // lowest bins from being free of cost.
        const float relative = static_cast<float>(k) / static_cast<float>(halfLength);
        baseWeights[2 * k] = relative * relative + weightFloor;
        baseWeights[2 * k + 1] = baseWeights[2 * k];
    }
    std::copy(baseWeights.data(), baseWeights.data() + n, weights.data());

    reset();
}

void HeavyClipChannel::release()
{
    fft.release();
    dualSpectrum.reset();
    projectedSpectrum.reset();
    reflectedSpectrum.reset();
}

void HeavyClipChannel::reset()
{
    std::fill(signalRing.begin(), signalRing.end(), 0.0f);
    std::fill(referenceRing.begin(), referenceRing.end(), 0.0f);
    std::fill(markRing.begin(), markRing.end(), uint8_t{0});
    std::fill(olaSum.begin(), olaSum.end(), 0.0f);
    std::fill(olaWeight.begin(), olaWeight.end(), 0.0f);
    std::fill(captureRing.begin(), captureRing.end(), 0.0f);
    pushed = 0;
    frameStart = 0;
    iteration = 0;
    copyHeld = 0;
    solving = false;
    copyingFrame = false;
    lastFrameOk = false;
    // Frame starts are multiples of hop and can be negative early on, but none is -1, so this
    // matches no frame.
    lastFrameStart = -1;
    ceilingRunEnd = -1;
    ceilingRise = 0.0;
}

void HeavyClipChannel::setCopyFromChannel0(bool copy, const HeavyClipChannel* channel0Stage)
{
    copyFromChannel0 = copy;
    channel0 = channel0Stage;
}

// Push n stores the output for index n - 1 - delayLength, and the sum here turns that round to
// find n. Valid for the last kCaptureLength pushes.
float HeavyClipChannel::capturedOutput(int64_t sampleIndex) const
{
    return captureRing[(sampleIndex + delayLength + 1) & (kCaptureLength - 1)];
}

float HeavyClipChannel::pushSample(float signal, float reference, uint8_t mark,
                                   float& delayedReference, uint8_t& delayedMark)
{
    const int64_t in = pushed & ringMask;
    signalRing[in] = signal;
    referenceRing[in] = reference;
    markRing[in] = mark;
    // Counts the pushes since copying was switched on without a break, so that startFrame can tell
    // whether a whole frame falls under it.
    copyHeld = copyFromChannel0 ? copyHeld + 1 : 0;
    const int64_t n = ++pushed;

    // The last slice of a frame falls on the push that starts the next one: finish first.
    if (solving && (n - frameStart - frameLength) % sliceLength == 0)
        solve();
    // At r = 1, push 8192 opens the frame of indices 4096 to 8191. Its slices fall on pushes 8256
    // to 9216, and that last push hands out index 4095, so the frame is complete one push before
    // its first sample leaves.
    if (n % hop == 0)
        startFrame(n - frameLength);

    float output = 0.0f;
    delayedReference = 0.0f;
    delayedMark = 0;
    const int64_t o = n - 1 - delayLength;
    if (o >= 0)
    {
        const int64_t at = o & ringMask;
        delayedReference = referenceRing[at];
        delayedMark = markRing[at];
        output = signalRing[at];
        // A marked sample without weight got nothing from any frame, for example because the
        // solution was refused. The incoming signal then stands, and the division by zero is
        // avoided.
        if (delayedMark != 0 && olaWeight[at] > 0.0f)
        {
            output = olaSum[at] / olaWeight[at];
            const bool wrongSide =
                delayedReference > 0.0f ? output < delayedReference : output > delayedReference;
            if (wrongSide)
                output = delayedReference;
            if (ceilingOn)
                output = heldBelowCeiling(o, output);
        }
        // The slot next serves an index one ring length later, whose frames add to it, so the old
        // sums must not remain.
        olaSum[at] = 0.0f;
        olaWeight[at] = 0.0f;
    }
    captureRing[n & (kCaptureLength - 1)] = output;
    return output;
}

void HeavyClipChannel::startFrame(int64_t start)
{
    int longestRun = 0;
    int run = 0;
    bool anyMarked = false;
    for (int k = 0; k < frameLength; ++k)
    {
        const int64_t at = (start + k) & ringMask;
        const uint8_t mark = markRing[at];
        const float y = window[k] * signalRing[at];
        frameMarks[k] = mark;
        windowedFrame[k] = y;
        if (mark != 0)
        {
            // The solver works on windowed samples, so the bound is windowed as well. A marked
            // sample may go any distance beyond the reference but not back inside it.
            const float bound = referenceRing[at] * window[k];
            const bool positive = referenceRing[at] > 0.0f;
            lowerBound[k] = positive ? bound : -openBound;
            upperBound[k] = positive ? openBound : bound;
            anyMarked = true;
            longestRun = std::max(longestRun, ++run);
        }
        else
        {
            // Equal bounds pin an unmarked sample to its windowed value.
            lowerBound[k] = y;
            upperBound[k] = y;
            run = 0;
        }
    }
    // Set before the overlapAdd below, which places its samples by frameStart.
    frameStart = start;
    iteration = 0;
    solving = false;
    if (!anyMarked)
        return;
    if (longestRun >= minRun)
    {
        solving = true;
        // Fixed for the whole frame. Copying needs the switch to have been on for every sample in
        // the frame; otherwise the channel solves for itself, as part of its input may differ from
        // channel 0.
        copyingFrame = copyFromChannel0 && copyHeld >= frameLength;
        return;
    }
    // Only short runs: the declipper's values stand.
    overlapAdd(windowedFrame.data());
}

void HeavyClipChannel::solve()
{
    // The first call for a frame comes 64 pushes after its start, so slices count from 1.
    const auto slice = static_cast<int>((pushed - frameLength - frameStart) / sliceLength);
    const int slices = hop / sliceLength;
    if (copyingFrame)
    {
        if (slice >= slices)
            copyChannel0Frame();
        return;
    }

    // With 16 slices the targets run 11, 22, 33 and so on to 180. Computing the total each time,
    // not a fixed step, keeps rounding from losing iterations.
    const int target = slice < slices ? iterationsPerFrame * slice / slices : iterationsPerFrame;
    if (iteration == 0 && target > 0)
    {
        forwardTransform(windowedFrame.data(), dualSpectrum.data());
        reweight(dualSpectrum.data());
        lambda = spectralPeak(dualSpectrum.data());
        std::copy(dualSpectrum.data(), dualSpectrum.data() + frameLength, projectedSpectrum.data());
        if (!(lambda > 0.0f) || !std::isfinite(lambda))
        {
            // An all-zero or non-finite frame gives no usable threshold. Recording it as failed
            // keeps a copying channel from taking the outputFrame of an earlier frame.
            lastFrameStart = frameStart;
            lastFrameOk = false;
            solving = false;
            return;
        }
    }
    while (iteration < target)
    {
        if (iteration == firstReweight || iteration == secondReweight)
            reweight(projectedSpectrum.data());
        iterate();
        ++iteration;
    }
    if (slice >= slices)
        finishFrame();
}

// One step of relaxed Douglas-Rachford splitting. z carries the state from step to step, x is its
// projection onto the bounds and the answer finishFrame uses, and d holds first the correction and
// then the thresholded reflection.
void HeavyClipChannel::iterate()
{
    float* z = dualSpectrum.data();
    float* x = projectedSpectrum.data();
    float* d = reflectedSpectrum.data();
    float* time = projectionScratch.data();
    const float* lower = lowerBound.data();
    const float* upper = upperBound.data();
    const float* w = weights.data();

    // X = Z + F(clamp(z) - z): the spectrum of the box projection of z, without the rounding
    // of transforming the clamped signal as a whole.
    inverseTransform(z, time);
    for (int k = 0; k < frameLength; ++k)
    {
        const float v = time[k];
        const float lo = lower[k];
        const float hi = upper[k];
        const float clamped = v < lo ? lo : (v > hi ? hi : v);
        time[k] = clamped - v;
    }
    forwardTransform(time, d);

    // D = 2X - Z, soft-thresholded, then Z += relaxation * (D - X), in one pass per bin.
    for (int i = 0; i < 2; ++i)
    {
        // The two real bins are thresholded each on its own; the loop below treats its pairs as
        // complex numbers.
        const float xi = z[i] + d[i];
        const float di = softThreshold(2.0f * xi - z[i], lambda * w[i]);
        x[i] = xi;
        d[i] = di;
        z[i] += relaxation * (di - xi);
    }
    for (int i = 2; i < frameLength; i += 2)
    {
        const float xr = z[i] + d[i];
        const float xm = z[i + 1] + d[i + 1];
        const float dr = 2.0f * xr - z[i];
        const float dm = 2.0f * xm - z[i + 1];
        const float threshold = lambda * w[i];
        // Real and imaginary parts are scaled by one gain, so the phase stays. With a threshold of
        // 1, a magnitude of 4 gives a gain of 0.75 and one of 0.5 gives 0.
        const float magnitude = std::sqrt(dr * dr + dm * dm);
        // Zero at or below the threshold (a zero magnitude gives minus infinity, also cut).
        const float gain = std::max(0.0f, 1.0f - threshold / magnitude);
        x[i] = xr;
        x[i + 1] = xm;
        d[i] = dr * gain;
        d[i + 1] = dm * gain;
        z[i] += relaxation * (d[i] - xr);
        z[i + 1] += relaxation * (d[i + 1] - xm);
    }
}

void HeavyClipChannel::finishFrame()
{
    solving = false;
    inverseTransform(projectedSpectrum.data(), outputFrame.data());
    bool accepted = true;
    // Tested before the clamp, because std::clamp lets NaN through.
    for (int k = 0; k < frameLength; ++k)
        accepted = accepted && std::isfinite(outputFrame[k]);
    if (accepted)
    {
        // Puts unmarked samples back exactly on their windowed input and marked ones within their
        // bounds, which the thresholding and rounding of the iterations do not guarantee.
        for (int k = 0; k < frameLength; ++k)
            outputFrame[k] = std::clamp(outputFrame[k], lowerBound[k], upperBound[k]);
        revertWeakRuns();
    }
    lastFrameStart = frameStart;
    lastFrameOk = accepted;
    if (accepted)
        addOutputFrame();
}

void HeavyClipChannel::copyChannel0Frame()
{
    solving = false;
    // Channel 0 must have finished this same frame already, so it has to be pushed first. If it
    // has not, or its solution was refused, nothing is added and this frame leaves the marked
    // samples to the others.
    if (channel0 == nullptr || channel0->lastFrameStart != frameStart || !channel0->lastFrameOk)
        return;
    std::copy(channel0->outputFrame.data(), channel0->outputFrame.data() + frameLength,
              outputFrame.data());
    addOutputFrame();
}

void HeavyClipChannel::reweight(const float* spectrum)
{
    // Magnitudes are taken relative to the peak: a bin at the peak keeps about 0.02 of its base
    // weight and an empty bin all of it. Strong bins are thus shrunk less in later iterations.
    // smallestPeak prevents a division by zero.
    const float scale = 1.0f / std::max(spectralPeak(spectrum), smallestPeak);
    auto weightFor = [scale](float base, float magnitude)
    { return base * reweightSoftness / (magnitude * scale + reweightSoftness); };
    weights[0] = weightFor(baseWeights[0], std::fabs(spectrum[0]));
    weights[1] = weightFor(baseWeights[1], std::fabs(spectrum[1]));
    for (int i = 2; i < frameLength; i += 2)
    {
        const float magnitude =
            std::sqrt(spectrum[i] * spectrum[i] + spectrum[i + 1] * spectrum[i + 1]);
        weights[i] = weightFor(baseWeights[i], magnitude);
        weights[i + 1] = weightFor(baseWeights[i + 1], magnitude);
    }
}

float HeavyClipChannel::spectralPeak(const float* spectrum) const
{
    // The half-rate entry is left out: it carries the base weight of the highest bins.
    float peak = std::fabs(spectrum[0]);
    for (int i = 2; i < frameLength; i += 2)
        peak = std::max(peak,
                        std::sqrt(spectrum[i] * spectrum[i] + spectrum[i + 1] * spectrum[i + 1]));
    return peak;
}

// Judges each marked run by itself, so one weak run goes back to the windowed input while the
// others in the frame keep their rebuilt values.
void HeavyClipChannel::revertWeakRuns()
{
    int k = 0;
    while (k < frameLength)
    {
        if (frameMarks[k] == 0)
        {
            ++k;
            continue;
        }
        const int runStart = k;
        double before = 0.0;
        double after = 0.0;
        for (; k < frameLength && frameMarks[k] != 0; ++k)
        {
            before += static_cast<double>(windowedFrame[k]) * windowedFrame[k];
            after += static_cast<double>(outputFrame[k]) * outputFrame[k];
        }
        // A rebuilt run never carries less energy than what it replaces.
        if (before > after)
            std::copy(windowedFrame.data() + runStart, windowedFrame.data() + k,
                      outputFrame.data() + runStart);
    }
}

float HeavyClipChannel::heldBelowCeiling(int64_t index, float value)
{
    // The rise is measured once per run and kept until its end is passed, which relies on indices
    // arriving in rising order. A run that was still growing when measured is measured again
    // beyond the end seen then.
    if (index > ceilingRunEnd)
        measureCeiling(index);
    const float reference = referenceRing[index & ringMask];
    const double clip = std::fabs(reference);
    const double ceiling =
        std::min(kRepairGuardFactor * std::max(clip, kRepairGuardFloor), clip + ceilingRise);
    if (std::fabs(static_cast<double>(value)) <= ceiling)
        return value;
    return static_cast<float>(reference > 0.0f ? ceiling : -ceiling);
}

// The run of marked samples that holds `index`, as far as the ring shows it, and the rise its
// flanks allow. Only a run shorter than the solver's minimum is judged by its flanks: those the
// declipper has rebuilt already, while the long ones are what the solver is for, and no flank
// measure judges them well enough to overrule it. A run still growing at the newest sample has
// no after-flank yet. Those two are bound by the guard's multiple of the clip level alone.
void HeavyClipChannel::measureCeiling(int64_t index)
{
    // With 10000 samples pushed and a ring of 8192, index 1808 is the oldest still held; the walk
    // back must not go past it into newer samples.
    const int64_t oldest = std::max<int64_t>(0, pushed - (ringMask + 1));
    const int64_t newestPushed = pushed - 1;
    int64_t start = index;
    while (start > oldest && markRing[(start - 1) & ringMask] != 0)
        --start;
    int64_t end = index;
    while (end < newestPushed && markRing[(end + 1) & ringMask] != 0)
        ++end;
    ceilingRunEnd = end;
    if (end == newestPushed || end - start + 1 >= minRun)
    {
        ceilingRise = std::numeric_limits<double>::infinity();
        return;
    }
    const int r = frameLength / frameLengthAtBaseRate;
    const double sign = referenceRing[start & ringMask] > 0.0f ? 1.0 : -1.0;
    const RunFlanks flanks =
        runFlanks(start, end, sign, oldest, newestPushed, r,
                  [this](int64_t i) { return double{referenceRing[i & ringMask]}; });
    ceilingRise = repairCeilingHeight(flanks, end - start + 1, r);
}

// Adds values that already carry the window and sums the window alone beside them, so the quotient
// in pushSample undoes it. For frames with only short runs this gives the incoming signal back.
// Unmarked positions are skipped, as they go out straight from signalRing.
void HeavyClipChannel::overlapAdd(const float* frame)
{
    for (int k = 0; k < frameLength; ++k)
    {
        if (frameMarks[k] == 0)
            continue;
        const int64_t at = (frameStart + k) & ringMask;
        olaSum[at] += frame[k];
        olaWeight[at] += window[k];
    }
}
