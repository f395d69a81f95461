/*
 * Defines CreateWebview so that the new FakeWebview is listed and passed to onCreated before the
 * caller receives ownership of it.
 */
#include "tests/webbridge/FakeWebviewFactory.h"

#include "webbridge/CreateWebview.h"

#include <memory>

std::vector<FakeWebview*>& madeFakeWebviews()
{
    static std::vector<FakeWebview*> made;
    return made;
}

std::unique_ptr<webbridge::Webview>
webbridge::CreateWebview(bool, void*, void*, std::function<void(Webview*)> onCreated)
{
    auto created = std::make_unique<FakeWebview>();
    madeFakeWebviews().push_back(created.get());
    onCreated(created.get());
    return created;
}
