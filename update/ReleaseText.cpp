/*
 * Checks release addresses and makes text fit to show. Both paths rest on utf8SequenceLength:
 * isAcceptableReleaseUrl refuses an address with a malformed sequence, while sanitizeText replaces
 * such bytes, collapses separators and then shortens the result. Addresses are not altered, just
 * accepted or refused.
 */
#include "update/ReleaseText.h"

#include <cstdint>

namespace KorvaneQV
{
namespace
{

constexpr std::size_t kMinUrlBytes = 9;
constexpr std::string_view kSecureScheme = "https://";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

#ifndef KQV_PRODUCT_PAGE_URL
#error "KQV_PRODUCT_PAGE_URL must name the product's web page"
#endif

unsigned char byteAt(std::string_view text, std::size_t index)
{
    return static_cast<unsigned char>(text[index]);
}

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at index, or 0 when it is malformed (stray
// continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t index)
{
    const unsigned char lead = byteAt(text, index);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        // The narrower range for the second byte rules out overlong forms after E0 and surrogates
        // after ED: ED A0 80 would be U+D800, and A0 is above 9F.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        // After F0, values below 90 would fit in three bytes; F4 stops at 8F because F4 90 80 80
        // would be U+110000.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
        return 0;
    if (text.size() - index < length)
        return 0;
    const unsigned char second = byteAt(text, index + 1);
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(byteAt(text, index + i)))
            return 0;
    return length;
}

bool isWellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string replaceMalformedUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0)
        {
            out += kReplacementCharacter;
            // Moving one byte lets the next good character be found: E2 82 41 gives two
            // replacement characters and then A.
            ++i;
            continue;
        }
        out += text.substr(i, length);
        i += length;
    }
    return out;
}

bool isSeparator(unsigned char byte)
{
    return byte <= 0x20 || byte == 0x7F;
}

bool isRefusedUrlByte(unsigned char byte)
{
    return byte <= 0x20 || byte == 0x7F || byte == '"' || byte == '<' || byte == '>' ||
           byte == '\\';
}

std::string collapseSeparators(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text)
    {
        if (isSeparator(static_cast<unsigned char>(c)))
        {
            // Separators before the first character leave no space pending, and one still pending
            // at the end is not written.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace)
            out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

} // namespace

std::string_view productPageUrl()
{
    return KQV_PRODUCT_PAGE_URL;
}

bool isAcceptableReleaseUrl(std::string_view text)
{
    if (text.size() < kMinUrlBytes || text.size() > kUrlTextCap || !text.starts_with(kSecureScheme))
        return false;
    for (const char c : text)
        if (isRefusedUrlByte(static_cast<unsigned char>(c)))
            return false;
    return isWellFormedUtf8(text);
}

std::string sanitizeText(std::string_view text, std::size_t cap)
{
    // Repair comes first because the cut below relies on well-formed text.
    std::string out = collapseSeparators(replaceMalformedUtf8(text));
    if (out.size() <= cap)
        return out;
    std::size_t cut = cap;
    // With cap 4 and the bytes 61 62 63 E2 82 AC 64, out[4] is 82, so cut moves back to 3 and the
    // result is abc with the ellipsis.
    while (cut > 0 && isContinuation(static_cast<unsigned char>(out[cut])))
        --cut;
    out.resize(cut);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // The ellipsis takes three bytes that cap does not count, so a result can be cap + 3 bytes
    // long.
    out += kEllipsis;
    return out;
}

} // namespace KorvaneQV
