#pragma once

#include "engine/RealFft.h"

#include <cstdint>
#include <vector>

// Spectral declipper of one channel. It rebuilds every marked sample once more in overlapping
// frames of 4096r samples: marked samples may move only away from zero past their clipped
// input, every other sample is fixed, and the spectrum is driven towards sparsity under a
// frequency-weighted l1 penalty by Douglas-Rachford splitting. Frames advance by 1024r and are
// overlap-added; the stage delays its input by 5120r samples.
class HeavyClipChannel
{
public:
    HeavyClipChannel();
    ~HeavyClipChannel();
    HeavyClipChannel(const HeavyClipChannel&) = delete;
    HeavyClipChannel& operator=(const HeavyClipChannel&) = delete;

    void prepare(double sampleRate);
    void release();
    void reset();

    // Pushes one sample and returns the output of the sample pushed delay() pushes earlier,
    // handing back that sample's reference and mark (zeros before that).
    float pushSample(float signal, float reference, uint8_t mark, float& delayedReference,
                     uint8_t& delayedMark);

    int delay() const { return delayLength; }
    int64_t sampleCount() const { return pushed; }
    // Index, counted from the last reset, of the sample output last.
    int64_t outputIndex() const { return pushed - 1 - delayLength; }
    // The output of a sample, valid for the kCaptureLength most recent outputs.
    float capturedOutput(int64_t sampleIndex) const;

    // Progress of the frame being solved (for inspection).
    int iterationsDone() const { return iteration; }
    bool isSolving() const { return solving; }

    // Dual mono: channel 1 takes channel 0's finished frames instead of solving its own.
    void setCopyFromChannel0(bool copy, const HeavyClipChannel* channel0Stage);
    // Whether rebuilt runs are held below the ceiling their neighbourhood sets (on after
    // construction).
    void setRepairCeiling(bool on) { ceilingOn = on; }

    static constexpr int64_t kCaptureLength = 2048;

private:
    void startFrame(int64_t start);
    void solve();
    void iterate();
    void finishFrame();
    void copyChannel0Frame();
    void reweight(const float* spectrum);
    float spectralPeak(const float* spectrum) const;
    void revertWeakRuns();
    // A rebuilt sample of a run is held below the ceiling that the run's flanks and its clip
    // level set (the guard's multiple of the clip level at most).
    float heldBelowCeiling(int64_t index, float value);
    void measureCeiling(int64_t index);
    void overlapAdd(const float* frame);
    void addOutputFrame() { overlapAdd(outputFrame.data()); }
    void forwardTransform(const float* time, float* spectrum) { fft.forward(time, spectrum); }
    void inverseTransform(const float* spectrum, float* time) { fft.inverse(spectrum, time); }

    int frameLength = 0;
    int hop = 0;
    int delayLength = 0;
    int64_t ringMask = 0;
    int minRun = 64;
    float lambda = 0.0f;
    RealFft fft;
    AlignedFloats dualSpectrum;      // Z
    AlignedFloats projectedSpectrum; // X
    AlignedFloats reflectedSpectrum; // D, thresholded in place
    std::vector<float> signalRing;
    std::vector<float> referenceRing;
    std::vector<float> olaSum;
    std::vector<float> olaWeight;
    std::vector<float> captureRing;
    std::vector<float> window;
    AlignedFloats lowerBound;
    AlignedFloats upperBound;
    AlignedFloats projectionScratch;
    AlignedFloats windowedFrame;
    AlignedFloats outputFrame;
    AlignedFloats baseWeights;
    AlignedFloats weights;
    std::vector<uint8_t> markRing;
    std::vector<uint8_t> frameMarks;
    int64_t pushed = 0; // samples pushed since the last reset
    int64_t frameStart = 0;
    int64_t lastFrameStart = -1;
    int64_t copyHeld = 0;
    int iteration = 0;
    bool solving = false;
    bool copyingFrame = false;
    bool lastFrameOk = false;
    bool copyFromChannel0 = false;
    const HeavyClipChannel* channel0 = nullptr;
    bool ceilingOn = true;
    // The marked run output now: its last index and the rise beyond its clip level it allows.
    int64_t ceilingRunEnd = -1;
    double ceilingRise = 0.0;
};
