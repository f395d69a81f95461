/*
 * Ties the browser's lifetime to the host's attach and remove calls. Attachment stores what
 * CreateWebview returns; once the browser reports ready, onWebviewCreated binds the groups and
 * loads the page. Removal and destruction take the pointer out of the member and share one
 * teardown. The mutex guards the pointer and the scale, and is released before calls into the web
 * view.
 */
#include "webbridge/WebviewPluginView.h"

#include "webbridge/CreateWebview.h"
#include "webbridge/FileUrl.h"

#include "pluginterfaces/gui/iplugview.h"

#if !SMTG_OS_WINDOWS
#include "webbridge/linux/XEmbedAtoms.h"
#endif

#include <cstring>
#include <utility>

namespace webbridge
{

using namespace Steinberg;

namespace
{

#if SMTG_OS_WINDOWS
const FIDString kWindowType = kPlatformTypeHWND;
#else
const FIDString kWindowType = kPlatformTypeX11EmbedWindowID;
#endif

constexpr const char* kPageFile = "index.html";

} // namespace

WebviewPluginView::WebviewPluginView(Vst::EditController* editController, std::string viewTitle,
                                     std::vector<Bindings*> groups, ViewRect* size, std::string url)
    : EditorView(editController, size), title(std::move(viewTitle)), bindings(std::move(groups)),
      urlOverride(std::move(url))
{
#if !SMTG_OS_WINDOWS
    // Before the host makes its window: an XEmbed host may give up if the atoms do not exist.
    internXEmbedAtoms();
#endif
}

WebviewPluginView::~WebviewPluginView()
{
    // Needed in the body: members are destroyed in reverse order, so bindings would be gone before
    // webview and no group would be detached.
    destroyWebview(takeWebview());
}

void WebviewPluginView::attachedToParent()
{
    if (!currentWebview())
    {
        std::unique_ptr<Webview> created =
            CreateWebview(false, plugFrame.get(), systemWindow,
                          [this](Webview* ready) { onWebviewCreated(ready); });
        double current = 1.0;
        Webview* fresh = created.get();
        std::unique_ptr<Webview> earlier;
        {
            // Storing the pointer and reading scale under one lock means that a factor set during
            // creation is either read here or sent to the stored view by setContentScaleFactor. A
            // view stored in the meantime comes out in earlier and is torn down.
            const std::lock_guard lock(mutex);
            earlier = std::exchange(webview, std::move(created));
            current = scale;
        }
        destroyWebview(std::move(earlier));
        if (fresh)
            fresh->SetContentScaleFactor(current);
    }
    EditorView::attachedToParent();
}

void WebviewPluginView::removedFromParent()
{
    destroyWebview(takeWebview());
    EditorView::removedFromParent();
}

tresult PLUGIN_API WebviewPluginView::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kWindowType) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API WebviewPluginView::attached(void* parent, FIDString type)
{
    if (!parent || isPlatformTypeSupported(type) != kResultTrue)
        return kResultFalse;
    return EditorView::attached(parent, type);
}

tresult PLUGIN_API WebviewPluginView::onSize(ViewRect* newSize)
{
    if (newSize)
        resizeWebview(newSize->getWidth(), newSize->getHeight());
    return EditorView::onSize(newSize);
}

void WebviewPluginView::resizeWebview(int32 width, int32 height)
{
    if (Webview* current = currentWebview())
        current->SetViewSize(width, height, SizeHint::None);
}

tresult PLUGIN_API WebviewPluginView::onFocus(TBool state)
{
    if (state)
    {
        if (Webview* current = currentWebview())
            current->SetVisible(true);
    }
    return kResultOk;
}

tresult PLUGIN_API WebviewPluginView::setFrame(IPlugFrame* frame)
{
    if (plugFrame.get() != frame)
        plugFrame = frame;
    return kResultOk;
}

tresult PLUGIN_API WebviewPluginView::canResize()
{
    return kResultFalse;
}

void WebviewPluginView::setContentScaleFactor(double factor)
{
    // The negated test also refuses NaN, for which factor <= 0 would be false.
    if (!(factor > 0))
        return;
    Webview* current = nullptr;
    {
        const std::lock_guard lock(mutex);
        scale = factor;
        current = webview.get();
    }
    if (current)
        current->SetContentScaleFactor(factor);
}

bool WebviewPluginView::hasWebview()
{
    return currentWebview() != nullptr;
}

void WebviewPluginView::onWebviewCreated(Webview* created)
{
    // The hook runs first because it may change rect, which SetViewSize reads below. Binding
    // precedes Navigate because the stubs reach only documents loaded later. The parameter is used
    // because the member is still unset if this runs inside CreateWebview.
    webviewCreated();
    for (Bindings* group : bindings)
        group->Bind(created);
    created->SetTitle(title);
    created->SetViewSize(rect.getWidth(), rect.getHeight(), SizeHint::Fixed);
    const std::string url =
        urlOverride.empty() ? fileUrl(created->GetContentRoot(), kPageFile) : urlOverride;
    if (!url.empty())
        created->Navigate(url);
}

std::unique_ptr<Webview> WebviewPluginView::takeWebview()
{
    const std::lock_guard lock(mutex);
    // The move leaves the member null, so a second take yields nothing and destroyWebview returns
    // at once.
    return std::move(webview);
}

Webview* WebviewPluginView::currentWebview()
{
    const std::lock_guard lock(mutex);
    return webview.get();
}

void WebviewPluginView::destroyWebview(std::unique_ptr<Webview> old)
{
    if (!old)
        return;
    // Groups let go while the web view is still whole; old frees it on return, after Terminate.
    for (Bindings* group : bindings)
        group->Detach(old.get());
    old->Terminate();
}

} // namespace webbridge
