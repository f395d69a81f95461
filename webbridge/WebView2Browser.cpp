/*
 * Brings a WebView2 browser up inside a native window in asynchronous steps, drives it, and takes
 * it down again. Embed requests an environment, its completion requests a controller, and that
 * completion configures the browser, adds the bridge script and hands the web view to onCreated.
 * Opening a page depends on a count of document scripts that AddInitScript raises and
 * OnInitScriptAdded lowers: while it is above zero, Navigate only stores the URL. The handlers
 * share one link to the browser, which the destructor clears before it closes anything.
 */
#include "webbridge/WebView2Browser.h"

#include "audio/WideText.h"
#include "webbridge/CreateWebview.h"
#include "webbridge/FileUrl.h"
#include "webbridge/PageScripts.h"
#include "webbridge/PageUrl.h"
#include "webbridge/WebView2Handlers.h"
#include "webbridge/WebView2Loader.h"
#include "webbridge/WebviewFolders.h"

#include <utility>

namespace webbridge
{
namespace
{

// Clearing the pointer makes a second call harmless, which closeBrowser relies on because both
// Terminate and the destructor run it.
template <typename Interface>
void release(Interface*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// The text WebView2 allocated for an out-parameter, freed with the task allocator.
class TaskText
{
public:
    TaskText() = default;
    TaskText(const TaskText&) = delete;
    TaskText& operator=(const TaskText&) = delete;
    // CoTaskMemFree accepts null, so a getter that failed and wrote nothing needs no special case.
    ~TaskText() { CoTaskMemFree(text); }

    // For one getter call per object: a second one would overwrite the first text without freeing
    // it.
    LPWSTR* out() { return &text; }
    LPCWSTR get() const { return text; }

private:
    LPWSTR text = nullptr;
};

} // namespace

// Made anew for each EvalJS call because it carries that call's completion; the handlers made in
// the browser's constructor are reused instead.
ScriptCompletedHandler::ScriptCompletedHandler(std::shared_ptr<BrowserLink> browserLink,
                                               std::function<void(const json&)> completion)
    : link(std::move(browserLink)), done(std::move(completion))
{
}

HRESULT STDMETHODCALLTYPE ScriptCompletedHandler::Invoke(HRESULT errorCode, LPCWSTR resultAsJson)
{
    // In these cases the completion is dropped without notice, so a caller of EvalJS must not
    // depend on done being called.
    if (link->browser == nullptr || FAILED(errorCode) || resultAsJson == nullptr || !done)
        return S_OK;
    // The last argument turns malformed JSON into a discarded value instead of an exception, which
    // matters because this line is outside the try block. A script without a result arrives as the
    // text null and does reach done, as a JSON null.
    const json value = json::parse(QvAudio::wideToUtf8(resultAsJson), nullptr, false);
    if (value.is_discarded())
        return S_OK;
    try
    {
        done(value);
    }
    catch (...) // nothing may unwind into WebView2
    {
        return E_FAIL;
    }
    return S_OK;
}

// No browser exists until Embed is called. The handlers copy link while the members are
// initialized in declaration order, so link must stay declared ahead of them. The reference held
// on each handler is given back in the destructor.
WebView2Browser::WebView2Browser(HWND parent, bool debugMode, std::function<void(Webview*)> created)
    : WebviewWin32(parent, debugMode, std::move(created)),
      userDataFolder(webbridge::userDataFolder()), link(std::make_shared<BrowserLink>()),
      controllerCreatedHandler(
          new ControllerCreatedHandler(link, &WebView2Browser::OnControllerCreated)),
      environmentCreatedHandler(
          new EnvironmentCreatedHandler(link, &WebView2Browser::OnEnvironmentCreated)),
      webMessageHandler(new WebMessageHandler(link, &WebView2Browser::OnWebMessageReceived)),
      permissionHandler(new PermissionHandler(link, &WebView2Browser::OnPermissionRequested)),
      navigationHandler(new NavigationHandler(link, &WebView2Browser::OnNavigationStarting)),
      newWindowHandler(new NewWindowHandler(link, &WebView2Browser::OnNewWindowRequested)),
      initScriptHandler(new InitScriptAddedHandler(link, &WebView2Browser::OnInitScriptAdded))
{
    link->browser = this;
    pageFolder = fileUrl(GetContentRoot(), "");
    // WebView2 needs a single-threaded apartment. S_FALSE (the host made one already) is
    // balanced like S_OK; a multi-threaded thread stays as the host made it and gets no browser.
    apartmentReady = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

WebView2Browser::~WebView2Browser()
{
    detachWindow();
    // Cleared ahead of closeBrowser, so a script completion that arrives during or after the
    // closing finds no browser and skips its callback.
    link->browser = nullptr;
    closeBrowser();
    release(controllerCreatedHandler);
    release(environmentCreatedHandler);
    release(webMessageHandler);
    release(permissionHandler);
    release(navigationHandler);
    release(newWindowHandler);
    release(initScriptHandler);
    // Last, because the COM objects above have to be released while the apartment still exists. A
    // CoInitializeEx that failed must not be balanced.
    if (apartmentReady)
        CoUninitialize();
}

void WebView2Browser::Navigate(const std::string& url)
{
    // A URL given before the browser is ready is dropped, not stored; the earliest useful moment
    // is the onCreated callback.
    if (webview == nullptr)
        return;
    // Changes at once, even if the navigation has to wait, because OnNavigationStarting checks the
    // new URL against this folder and would cancel it under the old one. A second call during the
    // wait replaces the stored URL.
    pageFolder = folderOfUrl(url);
    // WebView2 runs a document script only from its completion on: a page opened earlier could
    // load without window.external or the stubs.
    if (pendingInitScripts > 0)
        deferredUrl = url;
    else
        navigateNow(url);
}

void WebView2Browser::navigateNow(const std::string& url)
{
    // From here on a refused script no longer closes the browser, see initScriptFailed.
    pageOpened = true;
    webview->Navigate(QvAudio::utf8ToWide(url).c_str());
}

void WebView2Browser::EvalJS(const std::string& script, std::function<void(const json&)> done)
{
    if (webview == nullptr)
        return;
    // The Release below gives up only this method's reference; WebView2 holds its own until the
    // script has completed.
    auto* handler = new ScriptCompletedHandler(link, std::move(done));
    webview->ExecuteScript(QvAudio::utf8ToWide(script).c_str(), handler);
    handler->Release();
}

void WebView2Browser::AddInitScript(const std::string& script)
{
    if (webview == nullptr)
        return;
    // Counted ahead of the call, so the count already includes this script whenever its completion
    // arrives.
    ++pendingInitScripts;
    if (FAILED(webview->AddScriptToExecuteOnDocumentCreated(QvAudio::utf8ToWide(script).c_str(),
                                                            initScriptHandler)))
    {
        --pendingInitScripts; // no completion will come
        // This may close the browser and null webview, so code that continues after AddInitScript
        // has to check webview again.
        initScriptFailed();
    }
}

HRESULT WebView2Browser::OnInitScriptAdded(HRESULT result, LPCWSTR /*id*/)
{
    if (webview == nullptr || pendingInitScripts == 0)
        return S_OK; // closed meanwhile
    --pendingInitScripts;
    if (FAILED(result))
        return initScriptFailed();
    // With two scripts pending and a URL stored, the first completion lowers the count to 1 and
    // does nothing more; the second lowers it to 0 and opens the page. The exchange empties
    // deferredUrl, so scripts added later do not open the page again.
    if (pendingInitScripts == 0 && !deferredUrl.empty())
        navigateNow(std::exchange(deferredUrl, {}));
    return S_OK;
}

// Before the page is opened a missing script is a failed set-up; afterwards the page in hand
// has its scripts, and only a document it loads itself could miss the newest one.
HRESULT WebView2Browser::initScriptFailed()
{
    if (pageOpened)
        return S_OK;
    closeBrowser();
    return E_FAIL;
}

void WebView2Browser::SetVisible(bool visible)
{
    // Unlike the scale, visibility requested before the controller exists is not remembered.
    if (controller == nullptr)
        return;
    controller->put_IsVisible(visible ? TRUE : FALSE);
    if (visible)
        OnResize();
}

void WebView2Browser::SetContentScaleFactor(double scale)
{
    // Written as a negation so that NaN is refused too: NaN <= 0.0 is false and would let it
    // through.
    if (!(scale > 0.0))
        return;
    rasterizationScale = scale;
    if (controller != nullptr)
        applyRasterizationScale();
}

void WebView2Browser::Dispatch(std::function<void()> work)
{
    // Runs on the calling thread before Dispatch returns; nothing is queued.
    work();
}

void WebView2Browser::Terminate()
{
    closeBrowser();
    WebviewWin32::Terminate();
}

// True means only that creation has started. Success is reported later through onCreated; a
// failure after this point does not call it.
bool WebView2Browser::Embed()
{
    if (!apartmentReady || window == nullptr)
        return false;
    // The first null selects the installed WebView2 runtime. An empty userDataFolder is passed as
    // null, which leaves the choice of folder to WebView2.
    const HRESULT result = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, userDataFolder.empty() ? nullptr : userDataFolder.c_str(), nullptr,
        environmentCreatedHandler);
    return SUCCEEDED(result);
}

void WebView2Browser::OnResize()
{
    RECT bounds{};
    if (controller != nullptr && window != nullptr && GetClientRect(window, &bounds))
        controller->put_Bounds(bounds);
}

HRESULT WebView2Browser::OnEnvironmentCreated(HRESULT result, ICoreWebView2Environment* environment)
{
    // Time has passed since Embed, so the window is checked again.
    if (FAILED(result) || environment == nullptr || window == nullptr)
        return E_FAIL;
    environment->CreateCoreWebView2Controller(window, controllerCreatedHandler);
    return S_OK;
}

HRESULT WebView2Browser::OnControllerCreated(HRESULT result,
                                             ICoreWebView2Controller* createdController)
{
    // A second controller is refused as well, since storing it would lose the reference to the
    // first.
    if (FAILED(result) || createdController == nullptr || controller != nullptr ||
        window == nullptr)
        return E_FAIL; // failed, or its window is gone already
    controller = createdController;
    // The argument is only lent for the duration of the callback; this reference keeps the
    // controller until closeBrowser releases it.
    controller->AddRef();
    if (!setUpBrowser())
    {
        // A browser that is only half set up shows no page at all.
        closeBrowser();
        return E_FAIL;
    }
    // Called once settings, events and the bridge script are in place, so the callback may call
    // Navigate directly; the page then waits for the pending scripts.
    if (onCreated)
        onCreated(this);
    return S_OK;
}

bool WebView2Browser::setUpBrowser()
{
    if (FAILED(controller->get_CoreWebView2(&webview)) || webview == nullptr)
        return false;
    IUnknown* newest = nullptr; // an older runtime lacks what the page relies on
    // The query is only a test of the runtime's version, so the interface is released right away.
    if (FAILED(webview->QueryInterface(IID_ICoreWebView2_10, reinterpret_cast<void**>(&newest))))
        return false;
    newest->Release();

    // Settings and scale are optional: a runtime that refuses them still gets a working browser,
    // unlike the two checks above.
    if (SUCCEEDED(webview->get_Settings(&settings)) && settings != nullptr)
    {
        settings->put_IsZoomControlEnabled(FALSE);
        ICoreWebView2Settings5* settings5 = nullptr;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5,
                                               reinterpret_cast<void**>(&settings5))))
        {
            settings5->put_IsPinchZoomEnabled(FALSE);
            settings5->Release();
        }
    }
    ICoreWebView2Controller3* controller3 = nullptr;
    if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller3,
                                             reinterpret_cast<void**>(&controller3))))
    {
        // With monitor detection off, the scale follows SetContentScaleFactor alone. A value set
        // before the controller existed takes effect here; otherwise it is 1.0.
        controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
        controller3->put_RasterizationScale(rasterizationScale);
        controller3->Release();
    }
    if (debug)
        webview->OpenDevToolsWindow();
    // Must come before AddInitScript: if WebView2 refuses the script, the browser is closed there
    // and webview is null afterwards.
    registerEvents();
    AddInitScript(kBridgeScript);
    return webview != nullptr; // closed when WebView2 refused the script
}

void WebView2Browser::registerEvents()
{
    webview->add_WebMessageReceived(webMessageHandler, &webMessageToken);
    webview->add_PermissionRequested(permissionHandler, &permissionToken);
    webview->add_NavigationStarting(navigationHandler, &navigationToken);
    webview->add_NewWindowRequested(newWindowHandler, &newWindowToken);
    // Tells closeBrowser that the four tokens are valid; set-up can fail before they are.
    eventsRegistered = true;
}

// May run at any stage of the set-up and more than once, so each step copes with what was never
// created or is already gone.
void WebView2Browser::closeBrowser()
{
    if (webview != nullptr && eventsRegistered)
    {
        webview->remove_WebMessageReceived(webMessageToken);
        webview->remove_PermissionRequested(permissionToken);
        webview->remove_NavigationStarting(navigationToken);
        webview->remove_NewWindowRequested(newWindowToken);
    }
    eventsRegistered = false;
    // A script completion that arrives after this finds a count of 0 and is ignored, instead of
    // taking it below zero.
    pendingInitScripts = 0;
    deferredUrl.clear();
    // Close shuts the browser down explicitly, and has to happen while the controller reference is
    // still held.
    if (controller != nullptr)
        controller->Close();
    release(settings);
    release(webview);
    release(controller);
}

// The caller makes sure that controller is not null. A runtime without this interface keeps its
// own scale.
void WebView2Browser::applyRasterizationScale()
{
    ICoreWebView2Controller3* controller3 = nullptr;
    if (FAILED(controller->QueryInterface(IID_ICoreWebView2Controller3,
                                          reinterpret_cast<void**>(&controller3))))
        return;
    controller3->put_RasterizationScale(rasterizationScale);
    controller3->Release();
}

bool WebView2Browser::isPageDocument(LPCWSTR uri) const
{
    return uri != nullptr && isUrlUnderFolder(QvAudio::wideToUtf8(uri), pageFolder);
}

HRESULT WebView2Browser::OnWebMessageReceived(ICoreWebView2* sender,
                                              ICoreWebView2WebMessageReceivedEventArgs* args)
{
    TaskText source;
    if (args == nullptr || FAILED(args->get_Source(source.out())) || !isPageDocument(source.get()))
        return S_OK; // another document has no business calling the plug-in
    TaskText message;
    if (FAILED(args->TryGetWebMessageAsString(message.out())) || message.get() == nullptr)
        return S_OK; // not a string: no request of the page's
    OnBrowserMessage(QvAudio::wideToUtf8(message.get()));
    // The page gets its own text back once the message has been handled. It goes through sender
    // because handling the message may have closed the browser and nulled webview.
    if (sender != nullptr)
        sender->PostWebMessageAsString(message.get());
    return S_OK;
}

HRESULT WebView2Browser::OnPermissionRequested(ICoreWebView2* /*sender*/,
                                               ICoreWebView2PermissionRequestedEventArgs* args)
{
    if (args == nullptr)
        return S_OK;
    TaskText uri;
    // A request whose origin cannot be read is denied like one from another document.
    if (FAILED(args->get_Uri(uri.out())) || !isPageDocument(uri.get()))
    {
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
    }
    // Starts as unknown, so a failed getter allows nothing. For the page's own documents, kinds
    // other than clipboard reading keep the state WebView2 gave them.
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (SUCCEEDED(args->get_PermissionKind(&kind)) &&
        kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ)
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    return S_OK;
}

HRESULT WebView2Browser::OnNavigationStarting(ICoreWebView2* /*sender*/,
                                              ICoreWebView2NavigationStartingEventArgs* args)
{
    if (args == nullptr)
        return S_OK;
    TaskText uri;
    // This also runs for navigations the native side starts, and a URI that cannot be read is
    // cancelled.
    if (FAILED(args->get_Uri(uri.out())) || !isPageDocument(uri.get()))
        args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT WebView2Browser::OnNewWindowRequested(ICoreWebView2* /*sender*/,
                                              ICoreWebView2NewWindowRequestedEventArgs* args)
{
    // Handled without a new web view: no window opens, the page's window.open gets null.
    if (args != nullptr)
        args->put_Handled(TRUE);
    return S_OK;
}

// Null means creation could not be started. A returned object may not have its browser yet, so
// callers wait for onCreated before they navigate or run scripts.
std::unique_ptr<Webview> CreateWebview(bool debug, void* /*plugFrame*/, void* parent,
                                       std::function<void(Webview*)> onCreated)
{
    auto browser =
        std::make_unique<WebView2Browser>(static_cast<HWND>(parent), debug, std::move(onCreated));
    if (!browser->Embed())
        return nullptr;
    return browser;
}

} // namespace webbridge
