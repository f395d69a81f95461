/*
 * Keeps the plug-in window, the page's scale and the size the user wants in agreement. A changed
 * wish goes through layoutSize to applySize, which asks the host's frame for a new size; the host
 * answers through onSize, which adopts the scale, derives the logical size and stores the state in
 * the registry. The flag resizing separates the view's own requests from sizes the host or user
 * sets, and pendingScale carries the requested scale into the nested onSize. A socket host gets
 * its first request from webviewCreated, and removal saves the state to a file.
 */
#include "editor/QvEditorView.h"

#include "editor/EditorDisplay.h"
#include "editor/UiSizeFile.h"
#include "editor/UiSizeRegistry.h"
#include "plugin/ModuleTimers.h"

#include <algorithm>
#include <cmath>

namespace KorvaneQV
{

using namespace Steinberg;

namespace
{

int32_t rectWidth(const ViewRect& r)
{
    return r.right - r.left;
}

int32_t rectHeight(const ViewRect& r)
{
    return r.bottom - r.top;
}

// How often a window left smaller than the page's smallest layout is looked at again.
constexpr Steinberg::uint32 kMinimumWatchMs = 100;

// The smallest window the page can be laid out in at a scale.
int32_t minimumPixelWidth(double scale)
{
    // Rounds up so the page is not short of part of a pixel. The tolerance comes off first, so a
    // product a hair above a whole number does not gain an extra pixel.
    return static_cast<int32_t>(std::ceil(kMinUiWidth * scale - kUiSizeTolerance));
}

int32_t minimumPixelHeight(double scale)
{
    return static_cast<int32_t>(std::ceil(kMinUiHeight * scale - kUiSizeTolerance));
}

} // namespace

QvEditorView::QvEditorView(Vst::EditController* owner, std::string pageTitle,
                           std::vector<webbridge::Bindings*> groups, const UiSizeState& initial,
                           double initialAutoScale, int32_t areaWidth, int32_t areaHeight,
                           EditorDisplay& screen)
    : WebviewPluginView(owner, std::move(pageTitle), std::move(groups), nullptr), controller(owner),
      display(screen), state(sanitizeUiSizeState(initial)),
      autoScale(sanitizeAutoScale(initialAutoScale)), workAreaWidth(areaWidth),
      workAreaHeight(areaHeight)
{
    const UiViewSize layout = layoutSize();
    rect = ViewRect(0, 0, layout.pixelWidth, layout.pixelHeight);
    effectiveScale = layout.scale;
    logicalWidth = layout.width;
    logicalHeight = layout.height;
    WebviewPluginView::setContentScaleFactor(effectiveScale);
}

// Repeats part of removedFromParent for a view destroyed without it: the timer's callback, the run
// loop's offer and the registry all refer to this object.
QvEditorView::~QvEditorView()
{
    stopMinimumWatch();
    ModuleTimers::withdrawRunLoop(this);
    UiSizeRegistry::instance().detachView(controller, this);
}

// Starts from the wanted size in state, not from logicalWidth and logicalHeight, so a different
// size granted during the view's own request does not replace the user's wish.
UiViewSize QvEditorView::layoutSize() const
{
    const bool automatic = state.mode == kUiSizeAuto;
    const double layoutScale =
        automatic ? sanitizeAutoScale(autoScale) : sanitizeFixedScale(state.scale);
    return computeUiSize(state.width, state.height, layoutScale, usableArea(workAreaWidth),
                         usableArea(workAreaHeight), automatic);
}

UiSizeState QvEditorView::stateForStorage() const
{
    // In automatic mode the copy carries the scale in use, while the fixed scale kept in state
    // stays untouched.
    UiSizeState stored = state;
    if (stored.mode == kUiSizeAuto)
        stored.scale = effectiveScale;
    return stored;
}

void QvEditorView::storeSizeState()
{
    UiSizeRegistry::instance().set(controller, stateForStorage());
}

void QvEditorView::refreshWorkArea()
{
    // Before there is a parent window, the area given to the constructor stays in use.
    if (systemWindow != nullptr)
        display.windowWorkArea(systemWindow, workAreaWidth, workAreaHeight);
}

UiSizeInfo QvEditorView::sizeInfo() const
{
    UiSizeInfo info;
    info.state = stateForStorage();
    info.scale = effectiveScale;
    info.autoScale = autoScale;
    info.fitScale = fitScaleForArea(usableArea(workAreaWidth), usableArea(workAreaHeight));
    info.width = logicalWidth;
    info.height = logicalHeight;
    info.maxWidth = maxWidthForScale(effectiveScale);
    info.maxHeight = maxHeightForScale(effectiveScale);
    return info;
}

UiSizeInfo QvEditorView::currentSizeInfo()
{
    refreshWorkArea();
    return sizeInfo();
}

void QvEditorView::setEffectiveScale(double newScale)
{
    effectiveScale = newScale;
    // Calls the base class by name: the override would take the value for the host's own factor
    // and change autoScale.
    WebviewPluginView::setContentScaleFactor(newScale);
}

bool QvEditorView::applySize(const UiViewSize& size)
{
    // The host can call back into the view while resizeView runs. A request made then is just
    // noted, so true means accepted, not done; the outer call works out the newest layout
    // afterwards, and several noted requests become one.
    if (resizing)
    {
        reapplyPending = true;
        return true;
    }
    const bool same = size.pixelWidth == rectWidth(rect) && size.pixelHeight == rectHeight(rect);
    if (plugFrame && !same)
    {
        resizing = true;
        sizedDuringResize = false;
        // onSize and checkSizeConstraint receive pixels without a scale, so the one that belongs
        // to this request is left here for them.
        pendingScale = size.scale;
        const int32_t oldWidth = rectWidth(rect);
        const int32_t oldHeight = rectHeight(rect);
        ViewRect wanted(0, 0, size.pixelWidth, size.pixelHeight);
        const tresult result = plugFrame->resizeView(this, &wanted);
        // A host that accepts without calling onSize still gets the view resized.
        if (result == kResultOk && !sizedDuringResize)
            onSize(&wanted);
        resizing = false;
        if (result == kResultOk)
        {
            // The host may still report its old window size after accepting. When 800 x 600 has
            // grown to 1000 x 750, a late 800 x 600 is recognised in onSize and not taken for a
            // drag.
            catchUpWidth = oldWidth;
            catchUpHeight = oldHeight;
        }
        if (reapplyPending)
        {
            reapplyPending = false;
            // Compared with what is in place now, so a noted request that changes nothing does not
            // ask the host again.
            const UiViewSize newest = layoutSize();
            if (newest.pixelWidth != rectWidth(rect) || newest.pixelHeight != rectHeight(rect) ||
                std::fabs(newest.scale - effectiveScale) > kUiSizeTolerance)
                applySize(newest);
        }
        return result == kResultOk;
    }
    // Reached without a frame or with an unchanged pixel size. The scale can still differ: 1600 x
    // 1200 pixels are 1600 x 1200 units at scale 1 and 800 x 600 at scale 2.
    rect = ViewRect(0, 0, size.pixelWidth, size.pixelHeight);
    setEffectiveScale(size.scale);
    logicalWidth = size.width;
    logicalHeight = size.height;
    storeSizeState();
    return true;
}

tresult PLUGIN_API QvEditorView::onSize(ViewRect* newSize)
{
    if (newSize == nullptr)
        return kInvalidArgument;
    const int32_t width = rectWidth(*newSize);
    const int32_t height = rectHeight(*newSize);
    // The host's window has not caught up with the view's request yet: the page fills the window
    // as it is, while the view's size (which such a host asks for its layout) stays the one
    // requested, and the user has chosen nothing.
    if (!resizing && width == catchUpWidth && height == catchUpHeight)
    {
        resizeWebview(width, height);
        return kResultTrue;
    }
    // Any other size shows that the host has moved on, so the old size no longer gets special
    // treatment.
    if (!resizing)
        catchUpWidth = catchUpHeight = 0;
    // Compared before the base class handles newSize, because rect may hold the new size
    // afterwards.
    const bool changed = width != rectWidth(rect) || height != rectHeight(rect);
    const double sizeScale = resizing ? pendingScale : effectiveScale;
    if (resizing)
        sizedDuringResize = true;
    // A smaller scale is in place before the window shrinks, a larger one after it has grown,
    // so the page never lays out for a window it does not fit.
    if (!(sizeScale >= effectiveScale))
        setEffectiveScale(sizeScale);
    const tresult result = WebviewPluginView::onSize(newSize);
    if (sizeScale > effectiveScale)
        setEffectiveScale(sizeScale);
    // An empty size leaves the logical size as it was instead of clamping it to the minimum.
    if (width > 0 && height > 0)
    {
        // Uses the scale adopted above: 1500 pixels at scale 1.5 make 1000 units before clamping.
        logicalWidth = std::clamp(static_cast<int32_t>(std::lround(width / effectiveScale)),
                                  kMinUiWidth, kMaxUiWidth);
        logicalHeight = std::clamp(static_cast<int32_t>(std::lround(height / effectiveScale)),
                                   kMinUiHeight, kMaxUiHeight);
        // A size the user dragged becomes the wanted size; one the view asked for does not, nor
        // one a socket host gives before the view has asked for any.
        if (!resizing && !sizeWhenCreated && changed)
        {
            state.width = logicalWidth;
            state.height = logicalHeight;
        }
    }
    storeSizeState();
    if (!resizing)
        watchMinimumSize();
    return result;
}

bool QvEditorView::isBelowMinimum() const
{
    // An empty view does not count as too small; otherwise one short side is enough.
    return rectWidth(rect) > 0 && rectHeight(rect) > 0 &&
           (rectWidth(rect) < minimumPixelWidth(effectiveScale) ||
            rectHeight(rect) < minimumPixelHeight(effectiveScale));
}

void QvEditorView::watchMinimumSize()
{
    if (!plugFrame || !isBelowMinimum() || sizeWhenCreated)
    {
        stopMinimumWatch();
        return;
    }
    // A running timer is left alone, so the stream of sizes during a drag does not keep restarting
    // its interval.
    if (minimumTimer)
        return;
    if (!minimumCallback)
        minimumCallback = std::make_unique<TimerCallback>([this](Timer*) { restoreMinimumSize(); });
    // The timer holds a bare pointer to the callback, which is why the callback lives in a member
    // and is reused by later watches.
    minimumTimer = owned(Timer::create(minimumCallback.get(), kMinimumWatchMs));
}

void QvEditorView::restoreMinimumSize()
{
    // With a button held the user may still be dragging. The timer keeps running and the next tick
    // looks again.
    if (resizing || display.pointerButtonHeld())
        return;
    // Stopped before the request, so a host that refuses is not asked again at every tick; a later
    // onSize can start a new watch.
    stopMinimumWatch();
    if (isBelowMinimum())
        applySize(layoutSize());
}

void QvEditorView::stopMinimumWatch()
{
    if (minimumTimer)
        minimumTimer->stop();
    minimumTimer = nullptr;
}

tresult PLUGIN_API QvEditorView::checkSizeConstraint(ViewRect* wanted)
{
    if (wanted == nullptr)
        return kInvalidArgument;
    // During a request the host may check the new size before onSize has adopted its scale, so the
    // pending scale applies.
    const double s = resizing ? pendingScale : effectiveScale;
    const int32_t minWidth = minimumPixelWidth(s);
    const int32_t minHeight = minimumPixelHeight(s);
    // Below scale 1 the maximum shrinks with the scale; above it, the cap stays at kMaxUiWidth
    // pixels.
    const auto maxWidth =
        std::min(static_cast<int32_t>(std::floor(kMaxUiWidth * s + kUiSizeTolerance)), kMaxUiWidth);
    const auto maxHeight = std::min(
        static_cast<int32_t>(std::floor(kMaxUiHeight * s + kUiSizeTolerance)), kMaxUiHeight);
    // The left and top edges stay put. std::max keeps the bounds in order, which std::clamp
    // requires, should the scaled minimum exceed the capped maximum.
    wanted->right =
        wanted->left + std::clamp(rectWidth(*wanted), minWidth, std::max(minWidth, maxWidth));
    wanted->bottom =
        wanted->top + std::clamp(rectHeight(*wanted), minHeight, std::max(minHeight, maxHeight));
    return kResultTrue;
}

tresult PLUGIN_API QvEditorView::setContentScaleFactor(ScaleFactor factor)
{
    // Written so that NaN is refused along with zero and negative factors.
    if (!(factor > 0.0f))
        return kResultFalse;
    hostScaleSet = true;
    autoScale = sanitizeAutoScale(factor);
    refreshWorkArea();
    // With a fixed scale the factor is just remembered for a later switch to automatic.
    if (state.mode == kUiSizeAuto)
        applySize(layoutSize());
    return kResultOk;
}

void QvEditorView::attachedToParent()
{
    // Before the page's functions are bound: their timers run on the frame's loop.
    ModuleTimers::offerRunLoop(this, plugFrame);
    WebviewPluginView::setContentScaleFactor(effectiveScale);
    UiSizeRegistry::instance().attachView(controller, this);
    // A factor from the host takes precedence over the window's DPI. A DPI of twice kReferenceDpi
    // gives 2 before sanitizing; 0 keeps the earlier scale.
    if (systemWindow != nullptr && !hostScaleSet)
        if (const uint32_t dpi = display.windowDpi(systemWindow))
            autoScale = sanitizeAutoScale(dpi * (1.0 / kReferenceDpi));
    refreshWorkArea();
    // A socket host takes the size it reads just after attaching for the smallest its window may
    // have: it reads the smallest size there is, so that every later size can be reached, and is
    // asked for the layout's size once the browser is up, after it has read it.
    sizeWhenCreated = systemWindow != nullptr && display.embedsBySocket(systemWindow);
    if (sizeWhenCreated)
        rect = ViewRect(0, 0, minimumPixelWidth(kMinUiScale), minimumPixelHeight(kMinUiScale));
    WebviewPluginView::attachedToParent();
    // Without a web view there is nothing to wait for, so the layout's size is requested right
    // away.
    if (sizeWhenCreated && hasWebview())
        return;
    sizeWhenCreated = false;
    applySize(layoutSize());
}

void QvEditorView::webviewCreated()
{
    if (!sizeWhenCreated)
        return;
    // Cleared first, so a repeated call does nothing and later drags count as the user's wish.
    sizeWhenCreated = false;
    applySize(layoutSize());
}

void QvEditorView::removedFromParent()
{
    UiSizeRegistry::instance().detachView(controller, this);
    UiSizeRegistry::instance().set(controller, stateForStorage());
    saveUiSizeFile(stateForStorage());
    sizeWhenCreated = false;
    // A size remembered from this window must not be matched after the view is attached again.
    catchUpWidth = catchUpHeight = 0;
    stopMinimumWatch();
    WebviewPluginView::removedFromParent();
    ModuleTimers::withdrawRunLoop(this);
}

tresult PLUGIN_API QvEditorView::setFrame(IPlugFrame* frame)
{
    // The base class goes first, so that the loop offered below belongs to the new frame.
    const tresult result = WebviewPluginView::setFrame(frame);
    // The frame's loop goes with the frame.
    if (systemWindow != nullptr)
        ModuleTimers::offerRunLoop(this, plugFrame);
    return result;
}

template <typename Change>
bool QvEditorView::changeSize(Change change)
{
    refreshWorkArea();
    // The wish is changed before the host is asked, since layoutSize reads it from state. If the
    // host refuses, the copy is put back and the refused wish is not kept.
    const UiSizeState remembered = state;
    change();
    if (applySize(layoutSize()))
    {
        // applySize also returns true for a request it merely noted, without storing anything, so
        // the state is stored here.
        storeSizeState();
        return true;
    }
    state = remembered;
    return false;
}

bool QvEditorView::useAutoScale()
{
    return changeSize([this] { state.mode = kUiSizeAuto; });
}

bool QvEditorView::useFixedScale(double fixedScale)
{
    return changeSize(
        [this, fixedScale]
        {
            state.mode = kUiSizeFixed;
            state.scale = sanitizeFixedScale(fixedScale);
        });
}

bool QvEditorView::setLogicalSize(int32_t width, int32_t height)
{
    return changeSize(
        [this, width, height]
        {
            state.width = std::clamp(width, kMinUiWidth, kMaxUiWidth);
            state.height = std::clamp(height, kMinUiHeight, kMaxUiHeight);
        });
}

IPlugView* createEditorView(Vst::EditController* controller, const std::string& title,
                            std::vector<webbridge::Bindings*> bindings, EditorDisplay& display)
{
    // The view has no window yet, so the monitor under the pointer supplies a first scale and work
    // area; attachedToParent refreshes them from the real window where it can.
    const EditorDisplay::Monitor monitor = display.monitorAtPointer();
    const UiSizeState state = UiSizeRegistry::instance().get(controller);
    auto* view =
        new QvEditorView(controller, title, std::move(bindings), state, scaleForDpi(monitor.dpi),
                         monitor.workAreaWidth, monitor.workAreaHeight, display);
    return static_cast<IPlugView*>(static_cast<webbridge::WebviewPluginView*>(view));
}

IPlugView* createEditorView(Vst::EditController* controller, const std::string& title,
                            std::vector<webbridge::Bindings*> bindings)
{
    return createEditorView(controller, title, std::move(bindings), systemDisplay());
}

} // namespace KorvaneQV
