#pragma once

// Windows-only: finds the installed WebView2 runtime and starts its environment.

#include "webbridge/WebView2Interfaces.h"

namespace webbridge
{

// The loader's entry point, with its signature, so that a build which ships Microsoft's
// WebView2Loader.dll can call that instead. This one finds the installed Evergreen runtime itself:
// the versioned folder in the EdgeUpdate client-state value "EBWebView" (machine first, then the
// user; stable, beta, dev, then canary), its EmbeddedBrowserWebView.dll loaded by full path, and
// the runtime's own environment entry point. A browser folder (a fixed-version runtime) is used
// instead when one is given. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no runtime is found;
// otherwise the runtime's answer, and the handler is called later on this thread.
HRESULT CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

} // namespace webbridge
