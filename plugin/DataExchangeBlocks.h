/*
 * Defines the memory layout of the blocks that carry metering data to the controller, and declares
 * the helpers that turn levels and totals into block values. Each block begins with a type and a
 * version, followed by scalars and then fixed-size arrays. Since the bytes are copied as they
 * stand, moving or resizing a field changes the format for the receiver, and the asserts stop the
 * build until the offsets are revised.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace KorvaneQV
{

// The three blocks the processor sends the controller through the data-exchange queue. They are
// copied byte for byte into and out of the queue's memory, so every field sits at a fixed offset
// in little-endian order, without gaps; the asserts below pin each offset.

static_assert(std::endian::native == std::endian::little,
              "the exchanged blocks are little-endian and copied as they are in memory");

// The type tells apart blocks that share one queue. The version belongs to a layout, so a changed
// struct needs a new number as well as new offsets below.
constexpr int32_t kMeterBlockType = 1;
constexpr int32_t kMeterBlockVersion = 3;
constexpr int32_t kRepairSnapshotBlockType = 2;
constexpr int32_t kRepairSnapshotBlockVersion = 1;
constexpr int32_t kHistogramBlockType = 3;
constexpr int32_t kHistogramBlockVersion = 1;

constexpr int kBlockChannels = 2;
constexpr int kMaxMeterColumns = 32;
constexpr int kSnapshotSamples = 512;
// 12 dB at 0.01 dB per bin makes bins 0 to 1199; one more, 1200, collects everything at full scale
// and above.
constexpr int kHistogramBins = 1201;
constexpr int kHistogramFullScaleBin = kHistogramBins - 1;
constexpr float kHistogramFloorDb = -12.0f;
// Example for levelToHistogramBin: a magnitude of 0.5 is about -6.021 dBFS, 5.979 dB above the
// floor, and falls in bin 597.
constexpr float kHistogramBinWidthDb = 0.01f;
// dB values at or below this level are sent as kSilenceDb.
constexpr double kSilenceLinear = 1e-10;
// 20 log10(1e-10) is -200, so levels just above kSilenceLinear meet this value without a jump.
constexpr float kSilenceDb = -200.0f;
// Counters are sent as u32; larger totals are sent as this.
constexpr int64_t kMaxBlockCounter = 0xFFFFFFFF;

// Bits of MeterBlock::stageBits.
constexpr int32_t kStageHeavyClip = 1 << 0;
constexpr int32_t kStageDeclick = 1 << 2;

// Matches the first 8 bytes of each block, so type and version can be read before the full struct
// is chosen.
struct BlockHeader
{
    int32_t type = 0;
    int32_t version = 0;
};

// Consists of 4-byte fields up to clipFlags, which keeps it free of padding. The initialisers
// label a new block with its type and version and zero the rest.
struct MeterBlock
{
    int32_t type = kMeterBlockType;
    int32_t version = kMeterBlockVersion;
    int32_t channels = 0;
    int32_t columnCount = 0;
    float columnSeconds = 0.0f;
    float sampleRate = 0.0f;
    int32_t latency = 0;
    int32_t quality = 0;
    int32_t switching = 0;
    int32_t transportPlayed = 0;
    int32_t stageBits = 0;
    int32_t learnState = 0;
    float learnProgress = 0.0f;
    int32_t learnCount = 0;
    int32_t railPosFound = 0;
    int32_t railNegFound = 0;
    float railPosDb = 0.0f;
    float railNegDb = 0.0f;
    float inputPeakDb[kBlockChannels] = {};
    float outputPeakDb[kBlockChannels] = {};
    float outputTruePeakDb[kBlockChannels] = {};
    float processedTruePeakDb[kBlockChannels] = {};
    // Unsigned 32-bit counters: counterForBlock limits a 64-bit total instead of letting it wrap,
    // so 0x100000000 becomes 0xFFFFFFFF, not 0.
    uint32_t clippedSamples[kBlockChannels] = {};
    uint32_t clippedRuns[kBlockChannels] = {};
    uint32_t unrepairedSegments[kBlockChannels] = {};
    uint32_t longestRun[kBlockChannels] = {};
    uint32_t clicks[kBlockChannels] = {};
    float inMin[kBlockChannels][kMaxMeterColumns] = {};
    float inMax[kBlockChannels][kMaxMeterColumns] = {};
    float outMin[kBlockChannels][kMaxMeterColumns] = {};
    float outMax[kBlockChannels][kMaxMeterColumns] = {};
    // The bytes come last, and their number, 2 * 32 = 64, is a multiple of 4, so no tail padding
    // follows. With 33 columns there would be 66 bytes and two of padding.
    uint8_t clipFlags[kBlockChannels][kMaxMeterColumns] = {};
};

// Describes a single channel. Both sample arrays have a fixed room of 512, so the block keeps one
// size whatever length says.
struct RepairSnapshotBlock
{
    int32_t type = kRepairSnapshotBlockType;
    int32_t version = kRepairSnapshotBlockVersion;
    int32_t channel = 0;
    int32_t length = 0;
    int32_t offset = 0;
    int32_t sign = 1;
    float level = 0.0f;
    float threshold = 0.0f;
    float sampleRate = 0.0f;
    float inputSamples[kSnapshotSamples] = {};
    float repairedSamples[kSnapshotSamples] = {};
};

// Floor and width travel with the counts, so a receiver can place a bin in dB from the block
// alone: bin 600 starts at -12 + 600 * 0.01 = -6 dBFS.
struct HistogramBlock
{
    int32_t type = kHistogramBlockType;
    int32_t version = kHistogramBlockVersion;
    int32_t binCount = kHistogramBins;
    float floorDb = kHistogramFloorDb;
    float binWidthDb = kHistogramBinWidthDb;
    uint32_t positive[kHistogramBins] = {};
    uint32_t negative[kHistogramBins] = {};
};

constexpr size_t kMeterBlockSize = 1232;
constexpr size_t kRepairSnapshotBlockSize = 4132;
constexpr size_t kHistogramBlockSize = 9628;

static_assert(sizeof(BlockHeader) == 8);

static_assert(offsetof(MeterBlock, type) == 0);
static_assert(offsetof(MeterBlock, version) == 4);
static_assert(offsetof(MeterBlock, channels) == 8);
static_assert(offsetof(MeterBlock, columnCount) == 12);
static_assert(offsetof(MeterBlock, columnSeconds) == 16);
static_assert(offsetof(MeterBlock, sampleRate) == 20);
static_assert(offsetof(MeterBlock, latency) == 24);
static_assert(offsetof(MeterBlock, quality) == 28);
static_assert(offsetof(MeterBlock, switching) == 32);
static_assert(offsetof(MeterBlock, transportPlayed) == 36);
static_assert(offsetof(MeterBlock, stageBits) == 40);
static_assert(offsetof(MeterBlock, learnState) == 44);
static_assert(offsetof(MeterBlock, learnProgress) == 48);
static_assert(offsetof(MeterBlock, learnCount) == 52);
static_assert(offsetof(MeterBlock, railPosFound) == 56);
static_assert(offsetof(MeterBlock, railNegFound) == 60);
static_assert(offsetof(MeterBlock, railPosDb) == 64);
static_assert(offsetof(MeterBlock, railNegDb) == 68);
static_assert(offsetof(MeterBlock, inputPeakDb) == 72);
static_assert(offsetof(MeterBlock, outputPeakDb) == 80);
static_assert(offsetof(MeterBlock, outputTruePeakDb) == 88);
static_assert(offsetof(MeterBlock, processedTruePeakDb) == 96);
static_assert(offsetof(MeterBlock, clippedSamples) == 104);
static_assert(offsetof(MeterBlock, clippedRuns) == 112);
static_assert(offsetof(MeterBlock, unrepairedSegments) == 120);
static_assert(offsetof(MeterBlock, longestRun) == 128);
static_assert(offsetof(MeterBlock, clicks) == 136);
static_assert(offsetof(MeterBlock, inMin) == 144);
// Two channels of 32 floats take 256 bytes, so the four min and max arrays start at 144, 400, 656
// and 912, and clipFlags follows at 1168.
static_assert(offsetof(MeterBlock, inMax) == 400);
static_assert(offsetof(MeterBlock, outMin) == 656);
static_assert(offsetof(MeterBlock, outMax) == 912);
static_assert(offsetof(MeterBlock, clipFlags) == 1168);
static_assert(sizeof(MeterBlock) == kMeterBlockSize);

static_assert(offsetof(RepairSnapshotBlock, type) == 0);
static_assert(offsetof(RepairSnapshotBlock, version) == 4);
static_assert(offsetof(RepairSnapshotBlock, channel) == 8);
static_assert(offsetof(RepairSnapshotBlock, length) == 12);
static_assert(offsetof(RepairSnapshotBlock, offset) == 16);
static_assert(offsetof(RepairSnapshotBlock, sign) == 20);
static_assert(offsetof(RepairSnapshotBlock, level) == 24);
static_assert(offsetof(RepairSnapshotBlock, threshold) == 28);
static_assert(offsetof(RepairSnapshotBlock, sampleRate) == 32);
static_assert(offsetof(RepairSnapshotBlock, inputSamples) == 36);
static_assert(offsetof(RepairSnapshotBlock, repairedSamples) == 2084);
static_assert(sizeof(RepairSnapshotBlock) == kRepairSnapshotBlockSize);

static_assert(offsetof(HistogramBlock, type) == 0);
static_assert(offsetof(HistogramBlock, version) == 4);
static_assert(offsetof(HistogramBlock, binCount) == 8);
static_assert(offsetof(HistogramBlock, floorDb) == 12);
static_assert(offsetof(HistogramBlock, binWidthDb) == 16);
static_assert(offsetof(HistogramBlock, positive) == 20);
// 20 + 1201 * 4 = 4824, and a second array of 4804 bytes ends at 9628.
static_assert(offsetof(HistogramBlock, negative) == 4824);
static_assert(sizeof(HistogramBlock) == kHistogramBlockSize);

// The histogram bin of a sample magnitude: -1 (not counted) below -12 dBFS and for NaN, 1200 at
// full scale and above, else the 0.01 dB step above -12 dBFS.
int levelToHistogramBin(float magnitude);

// 20 log10(x), or -200 for levels at or below 1e-10.
float linearToDb(double x);

// A 64-bit total as a block's u32 counter, clamped to 0..0xFFFFFFFF.
uint32_t counterForBlock(int64_t total);

} // namespace KorvaneQV
