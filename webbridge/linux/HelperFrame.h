#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webbridge
{

// What one frame between the module and its web view helper carries. The helper sends the first
// four kinds, the module the others.
enum class HelperFrameKind : uint8_t
{
    Ready = 1,       // the helper's plug window is up: uint32 X window id
    PageMessage = 2, // text the page posted through window.external.invoke
    EvalResult = 3,  // uint32 call id, then the script's value as JSON text; nothing when it failed
    FilesChosen = 4, // uint32 call id, then the chosen paths as a JSON array of strings
    EvalScript = 10, // uint32 call id (0: no answer wanted), then the script
    AddInitScript = 11,
    Navigate = 12,
    SetVisible = 13, // one byte, 0 or 1
    Focus = 14,      // take the keyboard focus
    Quit = 15,
    // uint32 call id, then the dialog as a JSON object {"title", "folders", "multiple", "types":
    // [[label, "*.a;*.b"], ...]}
    ChooseFiles = 16,
    // The page's scale as decimal text: CSS pixels per window pixel, as WebView2's zoom is
    SetScale = 17,
};

struct HelperFrame
{
    HelperFrameKind kind{};
    std::string payload;
};

// A frame on the wire: payload length (uint32, little-endian), kind (one byte), payload.
inline constexpr std::size_t kHelperFrameHeaderBytes = 5;
// Larger frames are refused on both sides: a peer that sends one is broken.
inline constexpr std::size_t kMaxHelperFramePayload = 64u << 20;

// Appends one frame to out; false, and out unchanged, when the payload is too large.
bool appendHelperFrame(std::string& out, HelperFrameKind kind, std::string_view payload);

// uint32 little-endian before a text, as EvalScript, EvalResult, ChooseFiles and FilesChosen
// carry it.
std::string withCallId(uint32_t callId, std::string_view text);
// Splits such a payload; nothing when it is shorter than four bytes.
std::optional<std::pair<uint32_t, std::string_view>> splitCallId(std::string_view payload);

// Collects bytes as they arrive, in pieces of any size, and hands out whole frames.
class HelperFrameReader
{
public:
    void feed(const char* data, std::size_t size);
    // The next whole frame; nothing while one is incomplete or after a broken frame.
    std::optional<HelperFrame> next();
    // A frame announced more than the largest payload or had an unknown kind: the stream is
    // unusable from there on.
    bool broken() const { return isBroken; }

private:
    std::string buffer;
    std::size_t readOffset = 0;
    bool isBroken = false;
};

} // namespace webbridge
