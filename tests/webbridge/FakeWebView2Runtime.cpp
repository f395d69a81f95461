// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll: it exports the runtime's
// environment entry point and implements the slots the web view calls, recording each call,
// queueing completions until the test delivers them and raising page events on request. No
// browser runs: the tests check what the web view asks of WebView2 and how it answers.

#include "tests/webbridge/FakeWebView2Runtime.h"
#include "webbridge/WebView2Interfaces.h"

#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace webbridge;

namespace
{

// One instance serves the whole DLL: the COM calls append to log and pending, and the control
// object sets config, reads log and takes from pending. The two object counts, the tokens and the
// script ids run on across a reset, so something left over from one set-up still shows in the
// next.
struct RuntimeState
{
    fakeruntime::Config config;
    std::wstring log;
    std::deque<std::function<void()>> pending;
    HWND controllerParent = nullptr;
    int liveObjects = 0;
    int heldHandlers = 0;
    INT64 nextToken = 0;
    int nextScriptId = 0;
};

// Built on first use, so it exists before the first object counts itself or the first line is
// logged.
RuntimeState& state()
{
    static RuntimeState runtime;
    return runtime;
}

// One line per call: line feeds inside scripts are written as "\n".
void note(const std::wstring& line)
{
    for (wchar_t c : line)
        state().log += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
    // Line feeds within a call were escaped above, so a raw one always ends an entry and the log
    // can be split by line.
    state().log += L'\n';
}

// Building a std::wstring from a null pointer is undefined, and the marker keeps null apart from
// an empty string in the log.
std::wstring text(LPCWSTR value)
{
    return value == nullptr ? std::wstring(L"(null)") : std::wstring(value);
}

// COM hands such strings over to the caller, who frees them with CoTaskMemFree, so they must come
// from the matching allocator. The extra character is the terminator: "abc" takes 4 characters, 8
// bytes with Windows' two-byte wchar_t.
LPWSTR taskCopy(const std::wstring& value)
{
    const size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(copy, value.c_str(), bytes);
    return copy;
}

// A counted reference; handler references also count as held by the runtime.
template <typename T, bool kHandler = false>
class Ref
{
public:
    Ref() = default;
    // Adds a reference of its own; the one the caller holds remains the caller's to release.
    explicit Ref(T* object) : pointer(object) { acquire(); }
    Ref(const Ref& other) : pointer(other.pointer) { acquire(); }
    // The argument is already a counted copy. After the swap it carries the old pointer, which its
    // destructor releases, and self-assignment needs no special case.
    Ref& operator=(Ref other)
    {
        std::swap(pointer, other.pointer);
        return *this;
    }
    ~Ref()
    {
        if (pointer == nullptr)
            return;
        if (kHandler)
            --state().heldHandlers;
        pointer->Release();
    }
    T* get() const { return pointer; }
    T* operator->() const { return pointer; }

private:
    // The held count follows references, not distinct handlers: one handler kept in two Refs
    // counts twice. There is no move constructor, so moving a Ref copies it and the count falls
    // back when the source is destroyed.
    void acquire()
    {
        if (pointer == nullptr)
            return;
        pointer->AddRef();
        if (kHandler)
            ++state().heldHandlers;
    }
    T* pointer = nullptr;
};

// Used for the callback objects that the web view passes in, so that heldHandlers() reaches zero
// only when the last of them has been let go.
template <typename T>
using Held = Ref<T, true>;

// Reference counting, the live count and QueryInterface for IUnknown; offer() adds more.
template <typename Interface>
class FakeObject : public Interface
{
public:
    FakeObject() { ++state().liveObjects; }
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;
    // Release deletes through this base class, so the destructor must be virtual for the derived
    // members, such as a controller's web view, to be released.
    virtual ~FakeObject() { --state().liveObjects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        // IUnknown is answered first and never reaches offer(), so asking for it leaves no line in
        // the log.
        if (IsEqualIID(iid, IID_IUnknown) || offer(iid))
        {
            *object = static_cast<Interface*>(this);
            // The pointer handed out carries its own reference, which the caller has to release.
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied first because the member no longer exists after the delete. It is a
        // plain integer, so an object has to be used from one thread.
        const ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual bool offer(REFIID /*iid*/) { return false; }

private:
    ULONG references = 1;
};

// Creates with one reference, taken over by the returned Ref.
template <typename T, typename... Args>
Ref<T> make(Args&&... args)
{
    // The new object starts at 1, the Ref raises it to 2 and Release brings it back to 1, leaving
    // the Ref as sole owner. Releasing before the Ref exists would delete the object.
    T* object = new T(std::forward<Args>(args)...);
    Ref<T> ref(object);
    object->Release();
    return ref;
}

// The setters keep no value; a test sees what was set, and in what order, from the log.
class FakeSettings final : public FakeObject<ICoreWebView2Settings5>
{
public:
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override
    {
        note(L"put_IsZoomControlEnabled " + std::to_wstring(enabled));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL enabled) override
    {
        note(L"put_IsPinchZoomEnabled " + std::to_wstring(enabled));
        return S_OK;
    }

protected:
    bool offer(REFIID iid) override
    {
        if (!IsEqualIID(iid, IID_ICoreWebView2Settings5))
            return false;
        // Logged before the config decides, so the log shows that the web view asked even when it
        // is refused.
        note(L"QueryInterface ICoreWebView2Settings5");
        return state().config.offersSettings5;
    }
};

class FakeWebMessageArgs final : public FakeObject<ICoreWebView2WebMessageReceivedEventArgs>
{
public:
    // A null message stands for one that was not posted as a string. The flag remembers this,
    // since body cannot be built from null and would look like an empty string.
    FakeWebMessageArgs(const wchar_t* sourceUri, const wchar_t* message)
        : source(sourceUri), isString(message != nullptr), body(message ? message : L"")
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override
    {
        *uri = taskCopy(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override
    {
        // WebView2 answers the same way when the page posts an object instead of a string; the out
        // pointer is cleared so that the caller has nothing to free.
        if (!isString)
        {
            *message = nullptr;
            return E_INVALIDARG;
        }
        *message = taskCopy(body);
        return S_OK;
    }

private:
    std::wstring source;
    bool isString;
    std::wstring body;
};

class FakePermissionArgs final : public FakeObject<ICoreWebView2PermissionRequestedEventArgs>
{
public:
    FakePermissionArgs(const wchar_t* requestUri, int requestKind)
        : uri(requestUri), kind(requestKind)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override
    {
        *value = taskCopy(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override
    {
        *value = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override
    {
        permissionState = value;
        return S_OK;
    }
    // Public so that requestPermission can read it once the handlers have run. It keeps the
    // default when no handler decides, and the last put_State wins.
    int permissionState = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

private:
    std::wstring uri;
    int kind;
};

class FakeNavigationArgs final : public FakeObject<ICoreWebView2NavigationStartingEventArgs>
{
public:
    explicit FakeNavigationArgs(const wchar_t* target) : uri(target) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override
    {
        *value = taskCopy(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        // BOOL is an integer, so any value other than zero counts as true.
        cancelled = value != FALSE;
        return S_OK;
    }
    bool cancelled = false;

private:
    std::wstring uri;
};

class FakeNewWindowArgs final : public FakeObject<ICoreWebView2NewWindowRequestedEventArgs>
{
public:
    explicit FakeNewWindowArgs(const wchar_t* target) : uri(target) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override
    {
        *value = taskCopy(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value != FALSE;
        return S_OK;
    }
    bool handled = false;

private:
    std::wstring uri;
};

// Registered handlers of one event, with their tokens.
template <typename Handler>
class Registrations
{
public:
    explicit Registrations(const wchar_t* eventName) : name(eventName) {}
    HRESULT add(Handler* handler, EventRegistrationToken* token)
    {
        note(std::wstring(L"add_") + name);
        // One counter serves all events, so a token from one event never matches a registration of
        // another. It is raised before use: the first token is 1, and a zeroed token matches
        // nothing.
        token->value = ++state().nextToken;
        entries.emplace_back(token->value, Held<Handler>(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token)
    {
        note(std::wstring(L"remove_") + name);
        // An unknown token removes nothing and still succeeds; the call is logged either way.
        std::erase_if(entries, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    // A copy: a handler may remove itself while it runs.
    std::vector<Held<Handler>> handlers() const
    {
        // Each copied entry holds its own reference, so a handler removed in the middle of an
        // event stays alive until the loop over the copy ends. heldHandlers() is higher for that
        // time.
        std::vector<Held<Handler>> copy;
        for (const auto& entry : entries)
            copy.push_back(entry.second);
        return copy;
    }
    void clear() { entries.clear(); }

private:
    const wchar_t* name;
    std::vector<std::pair<INT64, Held<Handler>>> entries;
};

class FakeWebView final : public FakeObject<ICoreWebView2>
{
public:
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override
    {
        note(L"get_Settings");
        // The web view receives a reference of its own, while settings keeps the one that lasts as
        // long as this object.
        settings->AddRef();
        *value = settings.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        note(L"Navigate " + text(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override
    {
        return navigation.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override
    {
        return navigation.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* token) override
    {
        return permission.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override
    {
        return permission.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        note(L"AddScriptToExecuteOnDocumentCreated " + text(script));
        // Without a handler nothing is queued and no id is used up. The id is fixed at the time of
        // the call, so the first script with a handler gets script-1 however late its completion
        // is delivered, and it is passed even along with an error.
        if (handler != nullptr)
            state().pending.push_back(
                [held = Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                     handler),
                 id = L"script-" + std::to_wstring(++state().nextScriptId)]
                { held->Invoke(state().config.documentScriptError, id.c_str()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override
    {
        // The script is not run. Its completion, if one was asked for, gets the configured error
        // and result, by default S_OK and the JSON text null.
        note(L"ExecuteScript " + text(script));
        if (handler != nullptr)
            state().pending.push_back(
                [held = Held<ICoreWebView2ExecuteScriptCompletedHandler>(handler)]
                { held->Invoke(state().config.scriptError, state().config.scriptResult); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override
    {
        note(L"PostWebMessageAsString " + text(message));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override
    {
        return webMessage.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override
    {
        return webMessage.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override
    {
        return newWindow.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override
    {
        return newWindow.remove(token);
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override
    {
        note(L"OpenDevToolsWindow");
        return S_OK;
    }

    // What Close does to the browser: every registration goes.
    void close()
    {
        // Clearing releases the handlers without writing remove_ lines, so the log tells explicit
        // removals from those that went with Close.
        webMessage.clear();
        permission.clear();
        navigation.clear();
        newWindow.clear();
    }

    HRESULT postWebMessage(const wchar_t* source, const wchar_t* message)
    {
        // Stays S_FALSE when no handler is registered; otherwise the answer is that of the last
        // handler called.
        HRESULT result = S_FALSE;
        for (const auto& handler : webMessage.handlers())
        {
            auto args = make<FakeWebMessageArgs>(source, message);
            result = handler->Invoke(this, args.get());
        }
        return result;
    }
    bool startNavigation(const wchar_t* uri)
    {
        // All handlers share one argument object, so the answer is read after the loop and a later
        // put_Cancel overrides an earlier one. The Ref keeps the object alive for that read even
        // when the handlers release their references.
        auto args = make<FakeNavigationArgs>(uri);
        for (const auto& handler : navigation.handlers())
            handler->Invoke(this, args.get());
        return args->cancelled;
    }
    bool requestNewWindow(const wchar_t* uri)
    {
        auto args = make<FakeNewWindowArgs>(uri);
        for (const auto& handler : newWindow.handlers())
            handler->Invoke(this, args.get());
        return args->handled;
    }
    // Returns the default state when no handler is registered or none calls put_State.
    int requestPermission(const wchar_t* uri, int kind)
    {
        auto args = make<FakePermissionArgs>(uri, kind);
        for (const auto& handler : permission.handlers())
            handler->Invoke(this, args.get());
        return args->permissionState;
    }

protected:
    bool offer(REFIID iid) override
    {
        if (!IsEqualIID(iid, IID_ICoreWebView2_10))
            return false;
        note(L"QueryInterface ICoreWebView2_10");
        return state().config.offersWebView10;
    }

private:
    Ref<FakeSettings> settings = make<FakeSettings>();
    // The name forms both log lines of an event, here add_WebMessageReceived and
    // remove_WebMessageReceived.
    Registrations<ICoreWebView2WebMessageReceivedEventHandler> webMessage{L"WebMessageReceived"};
    Registrations<ICoreWebView2PermissionRequestedEventHandler> permission{L"PermissionRequested"};
    Registrations<ICoreWebView2NavigationStartingEventHandler> navigation{L"NavigationStarting"};
    Registrations<ICoreWebView2NewWindowRequestedEventHandler> newWindow{L"NewWindowRequested"};
};

// The web view of the newest controller, for the test's events; cleared when it goes.
FakeWebView*& currentWebView()
{
    // Not counted: the controller owns the web view and clears this pointer on its way out. A
    // counted reference here would keep the web view alive and liveObjects() above zero.
    static FakeWebView* webview = nullptr;
    return webview;
}

class FakeController final : public FakeObject<ICoreWebView2Controller3>
{
public:
    // Members are initialised before the constructor body runs, so webview already holds its
    // object here.
    FakeController() { currentWebView() = webview.get(); }
    ~FakeController() override
    {
        // A newer controller may have taken the place already: with A created before B, destroying
        // A must leave B's web view current.
        if (currentWebView() == webview.get())
            currentWebView() = nullptr;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override
    {
        note(L"put_IsVisible " + std::to_wstring(visible));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override
    {
        // These are edges, not a size: a view 300 wide that starts at 20 is logged with a right
        // edge of 320.
        note(L"put_Bounds " + std::to_wstring(bounds.left) + L" " + std::to_wstring(bounds.top) +
             L" " + std::to_wstring(bounds.right) + L" " + std::to_wstring(bounds.bottom));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        note(L"Close");
        // The web view remains current until the controller is destroyed, but has no handlers
        // left, so a message raised after Close is answered with S_FALSE.
        webview->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override
    {
        note(L"get_CoreWebView2");
        webview->AddRef();
        *value = webview.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override
    {
        wchar_t number[32];
        // Drops trailing zeros, so 1.5 is logged as 1.5 and 2.0 as 2, where to_wstring would write
        // six decimals.
        std::swprintf(number, 32, L"%g", scale);
        note(std::wstring(L"put_RasterizationScale ") + number);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL detect) override
    {
        note(L"put_ShouldDetectMonitorScaleChanges " + std::to_wstring(detect));
        return S_OK;
    }

protected:
    bool offer(REFIID iid) override
    {
        if (!IsEqualIID(iid, IID_ICoreWebView2Controller3))
            return false;
        note(L"QueryInterface ICoreWebView2Controller3");
        return state().config.offersController3;
    }

private:
    Ref<FakeWebView> webview = make<FakeWebView>();
};

class FakeEnvironment final : public FakeObject<ICoreWebView2Environment>
{
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        note(L"CreateCoreWebView2Controller");
        state().controllerParent = parent;
        // The controller is made when the completion is delivered, not when it is requested, so
        // until then there is no web view to raise events on.
        state().pending.push_back(
            [held = Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler)]
            {
                const fakeruntime::Config& config = state().config;
                // The result code is passed on unchanged, so with the default config the handler
                // sees success together with a null controller.
                if (config.nullController)
                {
                    held->Invoke(config.controllerResult, nullptr);
                    return;
                }
                // This reference ends with the lambda. A handler that wants to keep the controller
                // must add its own during Invoke, or the controller and its web view are destroyed
                // right after.
                auto controller = make<FakeController>();
                held->Invoke(config.controllerResult, controller.get());
            });
        return S_OK;
    }
};

class RuntimeControl final : public fakeruntime::Control
{
public:
    void reset(const fakeruntime::Config& config) override
    {
        // Destroying the queued completions releases their handlers without invoking them. Objects
        // that the web view still references live on and keep their registrations.
        state().pending.clear();
        state().config = config;
        state().log.clear();
        state().controllerParent = nullptr;
    }
    bool deliverNext() override
    {
        if (state().pending.empty())
            return false;
        // Taken off the queue before it runs, because the completion may queue further work: an
        // environment handler that asks for a controller adds its completion at the back, for a
        // later call to deliver.
        std::function<void()> completion = std::move(state().pending.front());
        state().pending.pop_front();
        completion();
        return true;
    }
    // The pointer goes stale with the next logged call or reset, so the text has to be copied if
    // it is needed longer.
    const wchar_t* log() override { return state().log.c_str(); }
    HWND controllerParent() override { return state().controllerParent; }
    HRESULT postWebMessage(const wchar_t* source, const wchar_t* message) override
    {
        // E_FAIL means there is no web view at all, as opposed to S_FALSE for one without
        // handlers.
        return currentWebView() ? currentWebView()->postWebMessage(source, message) : E_FAIL;
    }
    bool startNavigation(const wchar_t* uri) override
    {
        // False also when there is no web view, so a test should first make sure that a controller
        // was delivered.
        return currentWebView() && currentWebView()->startNavigation(uri);
    }
    bool requestNewWindow(const wchar_t* uri) override
    {
        return currentWebView() && currentWebView()->requestNewWindow(uri);
    }
    int requestPermission(const wchar_t* uri, int kind) override
    {
        // -1 matches none of the permission states, so a missing web view cannot pass for a
        // decision.
        return currentWebView() ? currentWebView()->requestPermission(uri, kind) : -1;
    }
    int liveObjects() override { return state().liveObjects; }
    int heldHandlers() override { return state().heldHandlers; }
};

} // namespace

// C linkage keeps the exported name undecorated, so that GetProcAddress finds it by its plain
// name. The object belongs to the DLL, and Control's protected destructor stops callers from
// deleting it.
extern "C" __declspec(dllexport) fakeruntime::Control* fakeRuntimeControl()
{
    static RuntimeControl control;
    return &control;
}

// The runtime's environment entry point, as the loader calls it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        UINT checked, UINT runtimeType, PCWSTR userDataFolder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    // Logged before the outcome is decided, so a refused attempt shows up as well.
    note(L"CreateWebViewEnvironmentWithOptionsInternal " + std::to_wstring(checked) + L" " +
         std::to_wstring(runtimeType) + L" " + text(userDataFolder) +
         (options != nullptr ? L" (with options)" : L""));
    const fakeruntime::Config& config = state().config;
    // An immediate refusal: the handler is neither kept nor called, and the caller learns of it
    // only from the return value.
    if (FAILED(config.entryPointResult))
        return config.entryPointResult;
    state().pending.push_back(
        [held = Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler)]
        {
            const HRESULT result = state().config.environmentResult;
            // The later kind of failure: the entry point has already returned S_OK, and the
            // handler is called with the error and no environment.
            if (FAILED(result))
            {
                held->Invoke(result, nullptr);
                return;
            }
            auto environment = make<FakeEnvironment>();
            held->Invoke(result, environment.get());
        });
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    // Queued completions count through the handlers they hold, so one undelivered completion gives
    // S_FALSE even when no object is alive.
    return state().liveObjects == 0 && state().heldHandlers == 0 ? S_OK : S_FALSE;
}
