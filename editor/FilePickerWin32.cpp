#include "editor/FilePicker.h"

#include "webbridge/Webview.h"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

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

// IFileOpenDialog is modal: the call returns when the user closes it, while the UI thread keeps
// running its messages, so a page call can arrive meanwhile and must not open a second dialog.
class FileOpenDialogPicker final : public FilePicker
{
public:
    bool pick(PickKind kind, webbridge::Webview* owner, Done done) override
    {
        if (open)
            return false;
        open = true;
        std::vector<std::wstring> paths = showDialog(kind, ownerWindowOf(owner));
        open = false;
        done(std::move(paths));
        return true;
    }

private:
    bool open = false;
};

} // namespace

FilePicker& systemFilePicker()
{
    static FileOpenDialogPicker picker;
    return picker;
}

} // namespace KorvaneQV
