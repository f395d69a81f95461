/*
 * Answers three calls from the web view about the editor's size: one reports it, two change it.
 * Each call looks up the controller's view in UiSizeRegistry at that moment, so a view may open or
 * close between calls. The report falls back on the stored state when no view is open, while the
 * two setters then return false. Setter arguments arrive as a JSON array and are checked here
 * before the view sees them.
 */
#include "editor/UiSizeFunctions.h"

#include "editor/QvEditorView.h"
#include "editor/UiSizeRegistry.h"

#include <cmath>

namespace KorvaneQV
{
namespace
{

using webbridge::json;
using webbridge::Webview;
using Controller = const Steinberg::Vst::EditController*;

constexpr double kLargestRequestedSize = 100000.0;

json scalePresets()
{
    // Presets are percentages but go out as factors, the unit of UiSizeState::scale: 125 would
    // become 1.25.
    json presets = json::array();
    for (int32_t percent : kUiScalePresetPercents)
        presets.push_back(percent * 0.01);
    return presets;
}

// Only the mode field of the first argument is read; scales and sizes come separately because an
// open view supplies its own current figures.
json uiSizeJson(const UiSizeState& mode, double scale, double autoScale, double fitScale,
                int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, bool resizable)
{
    return {
        {"autoScale", autoScale},
        {"defaultHeight", kDefaultUiHeight},
        {"defaultWidth", kDefaultUiWidth},
        {"fitScale", fitScale},
        {"height", height},
        {"kind", "reflow"},
        {"maxHeight", maxHeight},
        {"maxWidth", maxWidth},
        {"minHeight", kMinUiHeight},
        {"minWidth", kMinUiWidth},
        {"mode", mode.mode == kUiSizeFixed ? "fixed" : "auto"},
        {"presets", scalePresets()},
        {"resizable", resizable},
        {"scale", scale},
        {"width", width},
    };
}

json getUiSize(Controller controller)
{
    if (QvEditorView* view = UiSizeRegistry::instance().viewFor(controller))
    {
        const UiSizeInfo info = view->currentSizeInfo();
        return uiSizeJson(info.state, info.scale, info.autoScale, info.fitScale, info.width,
                          info.height, info.maxWidth, info.maxHeight, true);
    }
    // With no view to ask, the stored scale also stands in for the automatic one and the fit scale
    // is a constant. Resizable is false, matching the setters, which refuse without a view.
    const UiSizeState state = UiSizeRegistry::instance().get(controller);
    constexpr double kFitScaleWithoutView = 2.0;
    return uiSizeJson(state, state.scale, state.scale, kFitScaleWithoutView, state.width,
                      state.height, maxWidthForScale(state.scale), maxHeightForScale(state.scale),
                      false);
}

bool setUiScale(Controller controller, const json& params)
{
    if (params.is_null() || params.empty() || !params.is_array())
        return false;
    QvEditorView* view = UiSizeRegistry::instance().viewFor(controller);
    if (view == nullptr)
        return false;
    const json& wanted = params[0];
    if (wanted.is_string() && wanted.get_ref<const std::string&>() == "auto")
        return view->useAutoScale();
    // The type test must come first, since get<double> throws on a value that is not a number or
    // boolean; isfinite then stops infinity, which would pass the test for a positive number.
    if (wanted.is_number() && std::isfinite(wanted.get<double>()) && wanted.get<double>() > 0.0)
        return view->useFixedScale(wanted.get<double>());
    return false;
}

bool isRequestedExtent(const json& value)
{
    if (!value.is_number())
        return false;
    const double extent = value.get<double>();
    // The upper bound keeps the later lround and the cast to int32_t in range.
    return std::isfinite(extent) && extent > 0.0 && extent <= kLargestRequestedSize;
}

bool setWindowSize(Controller controller, const json& params)
{
    if (!params.is_array() || params.size() < 2 || !isRequestedExtent(params[0]) ||
        !isRequestedExtent(params[1]))
        return false;
    QvEditorView* view = UiSizeRegistry::instance().viewFor(controller);
    if (view == nullptr)
        return false;
    // Rounds to the nearest whole unit, so 799.6 becomes 800; elements after the second are
    // ignored.
    return view->setLogicalSize(static_cast<int32_t>(std::lround(params[0].get<double>())),
                                static_cast<int32_t>(std::lround(params[1].get<double>())));
}

} // namespace

void qvBindUiSizeFunctions(Webview* webview, Controller controller)
{
    // The lambdas copy the controller pointer, as they run after this function has returned.
    webview->BindFunction("getUiSize", [controller](Webview*, int, const std::string&, const json&)
                          { return getUiSize(controller); });
    webview->BindFunction("setUiScale",
                          [controller](Webview*, int, const std::string&, const json& params)
                          { return json(setUiScale(controller, params)); });
    webview->BindFunction("setWindowSize",
                          [controller](Webview*, int, const std::string&, const json& params)
                          { return json(setWindowSize(controller, params)); });
}

} // namespace KorvaneQV
