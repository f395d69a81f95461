#pragma once

// Windows-only: the web view's own window, a child of the host's editor window.

#include "webbridge/Webview.h"

#include <windows.h>

#include <functional>
#include <string>

namespace webbridge
{

// Owns a window of the class "webview" (registered while any such window's owner lives) and
// leaves the browser to a derived class. UI thread only.
class WebviewWin32 : public Webview
{
public:
    // Creates and shows the window, as a child of parent when one is given.
    WebviewWin32(HWND parent, bool debug, std::function<void(Webview*)> onCreated);
    // Destroys the window when it still exists, without letting any of its messages reach this
    // half-destroyed object.
    ~WebviewWin32() override;

    void SetTitle(const std::string& title) override;
    // Fixed removes the sizing frame and the maximise box of a top-level window, any other hint
    // puts them back; a child window keeps the style the host's frame expects. Minimum and
    // Maximum only remember the size for the window's track limits.
    void SetViewSize(int width, int height, SizeHint hint) override;
    std::string GetContentRoot() override;
    // The window; null once it has been destroyed.
    void* GetNativeWindow() override;
    void Terminate() override;

    // Starts the browser; false when it cannot be started.
    virtual bool Embed() = 0;
    virtual void OnResize();

protected:
    // Messages stop reaching this object: the first step of a derived destructor.
    void detachWindow();

    HWND window = nullptr;
    bool debug;
    std::function<void(Webview*)> onCreated;
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    void limitTracking(MINMAXINFO& info) const;
    void destroyWindow();
};

} // namespace webbridge
