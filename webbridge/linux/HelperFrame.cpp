/*
 * Encodes and decodes the length-prefixed frames of the helper's byte stream. appendHelperFrame()
 * writes header and payload; HelperFrameReader gathers arriving bytes in a buffer, from which
 * next() cuts one frame at a time by moving readOffset. A bad header stops the reader for good,
 * since without a valid length the next frame's start cannot be found.
 */
#include "webbridge/linux/HelperFrame.h"

namespace webbridge
{
namespace
{

// Lowest byte first, whatever the machine's own order: 258 is written as 02 01 00 00.
void appendUint32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xffu));
}

uint32_t readUint32(std::string_view bytes)
{
    uint32_t value = 0;
    // Through unsigned char first, as a byte such as 0xff in a signed char would spread its sign
    // over the upper bits.
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// Two ranges, as the numbers 5 to 9 between them are not assigned.
bool isKnownKind(uint8_t kind)
{
    return (kind >= static_cast<uint8_t>(HelperFrameKind::Ready) &&
            kind <= static_cast<uint8_t>(HelperFrameKind::FilesChosen)) ||
           (kind >= static_cast<uint8_t>(HelperFrameKind::EvalScript) &&
            kind <= static_cast<uint8_t>(HelperFrameKind::SetScale));
}

} // namespace

bool appendHelperFrame(std::string& out, HelperFrameKind kind, std::string_view payload)
{
    if (payload.size() > kMaxHelperFramePayload)
        return false;
    appendUint32(out, static_cast<uint32_t>(payload.size()));
    out.push_back(static_cast<char>(kind));
    out.append(payload);
    return true;
}

std::string withCallId(uint32_t callId, std::string_view text)
{
    std::string payload;
    payload.reserve(4 + text.size());
    appendUint32(payload, callId);
    payload.append(text);
    return payload;
}

std::optional<std::pair<uint32_t, std::string_view>> splitCallId(std::string_view payload)
{
    if (payload.size() < 4)
        return std::nullopt;
    return std::pair{readUint32(payload), payload.substr(4)};
}

void HelperFrameReader::feed(const char* data, std::size_t size)
{
    if (isBroken)
        return;
    // Drop what was handed out before growing, so a long session does not keep every frame.
    if (readOffset > 0 && readOffset == buffer.size())
    {
        buffer.clear();
        readOffset = 0;
    }
    else if (readOffset > (1u << 16))
    {
        buffer.erase(0, readOffset);
        readOffset = 0;
    }
    buffer.append(data, size);
}

std::optional<HelperFrame> HelperFrameReader::next()
{
    if (isBroken)
        return std::nullopt;
    std::string_view rest = std::string_view(buffer).substr(readOffset);
    if (rest.size() < kHelperFrameHeaderBytes)
        return std::nullopt;
    const uint32_t length = readUint32(rest);
    const auto kind = static_cast<uint8_t>(rest[4]);
    // Checked as soon as the header is there, so an impossible length is refused instead of waited
    // for.
    if (length > kMaxHelperFramePayload || !isKnownKind(kind))
    {
        isBroken = true;
        buffer.clear();
        readOffset = 0;
        return std::nullopt;
    }
    if (rest.size() - kHelperFrameHeaderBytes < length)
        return std::nullopt;
    // The payload is copied, as rest points into a buffer that the next feed() may move.
    HelperFrame frame{static_cast<HelperFrameKind>(kind),
                      std::string(rest.substr(kHelperFrameHeaderBytes, length))};
    readOffset += kHelperFrameHeaderBytes + length;
    return frame;
}

} // namespace webbridge
