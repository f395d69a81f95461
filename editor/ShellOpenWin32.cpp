/*
 * Opens a folder or an address through the Windows shell's "open" verb; an empty target is refused
 * before the shell is asked.
 */
#include "editor/ShellOpen.h"

#include "audio/WideText.h"

#include <windows.h>

#include <shellapi.h>

namespace KorvaneQV
{
namespace
{

class ShellExecuteOpener final : public ShellOpener
{
public:
    bool open(const std::string& utf8Target) override
    {
        if (utf8Target.empty())
            return false;
        // ShellExecuteW takes UTF-16 text, and this local string keeps it alive for the whole
        // call.
        const std::wstring target = QvAudio::utf8ToWide(utf8Target);
        const HINSTANCE result =
            ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return reinterpret_cast<INT_PTR>(result) > 32; // larger values mean success
    }
};

} // namespace

ShellOpener& systemShellOpener()
{
    static ShellExecuteOpener opener;
    return opener;
}

} // namespace KorvaneQV
