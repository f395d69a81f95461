#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace webbridge
{

class Webview;

// Every value exchanged with the page; objects keep their keys sorted byte-wise.
using json = nlohmann::json;

// A page function: the web view the call came from, the page's sequence number, the name the
// page called and the call's arguments (an array when the page's stub made the call). Throwing
// rejects the page's promise with the exception's text.
using WebviewFunction = std::function<const json(Webview* webview, int seq, const std::string& name,
                                                 const json& params)>;

// A group of page functions that registers itself on a freshly created web view. Owned and
// destroyed through its own type, never through this interface and never by a web view.
class Bindings
{
public:
    virtual void Bind(Webview* webview) = 0;
    // Called by the web view's owner just before it destroys webview: a group that keeps the
    // web view (for pushes, or edits the page left open) lets go of it here. Other groups
    // need not override it.
    virtual void Detach(Webview* webview);

protected:
    ~Bindings() = default;
};

enum class SizeHint
{
    None = 0,    // resize now, resizable frame
    Minimum = 1, // remember as the minimum track size
    Maximum = 2, // remember as the maximum size
    Fixed = 3,   // resize now, no sizing frame
};

// The browser host and its table of page functions. Everything here runs on the UI thread: the
// concrete web view delivers page messages there and the table has no lock.
class Webview
{
public:
    Webview() = default;
    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;
    virtual ~Webview();

    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetViewSize(int width, int height, SizeHint hint) = 0;
    // The folder of the page's files, UTF-8; "" when it cannot be found.
    virtual std::string GetContentRoot() = 0;
    virtual void Navigate(const std::string& url) = 0;
    // Runs script in the current document; done receives the script's value. Before the
    // browser is ready it does nothing and done is never called.
    virtual void EvalJS(const std::string& script, std::function<void(const json&)> done) = 0;
    // Runs script at the start of every document loaded from now on.
    virtual void AddInitScript(const std::string& script) = 0;
    virtual void* GetNativeWindow() = 0;
    // Destroys the native window; the object stays usable (and inert) until it is destroyed.
    virtual void Terminate() = 0;
    virtual void SetVisible(bool visible);
    virtual void SetContentScaleFactor(double scale);
    // Runs work on the web view's thread.
    virtual void Dispatch(std::function<void()> work) = 0;

    // Installs the page's stub for documents loaded later and stores fn under name, replacing
    // an earlier function of that name. False, and nothing changes, for a name that is not a
    // plain identifier (the name is pasted into script text).
    bool BindFunction(const std::string& name, WebviewFunction fn);
    // Removes the page function from the current document and from later ones; an unbound
    // name changes nothing.
    void UnbindFunction(const std::string& name);
    // Handles one request envelope from the page: malformed ones are dropped, unbound names get
    // no reply, everything else gets exactly one resolving or rejecting reply. A request beyond
    // the size and nesting bounds (PageRequest.h) is rejected without calling the function.
    // Nothing a page function throws leaves this call.
    void OnBrowserMessage(const std::string& message);

private:
    // status 0 resolves the page's promise with result, any other status rejects it.
    void ResolveFunctionDispatch(int seq, int status, const json& result);

    std::map<std::string, WebviewFunction> functions;
};

} // namespace webbridge
