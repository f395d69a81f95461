/*
 * Carries calls from page script to native functions and their replies back. BindFunction stores a
 * function in a name-keyed table and adds its stub as an init script; a request then arrives in
 * OnBrowserMessage, which looks the name up, runs the function and passes its result or failure to
 * ResolveFunctionDispatch. That method turns the reply into script text and queues it through
 * Dispatch. The request's sequence number travels with the reply.
 */
#include "webbridge/Webview.h"

#include "webbridge/PageScripts.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

namespace webbridge
{

namespace
{

constexpr int kResolved = 0;
constexpr int kRejected = 1;
constexpr const char* kUnknownFailure = "the native function failed";

// The page's sequence number: a number truncated toward zero or a boolean, within 32 bits.
std::optional<int> sequenceNumber(const json& id)
{
    constexpr auto kMin = std::numeric_limits<int32_t>::min();
    constexpr auto kMax = std::numeric_limits<int32_t>::max();
    if (id.is_boolean())
        return id.get<bool>() ? 1 : 0;
    // Unsigned values are tested first because nlohmann's is_number_integer is also true for them:
    // read as int64_t, 18446744073709551615 would become -1 and pass the range check.
    if (id.is_number_unsigned())
    {
        const auto value = id.get<uint64_t>();
        return value <= static_cast<uint64_t>(kMax) ? std::optional<int>(static_cast<int>(value))
                                                    : std::nullopt;
    }
    if (id.is_number_integer())
    {
        const auto value = id.get<int64_t>();
        return value >= kMin && value <= kMax ? std::optional<int>(static_cast<int>(value))
                                              : std::nullopt;
    }
    if (id.is_number_float())
    {
        // Truncation comes before the range check, so 2147483647.9 still gives 2147483647 and -2.7
        // gives -2. NaN and infinities fail isfinite and never reach the cast, which would be
        // undefined for them.
        const double value = std::trunc(id.get<double>());
        return std::isfinite(value) && value >= kMin && value <= kMax
                   ? std::optional<int>(static_cast<int>(value))
                   : std::nullopt;
    }
    return std::nullopt;
}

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
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so ends here.
    const json request = json::parse(message, nullptr, false);
    if (!request.is_object())
        return;
    const auto id = request.find("id");
    const auto method = request.find("method");
    if (id == request.end() || method == request.end() || !method->is_string())
        return;
    const std::optional<int> seq = sequenceNumber(*id);
    if (!seq)
        return;
    const std::string name = method->get<std::string>();
    const auto entry = functions.find(name);
    if (entry == functions.end())
        return;
    // A copy, so that a function that rebinds or unbinds its own name is not destroyed while
    // it runs.
    const WebviewFunction function = entry->second;
    const auto params = request.find("params");
    // Serialising happens before anything is handed to the browser, so a result that cannot be
    // sent is rejected instead, and the page gets exactly one reply.
    try
    {
        ResolveFunctionDispatch(
            *seq, kResolved,
            function(this, *seq, name, params == request.end() ? json() : *params));
    }
    catch (const std::exception& failure)
    {
        ResolveFunctionDispatch(*seq, kRejected, repairUtf8(failure.what()));
    }
    catch (...)
    {
        ResolveFunctionDispatch(*seq, kRejected, kUnknownFailure);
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
