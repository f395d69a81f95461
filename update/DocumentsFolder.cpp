#include "update/DocumentsFolder.h"

#include <cstdlib>

namespace KorvaneQV
{
namespace
{

constexpr auto kProductFolder = "KorvaneQV";

// The base folder is used only when it is an absolute path; a relative one would resolve against
// whatever the host's working folder happens to be.
std::filesystem::path absoluteOrEmpty(std::filesystem::path base)
{
    return base.is_absolute() ? base : std::filesystem::path{};
}

#ifdef _WIN32
std::filesystem::path documentsBase()
{
    // The wide variable keeps profile names outside the ANSI code page intact.
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    if (profile == nullptr || *profile == L'\0')
        return {};
    return absoluteOrEmpty(std::filesystem::path(profile) / L"Documents");
}
#else
std::filesystem::path pathFromUtf8(const char* text)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text)));
}

std::filesystem::path documentsBase()
{
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    if (documents != nullptr && *documents != '\0')
        return absoluteOrEmpty(pathFromUtf8(documents));
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return {};
    return absoluteOrEmpty(pathFromUtf8(home) / "Documents");
}
#endif

} // namespace

std::filesystem::path userDocumentsFolder()
{
    std::filesystem::path base = documentsBase();
    if (base.empty() || base == base.root_path())
        return {};
    return base / kProductFolder;
}

} // namespace KorvaneQV
