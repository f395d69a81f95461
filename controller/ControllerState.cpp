/*
 * Turns the controller's state into bytes and back. writeControllerState joins the tag, the
 * version and a chunk list; the size chunk is always there, the preset chunk only for a named
 * baseline. The two readers start at different depths: readUiSizeChunk takes a whole blob and
 * finds its own chunk, while readPresetChunk takes a payload already cut out. Both check lengths
 * and ranges before they hand out a result.
 */
#include "controller/ControllerState.h"

#include "controller/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace KorvaneQV
{

namespace
{

constexpr size_t kUiSizePayloadBytes = 16;
constexpr double kPercent = 0.01;

int32_t asSigned(uint32_t value)
{
    return static_cast<int32_t>(value);
}

} // namespace

std::vector<uint8_t> writeUiSizeChunk(const UiSizeState& state)
{
    // Unknown modes are stored as auto.
    const UiSizeState s = sanitizeUiSizeState(state);
    std::vector<uint8_t> bytes;
    appendU32LE(bytes, static_cast<uint32_t>(s.mode));
    // The scale is kept as a whole percentage: 1.254 is written as 125 and comes back as 1.25.
    appendU32LE(bytes, static_cast<uint32_t>(std::lround(s.scale * 100.0)));
    appendU32LE(bytes, static_cast<uint32_t>(s.width));
    appendU32LE(bytes, static_cast<uint32_t>(s.height));
    return bytes;
}

bool readUiSizeChunk(const uint8_t* blob, size_t size, uint32_t outerTag, uint32_t listTag,
                     uint32_t chunkId, UiSizeState& out)
{
    // A null blob is given size 0, so the first read fails and the pointer is never used.
    ByteReader header{blob, blob == nullptr ? 0 : size};
    if (header.readU32() != outerTag || !header.ok)
        return false;
    const int32_t version = asSigned(header.readU32());
    if (!header.ok || version < 1)
        return false;
    std::vector<StateChunk> chunks;
    // Both header reads have succeeded, so the blob has at least 8 bytes and the subtraction
    // cannot wrap.
    if (!parseChunkList(blob + 8, size - 8, listTag, chunks))
        return false;
    const StateChunk* chunk = findChunk(chunks, chunkId);
    // A longer payload or a higher chunk version is accepted; bytes beyond the first 16 are
    // ignored.
    if (chunk == nullptr || chunk->version == 0 || chunk->payload.size() < kUiSizePayloadBytes)
        return false;
    ByteReader payload{chunk->payload.data(), chunk->payload.size()};
    const uint32_t mode = payload.readU32();
    const int32_t percent = asSigned(payload.readU32());
    const int32_t width = asSigned(payload.readU32());
    const int32_t height = asSigned(payload.readU32());
    // Sizes from 2^31 up have become negative in the signed conversion and fail here too.
    if (mode > kUiSizeFixed || percent <= 0 || width <= 0 || height <= 0)
        return false;
    UiSizeState read;
    read.mode = static_cast<int32_t>(mode);
    read.scale = percent * kPercent;
    read.width = width;
    read.height = height;
    out = sanitizeUiSizeState(read);
    return true;
}

// Values are narrowed to float, so 0.1 is stored as about 0.1000000015 and a restored baseline can
// differ slightly from the original.
std::vector<uint8_t> writePresetChunk(const PresetBaseline& baseline)
{
    std::vector<uint8_t> bytes;
    appendU32LE(bytes, static_cast<uint32_t>(baseline.name.size()));
    appendBytes(bytes, baseline.name.data(), baseline.name.size());
    std::vector<ParamValue> pairs;
    // The map keeps the ids in ascending order.
    for (const auto& [id, value] : baseline.values)
        pairs.push_back({id, static_cast<float>(value)});
    writeParamValueList(bytes, pairs, {});
    return bytes;
}

bool readPresetChunk(const std::vector<uint8_t>& payload, std::string& name,
                     std::vector<ParamValue>& pairs)
{
    ByteReader reader{payload.data(), payload.size()};
    const uint32_t length = reader.readU32();
    // The length comes from the data, so it is checked before the view and the iterators below use
    // it: in a 10-byte payload a length of 7 fails, as only 6 bytes remain.
    if (!reader.ok || length == 0 || length > kMaxPresetNameBytes || length > reader.remaining())
        return false;
    const std::string_view text(reinterpret_cast<const char*>(payload.data()) + 4, length);
    // A name that is not UTF-8 could never be shown or matched to a preset file again.
    if (!isValidUtf8(text))
        return false;
    const std::vector<uint8_t> rest(payload.begin() + 4 + length, payload.end());
    std::vector<uint8_t> trailing;
    if (!readParamValueList(rest, pairs, trailing))
        return false;
    name.assign(text);
    return true;
}

std::vector<uint8_t> writeControllerState(const UiSizeState& uiSize, const PresetBaseline& baseline)
{
    std::vector<StateChunk> chunks;
    chunks.push_back({kUiSizeChunkId, kUiSizeChunkVersion, writeUiSizeChunk(uiSize)});
    // An empty name means there is no baseline; readPresetChunk would refuse a name of length 0.
    if (!baseline.name.empty())
        chunks.push_back({kPresetChunkId, kPresetChunkVersion, writePresetChunk(baseline)});
    std::vector<uint8_t> bytes;
    appendU32LE(bytes, kControllerStateTag);
    appendU32LE(bytes, kControllerStateVersion);
    writeChunkList(bytes, kChunkListTag, chunks);
    return bytes;
}

} // namespace KorvaneQV
