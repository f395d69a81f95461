/*
 * Answers the editor's questions about DPI, work area and mouse buttons through the Windows API.
 * The DPI functions are looked up by name and may be null, so those queries fall back or return 0.
 * Monitor queries first turn the pointer or window into a monitor handle, which the two helpers
 * then read.
 */
#include "editor/EditorDisplay.h"

#include <windows.h>

#include <initializer_list>

namespace KorvaneQV
{
namespace
{

// Looked up at run time, so the module loads where these are missing and imports nothing
// beyond the system libraries it already uses.
template <typename Function>
Function systemFunction(const wchar_t* library, const char* name)
{
    // A library already loaded is reused. One loaded here is not released, so the returned
    // function pointer stays valid.
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr)
        module = LoadLibraryW(library);
    return module != nullptr
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
               : nullptr;
}

constexpr int kMdtEffectiveDpi = 0;

uint32_t monitorDpi(HMONITOR monitor)
{
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // Being static, the lookup runs once and a failed one is remembered as null.
    static const auto getDpiForMonitor =
        systemFunction<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0;
    UINT y = 0;
    // Only x is used, as the effective DPI is the same on both axes. Failure leads to the system
    // DPI, then to 0 for unknown.
    if (monitor != nullptr && getDpiForMonitor != nullptr &&
        SUCCEEDED(getDpiForMonitor(monitor, kMdtEffectiveDpi, &x, &y)) && x != 0)
        return x;
    using GetDpiForSystemFunction = UINT(WINAPI*)();
    static const auto getDpiForSystem =
        systemFunction<GetDpiForSystemFunction>(L"user32.dll", "GetDpiForSystem");
    return getDpiForSystem != nullptr ? getDpiForSystem() : 0;
}

bool workArea(HMONITOR monitor, int32_t& width, int32_t& height)
{
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is set first.
    info.cbSize = sizeof info;
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info))
        return false;
    // The right and bottom edges are exclusive: a monitor left of the primary one, from -1920 to
    // 0, is 1920 wide.
    width = info.rcWork.right - info.rcWork.left;
    height = info.rcWork.bottom - info.rcWork.top;
    return true;
}

class Win32Display final : public EditorDisplay
{
public:
    Monitor monitorAtPointer() override
    {
        POINT cursor{};
        // If the pointer cannot be read, the primary monitor stands in.
        HMONITOR monitor = GetCursorPos(&cursor)
                               ? MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST)
                               : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        Monitor result;
        result.dpi = monitorDpi(monitor);
        // On failure the sizes keep their 0 x 0.
        workArea(monitor, result.workAreaWidth, result.workAreaHeight);
        return result;
    }

    uint32_t windowDpi(void* window) override
    {
        using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
        static const auto getDpiForWindow =
            systemFunction<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
        return window != nullptr && getDpiForWindow != nullptr
                   ? getDpiForWindow(static_cast<HWND>(window))
                   : 0;
    }

    bool windowWorkArea(void* window, int32_t& width, int32_t& height) override
    {
        // Without this test a null window would still yield some monitor, because the nearest one
        // is requested.
        return window != nullptr &&
               workArea(MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST),
                        width, height);
    }

    bool embedsBySocket(void*) override { return false; }

    bool pointerButtonHeld() override
    {
        // A button that is down has the state's top bit set: the state is negative.
        for (const int button : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON})
            if (GetAsyncKeyState(button) < 0)
                return true;
        return false;
    }
};

} // namespace

EditorDisplay& systemDisplay()
{
    static Win32Display display;
    return display;
}

} // namespace KorvaneQV
