#pragma once

// Windows-only: Microsoft WebView2 hosted in the web view's window.

#include "webbridge/WebView2Interfaces.h"
#include "webbridge/WebviewWin32.h"

#include <memory>
#include <string>

namespace webbridge
{

class WebView2Browser;

// What every WebView2 handler object holds instead of the browser itself: WebView2 keeps its
// own references to handlers, so they can outlive the browser, which clears this on its way out.
struct BrowserLink
{
    WebView2Browser* browser = nullptr;
};

// The browser operations of the web view through WebView2, set up asynchronously after Embed.
// Pages are trusted only inside the folder of the page the native side opened (the content
// root until then): messages from elsewhere are ignored, navigations elsewhere cancelled, new
// windows refused, permissions denied. UI thread only, and that thread must be (or become) a
// single-threaded COM apartment.
class WebView2Browser final : public WebviewWin32
{
public:
    WebView2Browser(HWND parent, bool debug, std::function<void(Webview*)> onCreated);
    ~WebView2Browser() override;

    // The folder of url becomes the page's folder. The navigation waits until WebView2 has
    // taken every document script added so far, so the page never loads without its bridge.
    void Navigate(const std::string& url) override;
    void EvalJS(const std::string& script, std::function<void(const json&)> done) override;
    // A script that WebView2 cannot take before the page has been opened ends the set-up: the
    // browser closes and no page is shown.
    void AddInitScript(const std::string& script) override;
    void SetVisible(bool visible) override;
    // Ignored unless scale > 0; kept for a browser that is not ready yet.
    void SetContentScaleFactor(double scale) override;
    void Dispatch(std::function<void()> work) override;
    // Closes the browser before its window goes, so WebView2 never loses its parent under a
    // live controller; the object stays, inert, until it is destroyed.
    void Terminate() override;
    bool Embed() override;
    void OnResize() override;

    // WebView2 callbacks, reached through the handler objects.
    HRESULT OnEnvironmentCreated(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT OnControllerCreated(HRESULT result, ICoreWebView2Controller* createdController);
    HRESULT OnWebMessageReceived(ICoreWebView2* sender,
                                 ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT OnPermissionRequested(ICoreWebView2* sender,
                                  ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT OnNavigationStarting(ICoreWebView2* sender,
                                 ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT OnNewWindowRequested(ICoreWebView2* sender,
                                 ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT OnInitScriptAdded(HRESULT result, LPCWSTR id);

private:
    bool setUpBrowser();
    void registerEvents();
    void closeBrowser();
    void navigateNow(const std::string& url);
    HRESULT initScriptFailed();
    bool isPageDocument(LPCWSTR uri) const;
    void applyRasterizationScale();

    std::wstring userDataFolder;
    ICoreWebView2* webview = nullptr;
    ICoreWebView2Controller* controller = nullptr;
    ICoreWebView2Settings* settings = nullptr;
    std::shared_ptr<BrowserLink> link;
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controllerCreatedHandler;
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler;
    ICoreWebView2WebMessageReceivedEventHandler* webMessageHandler;
    ICoreWebView2PermissionRequestedEventHandler* permissionHandler;
    ICoreWebView2NavigationStartingEventHandler* navigationHandler;
    ICoreWebView2NewWindowRequestedEventHandler* newWindowHandler;
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* initScriptHandler;
    bool eventsRegistered = false;
    EventRegistrationToken webMessageToken{};
    EventRegistrationToken permissionToken{};
    EventRegistrationToken navigationToken{};
    EventRegistrationToken newWindowToken{};
    double rasterizationScale = 1.0;
    std::string pageFolder;     // URL of the folder whose documents are the page's own
    int pendingInitScripts = 0; // added, and not yet taken by WebView2
    std::string deferredUrl;    // the page to open once they are taken
    bool pageOpened = false;    // the page's navigation has gone to WebView2
    bool apartmentReady = false;
};

} // namespace webbridge
