#pragma once

#include <cstdint>

namespace KorvaneQV
{

// What the editor needs to know of the screen it opens on. UI thread.
class EditorDisplay
{
public:
    struct Monitor
    {
        uint32_t dpi = 0; // 0 when the system does not say
        int32_t workAreaWidth = 0;
        int32_t workAreaHeight = 0; // 0 x 0 when there is no monitor information
    };

    // The monitor under the mouse pointer, or the primary one.
    virtual Monitor monitorAtPointer() = 0;
    // The DPI of the monitor that shows the window; 0 when unknown.
    virtual uint32_t windowDpi(void* window) = 0;
    // The work area of the monitor nearest the window; false, changing nothing, when unknown.
    virtual bool windowWorkArea(void* window, int32_t& width, int32_t& height) = 0;
    // Whether the host's window that holds the editor sizes the editor's window itself, as an
    // XEmbed socket does: such a host takes the size the view reports once attached as the
    // smallest size of its window.
    virtual bool embedsBySocket(void* parent) = 0;
    // Whether a mouse button is held: the user may be dragging a window's edge still.
    virtual bool pointerButtonHeld() = 0;

protected:
    ~EditorDisplay() = default;
};

EditorDisplay& systemDisplay();

} // namespace KorvaneQV
