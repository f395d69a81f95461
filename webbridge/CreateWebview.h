#pragma once

#include "webbridge/Webview.h"

#include <functional>
#include <memory>

namespace webbridge
{

// The platform's web view (one implementation per platform, chosen in CMake), made as a child
// of the host's window parent. plugFrame is the view's IPlugFrame (the Linux web view takes the
// host's run loop from it; Windows ignores it). onCreated runs once on the UI thread when the
// browser is ready, possibly before this returns; never after the result is destroyed. Null when
// no browser can be started.
std::unique_ptr<Webview> CreateWebview(bool debug, void* plugFrame, void* parent,
                                       std::function<void(Webview*)> onCreated);

} // namespace webbridge
