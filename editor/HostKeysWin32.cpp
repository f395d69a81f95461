/*
 * Posts a key from the editor to the message queue of the window directly above it, as a message
 * built by keyMessageFor, and returns without waiting for the host to handle it.
 */
#include "editor/HostKeys.h"

#include <windows.h>

namespace KorvaneQV
{
namespace
{

class PostMessageForwarder final : public HostKeyForwarder
{
public:
    bool post(void* editorWindow, const HostKey& key) override
    {
        if (editorWindow == nullptr)
            return false;
        // For a top-level window GA_PARENT gives the desktop, which must not receive the key.
        HWND target = GetAncestor(static_cast<HWND>(editorWindow), GA_PARENT);
        if (target == nullptr || target == GetDesktopWindow())
            return false;
        const UINT scanCode = MapVirtualKeyW(static_cast<UINT>(key.vk), MAPVK_VK_TO_VSC);
        const KeyMessage message = keyMessageFor(key, scanCode);
        return PostMessageW(target, message.message, static_cast<WPARAM>(message.wParam),
                            static_cast<LPARAM>(message.lParam)) != 0;
    }
};

} // namespace

HostKeyForwarder& systemKeyForwarder()
{
    static PostMessageForwarder forwarder;
    return forwarder;
}

} // namespace KorvaneQV
