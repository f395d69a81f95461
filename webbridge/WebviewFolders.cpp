/*
 * Works out two folders from the path of the module that contains this code: one for the browser
 * profile and one for the page's files. userDataFolder hashes the path into a folder name under
 * the local application data or, failing that, the temporary folder, while contentRootFor cuts off
 * the file name and steps to a sibling folder. A lookup that fails gives an empty string, and
 * nothing here creates a folder.
 */
#include "webbridge/WebviewFolders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace webbridge
{
namespace
{

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr DWORD kLongestPath = 32768; // the longest path Win32 accepts, in characters
constexpr DWORD kFirstPathBuffer = MAX_PATH;

std::wstring localAppDataFolder()
{
    PWSTR folder = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        result = folder;
    // SHGetKnownFolderPath leaves the buffer to the caller even when it fails; CoTaskMemFree
    // accepts null.
    CoTaskMemFree(folder);
    return result;
}

std::wstring temporaryFolder()
{
    std::wstring folder(kFirstPathBuffer, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length > folder.size())
    {
        folder.resize(length);
        length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    }
    folder.resize(length < folder.size() ? length : 0);
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// The path made absolute, with "." and ".." resolved, of any length; "" when that fails.
std::wstring absolutePath(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // The sizing call counts the terminator and this one does not: C:\a gives 5, then 4. A length
    // of needed or more means the path grew between the calls, so the buffer holds no usable
    // result.
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return full;
}

} // namespace

HMODULE webviewModule()
{
    HMODULE module = nullptr;
    const DWORD flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    // The function's own address identifies the module, which in a plug-in is not the host's
    // executable. The unchanged-refcount flag means no FreeLibrary is owed.
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&webviewModule), &module))
        return GetModuleHandleW(nullptr);
    return module;
}

std::wstring moduleFilePath()
{
    HMODULE module = webviewModule();
    for (DWORD size = kFirstPathBuffer; size <= kLongestPath; size *= 2)
    {
        std::wstring path(size, L'\0');
        const DWORD length = GetModuleFileNameW(module, path.data(), size);
        if (length == 0)
            return {};
        if (length < size) // a cut path fills the whole buffer
        {
            path.resize(length);
            return path;
        }
    }
    return {};
}

std::uint64_t fnv1aOfUtf16(std::wstring_view text)
{
    std::uint64_t hash = kFnvOffsetBasis;
    for (wchar_t c : text)
    {
        const auto unit = static_cast<std::uint16_t>(c);
        hash = (hash ^ (unit & 0xffu)) * kFnvPrime;
        hash = (hash ^ (unit >> 8)) * kFnvPrime;
    }
    return hash;
}

std::wstring userDataFolderIn(std::wstring_view base, std::wstring_view modulePath)
{
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring digits(16, L'0');
    std::uint64_t hash = fnv1aOfUtf16(modulePath);
    // Fills from the last digit backwards, four bits at a time, so leading zeros stay: 0x1f gives
    // 000000000000001f. These digits name the profile on disk, so changing the hash or this loop
    // would leave existing profiles behind.
    for (size_t i = digits.size(); i-- > 0; hash >>= 4)
        digits[i] = kHex[hash & 0xf];
    return std::wstring(base) + L"\\webbridge\\" + digits;
}

std::wstring userDataFolder()
{
    std::wstring base = localAppDataFolder();
    if (base.empty())
        base = temporaryFolder();
    if (base.empty())
        return {}; // WebView2 then takes its own default
    return userDataFolderIn(base, moduleFilePath());
}

std::wstring contentRootFor(std::wstring_view modulePath)
{
    const size_t slash = modulePath.find_last_of(L"\\/");
    if (slash == std::wstring_view::npos || slash == 0)
        return {};
    // C:\P\x64\v.dll gives C:\P\x64\..\Resources\, which absolutePath turns into C:\P\Resources\.
    return absolutePath(std::wstring(modulePath.substr(0, slash)) + L"\\..\\Resources\\");
}

} // namespace webbridge
