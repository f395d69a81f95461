/*
 * Answers CreateWebview with a FakeWebview and reports it ready through onCreated, at once or,
 * while the hold flag is set, when finishFakeWebviewCreation runs the stored callbacks.
 */
#include "tests/webbridge/FakeWebviewFactory.h"

#include "webbridge/CreateWebview.h"

#include <functional>
#include <memory>

std::vector<FakeWebview*>& madeFakeWebviews()
{
    static std::vector<FakeWebview*> made;
    return made;
}

namespace
{

std::vector<std::function<void()>>& heldCreations()
{
    static std::vector<std::function<void()>> held;
    return held;
}

} // namespace

bool& holdFakeWebviewCreation()
{
    static bool hold = false;
    return hold;
}

void finishFakeWebviewCreation()
{
    auto held = std::move(heldCreations());
    heldCreations().clear();
    for (auto& finish : held)
        finish();
}

std::unique_ptr<webbridge::Webview>
webbridge::CreateWebview(bool, void*, void*, std::function<void(Webview*)> onCreated)
{
    auto created = std::make_unique<FakeWebview>();
    madeFakeWebviews().push_back(created.get());
    // The held callback keeps a bare pointer, so the view must still exist when the test finishes
    // its creation.
    if (holdFakeWebviewCreation())
        heldCreations().push_back([view = created.get(), onCreated] { onCreated(view); });
    else
        onCreated(created.get());
    return created;
}
