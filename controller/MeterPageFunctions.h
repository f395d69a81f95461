#pragma once

#include <nlohmann/json.hpp>

#include <array>

namespace KorvaneQV
{

class KorvaneQVController;

// The editor page's meter functions. Each takes the page call's argument array and answers a
// JSON value; arguments of the wrong kind give the documented default, never an error. They run
// on the UI thread.

// Meters, totals, learning state and the waveform slices since the previous call.
nlohmann::json getQvMeters(KorvaneQVController& controller, const nlohmann::json& params);
// [index]: the index-th newest repair record (0 = newest), or only {"count"} when there is none.
nlohmann::json getQvRepair(KorvaneQVController& controller, const nlohmann::json& params);
// The accumulated level histogram.
nlohmann::json getQvHistogram(KorvaneQVController& controller, const nlohmann::json& params);
// Zeroes the totals, the histogram and the repair records; true.
nlohmann::json qvReset(KorvaneQVController& controller, const nlohmann::json& params);
// Fits Output Trim to the measured overshoot: {"ok", "trimDb", "overshootDb"}.
nlohmann::json qvFit(KorvaneQVController& controller, const nlohmann::json& params);
// [bool]: starts or stops learning; false, and nothing sent, without a boolean.
nlohmann::json qvLearn(KorvaneQVController& controller, const nlohmann::json& params);

using MeterPageFunction = nlohmann::json (*)(KorvaneQVController&, const nlohmann::json&);

struct NamedMeterPageFunction
{
    const char* name;
    MeterPageFunction function;
};

// The six functions with their page names, in the order they are bound.
const std::array<NamedMeterPageFunction, 6>& meterPageFunctions();

} // namespace KorvaneQV
