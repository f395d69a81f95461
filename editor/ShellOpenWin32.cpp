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
        const std::wstring target = QvAudio::utf8ToWide(utf8Target);
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return true;
    }
};

} // namespace

ShellOpener& systemShellOpener()
{
    static ShellExecuteOpener opener;
    return opener;
}

} // namespace KorvaneQV
