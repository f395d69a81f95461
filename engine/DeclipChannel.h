#pragma once

#include "engine/ArWorkspace.h"
#include "engine/ClipStatistics.h"
#include "engine/QualityParameters.h"
#include "engine/RepairSnapshot.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

// One clipped run: consecutive samples flattened against a rail.
struct ClipSegment
{
    int64_t start = 0; // index of its first sample
    int64_t end = 0;   // index of its last sample so far
    bool open = false; // still growing
    bool unrepairable = false;
    bool retired = false; // finished with: repaired, copied or dropped
};

// One repaired run, kept for the editor's repair view.
struct RepairLogEntry
{
    int64_t start = 0;
    int32_t length = 0;
    int32_t sign = 1;   // side of the run's first sample
    float level = 0.0f; // magnitude of the first sample's input, the clip level
};

// The declipper of one channel. Samples are classified a few samples after they arrive, grouped
// into clipped runs, and each run is rebuilt by AR interpolation just before its first sample
// leaves the delay line. Runs too long for the current Quality pass through untouched (flagged).
class DeclipChannel
{
public:
    static constexpr uint8_t kStateMask = 3;
    static constexpr uint8_t kClean = 0;
    static constexpr uint8_t kWaiting = 1;
    static constexpr uint8_t kRepaired = 2;
    static constexpr uint8_t kUnrepaired = 3;
    static constexpr uint8_t kNegativeBit = 4;
    static constexpr uint8_t kBridgedBit = 8;
    static constexpr int kRepairLogLength = 64;
    // A sample up to 0.005 dB below a rail counts as at the rail. A threshold stored as a float
    // normalized value, or a clip level rounded to a sample format, may land a few steps off
    // the level computed from the threshold; 0.005 dB is half the shown 0.01 dB step and more
    // than half a 16-bit step at -30 dBFS, and well inside the 0.1 dB of the near-rail bridge.
    static constexpr float kRailMatch = 0.99942452f; // 10^(-0.005/20)

    DeclipChannel();

    void prepare(double sampleRate);
    void reset();
    void setRails(float pos, float neg);
    void setQualityParameters(const QualityParameters& next);
    // Channel 1 repairs by copying channel 0 while the engine sees identical inputs.
    void setCopyFromChannel0(bool copy, const DeclipChannel* first);
    // Whether repairs are held below the ceiling their neighbourhood sets (on after
    // construction).
    void setRepairCeiling(bool on) { ceilingOn = on; }

    // One sample in; out comes the sample of index newestIndex() - delay(): its repaired value
    // (or its input), its input and whether it was marked (0, 0 and false while that index is
    // negative). No allocation, lock or exception: safe on the audio thread.
    float pushSample(float x, float& delayedInput, bool& flagged);

    ClipStatistics takeStatistics();
    bool takeRepairSnapshot(RepairSnapshot& out);

    int delay() const { return params.delay; }
    int64_t newestIndex() const { return newest; }
    int64_t ringLength() const { return ringMask + 1; }
    const QualityParameters& parameters() const { return params; }

    // The state byte of a sample still in the ring (see the k* constants).
    uint8_t sampleState(int64_t index) const { return state[index & ringMask]; }

    // The repair guard: refuses non-finite values, values beyond 16 times the clip level and
    // values too large for a 32-bit sample; pulls a value on the wrong side of the clip level onto
    // it, and one that rises more than `rise` beyond the clip level down to that ceiling.
    bool acceptRepairValue(int64_t index, double& value,
                           double rise = std::numeric_limits<double>::infinity()) const;

private:
    static constexpr int64_t kNone = INT64_MIN;

    struct HermiteCurve
    {
        int64_t first = 0;
        double span = 1.0;
        double left = 0.0, right = 0.0;
        double leftTangent = 0.0, rightTangent = 0.0;
        double at(int64_t index) const;
    };

    // Classification.
    void classify(int64_t d);
    bool isFlatRunAt(int64_t i, int side) const;
    bool findFlatRun(int64_t d, int side);
    bool isNearRailBridge(int64_t d, int side) const;
    void openSegment(int64_t d);
    void closeNewestSegment();
    void markUnrepairable(ClipSegment& segment);
    void flushSegments(int64_t d);

    // Repair.
    void repairSegment(int64_t d, ClipSegment& due);
    void copyDueSegments(int64_t d, const ClipSegment& due);
    void copyRepairFromChannel0(ClipSegment& segment);
    void fillWindow(int64_t w0, int length);
    void writeFirstGuess(int64_t d, int64_t w0);
    void commitSegment(ClipSegment& segment, int64_t d, int64_t w0);
    // How far beyond its clip level the signal beside a run lets its repair rise (infinity with
    // the ceiling off).
    double riseLimit(const ClipSegment& segment) const;
    void logRepair(ClipSegment& segment);
    HermiteCurve hermiteFill(int64_t s, int64_t e, int64_t d, int64_t w0) const;
    double windowValue(int64_t index, int64_t d, int64_t w0) const;
    bool isMissingInWindow(int64_t index, int64_t w0) const;

    // Small rules over the rings.
    float valueAt(int64_t index) const;
    float inputAt(int64_t index) const { return input[index & ringMask]; }
    bool isWaiting(int64_t index) const
    {
        return (state[index & ringMask] & kStateMask) == kWaiting;
    }
    bool isMarked(int64_t index) const { return (state[index & ringMask] & kStateMask) != kClean; }
    int sideSign(int64_t index) const;
    bool hasRailFlag(int64_t index, int side) const;
    void setStateBits(int64_t index, uint8_t bits);
    static bool nearlyEqual(float a, float b);
    static bool liesOnSide(float x, int side);
    int64_t nextSegment(int64_t position) const { return (position + 1) & segmentMask; }

    double sampleRate = 48000.0;
    int32_t lookahead = 5;
    int32_t bridgeGap = 3;
    int32_t minFlatRun = 2;
    int32_t searchSpan = 4;
    int32_t levelMemory = 2400;
    double nearRailFactor = 0.9885530946569389; // 0.1 dB below the flat level
    // The levels a sample is compared with: the rails set, lowered by kRailMatch.
    float railPos = 0.99884999f * kRailMatch;
    float railNeg = 0.99884999f * kRailMatch;
    QualityParameters params;
    int64_t ringMask = 0;
    int64_t newest = -1; // absolute index of the newest sample
    std::vector<float> input;
    std::vector<float> repaired;
    std::vector<uint8_t> state;
    std::vector<uint8_t> railFlags;
    std::array<int64_t, 2> strictFlatIndex{kNone, kNone};
    std::array<int64_t, 2> flatIndex{kNone, kNone};
    std::array<float, 2> strictFlatLevel{};
    std::array<float, 2> flatLevel{};
    int64_t lastClippedIndex = kNone;
    bool segmentOpen = false;
    std::vector<ClipSegment> segments;
    int64_t segmentMask = 0;
    int64_t segmentHead = 0;
    int64_t segmentTail = 0;
    ArWorkspace workspace;
    ClipStatistics statistics;
    std::array<RepairLogEntry, kRepairLogLength> repairLog{};
    int32_t repairLogHead = 0;
    int32_t repairLogCount = 0;
    const DeclipChannel* channel0 = nullptr;
    bool copyFromChannel0 = false;
    bool ceilingOn = true;
};
