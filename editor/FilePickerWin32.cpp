#include "editor/FilePicker.h"

#include "webbridge/Webview.h"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <optional>

namespace KorvaneQV
{
namespace
{

constexpr COMDLG_FILTERSPEC kAudioFileTypes[] = {
    {L"Audio (WAV, AIFF, FLAC)", L"*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac"},
    {L"WAV", L"*.wav;*.wave"},
    {L"AIFF", L"*.aif;*.aiff;*.aifc"},
    {L"FLAC", L"*.flac"},
    {L"All files", L"*.*"},
};

// The dialog runs in a single-threaded apartment; an apartment the host already entered counts.
class ComApartmentGuard
{
public:
    ComApartmentGuard()
        : initialized(
              SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    {
    }
    ~ComApartmentGuard()
    {
        if (initialized)
            CoUninitialize();
    }
    ComApartmentGuard(const ComApartmentGuard&) = delete;
    ComApartmentGuard& operator=(const ComApartmentGuard&) = delete;

private:
    bool initialized;
};

// Releases a COM reference when it goes out of scope.
template <typename Interface>
class ComRef
{
public:
    ComRef() = default;
    ~ComRef()
    {
        if (pointer != nullptr)
            pointer->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    Interface** out() { return &pointer; }
    Interface* operator->() const { return pointer; }
    Interface& operator*() const { return *pointer; }
    explicit operator bool() const { return pointer != nullptr; }

private:
    Interface* pointer = nullptr;
};

HWND ownerWindowOf(webbridge::Webview* webview)
{
    if (webview == nullptr)
        return nullptr;
    HWND window = static_cast<HWND>(webview->GetNativeWindow());
    return window != nullptr ? GetAncestor(window, GA_ROOT) : nullptr;
}

const wchar_t* titleFor(PickKind kind)
{
    switch (kind)
    {
    case PickKind::AudioFiles:
        return L"KorvaneQV batch: add audio files";
    case PickKind::FolderToAdd:
        return L"KorvaneQV batch: add a folder of audio files";
    case PickKind::OutputFolder:
        break;
    }
    return L"KorvaneQV batch: the output folder";
}

void configure(IFileOpenDialog& dialog, PickKind kind)
{
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (kind == PickKind::AudioFiles)
    {
        options |= FOS_FILEMUSTEXIST | FOS_ALLOWMULTISELECT;
        dialog.SetFileTypes(static_cast<UINT>(std::size(kAudioFileTypes)), kAudioFileTypes);
        dialog.SetFileTypeIndex(1);
    }
    else
    {
        options |= FOS_PICKFOLDERS;
    }
    dialog.SetOptions(options);
    dialog.SetTitle(titleFor(kind));
}

std::vector<std::wstring> chosenPaths(IFileOpenDialog& dialog)
{
    std::vector<std::wstring> paths;
    ComRef<IShellItemArray> items;
    DWORD count = 0;
    if (FAILED(dialog.GetResults(items.out())) || !items || FAILED(items->GetCount(&count)))
        return paths;
    for (DWORD index = 0; index < count; ++index)
    {
        ComRef<IShellItem> item;
        PWSTR path = nullptr;
        if (FAILED(items->GetItemAt(index, item.out())) || !item ||
            FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr)
            continue;
        paths.emplace_back(path);
        CoTaskMemFree(path);
    }
    return paths;
}

std::vector<std::wstring> showDialog(PickKind kind, HWND owner)
{
    ComApartmentGuard apartment;
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out()))) ||
        !dialog)
        return {};
    configure(*dialog, kind);
    if (FAILED(dialog->Show(owner)))
        return {}; // cancelled, or the dialog failed
    return chosenPaths(*dialog);
}

// The dialog is modal and runs the UI thread's messages until the user closes it. Shown from
// inside a page call, the host could close the editor meanwhile and destroy the web view that
// is still dispatching that call. So the call only asks for the dialog and answers at once; the
// dialog opens from the host's message loop a moment later, outside any web view, and the page
// sees the new files on its next status poll, as on Linux.
class FileOpenDialogPicker final : public FilePicker
{
public:
    ~FileOpenDialogPicker()
    {
        if (timer != 0)
            KillTimer(nullptr, timer);
    }

    bool pick(PickKind kind, webbridge::Webview* owner, Done done) override
    {
        if (request)
            return false;
        timer = SetTimer(nullptr, 0, 0, showPending);
        if (timer == 0)
            return false;
        request = Request{kind, ownerWindowOf(owner), std::move(done)};
        return true;
    }

private:
    struct Request
    {
        PickKind kind;
        HWND owner;
        Done done;
    };

    static void CALLBACK showPending(HWND, UINT, UINT_PTR id, DWORD);
    void show();

    std::optional<Request> request;
    UINT_PTR timer = 0;
};

FileOpenDialogPicker& picker()
{
    static FileOpenDialogPicker instance;
    return instance;
}

void CALLBACK FileOpenDialogPicker::showPending(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    picker().show();
}

void FileOpenDialogPicker::show()
{
    timer = 0;
    if (!request)
        return;
    // The editor may have closed since the request: its window is then no owner any more.
    const HWND owner =
        request->owner != nullptr && IsWindow(request->owner) ? request->owner : nullptr;
    std::vector<std::wstring> paths = showDialog(request->kind, owner);
    Done done = std::move(request->done);
    request.reset(); // open for the next request before the answer adds anything
    done(std::move(paths));
}

} // namespace

FilePicker& systemFilePicker()
{
    return picker();
}

} // namespace KorvaneQV
