#pragma once

#include "controller/PresetStore.h"
#include "webbridge/Webview.h"

namespace KorvaneQV
{

class KorvaneQVController;

// The page functions of presets: the listing by category, load, save and delete by name, the
// current preset's name and the value a knob resets to. Each listed category is {"category",
// "presets", "root"}; root is true for the presets directly in the folder, which the page names
// without a category although the entry is called "Custom", as a folder may be. UI thread.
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
