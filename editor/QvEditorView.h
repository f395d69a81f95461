#pragma once

#include "editor/UiSize.h"
#include "webbridge/WebviewPluginView.h"

#include "base/source/timer.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <memory>
#include <string>
#include <vector>

namespace KorvaneQV
{

class EditorDisplay;

// The editor's view: the page's web view with the rules that decide the window's size and the
// scale the page is drawn at. In auto mode the scale follows the host or the monitor and shrinks
// to fit the work area; in fixed mode the chosen scale stays. The size lives in the process's
// size registry while the view is open and in "ui-size.txt" after it closes. UI thread.
class QvEditorView : public webbridge::WebviewPluginView,
                     public Steinberg::IPlugViewContentScaleSupport
{
public:
    QvEditorView(Steinberg::Vst::EditController* controller, std::string title,
                 std::vector<webbridge::Bindings*> bindings, const UiSizeState& state,
                 double autoScale, int32_t workAreaWidth, int32_t workAreaHeight,
                 EditorDisplay& display);
    ~QvEditorView() override;

    // While attached, the frame's run loop serves the module's timers.
    void attachedToParent() override;
    void removedFromParent() override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultTrue; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    // The host's scale for the view; the layout follows it in auto mode.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // The three size changes the page asks for; each answers whether the view took the size and
    // leaves everything as it was when the host refused it.
    bool useAutoScale();
    bool useFixedScale(double fixedScale);
    bool setLogicalSize(int32_t width, int32_t height);
    // What the page is told about the open view's size; reads the monitor's work area anew.
    UiSizeInfo currentSizeInfo();

    OBJ_METHODS(QvEditorView, WebviewPluginView)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::IPlugViewContentScaleSupport)
    END_DEFINE_INTERFACES(WebviewPluginView)
    REFCOUNT_METHODS(WebviewPluginView)

private:
    void webviewCreated() override;
    // Asks the host for the layout's pixel size (or takes it at once without a frame); a request
    // made while the host is resizing is remembered and applied once after.
    bool applySize(const UiViewSize& size);
    UiViewSize layoutSize() const;
    UiSizeState stateForStorage() const;
    void storeSizeState();
    void refreshWorkArea();
    UiSizeInfo sizeInfo() const;
    void setEffectiveScale(double newScale);
    // A host that never asks checkSizeConstraint (a GtkSocket host keeps the smallest size it
    // read once, whatever the scale) lets the user make its window smaller than the page's
    // smallest layout. Once the user has let go of the window, the view asks for that layout;
    // asked while the host or the window manager is still sizing the window, it stays as it is.
    void watchMinimumSize();
    void restoreMinimumSize();
    void stopMinimumWatch();
    bool isBelowMinimum() const;
    template <typename Change>
    bool changeSize(Change change);

    const Steinberg::Vst::EditController* controller;
    EditorDisplay& display;
    UiSizeState state;
    double autoScale;
    bool hostScaleSet = false;
    int32_t workAreaWidth;
    int32_t workAreaHeight;
    double effectiveScale = 1.0;
    int32_t logicalWidth = kDefaultUiWidth;
    int32_t logicalHeight = kDefaultUiHeight;
    bool resizing = false;
    bool sizedDuringResize = false;
    bool reapplyPending = false;
    double pendingScale = 1.0;
    // The window's size before the host accepted the view's last request (0 x 0: none). A host
    // that sizes its window later, as a GtkSocket host does, may report that size again first.
    int32_t catchUpWidth = 0;
    int32_t catchUpHeight = 0;
    // Attached to a socket host, the view reports the smallest size there is until its browser
    // is up, and then asks for the layout's.
    bool sizeWhenCreated = false;
    std::unique_ptr<Steinberg::TimerCallback> minimumCallback;
    Steinberg::IPtr<Steinberg::Timer> minimumTimer; // runs while the window is too small
};

// The editor for controller: sized for the size registry's state on the monitor under the mouse
// pointer.
Steinberg::IPlugView* createEditorView(Steinberg::Vst::EditController* controller,
                                       const std::string& title,
                                       std::vector<webbridge::Bindings*> bindings);
Steinberg::IPlugView* createEditorView(Steinberg::Vst::EditController* controller,
                                       const std::string& title,
                                       std::vector<webbridge::Bindings*> bindings,
                                       EditorDisplay& display);

} // namespace KorvaneQV
