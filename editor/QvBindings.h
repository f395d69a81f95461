#pragma once

#include "webbridge/Webview.h"

namespace KorvaneQV
{

class HostKeyForwarder;
class KorvaneQVController;
class ShellOpener;
class UpdateChecker;

// The editor's main group of page functions: the meters, the version, links, the window size,
// keys for the host and the update notice. Binding it also asks the update checker for its
// once-a-day check. UI thread.
class QvBindings final : public webbridge::Bindings
{
public:
    struct Services
    {
        ShellOpener& shell;
        HostKeyForwarder& keys;
        UpdateChecker& updates;
    };

    explicit QvBindings(KorvaneQVController* controller);
    QvBindings(KorvaneQVController* controller, Services services);

    void Bind(webbridge::Webview* webview) override;

private:
    KorvaneQVController* controller;
    Services services;
};

// Registers "forwardKeyToHost" alone.
void bindHostKeyForwarding(webbridge::Webview* webview, HostKeyForwarder& keys);

} // namespace KorvaneQV
