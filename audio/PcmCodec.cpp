/*
 * Converts between interleaved PCM bytes and separate float channels. decodePcm and encodePcm
 * switch on the encoding, then on the sample width where needed, to reach a template instance
 * whose width and byte order are compile-time constants. Integers of every width pass through the
 * top bits of a 32-bit word, so one scale factor serves them all on decoding. On encoding, the
 * caller's quantizer turns floats into integers and carries its state from block to block, while
 * float encodings bypass it.
 */
#include "audio/PcmCodec.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace QvAudio
{
namespace
{
constexpr double topWordScale = 1.0 / 2147483648.0;

// The overloads are picked by word size. Which of them is used depends on the host: a
// little-endian one never swaps doubles, as 8-byte samples are handled only in little-endian
// order.
[[maybe_unused]] std::uint32_t swapBytes(std::uint32_t word)
{
    return __builtin_bswap32(word);
}

[[maybe_unused]] std::uint64_t swapBytes(std::uint64_t word)
{
    return __builtin_bswap64(word);
}

// The stored bytes in the top of a 32-bit word, the most significant stored byte in bits 31..24.
template <int Bytes, bool Little>
std::int32_t loadTop(const std::uint8_t* p)
{
    std::uint32_t word = 0;
    for (int i = 0; i < Bytes; ++i)
    {
        // For three bytes the shifts run 8, 16, 24 when little-endian and 24, 16, 8 when
        // big-endian. The sample's sign bit lands in bit 31 either way, so no sign extension is
        // needed, and the unused low bits stay zero.
        const int shift = Little ? 8 * (4 - Bytes + i) : 8 * (3 - i);
        word |= static_cast<std::uint32_t>(p[i]) << shift;
    }
    return static_cast<std::int32_t>(word);
}

// The inverse of loadTop: it stores the top bytes of the word and ignores the rest. With two
// little-endian bytes, 0x12340000 is shifted by 16 and then 24, giving 0x34, 0x12.
template <int Bytes, bool Little>
void storeTop(std::uint8_t* p, std::uint32_t word)
{
    for (int i = 0; i < Bytes; ++i)
    {
        const int shift = Little ? 8 * (4 - Bytes + i) : 8 * (3 - i);
        p[i] = static_cast<std::uint8_t>(word >> shift);
    }
}

// A sample held in the top bits of a word, scaled so that full scale is 1.0: dividing the top
// word by 2^31 equals dividing the sample by 2^(bits - 1), exactly.
float topToFloat(std::int32_t top)
{
    // The product is exact in double, so only the cast to float can round. The 16-bit sample
    // 0x4000 arrives as 0x40000000 and gives 0.5; the 32-bit maximum 0x7FFFFFFF rounds up to 1.0.
    return static_cast<float>(static_cast<double>(top) * topWordScale);
}

template <int Bytes, bool Little>
void decodeIntegers(const PcmLayout& layout, const std::uint8_t* source, std::int64_t frames,
                    float* const* channels)
{
    for (int c = 0; c < layout.channels; ++c)
    {
        // One pass per channel: start at the channel's sample in the first frame and step by whole
        // frames, which also skips any padding at the end of a frame.
        const std::uint8_t* p = source + c * Bytes;
        float* out = channels[c];
        for (std::int64_t i = 0; i < frames; ++i, p += layout.frameStride)
        {
            out[i] = topToFloat(loadTop<Bytes, Little>(p));
        }
    }
}

void decodeUnsignedBytes(const PcmLayout& layout, const std::uint8_t* source, std::int64_t frames,
                         float* const* channels)
{
    for (int c = 0; c < layout.channels; ++c)
    {
        const std::uint8_t* p = source + c;
        float* out = channels[c];
        for (std::int64_t i = 0; i < frames; ++i, p += layout.frameStride)
        {
            // Flipping the top bit turns offset binary into two's complement: 0x80 becomes 0 and
            // gives 0.0, 0x00 gives -1.0, and 0xFF becomes 0x7F and gives 127/128.
            out[i] = topToFloat(static_cast<std::int32_t>((*p ^ 0x80u) << 24));
        }
    }
}

template <typename Float, bool Little>
void decodeFloats(const PcmLayout& layout, const std::uint8_t* source, std::int64_t frames,
                  float* const* channels)
{
    using Word = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
    // True when the stored byte order differs from the host's. Being constexpr, it removes the
    // swap entirely where the two agree.
    constexpr bool swap = Little != (std::endian::native == std::endian::little);
    for (int c = 0; c < layout.channels; ++c)
    {
        const std::uint8_t* p = source + c * static_cast<int>(sizeof(Float));
        float* out = channels[c];
        for (std::int64_t i = 0; i < frames; ++i, p += layout.frameStride)
        {
            Word word;
            // Copied rather than read through a cast pointer, since a sample may sit at an
            // unaligned address. The bytes stay an integer until they are in host order.
            std::memcpy(&word, p, sizeof word);
            if constexpr (swap)
            {
                word = swapBytes(word);
            }
            // No scaling or clipping is applied, so a stored 1.5 stays 1.5. Doubles lose precision
            // here.
            out[i] = static_cast<float>(std::bit_cast<Float>(word));
        }
    }
}

template <bool Little>
void decodeIntegersOfWidth(const PcmLayout& layout, const std::uint8_t* source, std::int64_t frames,
                           float* const* channels)
{
    switch (layout.bytesPerSample)
    {
    case 1:
        decodeIntegers<1, Little>(layout, source, frames, channels);
        break;
    case 2:
        decodeIntegers<2, Little>(layout, source, frames, channels);
        break;
    case 3:
        decodeIntegers<3, Little>(layout, source, frames, channels);
        break;
    // Any width other than 1, 2 or 3 is handled as four bytes, so the layout must hold a width
    // from 1 to 4.
    default:
        decodeIntegers<4, Little>(layout, source, frames, channels);
        break;
    }
}

// Output is packed: p advances by the sample width alone and frameStride is not consulted, so each
// frame takes exactly channels * Bytes bytes.
template <int Bytes, bool Little>
void encodeIntegers(const PcmLayout& layout, const float* const* channels, std::int64_t frames,
                    SampleQuantizer& quantizer, std::uint8_t* p, std::uint8_t flip)
{
    constexpr int shift = 32 - 8 * Bytes;
    for (std::int64_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < layout.channels; ++c, p += Bytes)
        {
            const auto q = static_cast<std::uint32_t>(quantizer.quantizeSample(channels[c][i]));
            // Moves the low bytes of the integer to the top, where storeTop takes them. As
            // unsigned, -2 is 0xFFFFFFFE; for two bytes the shift of 16 gives 0xFFFE0000 and the
            // bytes FF FE are stored in big-endian order.
            storeTop<Bytes, Little>(p, q << shift);
            // Only one-byte samples can be offset binary. With a flip of 0x80, -128 is stored as
            // 0x00 and 0 as 0x80; a flip of 0 leaves the byte signed.
            if constexpr (Bytes == 1)
            {
                *p ^= flip;
            }
        }
    }
}

// Takes no quantizer, so float output is neither dithered nor clipped, and it is packed like the
// integer output.
template <typename Float, bool Little>
void encodeFloats(const PcmLayout& layout, const float* const* channels, std::int64_t frames,
                  std::uint8_t* p)
{
    using Word = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
    constexpr bool swap = Little != (std::endian::native == std::endian::little);
    for (std::int64_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < layout.channels; ++c, p += sizeof(Float))
        {
            auto word = std::bit_cast<Word>(static_cast<Float>(channels[c][i]));
            if constexpr (swap)
            {
                word = swapBytes(word);
            }
            std::memcpy(p, &word, sizeof word);
        }
    }
}

template <bool Little>
void encodeIntegersOfWidth(const PcmLayout& layout, const float* const* channels,
                           std::int64_t frames, SampleQuantizer& quantizer, std::uint8_t* p,
                           std::uint8_t flip)
{
    switch (layout.bytesPerSample)
    {
    case 1:
        encodeIntegers<1, Little>(layout, channels, frames, quantizer, p, flip);
        break;
    case 2:
        encodeIntegers<2, Little>(layout, channels, frames, quantizer, p, flip);
        break;
    case 3:
        encodeIntegers<3, Little>(layout, channels, frames, quantizer, p, flip);
        break;
    default:
        encodeIntegers<4, Little>(layout, channels, frames, quantizer, p, flip);
        break;
    }
}
} // namespace

void decodePcm(const PcmLayout& layout, const std::uint8_t* source, std::int64_t frames,
               float* const* channels)
{
    switch (layout.encoding)
    {
    case PcmEncoding::UnsignedByte:
        decodeUnsignedBytes(layout, source, frames, channels);
        break;
    case PcmEncoding::IntegerLittle:
        decodeIntegersOfWidth<true>(layout, source, frames, channels);
        break;
    case PcmEncoding::IntegerBig:
        decodeIntegersOfWidth<false>(layout, source, frames, channels);
        break;
    case PcmEncoding::FloatLittle:
        // Only this encoding has a double form; a width other than 8 is read as four-byte floats.
        if (layout.bytesPerSample == 8)
        {
            decodeFloats<double, true>(layout, source, frames, channels);
        }
        else
        {
            decodeFloats<float, true>(layout, source, frames, channels);
        }
        break;
    case PcmEncoding::FloatBig:
        decodeFloats<float, false>(layout, source, frames, channels);
        break;
    }
}

void encodePcm(const PcmLayout& layout, const float* const* channels, std::int64_t frames,
               SampleQuantizer& quantizer, std::uint8_t* destination)
{
    // 8-bit WAV is offset binary: flipping the sign bit adds 128 modulo 256.
    constexpr std::uint8_t offsetBinaryFlip = 0x80;
    switch (layout.encoding)
    {
    // Byte order means nothing for one byte, so either instance would serve. bytesPerSample must
    // be 1 here, because the width still selects the encoder and wider ones ignore the flip.
    case PcmEncoding::UnsignedByte:
        encodeIntegersOfWidth<true>(layout, channels, frames, quantizer, destination,
                                    offsetBinaryFlip);
        break;
    case PcmEncoding::IntegerLittle:
        encodeIntegersOfWidth<true>(layout, channels, frames, quantizer, destination, 0);
        break;
    case PcmEncoding::IntegerBig:
        encodeIntegersOfWidth<false>(layout, channels, frames, quantizer, destination, 0);
        break;
    case PcmEncoding::FloatLittle:
        if (layout.bytesPerSample == 8)
        {
            encodeFloats<double, true>(layout, channels, frames, destination);
        }
        else
        {
            encodeFloats<float, true>(layout, channels, frames, destination);
        }
        break;
    case PcmEncoding::FloatBig:
        encodeFloats<float, false>(layout, channels, frames, destination);
        break;
    }
}

} // namespace QvAudio
