/*
 * Reads and writes 16- and 32-bit integers one byte at a time, so the result doesn't depend on the
 * machine's byte order or on alignment. The caller must supply enough bytes, as nothing here
 * checks a length.
 */
#pragma once

#include <cstdint>
#include <cstring>

// Fixed-order integer fields of the file headers.
namespace QvAudio
{

inline std::uint16_t loadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t loadLe32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, since an int shifted by 24 could run into the sign
    // bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint16_t loadBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t loadBe32(const std::uint8_t* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Keeps the low 16 bits of v and drops the rest, which lets storeLe32 pass its whole value for the
// lower half.
inline void storeLe16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v)
{
    storeLe16(p, v);
    storeLe16(p + 2, v >> 16);
}

inline void storeBe16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void storeBe32(std::uint8_t* p, std::uint32_t v)
{
    storeBe16(p, v >> 16);
    storeBe16(p + 2, v);
}

// The terminator in the fifth place isn't compared, so p needs four readable bytes.
inline bool hasTag(const std::uint8_t* p, const char (&tag)[5])
{
    return std::memcmp(p, tag, 4) == 0;
}

inline void storeTag(std::uint8_t* p, const char (&tag)[5])
{
    std::memcpy(p, tag, 4);
}

} // namespace QvAudio
