#pragma once

// Windows-only: the COM objects WebView2 calls back, each reaching its browser through a link
// the browser clears when it is destroyed, so a late callback does nothing.

#include "webbridge/WebView2Browser.h"

#include <atomic>
#include <functional>
#include <memory>

namespace webbridge
{

// Reference counting and QueryInterface for a handler of one interface.
template <typename Interface, const IID& kIid>
class ComHandler : public Interface
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, kIid))
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComHandler() = default;
    virtual ~ComHandler() = default;

private:
    std::atomic<ULONG> references{1};
};

// Calls one member of the browser while the browser lives; S_OK and nothing afterwards.
template <typename Interface, const IID& kIid, typename... Args>
class BrowserHandler final : public ComHandler<Interface, kIid>
{
public:
    using Member = HRESULT (WebView2Browser::*)(Args...);

    // Starts with one reference, owned by the caller.
    BrowserHandler(std::shared_ptr<BrowserLink> browserLink, Member callback)
        : link(std::move(browserLink)), member(callback)
    {
    }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override
    {
        WebView2Browser* browser = link->browser;
        if (browser == nullptr)
            return S_OK;
        try
        {
            return (browser->*member)(args...);
        }
        catch (...) // nothing may unwind into WebView2
        {
            return E_FAIL;
        }
    }

private:
    std::shared_ptr<BrowserLink> link;
    Member member;
};

using EnvironmentCreatedHandler =
    BrowserHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                   ICoreWebView2Environment*>;
using ControllerCreatedHandler =
    BrowserHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                   ICoreWebView2Controller*>;
using WebMessageHandler = BrowserHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                         IID_ICoreWebView2WebMessageReceivedEventHandler,
                                         ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionHandler =
    BrowserHandler<ICoreWebView2PermissionRequestedEventHandler,
                   IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                   ICoreWebView2PermissionRequestedEventArgs*>;
using NavigationHandler = BrowserHandler<ICoreWebView2NavigationStartingEventHandler,
                                         IID_ICoreWebView2NavigationStartingEventHandler,
                                         ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using InitScriptAddedHandler =
    BrowserHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                   IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                   LPCWSTR>;
using NewWindowHandler = BrowserHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                        IID_ICoreWebView2NewWindowRequestedEventHandler,
                                        ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;

// The completion of one script: done receives the script's value when it ran and its result
// parses as JSON, and only while the browser lives.
class ScriptCompletedHandler final
    : public ComHandler<ICoreWebView2ExecuteScriptCompletedHandler,
                        IID_ICoreWebView2ExecuteScriptCompletedHandler>
{
public:
    ScriptCompletedHandler(std::shared_ptr<BrowserLink> browserLink,
                           std::function<void(const json&)> completion);
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultAsJson) override;

private:
    std::shared_ptr<BrowserLink> link;
    std::function<void(const json&)> done;
};

} // namespace webbridge
