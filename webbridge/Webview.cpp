#include "webbridge/Webview.h"

#include "webbridge/PageRequest.h"
#include "webbridge/PageScripts.h"

#include <exception>
#include <optional>
#include <utility>

namespace webbridge
{

namespace
{

constexpr int kResolved = 0;
constexpr int kRejected = 1;
constexpr const char* kUnknownFailure = "the native function failed";
constexpr const char* kRefusedRequest = "the request is larger or nested deeper than the editor "
                                        "accepts";

void ignoreResult(const json&) {}

} // namespace

void Bindings::Detach(Webview*) {}

Webview::~Webview() = default;

void Webview::SetVisible(bool) {}

void Webview::SetContentScaleFactor(double) {}

bool Webview::BindFunction(const std::string& name, WebviewFunction fn)
{
    if (!isPlainIdentifier(name))
        return false;
    AddInitScript(stubScript(name));
    functions[name] = std::move(fn);
    return true;
}

void Webview::UnbindFunction(const std::string& name)
{
    const auto entry = functions.find(name);
    if (entry == functions.end())
        return;
    const std::string script = unbindScript(name);
    // The stub added by BindFunction stays among the init scripts, so its removal is added as
    // another one for later documents and also evaluated at once for the current one.
    AddInitScript(script);
    EvalJS(script, ignoreResult);
    functions.erase(entry);
}

void Webview::OnBrowserMessage(const std::string& message)
{
    const std::optional<PageRequest> request = readPageRequest(message);
    if (!request)
        return;
    const auto entry = functions.find(request->method);
    if (entry == functions.end())
        return;
    if (request->refused)
    {
        ResolveFunctionDispatch(request->seq, kRejected, kRefusedRequest);
        return;
    }
    // A copy, so that a function that rebinds or unbinds its own name is not destroyed while
    // it runs.
    const WebviewFunction function = entry->second;
    // Serialising happens before anything is handed to the browser, so a result that cannot be
    // sent is rejected instead, and the page gets exactly one reply.
    try
    {
        ResolveFunctionDispatch(request->seq, kResolved,
                                function(this, request->seq, request->method, request->params));
    }
    catch (const std::exception& failure)
    {
        ResolveFunctionDispatch(request->seq, kRejected, repairUtf8(failure.what()));
    }
    catch (...)
    {
        ResolveFunctionDispatch(request->seq, kRejected, kUnknownFailure);
    }
}

void Webview::ResolveFunctionDispatch(int seq, int status, const json& result)
{
    // The text is finished before Dispatch and moved into the queued work, because result may be a
    // temporary that is gone when the work runs.
    std::string script = replyScript(seq, status, serialiseForPage(result));
    Dispatch([this, script = std::move(script)] { EvalJS(script, ignoreResult); });
}

} // namespace webbridge
