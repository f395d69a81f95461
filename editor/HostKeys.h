#pragma once

#include "webbridge/Webview.h"

#include <cstdint>
#include <optional>

namespace KorvaneQV
{

// A key the page does not use, handed to the host so its shortcuts (the transport keys) keep
// working while the editor has the keyboard. vk is a Windows virtual-key code, 1 to 254.
struct HostKey
{
    bool down = true;
    int32_t vk = 0;
    bool extended = false;
    bool repeat = false;
    bool alt = false;
    bool ctrl = false;
    bool shift = false; // a Windows host reads it from the keyboard itself
};

// The key of "forwardKeyToHost" [down, vk, extended, repeat, alt, ctrl, shift], shift optional:
// booleans count as 0 or 1, numbers are cut toward zero, anything else is 0. Nothing when there
// are fewer than six elements, a number lies outside the 32-bit range, or vk is not a number
// from 1 to 254.
std::optional<HostKey> readHostKey(const webbridge::json& params);

// The Windows keyboard message that carries the key.
struct KeyMessage
{
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmSysKeyDown = 0x0104;
inline constexpr uint32_t kWmSysKeyUp = 0x0105;
inline constexpr int32_t kVkF10 = 0x79;
KeyMessage keyMessageFor(const HostKey& key, uint32_t scanCode);

// Posts the key to the host window that holds the editor's own window. UI thread.
class HostKeyForwarder
{
public:
    // False when there is no host window to send it to or the key cannot be sent.
    virtual bool post(void* editorWindow, const HostKey& key) = 0;

protected:
    ~HostKeyForwarder() = default;
};

HostKeyForwarder& systemKeyForwarder();

} // namespace KorvaneQV
