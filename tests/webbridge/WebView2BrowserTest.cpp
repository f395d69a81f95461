// The Windows web view against the stand-in runtime: the registry value of an installed runtime
// (HKCU, in the test's wine prefix) points at the stand-in's folder, and the real CreateWebview,
// loader and WebView2Browser run against it.

#include "tests/webbridge/FakeWebView2Runtime.h"
#include "webbridge/CreateWebview.h"
#include "webbridge/FileUrl.h"
#include "webbridge/PageScripts.h"
#include "webbridge/WebView2Interfaces.h"
#include "webbridge/WebView2Loader.h"
#include "webbridge/WebviewFolders.h"
#include "webbridge/WebviewPluginView.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cmath>
#include <cwchar>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using webbridge::json;
using webbridge::Webview;

namespace
{

constexpr auto kStableChannelKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr auto kBridgeScriptLine = L"AddScriptToExecuteOnDocumentCreated "
                                   L"window.external={invoke:s=>window.chrome.webview."
                                   L"postMessage(s)}";

std::wstring executableFolder()
{
    // 32768 characters hold the longest path Windows can return. The call gives the length without
    // the terminator, and resize cuts the buffer to it.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    // Drops the file name and the backslash before it: C:\tests\run.exe gives C:\tests.
    return path.substr(0, path.find_last_of(L'\\'));
}

// The stand-in's versioned folder, laid out as an installed runtime's.
std::wstring fakeRuntimeFolder()
{
    return executableFolder() + L"\\fake-runtime\\1.0.0.0";
}

// Points the loader at folder through the value it looks up for an installed runtime. SetUp does
// this for each case, and a loop that removes the value puts it back before its next round.
void registerRuntime(const std::wstring& folder)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kStableChannelKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data is measured in bytes and includes the terminator: a folder of 10 characters
    // takes (10 + 1) * 2 = 22 bytes.
    const auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(RegSetValueExW(key, L"EBWebView", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(folder.c_str()), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Removes the value and leaves the key. It may run with nothing to remove, as when a case has
// already called it before TearDown does.
void unregisterRuntime()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStableChannelKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                      &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, L"EBWebView");
    RegCloseKey(key);
}

// What closing a set-up browser asks of WebView2.
const std::vector<std::wstring> kClosingCalls = {
    L"remove_WebMessageReceived", L"remove_PermissionRequested", L"remove_NavigationStarting",
    L"remove_NewWindowRequested", L"Close"};

std::vector<std::wstring> lines(const std::wstring& text)
{
    std::vector<std::wstring> result;
    std::wistringstream stream(text);
    for (std::wstring line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Matches a whole entry, arguments included; anyStartsWith serves where only the call's name
// matters or its arguments vary.
bool contains(const std::vector<std::wstring>& log, const std::wstring& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

bool anyStartsWith(const std::vector<std::wstring>& log, const std::wstring& prefix)
{
    return std::any_of(log.begin(), log.end(),
                       [&](const std::wstring& line) { return line.starts_with(prefix); });
}

std::string narrowAscii(const std::wstring& text)
{
    return std::string(text.begin(), text.end()); // ASCII only in these tests
}

// A script as the stand-in logs it: ASCII only in these tests, line feeds as "\n".
std::wstring logged(const std::string& script)
{
    std::wstring line;
    // A raw line feed would make lines split one script into several entries.
    for (char c : script)
        line += c == '\n' ? std::wstring(L"\\n") : std::wstring(1, static_cast<wchar_t>(c));
    return line;
}

class WebView2BrowserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The same file the loader finds, so the test and the web view share one module.
        const std::wstring dll =
            fakeRuntimeFolder() + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        // The module stays loaded for the whole suite, because the control it hands out is used by
        // every case.
        runtimeModule = LoadLibraryW(dll.c_str());
        ASSERT_NE(runtimeModule, nullptr) << "stand-in runtime missing";
        // Going through void* keeps compilers from warning about a cast between unrelated function
        // types.
        auto entry = reinterpret_cast<fakeruntime::ControlEntry>(
            reinterpret_cast<void*>(GetProcAddress(runtimeModule, "fakeRuntimeControl")));
        ASSERT_NE(entry, nullptr);
        runtime = entry();
    }

    void SetUp() override
    {
        // Stops the case here, instead of following a null pointer, when the suite's set-up found
        // no runtime.
        ASSERT_NE(runtime, nullptr);
        runtime->reset({});
        registerRuntime(fakeRuntimeFolder());
        parent = CreateWindowExW(0, L"STATIC", L"host frame", WS_OVERLAPPEDWINDOW, 0, 0, 1200, 700,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
    }

    void TearDown() override
    {
        // The view goes while its parent window still exists. Destroying the window first would
        // close the browser by another path, which has a case of its own.
        view.reset();
        deliverAll(); // completions still queued arrive late, and must do nothing
        EXPECT_EQ(runtime->liveObjects(), 0) << "a WebView2 reference was kept or lost";
        EXPECT_EQ(runtime->heldHandlers(), 0) << "a handler was left registered";
        runtime->reset({});
        DestroyWindow(parent);
        unregisterRuntime();
    }

    // The web view as the plug-in view makes it; onCreated binds the function "add".
    void create(bool debug = false)
    {
        // Returns before the browser is ready: createdCalls stays as it was until the queued
        // completions are delivered.
        view = webbridge::CreateWebview(
            debug, nullptr, parent,
            [this](Webview* created)
            {
                // A count, not a flag, so that a repeated onCreated would show. Loops that check
                // it in every round set it back to 0 themselves.
                ++createdCalls;
                createdWith = created;
                created->BindFunction("add",
                                      [this](Webview*, int, const std::string&, const json& params)
                                      {
                                          ++addCalls;
                                          return json(params.at(0).get<int>() +
                                                      params.at(1).get<int>());
                                      });
            });
    }

    void deliverAll()
    {
        // Delivering one completion can queue the next, as the environment leads to the
        // controller, so this runs until the queue is empty.
        while (runtime->deliverNext())
        {
        }
    }

    // A ready browser showing the page of the content root, as the plug-in view opens it.
    void openPage()
    {
        create();
        ASSERT_NE(view, nullptr);
        deliverAll();
        ASSERT_EQ(createdCalls, 1);
        view->Navigate(webbridge::fileUrl(view->GetContentRoot(), "index.html"));
        const std::vector<std::wstring> log = lines(runtime->log());
        ASSERT_TRUE(log.back().starts_with(L"Navigate ")) << log.back();
        pageUrl = log.back().substr(std::wcslen(L"Navigate "));
        pageFolder = pageUrl.substr(0, pageUrl.rfind(L'/') + 1);
    }

    std::vector<std::wstring> log() const { return lines(runtime->log()); }

    static HMODULE runtimeModule;
    static fakeruntime::Control* runtime;
    HWND parent = nullptr;
    std::unique_ptr<Webview> view;
    int createdCalls = 0;
    Webview* createdWith = nullptr;
    int addCalls = 0;
    std::wstring pageUrl;
    std::wstring pageFolder;
};

HMODULE WebView2BrowserTest::runtimeModule = nullptr;
fakeruntime::Control* WebView2BrowserTest::runtime = nullptr;

// Works out the profile folder independently: local application data, then webbridge, then a hash
// of the running program's full path, so that programs at different paths do not normally share a
// profile.
std::wstring expectedUserDataFolder()
{
    PWSTR localAppData = nullptr;
    EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &localAppData)));
    const std::wstring base = localAppData;
    // The shell allocated this string, so it is copied first and then released with CoTaskMemFree.
    CoTaskMemFree(localAppData);
    std::wstring executable(32768, L'\0');
    executable.resize(GetModuleFileNameW(nullptr, executable.data(), 32768));
    // Room for sixteen hexadecimal digits and the terminator. The format pads with zeros, so a
    // hash of 0x1a becomes 000000000000001a and the length never varies.
    wchar_t hash[17];
    std::swprintf(hash, 17, L"%016llx",
                  static_cast<unsigned long long>(webbridge::fnv1aOfUtf16(executable)));
    return base + L"\\webbridge\\" + hash;
}

TEST_F(WebView2BrowserTest, SetsUpTheBrowserInOrderAndAddsTheBridgeScriptBeforeAnyStub)
{
    create();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(createdCalls, 0) << "ready only once WebView2 has answered";
    deliverAll();

    // The whole log is compared, so an extra, absent or moved call fails the case. The stub comes
    // last because onCreated adds it by binding add, after the bridge script it depends on has
    // been handed over.
    const std::vector<std::wstring> expected = {
        L"CreateWebViewEnvironmentWithOptionsInternal 1 0 " + expectedUserDataFolder(),
        L"CreateCoreWebView2Controller",
        L"get_CoreWebView2",
        L"QueryInterface ICoreWebView2_10",
        L"get_Settings",
        L"put_IsZoomControlEnabled 0",
        L"QueryInterface ICoreWebView2Settings5",
        L"put_IsPinchZoomEnabled 0",
        L"QueryInterface ICoreWebView2Controller3",
        L"put_ShouldDetectMonitorScaleChanges 0",
        L"put_RasterizationScale 1",
        L"add_WebMessageReceived",
        L"add_PermissionRequested",
        L"add_NavigationStarting",
        L"add_NewWindowRequested",
        kBridgeScriptLine,
        L"AddScriptToExecuteOnDocumentCreated " + logged(webbridge::stubScript("add")),
    };
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(createdCalls, 1);
    EXPECT_EQ(createdWith, view.get());
    // The browser sits in a window of the web view's own, which is a child of the host's.
    const HWND window = static_cast<HWND>(view->GetNativeWindow());
    EXPECT_EQ(runtime->controllerParent(), window);
    EXPECT_EQ(GetParent(window), parent);
}

TEST_F(WebView2BrowserTest, DebugOpensTheDeveloperToolsBeforeTheEvents)
{
    create(true);
    deliverAll();
    const std::vector<std::wstring> entries = log();
    const auto tools = std::find(entries.begin(), entries.end(), L"OpenDevToolsWindow");
    ASSERT_NE(tools, entries.end());
    // The neighbouring entries pin the position: the tools open right after the scale is set and
    // right before the first event handler is added.
    EXPECT_EQ(*(tools - 1), L"put_RasterizationScale 1");
    EXPECT_EQ(*(tools + 1), L"add_WebMessageReceived");
}

TEST_F(WebView2BrowserTest, EveryFailedStepEndsTheSetUpWithoutAPage)
{
    struct Case
    {
        const char* name;
        bool registered;
        fakeruntime::Config config;
        bool created;            // CreateWebview returns a web view
        const wchar_t* lastCall; // the runtime's last logged call, or null for none
    };
    // Each configuration changes one field and leaves the rest at their defaults, so each case
    // fails at one known step.
    fakeruntime::Config entryFails;
    entryFails.entryPointResult = E_FAIL;
    fakeruntime::Config environmentFails;
    environmentFails.environmentResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    fakeruntime::Config controllerFails;
    controllerFails.controllerResult = E_ABORT;
    fakeruntime::Config noController;
    noController.nullController = true;
    fakeruntime::Config oldRuntime;
    oldRuntime.offersWebView10 = false;
    // A failure before the first callback makes CreateWebview return null. A later one cannot,
    // since the view has already been returned, and leaves a view without a browser.
    // ICoreWebView2_10 is asked for once the controller exists, so that failure also has a
    // controller to close.
    const Case cases[] = {
        {"no runtime installed", false, {}, false, nullptr},
        {"the runtime refuses to start", true, entryFails, false,
         L"CreateWebViewEnvironmentWithOptionsInternal"},
        {"no environment", true, environmentFails, true,
         L"CreateWebViewEnvironmentWithOptionsInternal"},
        {"no controller", true, controllerFails, true, L"CreateCoreWebView2Controller"},
        {"a success without a controller", true, noController, true,
         L"CreateCoreWebView2Controller"},
        {"no ICoreWebView2_10", true, oldRuntime, true, L"Close"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        runtime->reset(c.config);
        // SetUp has registered the runtime, so it is taken away for this case and put back at the
        // end of the round.
        if (!c.registered)
            unregisterRuntime();
        createdCalls = 0;
        create();
        EXPECT_EQ(view != nullptr, c.created);
        deliverAll();
        EXPECT_EQ(createdCalls, 0);
        // A view whose browser never came has to accept these calls and do nothing. The log is
        // read after them, so a call that got through would show.
        if (view)
        {
            view->Navigate("https://example.com/");
            view->EvalJS("1", [](const json&) { ADD_FAILURE() << "no browser to run it"; });
            view->AddInitScript("2");
        }
        const std::vector<std::wstring> entries = log();
        if (c.lastCall == nullptr)
            EXPECT_TRUE(entries.empty());
        else
            EXPECT_TRUE(!entries.empty() && entries.back().starts_with(c.lastCall))
                << (entries.empty() ? L"(nothing)" : entries.back());
        // Released inside the round, so the object count speaks for this case alone.
        view.reset();
        EXPECT_EQ(runtime->liveObjects(), 0);
        registerRuntime(fakeRuntimeFolder());
    }
}

// WebView2 takes a document script only when it completes the call, from its message loop: the
// page opens once the bridge script and the stubs are all in place, and not at all when one of
// them could not be added.
TEST_F(WebView2BrowserTest, ThePageOpensOnlyAfterItsScriptsAreInPlace)
{
    for (const HRESULT scriptResult : {S_OK, E_FAIL})
    {
        SCOPED_TRACE(scriptResult == S_OK ? "scripts taken" : "scripts refused");
        fakeruntime::Config config;
        config.documentScriptError = scriptResult;
        runtime->reset(config);
        view = webbridge::CreateWebview(
            false, nullptr, parent,
            [](Webview* created)
            {
                created->BindFunction("ping", [](Webview*, int, const std::string&, const json&)
                                      { return json(); });
                // Asked for while both scripts are still pending, so the view has to hold the
                // address back until they have completed.
                created->Navigate("file:///C:/page/index.html");
            });
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(runtime->deliverNext()); // the environment
        ASSERT_TRUE(runtime->deliverNext()); // the controller: the bridge, the stub, the page
        ASSERT_GE(log().size(), 2u);
        // Both scripts have been handed over and neither has completed. No Navigate follows them
        // yet.
        EXPECT_EQ(log()[log().size() - 2], kBridgeScriptLine);
        EXPECT_EQ(log().back(),
                  L"AddScriptToExecuteOnDocumentCreated " + logged(webbridge::stubScript("ping")));
        ASSERT_TRUE(runtime->deliverNext()); // the bridge script is in place, the stub not yet
        if (scriptResult == S_OK)
        {
            EXPECT_FALSE(anyStartsWith(log(), L"Navigate "));
            // The stub's completion is the last one awaited, and it releases the page.
            ASSERT_TRUE(runtime->deliverNext());
            EXPECT_EQ(log().back(), L"Navigate file:///C:/page/index.html");
        }
        else
        {
            EXPECT_EQ(log().back(), L"Close") << "no page without its bridge";
            // The stub's own completion is still queued and now reaches a closed browser. Asking
            // for the page again afterwards must not open it either.
            deliverAll();
            view->Navigate("file:///C:/page/index.html");
            view->EvalJS("1", [](const json&) { ADD_FAILURE() << "no browser to run it"; });
            EXPECT_FALSE(anyStartsWith(log(), L"Navigate "));
            EXPECT_EQ(log().back(), L"Close");
        }
        // The view goes before its late completions are delivered, so the next round starts with
        // nothing alive or queued.
        view.reset();
        deliverAll();
        EXPECT_EQ(runtime->liveObjects(), 0);
    }
}

TEST_F(WebView2BrowserTest, OptionalInterfacesThatAreMissingAreSkipped)
{
    fakeruntime::Config config;
    config.offersSettings5 = false;
    config.offersController3 = false;
    runtime->reset(config);
    create();
    deliverAll();
    EXPECT_EQ(createdCalls, 1);
    const std::vector<std::wstring> entries = log();
    // Only the calls that need the two interfaces drop out. The set-up goes on to the bridge
    // script and onCreated.
    EXPECT_FALSE(contains(entries, L"put_IsPinchZoomEnabled 0"));
    EXPECT_FALSE(anyStartsWith(entries, L"put_RasterizationScale"));
    EXPECT_TRUE(contains(entries, kBridgeScriptLine));
}

// The editor view on its Windows path: an HWND parent, the real web view, the page in the
// content root.
TEST_F(WebView2BrowserTest, TheEditorViewShowsThePageInTheHostWindow)
{
    using namespace Steinberg;
    // The smallest set of bindings: one page function whose reply shows that a request travels all
    // the way through the editor.
    class Group final : public webbridge::Bindings
    {
    public:
        void Bind(Webview* webview) override
        {
            webview->BindFunction("ping", [](Webview*, int, const std::string&, const json&)
                                  { return json("pong"); });
        }
    } group;
    ViewRect size(0, 0, 1180, 640);
    // The editor is given the address of group, which is declared before it and therefore outlives
    // it.
    IPtr<webbridge::WebviewPluginView> editor =
        owned(new webbridge::WebviewPluginView(nullptr, "KorvaneQV", {&group}, &size, {}));
    EXPECT_EQ(editor->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    ASSERT_EQ(editor->attached(parent, kPlatformTypeHWND), kResultOk);
    // The window exists once attached returns; the browser, its scripts and the page follow with
    // the completions.
    deliverAll();

    const HWND window = runtime->controllerParent();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), parent);
    wchar_t title[32] = {};
    GetWindowTextW(window, title, 32);
    EXPECT_STREQ(title, L"KorvaneQV");
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1180);
    EXPECT_EQ(client.bottom, 640);
    std::vector<std::wstring> entries = log();
    EXPECT_TRUE(contains(entries, L"put_Bounds 0 0 1180 640"));
    EXPECT_TRUE(contains(entries, L"AddScriptToExecuteOnDocumentCreated " +
                                      logged(webbridge::stubScript("ping"))));
    // Navigate is the last entry because the page waits for its scripts.
    const std::wstring page = entries.back();
    EXPECT_TRUE(page.starts_with(L"Navigate file:///")) << page;
    EXPECT_TRUE(page.ends_with(L"/Resources/index.html")) << page;
    // The file URL has forward slashes only, although the folder is a Windows path.
    EXPECT_EQ(page.find(L'\\'), std::wstring::npos);

    const std::wstring request = L"{\"id\":1,\"method\":\"ping\",\"params\":[]}";
    runtime->postWebMessage(page.substr(std::wcslen(L"Navigate ")).c_str(), request.c_str());
    entries = log();
    // Second from the end, because the echo of the request comes after the reply.
    EXPECT_EQ(entries[entries.size() - 2],
              L"ExecuteScript window._rpc[1].resolve(\"pong\"); delete window._rpc[1]");

    ViewRect smaller(0, 0, 900, 500);
    // A new size and a new scale are passed on at once, each as the latest entry in the log.
    editor->onSize(&smaller);
    EXPECT_EQ(log().back(), L"put_Bounds 0 0 900 500");
    editor->setContentScaleFactor(1.5);
    EXPECT_EQ(log().back(), L"put_RasterizationScale 1.5");

    // Closes the browser and destroys its window at once, although the editor object itself is
    // still referenced here.
    editor->removed();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(log().back(), L"Close");
}

TEST_F(WebView2BrowserTest, APageCallIsAnsweredThenEchoed)
{
    openPage();
    const std::wstring request = L"{\"id\":7,\"method\":\"add\",\"params\":[2,3]}";
    EXPECT_EQ(runtime->postWebMessage(pageUrl.c_str(), request.c_str()), S_OK);
    EXPECT_EQ(addCalls, 1);
    const std::vector<std::wstring> entries = log();
    ASSERT_GE(entries.size(), 2u);
    // 2 + 3 gives 5, resolved under the request's own id 7. The message is then posted back to the
    // page unchanged.
    EXPECT_EQ(entries[entries.size() - 2],
              L"ExecuteScript window._rpc[7].resolve(5); delete window._rpc[7]");
    EXPECT_EQ(entries.back(), L"PostWebMessageAsString " + request);
}

TEST_F(WebView2BrowserTest, MessagesFromOtherDocumentsAndNonStringsAreIgnored)
{
    openPage();
    const std::wstring request = L"{\"id\":1,\"method\":\"add\",\"params\":[1,1]}";
    const std::wstring sibling = pageFolder.substr(0, pageFolder.size() - 1) + L"2/index.html";
    const std::wstring parentFolder = pageFolder + L"../secret.html";
    const std::wstring escapedParent = pageFolder + L"%2e%2e/secret.html";
    const std::wstring sources[] = {L"https://example.com/index.html",
                                    L"file:///C:/Windows/index.html",
                                    sibling.c_str(),
                                    parentFolder.c_str(),
                                    escapedParent.c_str(),
                                    L"about:blank"};
    const size_t before = log().size();
    for (const std::wstring& source : sources)
    {
        SCOPED_TRACE(std::string(source.begin(), source.end()));
        runtime->postWebMessage(source.c_str(), request.c_str());
    }
    runtime->postWebMessage(pageUrl.c_str(), nullptr); // the page posted an object
    EXPECT_EQ(addCalls, 0);
    EXPECT_EQ(log().size(), before) << "no reply and no echo";

    // Another document of the page's own folder is the page's.
    const std::wstring other = pageFolder + L"panels/other.html";
    // A subfolder counts as inside. The same request is answered here, so it was the source, not
    // the message, that kept it unanswered above.
    runtime->postWebMessage(other.c_str(), request.c_str());
    EXPECT_EQ(addCalls, 1);
}

TEST_F(WebView2BrowserTest, NavigationLeavesThePageFolderOnlyWhenThePlugInAsks)
{
    openPage();
    const std::wstring inside = pageFolder + L"help.html#usage";
    // startNavigation returns whether the navigation was cancelled, so false means it may go on. A
    // fragment such as #usage does not take an address out of the folder.
    EXPECT_FALSE(runtime->startNavigation(pageUrl.c_str()));
    EXPECT_FALSE(runtime->startNavigation(inside.c_str()));
    EXPECT_TRUE(runtime->startNavigation(L"https://example.com/"));
    EXPECT_TRUE(runtime->startNavigation(L"file:///C:/Windows/win.ini"));
    // Refused even for the page's own address, since a new window is never the page's.
    EXPECT_TRUE(runtime->requestNewWindow(pageUrl.c_str())) << "new windows are refused";
    EXPECT_TRUE(runtime->requestNewWindow(L"https://example.com/"));

    // The plug-in's own choice of page moves the trusted folder with it.
    view->Navigate("https://example.com/editor/index.html");
    // The new folder replaces the old one instead of joining it, so the first page's address is
    // now cancelled.
    EXPECT_FALSE(runtime->startNavigation(L"https://example.com/editor/index.html"));
    EXPECT_TRUE(runtime->startNavigation(pageUrl.c_str()));
}

TEST_F(WebView2BrowserTest, PermissionsAreGrantedOnlyToThePage)
{
    openPage();
    struct Case
    {
        std::wstring uri;
        int kind;
        int state;
    };
    // The page is allowed to read the clipboard, while its camera request is left to WebView2's
    // default handling. The other origin is denied outright for both kinds, never left to that
    // default.
    const Case cases[] = {
        {pageUrl, webbridge::COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
         webbridge::COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {pageUrl, webbridge::COREWEBVIEW2_PERMISSION_KIND_CAMERA,
         webbridge::COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
        {L"https://example.com/", webbridge::COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
         webbridge::COREWEBVIEW2_PERMISSION_STATE_DENY},
        {L"https://example.com/", webbridge::COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
         webbridge::COREWEBVIEW2_PERMISSION_STATE_DENY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.uri.begin(), c.uri.end()) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(runtime->requestPermission(c.uri.c_str(), c.kind), c.state);
    }
}

TEST_F(WebView2BrowserTest, SizeVisibilityAndScaleReachTheController)
{
    create();
    view->SetContentScaleFactor(1.5); // before the controller exists: applied at set-up
    deliverAll();
    EXPECT_TRUE(contains(log(), L"put_RasterizationScale 1.5"));

    // Empties the log, so that expected lists only what follows.
    runtime->reset({});
    view->SetViewSize(800, 600, webbridge::SizeHint::Fixed);
    // Zero, negative and NaN scales are ignored: none of the three appears in the expected log.
    view->SetContentScaleFactor(0);
    view->SetContentScaleFactor(-1);
    view->SetContentScaleFactor(std::nan(""));
    view->SetVisible(false);
    view->SetVisible(true);
    view->SetContentScaleFactor(2);
    // One SetViewSize sets the same bounds twice, once through the window's WM_SIZE and once by
    // itself. Showing the view sets them again after put_IsVisible 1, while hiding it does not.
    const std::vector<std::wstring> expected = {
        L"put_Bounds 0 0 800 600", // from WM_SIZE
        L"put_Bounds 0 0 800 600",
        L"put_IsVisible 0",
        L"put_IsVisible 1",
        L"put_Bounds 0 0 800 600",
        L"QueryInterface ICoreWebView2Controller3",
        L"put_RasterizationScale 2",
    };
    EXPECT_EQ(log(), expected);
}

TEST_F(WebView2BrowserTest, ScriptResultsReachDoneOnlyWhenTheScriptRanAndParsed)
{
    struct Case
    {
        const char* name;
        HRESULT error;
        const wchar_t* result;
        bool called;
    };
    // The callback takes a value and no error, so a failed script and an unreadable result both
    // end without a call.
    const Case cases[] = {
        {"an object", S_OK, L"{\"a\":[1,2]}", true},
        {"a failed script", E_FAIL, L"{\"a\":[1,2]}", false},
        {"a result that is not JSON", S_OK, L"{oops", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakeruntime::Config config;
        config.scriptError = c.error;
        config.scriptResult = c.result;
        runtime->reset(config);
        create();
        deliverAll();
        int calls = 0;
        json value;
        // The callback captures locals by reference, which holds because deliverAll runs it within
        // this round.
        view->EvalJS("answer()",
                     [&](const json& v)
                     {
                         ++calls;
                         value = v;
                     });
        // The script is sent at once; its result waits in the queue until deliverAll.
        EXPECT_EQ(log().back(), L"ExecuteScript answer()");
        deliverAll();
        EXPECT_EQ(calls, c.called ? 1 : 0);
        if (c.called)
        {
            EXPECT_EQ(value, json::parse(R"({"a":[1,2]})"));
        }
        view.reset();
    }
}

TEST_F(WebView2BrowserTest, DestructionAndTerminateCloseTheBrowserOnce)
{
    for (bool terminateFirst : {false, true})
    {
        SCOPED_TRACE(terminateFirst ? "Terminate, then destruction" : "destruction alone");
        openPage();
        const HWND window = static_cast<HWND>(view->GetNativeWindow());
        // Empties the log while the browser stays open, so the comparisons below see the closing
        // calls alone.
        runtime->reset({});
        if (terminateFirst)
        {
            view->Terminate();
            EXPECT_EQ(log(), kClosingCalls) << "closed before its window goes";
            EXPECT_FALSE(IsWindow(window));
            // After Terminate these must reach no browser; the comparison after the destruction
            // would show them in the log.
            view->Navigate(narrowAscii(pageUrl));
            view->SetVisible(true);
            view->EvalJS("1", [](const json&) { ADD_FAILURE() << "no browser to run it"; });
        }
        view.reset();
        // The list is the same on both paths: after Terminate, destruction removes no handler and
        // closes nothing a second time.
        EXPECT_EQ(log(), kClosingCalls);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(runtime->liveObjects(), 0);
        EXPECT_EQ(runtime->heldHandlers(), 0);
        runtime->reset({});
        // openPage insists on exactly one onCreated call, so the next round has to start from 0.
        createdCalls = 0;
    }
}

// A host that destroys its window before it removes the view: the browser closes while its
// window goes, not when the object goes.
TEST_F(WebView2BrowserTest, AHostThatDestroysItsWindowFirstClosesTheBrowserThen)
{
    openPage();
    const HWND window = static_cast<HWND>(view->GetNativeWindow());
    runtime->reset({});
    // Windows destroys child windows along with their parent, so this takes the web view's own
    // window away beneath it.
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(log(), kClosingCalls);
    EXPECT_EQ(runtime->liveObjects(), 0) << "every WebView2 reference let go with the window";
    // The view hands out null from now on, not the handle of a window that is gone.
    EXPECT_EQ(view->GetNativeWindow(), nullptr);
    view->EvalJS("1", [](const json&) { ADD_FAILURE() << "no browser to run it"; });
    view.reset();
    // Destroying the view afterwards adds no second set of closing calls.
    EXPECT_EQ(log(), kClosingCalls);
}

TEST_F(WebView2BrowserTest, AControllerArrivingAfterTerminateIsRefused)
{
    create();
    ASSERT_TRUE(runtime->deliverNext()); // the environment: the controller is now requested
    view->Terminate();
    deliverAll();
    EXPECT_EQ(createdCalls, 0);
    // The late controller is not set up at all: its request is still the last entry. TearDown's
    // count then checks that its reference was let go.
    EXPECT_EQ(log().back(), L"CreateCoreWebView2Controller");
}

TEST_F(WebView2BrowserTest, CallbacksArrivingAfterDestructionDoNothing)
{
    struct Case
    {
        const char* name;
        int deliveredBefore; // completions delivered while the browser lives
    };
    // With 0 delivered the environment is still to come; with 1 it has arrived and the controller
    // is on its way.
    const Case cases[] = {{"environment pending", 0}, {"controller pending", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        runtime->reset({});
        createdCalls = 0;
        create();
        for (int i = 0; i < c.deliveredBefore; ++i)
            ASSERT_TRUE(runtime->deliverNext());
        // Taken after the chosen deliveries, so growth from here on could only come from the
        // destruction or the late completions.
        const size_t before = log().size();
        view.reset();
        deliverAll();
        EXPECT_EQ(createdCalls, 0);
        EXPECT_EQ(log().size(), before) << log().back();
        EXPECT_EQ(runtime->liveObjects(), 0);
    }

    // A script still running when the browser goes.
    runtime->reset({});
    create();
    deliverAll();
    // The result is still queued when the view goes, so its delivery must not reach the callback.
    view->EvalJS("late()", [](const json&) { ADD_FAILURE() << "done after destruction"; });
    view.reset();
    deliverAll();
}

// The UI thread must be a single-threaded apartment; the browser makes it one where the host
// has not and leaves it as it found it.
TEST_F(WebView2BrowserTest, TheApartmentIsSingleThreadedAndBalanced)
{
    struct Case
    {
        const char* name;
        DWORD hostApartment; // what the host made of the thread, or ~0 for nothing
        bool created;
    };
    constexpr DWORD kNone = ~0u;
    const Case cases[] = {
        {"uninitialised thread", kNone, true},
        {"host's single-threaded apartment", COINIT_APARTMENTTHREADED, true},
        {"host's multi-threaded apartment", COINIT_MULTITHREADED, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        runtime->reset({});
        bool created = false;
        HRESULT afterwards = S_OK;
        // COM apartments belong to threads, so each case gets a new thread that nothing has
        // initialised yet.
        std::thread ui(
            [&]
            {
                if (c.hostApartment != kNone)
                    CoInitializeEx(nullptr, c.hostApartment);
                std::unique_ptr<Webview> browser =
                    webbridge::CreateWebview(false, nullptr, nullptr, [](Webview*) {});
                created = browser != nullptr;
                // Completions are delivered on the thread that made the browser. Where none was
                // made the queue is empty and the loop ends at once.
                while (runtime->deliverNext())
                {
                }
                // Must come before the probe below, because the browser gives up its own COM
                // initialisation only when it is destroyed.
                browser.reset();
                // Left as found: nothing (a new apartment of either kind can start) or the host's.
                afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                // Every successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize,
                // while RPC_E_CHANGED_MODE took nothing and needs none. The later CoUninitialize
                // balances the host's call.
                if (SUCCEEDED(afterwards))
                    CoUninitialize();
                if (c.hostApartment != kNone)
                    CoUninitialize();
            });
        ui.join();
        EXPECT_EQ(created, c.created);
        // S_OK means the thread was uninitialised again, RPC_E_CHANGED_MODE that it is still
        // single-threaded, and S_FALSE that it is still multi-threaded.
        if (c.hostApartment == kNone)
            EXPECT_EQ(afterwards, S_OK);
        else if (c.hostApartment == COINIT_APARTMENTTHREADED)
            EXPECT_EQ(afterwards, RPC_E_CHANGED_MODE);
        else
            EXPECT_EQ(afterwards, S_FALSE);
        // In a multi-threaded apartment the refusal comes before the runtime is asked for
        // anything.
        EXPECT_EQ(anyStartsWith(log(), L"CreateWebViewEnvironment"), c.created);
    }
}

TEST_F(WebView2BrowserTest, TheLoaderUsesAGivenRuntimeFolderAsAFixedVersionRuntime)
{
    unregisterRuntime();
    // Without a folder the loader depends on the registered value, which has just been removed.
    EXPECT_EQ(webbridge::CreateCoreWebView2EnvironmentWithOptions(nullptr, L"C:\\profile", nullptr,
                                                                  nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The trailing backslash checks that the loader accepts a folder written either way; the
    // registered one has none.
    const std::wstring folder = fakeRuntimeFolder() + L"\\";
    EXPECT_EQ(webbridge::CreateCoreWebView2EnvironmentWithOptions(folder.c_str(), L"C:\\profile",
                                                                  nullptr, nullptr),
              S_OK);
    // The second number is 1 here and 0 for the registered runtime in the set-up case. The profile
    // folder is passed on unchanged.
    EXPECT_EQ(log(), std::vector<std::wstring>{
                         L"CreateWebViewEnvironmentWithOptionsInternal 1 1 C:\\profile"});
    runtime->reset({}); // drops the queued completion, which has no handler to call
}

} // namespace
