#include "tests/webbridge/FakeWebview.h"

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
    auto work = std::move(dispatched);
    dispatched.clear();
    for (auto& item : work)
        item();
}

void FakeWebview::call(int seq, const std::string& name, const webbridge::json& params)
{
    OnBrowserMessage(webbridge::json{{"id", seq}, {"method", name}, {"params", params}}.dump());
}
