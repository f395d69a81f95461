#pragma once

#include "webbridge/Webview.h"

namespace Steinberg::Vst
{
class EditController;
}

namespace KorvaneQV
{

// Registers "getUiSize", "setUiScale" and "setWindowSize": each finds the controller's open
// editor through the size registry, so they also answer (or refuse) with no editor open.
void qvBindUiSizeFunctions(webbridge::Webview* webview,
                           const Steinberg::Vst::EditController* controller);

} // namespace KorvaneQV
