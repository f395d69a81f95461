#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KorvaneQV
{

// The little-endian tagged chunk list that both the processor's and the controller's state use.

// A 4-character code as a u32 whose most significant byte is the first character.
constexpr uint32_t fourCharCode(const char (&code)[5])
{
    return (uint32_t{static_cast<uint8_t>(code[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(code[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(code[2])} << 8) | uint32_t{static_cast<uint8_t>(code[3])};
}

constexpr uint32_t kChunkListTag = fourCharCode("KQVX");
constexpr uint32_t kMaxChunks = 4096;
constexpr uint32_t kMaxParamValues = 65536;

struct StateChunk
{
    uint32_t id = 0;
    uint32_t version = 0;
    std::vector<uint8_t> payload;
};

struct ParamValue
{
    uint32_t id = 0;
    float value = 0.0f;
};

void appendU32LE(std::vector<uint8_t>& bytes, uint32_t value);
void appendFloatBits(std::vector<uint8_t>& bytes, float value);
void appendBytes(std::vector<uint8_t>& bytes, const void* data, size_t length);

void writeChunkList(std::vector<uint8_t>& bytes, uint32_t tag,
                    const std::vector<StateChunk>& chunks);
void writeParamValueList(std::vector<uint8_t>& bytes, const std::vector<ParamValue>& pairs,
                         const std::vector<uint8_t>& trailing);

// Reads little-endian fields; once a read runs past the end, it and every later read fail.
struct ByteReader
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    bool ok = true;

    bool read(void* destination, size_t n);
    uint32_t readU32(); // 0 when it fails
    float readFloatBits();
    size_t remaining() const { return ok ? size - position : 0; }
};

// False for a wrong tag; a list cut short keeps the chunks before the damage.
bool parseChunkList(const uint8_t* data, size_t size, uint32_t expectedTag,
                    std::vector<StateChunk>& chunks);
// The first chunk with this id, or null; later chunks with the same id never count.
const StateChunk* findChunk(const std::vector<StateChunk>& chunks, uint32_t id);
// False when the list is damaged; the pairs read before the damage stay in pairs.
bool readParamValueList(const std::vector<uint8_t>& payload, std::vector<ParamValue>& pairs,
                        std::vector<uint8_t>& trailing);

} // namespace KorvaneQV
