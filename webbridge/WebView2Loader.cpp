#include "webbridge/WebView2Loader.h"

#include <array>
#include <string>

namespace webbridge
{
namespace
{

// The runtime's channels, most stable first, as the loader searches them.
constexpr std::array<const wchar_t*, 4> kChannelKeys = {
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};
constexpr auto kRuntimeFolderValue = L"EBWebView";

#if defined(_M_ARM64) || defined(__aarch64__)
constexpr auto kRuntimeDll = L"\\EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#elif defined(_M_X64) || defined(__x86_64__)
constexpr auto kRuntimeDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#else
constexpr auto kRuntimeDll = L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll";
#endif

constexpr UINT kInstalledRuntime = 0;
constexpr UINT kFixedRuntime = 1;

// The runtime's environment entry point; the first argument is always true.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    UINT, UINT, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using CanUnloadNow = HRESULT(STDMETHODCALLTYPE*)();

// A string value of the 32-bit registry view, of any length; empty when missing.
std::wstring registryString(HKEY root, const wchar_t* key, const wchar_t* name)
{
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
    for (;;)
    {
        DWORD bytes = 0;
        if (RegGetValueW(root, key, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
            return {};
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        const LSTATUS status = RegGetValueW(root, key, name, flags, nullptr, text.data(), &bytes);
        if (status == ERROR_MORE_DATA)
            continue; // the value grew in between
        if (status != ERROR_SUCCESS)
            return {};
        text.resize(wcsnlen(text.c_str(), bytes / sizeof(wchar_t)));
        return text;
    }
}

std::wstring installedRuntimeFolder()
{
    for (const wchar_t* key : kChannelKeys)
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        {
            std::wstring folder = registryString(root, key, kRuntimeFolderValue);
            if (!folder.empty())
                return folder;
        }
    return {};
}

bool isFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

HRESULT CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    const bool fixed = browserExecutableFolder != nullptr && *browserExecutableFolder != L'\0';
    std::wstring folder = fixed ? std::wstring(browserExecutableFolder) : installedRuntimeFolder();
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    const std::wstring dllPath = folder + kRuntimeDll;
    if (folder.empty() || !isFile(dllPath))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

    // By full path, with its own folder searched for what it needs: a bare name would search the
    // host's folders instead.
    HMODULE runtime = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (runtime == nullptr)
        return HRESULT_FROM_WIN32(GetLastError());
    const auto create = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
        GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create == nullptr)
    {
        FreeLibrary(runtime);
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    const HRESULT result = create(TRUE, fixed ? kFixedRuntime : kInstalledRuntime, userDataFolder,
                                  reinterpret_cast<IUnknown*>(options), handler);
    // The runtime stays loaded while any of its objects may live: unloading it under them would
    // take the host down.
    const auto canUnload = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(runtime, "DllCanUnloadNow")));
    if (canUnload != nullptr && canUnload() == S_OK)
        FreeLibrary(runtime);
    return result;
}

} // namespace webbridge
