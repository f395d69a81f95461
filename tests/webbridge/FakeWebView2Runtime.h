#pragma once

// The control side of the stand-in WebView2 runtime that the Windows web view tests build as
// EmbeddedBrowserWebView.dll. The test loads the same DLL by its full path and steers it through
// the object that its export "fakeRuntimeControl" returns.

#include <windows.h>

namespace fakeruntime
{

// How the next browser set-up goes.
struct Config
{
    HRESULT entryPointResult = S_OK;  // returned by the environment entry point itself
    HRESULT environmentResult = S_OK; // handed to the environment-completed handler
    HRESULT controllerResult = S_OK;  // handed to the controller-completed handler
    bool nullController = false;      // a success without a controller
    bool offersWebView10 = true;
    bool offersSettings5 = true;
    bool offersController3 = true;
    HRESULT scriptError = S_OK;            // handed to every script completion
    HRESULT documentScriptError = S_OK;    // handed to every document script's completion
    const wchar_t* scriptResult = L"null"; // the value of every script, as JSON text
};

class Control
{
public:
    // Drops every queued completion and object and starts a new log.
    virtual void reset(const Config& config) = 0;
    // Delivers the oldest queued completion (environment, controller, document script or
    // script), as WebView2 does from the thread's message loop; false when none is queued.
    virtual bool deliverNext() = 0;
    // Every call the web view made since the last reset, one per line ("Navigate <url>"), with
    // line feeds inside a call written as "\n".
    virtual const wchar_t* log() = 0;
    // The window the controller was asked for.
    virtual HWND controllerParent() = 0;

    // Raises the events on every handler the web view registered; each answers what the
    // handlers left in the event's arguments.
    virtual HRESULT postWebMessage(const wchar_t* source, const wchar_t* text) = 0; // null: JSON
    virtual bool startNavigation(const wchar_t* uri) = 0;                           // cancelled
    virtual bool requestNewWindow(const wchar_t* uri) = 0;                          // handled
    virtual int requestPermission(const wchar_t* uri, int kind) = 0;                // the state

    // COM objects of the runtime still alive, and the web view's handlers it still holds.
    virtual int liveObjects() = 0;
    virtual int heldHandlers() = 0;

protected:
    ~Control() = default;
};

using ControlEntry = Control* (*)();

} // namespace fakeruntime
