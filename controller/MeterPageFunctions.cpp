/*
 * Turns the controller's telemetry into the JSON the editor page asks for, and passes the page's
 * reset, fit and learn requests back to the controller. The helpers convert fixed arrays and slice
 * records into JSON arrays, and the page functions query the controller and assemble their replies
 * from them. Nothing is stored here except a constant table that pairs page names with functions.
 * A meter reply carries only the sequence numbers of the repair and histogram data; the contents
 * are fetched through their own functions.
 */
#include "controller/MeterPageFunctions.h"

#include "controller/KorvaneQVController.h"

#include <cmath>
#include <limits>
#include <vector>

namespace KorvaneQV
{

using nlohmann::json;

namespace
{

template <typename T>
json pair(const T (&values)[kBlockChannels])
{
    // Both indexes are fixed, so the page gets two entries even when the snapshot has one channel,
    // and kBlockChannels must be at least 2.
    return json::array({values[0], values[1]});
}

json floatPair(const float (&values)[kBlockChannels])
{
    return json::array({static_cast<double>(values[0]), static_cast<double>(values[1])});
}

// Turns the slices into one object of parallel arrays for channel c, where entry i of each array
// comes from slice i. Two slices with inMin[c] of -0.5 and -0.25 give "inMin": [-0.5, -0.25]. No
// slices give empty arrays, not nulls.
json sliceArrays(const std::vector<MeterSlice>& slices, int c)
{
    json inMin = json::array();
    json inMax = json::array();
    json outMin = json::array();
    json outMax = json::array();
    json flags = json::array();
    for (const MeterSlice& s : slices)
    {
        inMin.push_back(static_cast<double>(s.inMin[c]));
        inMax.push_back(static_cast<double>(s.inMax[c]));
        outMin.push_back(static_cast<double>(s.outMin[c]));
        outMax.push_back(static_cast<double>(s.outMax[c]));
        flags.push_back(s.clipped[c]);
    }
    return {
        {"inMin", inMin}, {"inMax", inMax}, {"outMin", outMin}, {"outMax", outMax}, {"fl", flags}};
}

// Joins two sources: state and progress come from the snapshot, the counts and levels from the
// controller's applied result.
json learnObject(const TelemetrySnapshot& s, const AppliedLearnResult& applied, bool justApplied)
{
    return {{"state", s.learnState},
            {"progress", static_cast<double>(s.learnProgress)},
            {"seq", applied.learnCount},
            {"applied", justApplied},
            {"found", json::array({applied.foundPos, applied.foundNeg})},
            {"levelDb", json::array({applied.railPosDb, applied.railNegDb})}};
}

// The first argument as a record index: 0 unless it is a number within 0..INT_MAX (a fraction
// is dropped).
int repairIndex(const json& params)
{
    if (!params.is_array() || params.empty() || !params[0].is_number())
        return 0;
    const json& value = params[0];
    constexpr int kMaxIndex = std::numeric_limits<int>::max();
    // Unsigned is tested first because is_number_integer is also true for unsigned values, and one
    // beyond the int64_t range would change when read as signed. 3000000000 exceeds 2147483647 and
    // gives 0.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() > static_cast<uint64_t>(kMaxIndex)
                   ? 0
                   : static_cast<int>(value.get<uint64_t>());
    if (value.is_number_integer())
    {
        const int64_t index = value.get<int64_t>();
        return index < 0 || index > kMaxIndex ? 0 : static_cast<int>(index);
    }
    // The range is checked before the cast because converting an out-of-range double to int is
    // undefined. 2.9 becomes 2, -0.5 becomes -0.0 and passes as 0, and NaN fails both comparisons
    // and gives 0.
    const double index = std::trunc(value.get<double>());
    return index >= 0.0 && index <= kMaxIndex ? static_cast<int>(index) : 0;
}

json samples(const float (&values)[kSnapshotSamples])
{
    json array = json::array();
    for (float v : values)
        array.push_back(static_cast<double>(v));
    return array;
}

} // namespace

json getQvMeters(KorvaneQVController& controller, const json& /*params*/)
{
    controller.pollRecordArm();
    const bool applied = controller.applyLearnedRails();
    // Taken once per reply: the slices are those since the previous call, so a second call would
    // split the waveform between the two.
    const TelemetrySnapshot s = controller.takeTelemetrySnapshot();
    json slices = json::array();
    // One entry per channel in use, unlike the fixed pairs below. The second bound keeps c inside
    // the slice arrays if channels is larger than kBlockChannels.
    for (int c = 0; c < s.channels && c < kBlockChannels; ++c)
        slices.push_back(sliceArrays(s.slices, c));
    return {{"fresh", s.fresh},
            {"ch", s.channels},
            {"in", floatPair(s.inputPeakDb)},
            {"out", floatPair(s.outputPeakDb)},
            {"tp", floatPair(s.outputTruePeakDb)},
            {"flagged", pair(s.clippedSamples)},
            {"regions", pair(s.clippedRuns)},
            {"clicks", pair(s.clicks)},
            {"skipped", pair(s.unrepairedSegments)},
            {"longest", pair(s.longestRun)},
            {"overshoot", static_cast<double>(s.overshootDb)},
            {"lat", s.latency},
            {"q", s.quality},
            {"sw", s.switching},
            {"learn", learnObject(s, controller.appliedLearnResult(), applied)},
            {"sliceSec", static_cast<double>(s.sliceSeconds)},
            {"fs", static_cast<double>(s.sampleRate)},
            {"repSeq", s.repairSeq},
            {"histSeq", s.histogramSeq},
            {"slices", slices}};
}

json getQvRepair(KorvaneQVController& controller, const json& params)
{
    // An unusable argument becomes 0 and so asks for the newest record; the reply repeats the
    // index that was used.
    const int index = repairIndex(params);
    RepairSnapshotBlock record;
    int count = 0;
    if (!controller.copyRepairRecord(index, record, count))
        return {{"count", count}};
    return {{"count", count},
            {"index", index},
            {"ch", record.channel},
            {"len", record.length},
            {"off", record.offset},
            {"pol", record.sign},
            {"plateau", static_cast<double>(record.level)},
            {"thr", static_cast<double>(record.threshold)},
            {"fs", static_cast<double>(record.sampleRate)},
            {"in", samples(record.inputSamples)},
            {"out", samples(record.repairedSamples)}};
}

json getQvHistogram(KorvaneQVController& controller, const json& /*params*/)
{
    std::vector<uint64_t> positive;
    std::vector<uint64_t> negative;
    controller.copyHistograms(positive, negative);
    return {{"floorDb", static_cast<double>(kHistogramFloorDb)},
            {"binDb", static_cast<double>(kHistogramBinWidthDb)},
            {"pos", positive},
            {"neg", negative}};
}

json qvReset(KorvaneQVController& controller, const json& /*params*/)
{
    controller.resetTelemetry();
    return true;
}

json qvFit(KorvaneQVController& controller, const json& /*params*/)
{
    // Both start at zero so the reply holds defined numbers even if the controller leaves them
    // unset; ok tells whether the fit succeeded.
    double trimDb = 0.0;
    double overshootDb = 0.0;
    const bool ok = controller.fitOutputTrim(trimDb, overshootDb);
    return {{"ok", ok}, {"trimDb", trimDb}, {"overshootDb", overshootDb}};
}

json qvLearn(KorvaneQVController& controller, const json& params)
{
    // Only a JSON boolean counts, so [1] and ["true"] return false. The true below means that the
    // request was passed on, for [false] as well.
    if (!params.is_array() || params.empty() || !params[0].is_boolean())
        return false;
    controller.setLearning(params[0].get<bool>());
    return true;
}

const std::array<NamedMeterPageFunction, 6>& meterPageFunctions()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The size is also part of the type in the header: a seventh function needs both
    // changed, and a missing entry would leave a null name and pointer.
    static const std::array<NamedMeterPageFunction, 6> functions = {{
        {"getQvMeters", getQvMeters},
        {"getQvRepair", getQvRepair},
        {"getQvHistogram", getQvHistogram},
        {"qvReset", qvReset},
        {"qvFit", qvFit},
        {"qvLearn", qvLearn},
    }};
    return functions;
}

} // namespace KorvaneQV
