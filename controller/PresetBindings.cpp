/*
 * Registers the preset functions that the page can call by name and connects them to the preset
 * store and the controller. Each callback first checks its argument, then forwards the call and
 * wraps the result as JSON. A missing or wrongly typed argument gives the same false or null as a
 * request that could not be met, so the page has one failure case to handle.
 */
#include "controller/PresetBindings.h"

#include "controller/KorvaneQVController.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace KorvaneQV
{
namespace
{

using webbridge::json;
using webbridge::Webview;

// The first argument when it is a string; nothing otherwise, and the store is not touched.
std::optional<std::string> nameArgument(const json& params)
{
    if (!params.is_array() || params.empty() || !params[0].is_string())
        return std::nullopt;
    return params[0].get<std::string>();
}

// A parameter id: a JSON integer in 0..2^31-1; a number with a fraction part is none.
std::optional<Steinberg::Vst::ParamID> idArgument(const json& params)
{
    // The test is on the stored JSON type, so 5 is accepted while 5.0, parsed as a floating-point
    // number, is not. 3000000000 is an integer but exceeds 2147483647 and gives nothing.
    if (!params.is_array() || params.empty() || !params[0].is_number_integer())
        return std::nullopt;
    constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (params[0].is_number_unsigned())
    {
        const auto id = params[0].get<uint64_t>();
        return id <= kLargest ? std::optional(static_cast<Steinberg::Vst::ParamID>(id))
                              : std::nullopt;
    }
    const auto id = params[0].get<int64_t>();
    return id >= 0 && static_cast<uint64_t>(id) <= kLargest
               ? std::optional(static_cast<Steinberg::Vst::ParamID>(id))
               : std::nullopt;
}

json listing(PresetStore& store)
{
    // Starts as an array so that a store without presets answers [] and not null.
    json categories = json::array();
    for (const PresetCategory& category : store.listCategories())
        categories.push_back(
            {{"category", category.name}, {"presets", category.presets}, {"root", category.root}});
    return categories;
}

} // namespace

// The owner is dereferenced here, so it must not be null.
PresetBindings::PresetBindings(KorvaneQVController* owner) : store(*owner), controller(owner) {}

// The callbacks capture this, so the object must stay alive for as long as the webview can call
// them.
void PresetBindings::Bind(Webview* webview)
{
    webview->BindFunction("listPresetsByCategory", [this](Webview*, int, const std::string&,
                                                          const json&) { return listing(store); });
    webview->BindFunction("loadPresetByName",
                          [this](Webview*, int, const std::string&, const json& params)
                          {
                              const std::optional<std::string> name = nameArgument(params);
                              // The short circuit keeps an empty optional from being dereferenced
                              // and leaves the store alone when there is no name.
                              return json(name && store.load(*name));
                          });
    webview->BindFunction("savePresetByName",
                          [this](Webview*, int, const std::string&, const json& params)
                          {
                              const std::optional<std::string> name = nameArgument(params);
                              return json(name && store.save(*name));
                          });
    webview->BindFunction("deletePresetByName",
                          [this](Webview*, int, const std::string&, const json& params)
                          {
                              const std::optional<std::string> name = nameArgument(params);
                              return json(name && store.remove(*name));
                          });
    webview->BindFunction("getCurrentPreset", [this](Webview*, int, const std::string&, const json&)
                          { return json(controller->currentPreset().name); });
    webview->BindFunction("getKnobReset",
                          [this](Webview*, int, const std::string&, const json& params)
                          {
                              const std::optional<Steinberg::Vst::ParamID> id = idArgument(params);
                              // The -1.0 stands for a missing id and lies outside 0..1, so the
                              // check below turns it into null. 0.0 and 1.0 are both valid reset
                              // values, while NaN fails the comparisons and also gives null.
                              const double value = id ? controller->baselineValue(*id) : -1.0;
                              return value >= 0.0 && value <= 1.0 ? json(value) : json(nullptr);
                          });
}

} // namespace KorvaneQV
