#include "webbridge/WebviewWin32.h"

#include "audio/WideText.h"
#include "webbridge/WebviewFolders.h"

namespace webbridge
{
namespace
{

constexpr auto kWindowClass = L"webview";
constexpr WORD kApplicationIconId = 32512;
constexpr int kInitialWidth = 640;
constexpr int kInitialHeight = 480;
constexpr LONG kSizingStyles = WS_THICKFRAME | WS_MAXIMIZEBOX;

// The window class and its icon, shared by every live view and released with the last one, so
// that a module unloaded after its editor closed leaves no class pointing into it.
struct WindowClass
{
    int users = 0;
    bool registered = false;
    HICON icon = nullptr;
};

WindowClass& windowClass()
{
    static WindowClass shared;
    return shared;
}

void acquireWindowClass(WNDPROC procedure)
{
    WindowClass& shared = windowClass();
    // The count rises even if registration fails, so the release in the destructor still balances
    // it.
    if (shared.users++ > 0)
        return;
    shared.icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = procedure;
    // The class belongs to this module rather than the host's executable; CreateWindowExW and
    // UnregisterClassW name the same module to find it.
    description.hInstance = webviewModule();
    description.hIcon = shared.icon;
    description.hIconSm = shared.icon;
    description.lpszClassName = kWindowClass;
    shared.registered = RegisterClassExW(&description) != 0;
}

void releaseWindowClass()
{
    WindowClass& shared = windowClass();
    if (--shared.users > 0)
        return;
    // The class goes before the icon it refers to, and the reset below lets the next view register
    // afresh.
    if (shared.registered)
        UnregisterClassW(kWindowClass, webviewModule());
    if (shared.icon != nullptr)
        DestroyIcon(shared.icon);
    shared = {};
}

WebviewWin32* viewOf(HWND window)
{
    return reinterpret_cast<WebviewWin32*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

} // namespace

WebviewWin32::WebviewWin32(HWND parent, bool debugMode, std::function<void(Webview*)> created)
    : debug(debugMode), onCreated(std::move(created))
{
    acquireWindowClass(&WebviewWin32::windowProcedure);
    window =
        CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        kInitialWidth, kInitialHeight, nullptr, nullptr, webviewModule(), nullptr);
    if (window == nullptr)
        return;
    // Messages sent during CreateWindowExW find no pointer. A WM_SIZE sent from here to the end of
    // the constructor reaches this class's empty OnResize, because the derived part does not exist
    // yet.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (parent != nullptr)
    {
        SetParent(window, parent);
        SetWindowLongW(window, GWL_STYLE, WS_CHILD);
        // Windows caches frame data, so the style change needs SWP_FRAMECHANGED to take effect.
        // The window also moves to the parent's client origin and keeps its size.
        SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_FRAMECHANGED);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE);
    }
    // No DPI-awareness call: the awareness of the host's process and thread is the host's
    // choice, and the child takes the thread's, which matches its parent.
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
}

WebviewWin32::~WebviewWin32()
{
    // A class cannot be unregistered while one of its windows exists, so the window goes first.
    destroyWindow();
    releaseWindowClass();
}

void WebviewWin32::SetTitle(const std::string& title)
{
    if (window != nullptr)
        SetWindowTextW(window, QvAudio::utf8ToWide(title).c_str());
}

void WebviewWin32::SetViewSize(int width, int height, SizeHint hint)
{
    if (window == nullptr)
        return;
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    if ((style & WS_CHILD) == 0)
    {
        const LONG sized = hint == SizeHint::Fixed ? style & ~kSizingStyles : style | kSizingStyles;
        SetWindowLongW(window, GWL_STYLE, sized);
    }
    switch (hint)
    {
    case SizeHint::Maximum:
        maxWidth = width;
        maxHeight = height;
        break;
    case SizeHint::Minimum:
        minWidth = width;
        minHeight = height;
        break;
    case SizeHint::None:
    case SizeHint::Fixed:
        SetWindowPos(window, nullptr, 0, 0, width, height,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        // SetWindowPos need not send WM_SIZE when the size is unchanged, so the derived class is
        // told directly; it may hear of one resize twice.
        OnResize();
        break;
    }
}

std::string WebviewWin32::GetContentRoot()
{
    return QvAudio::wideToUtf8(contentRootFor(moduleFilePath()));
}

void* WebviewWin32::GetNativeWindow()
{
    return window;
}

void WebviewWin32::Terminate()
{
    destroyWindow();
}

void WebviewWin32::OnResize() {}

void WebviewWin32::detachWindow()
{
    if (window != nullptr)
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

void WebviewWin32::destroyWindow()
{
    if (window == nullptr)
        return;
    // DestroyWindow sends WM_DESTROY before it returns; with the pointer already cleared, the
    // procedure does not touch this object.
    detachWindow();
    const HWND destroyed = window;
    window = nullptr; // a handle is reused once its window is gone: never destroy it twice
    if (IsWindow(destroyed))
        DestroyWindow(destroyed);
}

void WebviewWin32::limitTracking(MINMAXINFO& info) const
{
    // A limit applies only when both sides are positive: 800 by 0 leaves the system's own maximum
    // in place.
    if (maxWidth > 0 && maxHeight > 0)
    {
        info.ptMaxSize = {maxWidth, maxHeight};
        info.ptMaxTrackSize = {maxWidth, maxHeight};
    }
    if (minWidth > 0 && minHeight > 0)
        info.ptMinTrackSize = {minWidth, minHeight};
}

LRESULT CALLBACK WebviewWin32::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam)
{
    WebviewWin32* view = viewOf(window);
    switch (message)
    {
    case WM_DESTROY:
        // Destroyed from outside (the host tore down its frame): forget the window, so that
        // nothing destroys it again or reaches this object through it, and end what lives in it
        // while its children still exist.
        if (view != nullptr)
        {
            view->detachWindow();
            view->window = nullptr;
            view->Terminate();
        }
        return 0;
    case WM_SIZE:
        if (view != nullptr)
            view->OnResize();
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_GETMINMAXINFO:
        if (view != nullptr)
            view->limitTracking(*reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return DefWindowProcW(window, message, wParam, lParam);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace webbridge
