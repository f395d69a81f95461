#pragma once

#include "engine/ClipStatistics.h"
#include "engine/DeclickChannel.h"
#include "engine/DeclipChannel.h"
#include "engine/HeavyClipChannel.h"
#include "engine/LearnedRails.h"
#include "engine/ProcessTaps.h"
#include "engine/QvSettings.h"
#include "engine/RailLearner.h"
#include "engine/RepairSnapshot.h"

#include <array>
#include <cstdint>
#include <vector>

// The state of the reconfiguration fade.
enum class ReconfigFade : int32_t
{
    Steady = 0,
    FadeOut = 1,
    Muted = 2,
    FadeIn = 3,
};

// Restores one mono or stereo stream block by block. Per sample and channel the chain is
// de-click/de-crackle (when on), declipper, Heavy Clip (when on), then the mix of Delta, Output
// Trim, Bypass and the reconfiguration fade. Every buffer is sized in prepare(); processing
// allocates nothing. All calls must come from one thread at a time.
class RestorationEngine
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr int kMaxChunk = 64;

    // A rate of 0 or below is taken as 48000; any block length works afterwards.
    void prepare(double sampleRate, int maxBlockSize);
    // Empties every stage and makes the requested configuration active without a fade.
    void reset();
    void setSettings(const QvSettings& newSettings);
    void setOffline(bool isOffline);
    // The ceilings that bound how far a rebuilt run may rise beyond its clip level (on after
    // construction). Off, every repair stands as its solver gives it: only for measuring what the
    // ceilings cost or save.
    void setRepairCeilings(bool on);

    // in and out hold one pointer per channel; they may be the same buffers, and one input may
    // feed both channels.
    void processBlock(const float* const* in, float* const* out, int numChannels, int numFrames,
                      const ProcessTaps* taps);

    // The total delay of the output while no reconfiguration is pending.
    int latency() const;
    // The total delay of an engine whose stages are in the given state.
    static int latencyFor(int quality, bool heavyClip, bool deClick, double sampleRate);

    bool isReconfiguring() const;
    int activeQuality() const { return qualityActive; }
    bool heavyClipRunning() const { return heavyClipOn[0]; }
    bool declickRunning() const { return declickOn[0]; }

    void beginLearning();
    void finishLearning();
    int learnState() const { return learningState; }
    int learnCount() const { return learningCount; }
    const LearnedRails& learnedRails() const { return lastLearnedRails; }
    double learnProgress() const;

    // Take-outs: each empties what it returns.
    ClipStatistics takeClipStatistics(int channel);
    uint32_t takeClickCount(int channel);
    bool takeRepairSnapshot(int channel, RepairSnapshot& out);

private:
    using ChunkValues = std::array<double, kMaxChunk>;

    void updateRails();
    void updateDualMono(int channels, int n);
    void driveLearning(int channels, int n);
    void processChannel(int c, const float* in, float* out, int n, int pos,
                        const ProcessTaps* taps);
    float mix(float f, float g, int i) const;
    void applySwitch(int c);
    void resetHeavyClipChannel(int c);
    void clearDryDelay(int c);
    float delayedDry(int c, float dry);
    void captureRepairSnapshot(int c);
    void storeLearnedRails();

    // Ramps and the reconfiguration fade (RestorationEngineRamps.cpp).
    void prepareRamps();
    void resetRamps();
    void setTrimTarget(double dB);
    void updateRamps(int n);
    double nextFadeGain(int i);
    void switchConfiguration(int i);
    double nextTrimGain();

    double sampleRate = 48000.0;
    DeclipChannel declip[kMaxChannels];
    QvSettings settings;
    int32_t qualityRequested = 1;
    int32_t qualityActive = 1;
    int32_t qualityApplied = 1;
    bool offline = false;
    HeavyClipChannel heavyClip[kMaxChannels];
    bool heavyClipRequested = false;
    bool heavyClipActive = false;
    bool heavyClipApplied = false;
    bool heavyClipOn[kMaxChannels] = {false, false};
    int64_t heavyClipOrigin[kMaxChannels] = {0, 0};
    RepairSnapshot heavyClipSnapshot[kMaxChannels];
    int32_t snapshotState[kMaxChannels] = {0, 0}; // 0 waiting, 1 filling, 2 ready
    DeclickChannel declick[kMaxChannels];
    bool declickRequested = false;
    bool declickActive = false;
    bool declickApplied = false;
    bool declickChanged = false;
    bool declickOn[kMaxChannels] = {false, false};
    std::vector<float> dryDelayRing[kMaxChannels];
    int64_t dryDelayLength = 8192;
    int64_t dryDelayCount[kMaxChannels] = {0, 0};

    ReconfigFade fadeState = ReconfigFade::Steady;
    int64_t debounceCount = 0;
    int64_t debounceLength = 4800;
    int32_t fadeLength = 120;
    int32_t fadePosition = 0;
    int32_t muteRemaining = 0;
    int32_t switchIndex = -1;
    int32_t bypassRampLength = 480;
    int32_t bypassRampPosition = 0;
    int32_t deltaRampLength = 480;
    int32_t deltaRampPosition = 0;
    double trimCurrent = 1.0;
    double trimTarget = 1.0;
    double trimStep = 0.0;
    int32_t trimRampLength = 960;
    int32_t trimRampRemaining = 0;
    ChunkValues fadeGains{};
    ChunkValues bypassMixes{};
    ChunkValues deltaMixes{};
    ChunkValues trimGains{};

    int64_t dualMonoCount = 0;
    int64_t dualMonoThreshold = 0;
    int64_t dualMonoExtra = 0;

    RailLearner learner;
    LearnedRails lastLearnedRails;
    int32_t learningState = 0; // 0 idle, 1 learning, 2 done
    int32_t learningCount = 0;

    // This chunk's input, copied before any output is written, so that aliased or shared
    // buffers give exactly the output of separate ones.
    float chunkInput[kMaxChannels][kMaxChunk] = {};
};
