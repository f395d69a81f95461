#pragma once

#include "webbridge/Webview.h"

#include "base/source/fobject.h"
#include "base/source/timer.h"
#include "public.sdk/source/common/threadchecker.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "public.sdk/source/vst/vstparameters.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace webbridge
{

class ParameterDependenciesProxy;

// The page's view of a parameter: its info, current normalized value, precision, unit and, for
// a range parameter, its plain range.
json ParameterToJson(Steinberg::Vst::Parameter* parameter);

// The 13 page functions that read and edit the controller's parameters and send messages to
// the processor, and the push of parameter changes to the pages that subscribed. One object per
// controller serves every web view bound to it. UI thread, except where a comment says
// otherwise.
class ParameterBindings : public Bindings
{
public:
    // "sendMessage" refuses internalMessageIds, the ids the plug-in itself sends between its
    // controller and its processor, and the SDK's data-exchange fallback messages: the page may
    // not speak for either.
    explicit ParameterBindings(Steinberg::Vst::EditController* controller,
                               std::vector<std::string> internalMessageIds = {});
    ~ParameterBindings();
    ParameterBindings(const ParameterBindings&) = delete;
    ParameterBindings& operator=(const ParameterBindings&) = delete;

    void Bind(Webview* webview) override;
    void Detach(Webview* webview) override { DetachWebview(webview); }
    // No more pushes go to webview, and every edit its page began and did not end is ended, so
    // the host's edit is not left latched. Other web views keep their pushes.
    void DetachWebview(Webview* webview);
    // Removes the push from every subscribed parameter.
    void UnsubscribeAll();
    // Pushes the changes that arrived on other threads. Also runs before every page function of
    // this group and on a timer while a web view is attached.
    void SendPendingPushes();

    // Any thread: called by the proxy when a subscribed parameter changed.
    void parameterChanged(Steinberg::Vst::Parameter* parameter);

private:
    using Method = json (ParameterBindings::*)(Webview* webview, const json& args);

    json getParameterObject(Webview* webview, const json& args);
    json getParameterObjects(Webview* webview, const json& args);
    json subscribeParameter(Webview* webview, const json& args);
    json setParamNormalized(Webview* webview, const json& args);
    json normalizedParamToPlain(Webview* webview, const json& args);
    json getParamNormalized(Webview* webview, const json& args);
    json beginEdit(Webview* webview, const json& args);
    json performEdit(Webview* webview, const json& args);
    json endEdit(Webview* webview, const json& args);
    json getParameterCount(Webview* webview, const json& args);
    json getSelectedUnit(Webview* webview, const json& args);
    json selectUnit(Webview* webview, const json& args);
    json sendMessage(Webview* webview, const json& args);

    void push(Steinberg::Vst::Parameter* parameter);
    void stopPushTimer();

    std::unique_ptr<Steinberg::Vst::ThreadChecker> threadChecker;
    std::vector<std::pair<std::string, WebviewFunction>> functions;
    Steinberg::IPtr<ParameterDependenciesProxy> proxy;
    std::vector<Steinberg::Vst::ParamID> subscribed;
    Steinberg::Vst::EditController* controller;
    std::vector<std::string> refusedMessageIds;
    // The web views that receive pushes, in binding order.
    std::vector<Webview*> webviews;
    // Per web view, how many edits of each parameter its page began and has not ended.
    std::map<Webview*, std::map<Steinberg::Vst::ParamID, int>> openEdits;
    // Changes made on other threads, waiting for the UI thread; guarded by pendingMutex.
    std::mutex pendingMutex;
    std::set<Steinberg::Vst::ParamID> pending;
    std::unique_ptr<Steinberg::TimerCallback> pushTimerCallback;
    Steinberg::IPtr<Steinberg::Timer> pushTimer;
};

} // namespace webbridge
