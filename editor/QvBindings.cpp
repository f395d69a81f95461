/*
 * Registers the named functions that the editor's page can call and connects them with the
 * controller, the desktop shell, the host's key handling and the update checker. Arguments arrive
 * as JSON and are checked here before use, except for the meter functions, which get them as they
 * are. The callbacks hold references or this rather than copies, so the bindings object, the
 * controller and the services must outlive the web view's use of them.
 */
#include "editor/QvBindings.h"

#include "controller/KorvaneQVController.h"
#include "controller/MeterPageFunctions.h"
#include "editor/HostKeys.h"
#include "editor/ShellOpen.h"
#include "editor/UiSizeFunctions.h"
#include "plugin/PluginIds.h"
#include "update/ReleaseText.h"
#include "update/UpdateChecker.h"

namespace KorvaneQV
{
namespace
{

using webbridge::json;
using webbridge::Webview;

constexpr const char* kProductId = "korvaneqv";

// Only an https address that cannot split a command line or smuggle a second argument, the
// same test the update notice's release address passes.
bool launchUrl(ShellOpener& shell, const json& params)
{
    // The order matters: params[0] needs an array with an element in it, and get_ref needs that
    // element to be a string.
    if (!params.is_array() || params.empty() || !params[0].is_string())
        return false;
    const std::string& url = params[0].get_ref<const std::string&>();
    return isAcceptableReleaseUrl(url) && shell.open(url);
}

// "current" is this plugin's own version; the other fields are copied from status.
json updateStatusJson(const UpdateStatus& status)
{
    return {
        {"available", status.available}, {"checked", status.checked}, {"current", kPluginVersion},
        {"enabled", status.enabled},     {"notes", status.notes},     {"url", status.url},
        {"version", status.version},
    };
}

void bindUpdateFunctions(Webview* webview, UpdateChecker& updates)
{
    webview->BindFunction("getUpdateStatus",
                          [&updates](Webview*, int, const std::string&, const json&)
                          { return updateStatusJson(updates.getStatus()); });
    webview->BindFunction("setUpdateCheckEnabled",
                          [&updates](Webview*, int, const std::string&, const json& params)
                          {
                              // A number such as 1 or the text "true" is no boolean here, so it
                              // leaves the setting as it is and answers false.
                              if (!params.is_array() || params.empty() || !params[0].is_boolean())
                                  return json(false);
                              updates.setCheckEnabled(params[0].get<bool>());
                              return json(true);
                          });
    webview->BindFunction("remindUpdateLater",
                          [&updates](Webview*, int, const std::string&, const json&)
                          {
                              updates.remindLater();
                              return json(true);
                          });
    webview->BindFunction("skipUpdateVersion",
                          [&updates](Webview*, int, const std::string&, const json& params)
                          {
                              if (!params.is_array() || params.empty() || !params[0].is_string())
                                  return json(false);
                              updates.skipVersion(params[0].get_ref<const std::string&>());
                              return json(true);
                          });
}

} // namespace

void bindHostKeyForwarding(Webview* webview, HostKeyForwarder& keys)
{
    webview->BindFunction("forwardKeyToHost",
                          [&keys](Webview* from, int, const std::string&, const json& params)
                          {
                              const std::optional<HostKey> key = readHostKey(params);
                              // The tests run left to right, so a missing web view or an
                              // unreadable key answers false before either is dereferenced. A
                              // refusal by post reaches the page as the same false.
                              return json(from != nullptr && key &&
                                          keys.post(from->GetNativeWindow(), *key));
                          });
}

QvBindings::QvBindings(KorvaneQVController* owner)
    : QvBindings(owner, {systemShellOpener(), systemKeyForwarder(), UpdateChecker::instance()})
{
}

// Copying Services copies references, so the caller's own objects are used and must live as long
// as this one.
QvBindings::QvBindings(KorvaneQVController* owner, Services used)
    : controller(owner), services(used)
{
}

void QvBindings::Bind(Webview* webview)
{
    // The function is copied into the callback because meter exists only during the loop, while
    // controller is read through this at each call.
    for (const NamedMeterPageFunction& meter : meterPageFunctions())
        webview->BindFunction(meter.name, [this, function = meter.function](
                                              Webview*, int, const std::string&, const json& params)
                              { return function(*controller, params); });
    webview->BindFunction("getPluginVersion", [](Webview*, int, const std::string&, const json&)
                          { return json(kPluginVersion); });
    webview->BindFunction("openExternalUrl",
                          [this](Webview*, int, const std::string&, const json& params)
                          { return json(launchUrl(services.shell, params)); });
    qvBindUiSizeFunctions(webview, controller);
    bindHostKeyForwarding(webview, services.keys);
    // The product and version are set before checkIfDue, so a check started there already has
    // them.
    services.updates.configure(kProductId, kPluginVersion);
    services.updates.checkIfDue();
    bindUpdateFunctions(webview, services.updates);
}

} // namespace KorvaneQV
