/*
 * Writes and reads saved state as little-endian bytes, in two layouts: a tagged list of versioned
 * chunks, and a list of id and value pairs followed by free bytes. The writers append to a vector.
 * The parsers go through ByteReader, which checks each read against the remaining size and stays
 * failed after the first short read. A damaged chunk list keeps the chunks before the damage,
 * while a damaged pair list is rejected.
 */
#include "plugin/StateChunk.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace KorvaneQV
{

// Shifting gives the same order on any machine: 0x01020304 is stored as 04 03 02 01.
void appendU32LE(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void appendFloatBits(std::vector<uint8_t>& bytes, float value)
{
    appendU32LE(bytes, std::bit_cast<uint32_t>(value));
}

// The source must not lie inside bytes itself, because the insertion may move the vector's
// storage.
void appendBytes(std::vector<uint8_t>& bytes, const void* data, size_t length)
{
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + length);
}

// The header takes 8 bytes and each chunk 12 more plus its payload, so one chunk of 5 bytes makes
// 25 in total.
void writeChunkList(std::vector<uint8_t>& bytes, uint32_t tag,
                    const std::vector<StateChunk>& chunks)
{
    appendU32LE(bytes, tag);
    appendU32LE(bytes, static_cast<uint32_t>(chunks.size()));
    for (const StateChunk& chunk : chunks)
    {
        appendU32LE(bytes, chunk.id);
        appendU32LE(bytes, chunk.version);
        appendU32LE(bytes, static_cast<uint32_t>(chunk.payload.size()));
        appendBytes(bytes, chunk.payload.data(), chunk.payload.size());
    }
}

// The trailing length is written even when it is 0, because readParamValueList requires it. Two
// pairs without trailing bytes take 4 + 16 + 4 = 24 bytes.
void writeParamValueList(std::vector<uint8_t>& bytes, const std::vector<ParamValue>& pairs,
                         const std::vector<uint8_t>& trailing)
{
    appendU32LE(bytes, static_cast<uint32_t>(pairs.size()));
    for (const ParamValue& pair : pairs)
    {
        appendU32LE(bytes, pair.id);
        appendFloatBits(bytes, pair.value);
    }
    appendU32LE(bytes, static_cast<uint32_t>(trailing.size()));
    appendBytes(bytes, trailing.data(), trailing.size());
}

bool ByteReader::read(void* destination, size_t n)
{
    // Comparing with the remaining size avoids the overflow that position + n could cause for a
    // huge n. A failed read leaves the destination and position untouched.
    if (!ok || n > size - position)
    {
        ok = false;
        return false;
    }
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector may supply
    // one.
    if (n > 0)
        std::memcpy(destination, data + position, n);
    position += n;
    return true;
}

// A failed read also gives 0, so callers have to check ok to tell it from a stored 0.
uint32_t ByteReader::readU32()
{
    uint8_t b[4];
    if (!read(b, sizeof b))
        return 0;
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

float ByteReader::readFloatBits()
{
    return std::bit_cast<float>(readU32());
}

bool parseChunkList(const uint8_t* data, size_t size, uint32_t expectedTag,
                    std::vector<StateChunk>& chunks)
{
    chunks.clear();
    if (data == nullptr)
        size = 0;
    ByteReader reader{data, size};
    if (size < 4 || reader.readU32() != expectedTag)
        return false;
    // A tag without a count is accepted as an empty list.
    if (size < 8)
        return true;
    const uint32_t count = std::min(reader.readU32(), kMaxChunks);
    while (chunks.size() < count)
    {
        StateChunk chunk;
        chunk.id = reader.readU32();
        chunk.version = reader.readU32();
        const uint32_t length = reader.readU32();
        // The length is checked before the resize, so a corrupt value cannot cause a huge
        // allocation. With 40 bytes left, a length of 100 ends the list here, and the function
        // still returns true.
        if (!reader.ok || length > reader.remaining())
            break;
        chunk.payload.resize(length);
        reader.read(chunk.payload.data(), length);
        chunks.push_back(std::move(chunk));
    }
    return true;
}

// Returns the first match if an id occurs twice. The pointer refers into the vector and is valid
// only until that vector changes.
const StateChunk* findChunk(const std::vector<StateChunk>& chunks, uint32_t id)
{
    const auto found = std::find_if(chunks.begin(), chunks.end(),
                                    [id](const StateChunk& chunk) { return chunk.id == id; });
    return found == chunks.end() ? nullptr : &*found;
}

// On false, pairs may already hold the entries read before the failure, so the caller must not use
// them.
bool readParamValueList(const std::vector<uint8_t>& payload, std::vector<ParamValue>& pairs,
                        std::vector<uint8_t>& trailing)
{
    pairs.clear();
    trailing.clear();
    ByteReader reader{payload.data(), payload.size()};
    const uint32_t count = reader.readU32();
    if (!reader.ok || count > kMaxParamValues)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        ParamValue pair;
        pair.id = reader.readU32();
        pair.value = reader.readFloatBits();
        if (!reader.ok)
            return false;
        pairs.push_back(pair);
    }
    const uint32_t length = reader.readU32();
    if (!reader.ok || length > reader.remaining())
        return false;
    trailing.resize(length);
    reader.read(trailing.data(), length);
    return true;
}

} // namespace KorvaneQV
