#pragma once

#include "controller/PresetStore.h"
#include "webbridge/Webview.h"

namespace KorvaneQV
{

class KorvaneQVController;

// The page functions of presets: the listing by category, load, save and delete by name, the
// current preset's name and the value a knob resets to. UI thread.
class PresetBindings final : public webbridge::Bindings
{
public:
    explicit PresetBindings(KorvaneQVController* controller);

    void Bind(webbridge::Webview* webview) override;

private:
    PresetStore store;
    KorvaneQVController* controller;
};

} // namespace KorvaneQV
