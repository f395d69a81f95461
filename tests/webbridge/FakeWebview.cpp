/*
 * Records what a bridge asks of its web view and plays the page's side of the conversation. A
 * request goes in through call, which wraps it in the page's envelope and hands it to
 * OnBrowserMessage. Replies and pushes come back as scripts through EvalJS, and result and pushes
 * pick them out again by their opening text.
 */
#include "tests/webbridge/FakeWebview.h"

#include <gtest/gtest.h>

#include <utility>

FakeWebview::~FakeWebview()
{
    if (onDestroyed)
        onDestroyed();
}

void FakeWebview::SetViewSize(int width, int height, webbridge::SizeHint hint)
{
    sizes.push_back({width, height, hint});
}

void FakeWebview::EvalJS(const std::string& script, std::function<void(const webbridge::json&)>)
{
    scripts.push_back(script);
}

void FakeWebview::Dispatch(std::function<void()> work)
{
    if (holdDispatch)
        dispatched.push_back(std::move(work));
    else
        work();
}

void FakeWebview::runDispatched()
{
    // Takes the list first, so work that dispatches more while it runs adds to a fresh list and
    // waits for the next call.
    auto work = std::move(dispatched);
    dispatched.clear();
    for (auto& item : work)
        item();
}

void FakeWebview::call(int seq, const std::string& name, const webbridge::json& params)
{
    OnBrowserMessage(webbridge::json{{"id", seq}, {"method", name}, {"params", params}}.dump());
}

webbridge::json FakeWebview::result(const std::string& name, const webbridge::json& params)
{
    const int seq = nextSeq++;
    // Replies to earlier calls lie below this index and are not searched.
    const size_t before = scripts.size();
    call(seq, name, params);
    const std::string prefix = "window._rpc[" + std::to_string(seq) + "].resolve(";
    const std::string suffix = "); delete window._rpc[" + std::to_string(seq) + "]";
    for (size_t i = before; i < scripts.size(); ++i)
    {
        const std::string& script = scripts[i];
        if (script.rfind(prefix, 0) == 0 && script.size() >= prefix.size() + suffix.size())
            return webbridge::json::parse(
                script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
    }
    ADD_FAILURE() << name << " was not answered with a resolving reply";
    return webbridge::json::value_t::discarded;
}

std::vector<webbridge::json> FakeWebview::pushes() const
{
    std::vector<webbridge::json> objects;
    const std::string start = "notifyParameterChange(";
    for (const std::string& script : scripts)
    {
        // The 2 subtracted below removes the closing bracket and semicolon.
        if (script.rfind(start, 0) == 0)
            objects.push_back(webbridge::json::parse(
                script.substr(start.size(), script.size() - start.size() - 2)));
    }
    return objects;
}
