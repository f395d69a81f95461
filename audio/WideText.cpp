/*
 * Converts text one code point at a time between wide strings and UTF-8, and builds the path
 * conversions on top. Wide to UTF-8 joins surrogate pairs and encodes with appendUtf8; the way
 * back decodes with decodeUtf8 and splits into pairs in appendWide where wchar_t has 16 bits.
 * Input that is not valid turns into U+FFFD instead of stopping the conversion, so the functions
 * have no error result. Windows paths take the wide string directly, while other platforms go
 * through UTF-8.
 */
#include "audio/WideText.h"

namespace QvAudio
{
namespace
{
constexpr char32_t replacementCharacter = 0xFFFD;
constexpr char32_t lastCodePoint = 0x10FFFF;

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t c)
{
    // This also catches a lone surrogate left by wideToUtf8, and a negative wchar_t, which becomes
    // a huge value when cast.
    if (c > lastCodePoint || isSurrogate(c))
    {
        c = replacementCharacter;
    }
    if (c < 0x80)
    {
        out.push_back(static_cast<char>(c));
    }
    else if (c < 0x800)
    {
        // The lead byte carries the length mark and the top bits, each further byte six more:
        // U+00E9 becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
// The code point starting at text[i], advancing i past it; U+FFFD for a malformed sequence.
char32_t decodeUtf8(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    int length = 0;
    char32_t c = 0;
    // C0 and C1 could only begin overlong forms and F5 upwards only values past U+10FFFF, so they
    // fall through to the replacement, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 1, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 2, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 3, c = lead & 0x07;
    else
        return replacementCharacter;
    const std::size_t start = i;
    for (int k = 0; k < length; ++k)
    {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
        {
            // Only the lead byte is consumed, so what follows is decoded afresh: E2 41 gives
            // U+FFFD and then "A", which would otherwise be lost.
            i = start;
            return replacementCharacter;
        }
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    const char32_t smallest = length == 1 ? 0x80 : length == 2 ? 0x800 : 0x10000;
    if (c < smallest || c > lastCodePoint || isSurrogate(c))
        return replacementCharacter; // overlong, out of range or a surrogate
    return c;
}

void appendWide(std::wstring& out, char32_t c)
{
    if (sizeof(wchar_t) == 2 && c >= 0x10000)
    {
        // The 20 bits left after the subtraction are split in halves: U+1F600 leaves F600 and
        // gives D83D DE00.
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        return;
    }
    out.push_back(static_cast<wchar_t>(c));
}

} // namespace

std::string wideToUtf8(std::wstring_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i)
    {
        char32_t c = static_cast<char32_t>(path[i]);
        // Where wchar_t is 16 bits wide the text is UTF-16: join surrogate pairs.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size())
        {
            const char32_t low = static_cast<char32_t>(path[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // Undoes the split in appendWide: D83D DE00 gives 10000 + F400 + 200 = 1F600, all
                // in hexadecimal. The extra ++i steps over the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

std::wstring utf8ToWide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        appendWide(out, decodeUtf8(text, i));
    return out;
}

std::filesystem::path pathFromWide(const std::wstring& text)
{
#ifdef _WIN32
    return std::filesystem::path(text);
#else
    const std::string utf8 = wideToUtf8(text);
    // The char8_t string tells the path constructor that the text is UTF-8, so no locale
    // conversion applies.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#endif
}

std::wstring wideFromPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return path.wstring();
#else
    const std::string& native = path.native();
    // A file name that is not valid UTF-8 comes back with U+FFFD in it, so it no longer names the
    // same file.
    return utf8ToWide(native);
#endif
}

} // namespace QvAudio
