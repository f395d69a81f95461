#pragma once

#include "webbridge/Webview.h"

#include "public.sdk/source/vst/vsteditcontroller.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace webbridge
{

// The editor view that shows the page: on attachment it creates the platform's web view in the
// host's window; when the browser is ready it binds every group of page functions, sets the
// title and size and loads the page. Host calls and browser callbacks come on the UI thread.
class WebviewPluginView : public Steinberg::Vst::EditorView
{
public:
    // bindings are not owned and must outlive the view (the controller owns them). urlOverride,
    // when not empty, is loaded instead of the page in the content root.
    WebviewPluginView(Steinberg::Vst::EditController* controller, std::string title,
                      std::vector<Bindings*> bindings, Steinberg::ViewRect* size,
                      std::string urlOverride = {});
    ~WebviewPluginView() override;

    // Creates the web view unless one exists.
    void attachedToParent() override;
    // Detaches the groups from the web view and destroys it with its window, so that a later
    // attachment shows a fresh page.
    void removedFromParent() override;

    // The platform's window type only: an HWND on Windows, an X11 window id on Linux.
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    // Refuses a parent of any other type.
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    // Gaining focus shows and refits the page; losing it changes nothing (a hidden page is
    // throttled and its meters would freeze).
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;

    // The content scale for the web view, kept for a web view made later; nothing unless
    // scale > 0.
    void setContentScaleFactor(double scale);

protected:
    // The web view's window takes the size; the view's rectangle stays.
    void resizeWebview(Steinberg::int32 width, Steinberg::int32 height);
    bool hasWebview();
    // The browser is ready, before the page functions are bound and the page is loaded; the
    // view's size may still change here.
    virtual void webviewCreated() {}

private:
    void onWebviewCreated(Webview* created);
    // Takes the web view out under the mutex; the caller uses it without the lock, so a call
    // into the window system that comes back into the view cannot deadlock.
    std::unique_ptr<Webview> takeWebview();
    Webview* currentWebview();
    void destroyWebview(std::unique_ptr<Webview> old);

    std::mutex mutex;
    std::string title;
    std::unique_ptr<Webview> webview; // guarded by mutex
    std::vector<Bindings*> bindings;
    std::string urlOverride;
    double scale = 1.0; // guarded by mutex
};

} // namespace webbridge
