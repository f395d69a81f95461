#include "update/FlatJson.h"

#include <cstdint>

namespace KorvaneQV
{
namespace
{

// Bounds the recursion between skipJsonValue and skipContainer, and with it the stack that nested
// brackets can use. Values of the outer object start at depth 0, so 33 arrays can nest if the
// innermost, at depth 32, is empty.
constexpr int kMaxDepth = 32;

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skipWhiteSpace(std::string_view text, std::size_t& position)
{
    while (position < text.size() && isWhiteSpace(text[position]))
        ++position;
}

// Tests the byte at position without moving; the end of the text gives false, so callers need no
// bounds check first.
bool next(std::string_view text, std::size_t position, char expected)
{
    return position < text.size() && text[position] == expected;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads "uXXXX" (the backslash already passed).
bool readUnicodeEscape(std::string_view text, std::size_t& position, std::uint32_t& unit)
{
    // Once the u is found, position lies inside the text and the subtraction cannot wrap. The five
    // bytes are the u and its four digits.
    if (!next(text, position, 'u') || text.size() - position < 5)
        return false;
    unit = 0;
    for (std::size_t i = 1; i <= 4; ++i)
    {
        const int digit = hexValue(text[position + i]);
        if (digit < 0)
            return false;
        // Each digit moves the earlier ones up by four bits: 00e9 gives 0, 0, 14 and then 14 * 16
        // + 9 = 233.
        unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    position += 5;
    return true;
}

// The lead byte carries the length and the top bits, each following byte six more bits: 0xE9
// becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. Surrogates do not reach this point, since
// readEscapedCodePoint refuses or joins them.
void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    if (codePoint < 0x80)
    {
        byte(codePoint);
    }
    else if (codePoint < 0x800)
    {
        byte(0xC0 | (codePoint >> 6));
        byte(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        byte(0xE0 | (codePoint >> 12));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    }
    else
    {
        byte(0xF0 | (codePoint >> 18));
        byte(0x80 | ((codePoint >> 12) & 0x3F));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    }
}

// One \u escape, or a surrogate pair of two; a lone surrogate fails.
bool readEscapedCodePoint(std::string_view text, std::size_t& position, std::uint32_t& codePoint)
{
    std::uint32_t unit = 0;
    if (!readUnicodeEscape(text, position, unit))
        return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return false;
    if (unit < 0xD800 || unit > 0xDBFF)
    {
        codePoint = unit;
        return true;
    }
    std::uint32_t low = 0;
    // A high half must be followed directly by a second escape. Its backslash is stepped over here
    // because readUnicodeEscape starts at the u.
    if (!next(text, position, '\\'))
        return false;
    ++position;
    if (!readUnicodeEscape(text, position, low) || low < 0xDC00 || low > 0xDFFF)
        return false;
    // Each half gives ten bits, counted from 0x10000: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600.
    codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    return true;
}

bool readEscape(std::string_view text, std::size_t& position, std::string& out)
{
    if (position >= text.size())
        return false;
    switch (text[position])
    {
    case '"':
        out.push_back('"');
        break;
    case '\\':
        out.push_back('\\');
        break;
    case '/':
        out.push_back('/');
        break;
    case 'b':
        out.push_back('\b');
        break;
    case 'f':
        out.push_back('\f');
        break;
    case 'n':
        out.push_back('\n');
        break;
    case 'r':
        out.push_back('\r');
        break;
    case 't':
        out.push_back('\t');
        break;
    case 'u':
    {
        std::uint32_t codePoint = 0;
        if (!readEscapedCodePoint(text, position, codePoint))
            return false;
        // The position is already past the digits, so this case returns before the step that the
        // one-letter escapes share below.
        appendUtf8(out, codePoint);
        return true;
    }
    default:
        return false;
    }
    ++position;
    return true;
}

constexpr std::string_view kLiterals[] = {"true", "false", "null"};

bool isDigit(std::string_view text, std::size_t position)
{
    return position < text.size() && text[position] >= '0' && text[position] <= '9';
}

// One or more digits.
bool skipDigits(std::string_view text, std::size_t& position)
{
    const std::size_t start = position;
    while (isDigit(text, position))
        ++position;
    return position > start;
}

// A number as JSON writes it: an optional minus, 0 or digits without a leading 0, an optional
// fraction and an optional exponent. What follows is the caller's to check.
bool skipNumber(std::string_view text, std::size_t& position)
{
    std::size_t at = position;
    if (next(text, at, '-'))
        ++at;
    if (next(text, at, '0'))
        ++at;
    else if (!skipDigits(text, at))
        return false;
    if (next(text, at, '.') && !skipDigits(text, ++at))
        return false;
    if (next(text, at, 'e') || next(text, at, 'E'))
    {
        ++at;
        if (next(text, at, '+') || next(text, at, '-'))
            ++at;
        if (!skipDigits(text, at))
            return false;
    }
    position = at;
    return true;
}

bool skipLiteralOrNumber(std::string_view text, std::size_t& position)
{
    for (const std::string_view literal : kLiterals)
    {
        if (text.substr(position, literal.size()) == literal)
        {
            position += literal.size();
            return true;
        }
    }
    return skipNumber(text, position);
}

// Position must hold the opening bracket, which skipJsonValue has checked. Keys are decoded into a
// throwaway string just to check them.
bool skipContainer(std::string_view text, std::size_t& position, int depth)
{
    const bool isObject = text[position] == '{';
    const char close = isObject ? '}' : ']';
    ++position;
    skipWhiteSpace(text, position);
    if (next(text, position, close))
    {
        ++position;
        return true;
    }
    std::string ignored;
    while (true)
    {
        if (isObject)
        {
            skipWhiteSpace(text, position);
            if (!readJsonString(text, position, ignored))
                return false;
            skipWhiteSpace(text, position);
            if (!next(text, position, ':'))
                return false;
            ++position;
        }
        // After a comma a closing bracket is not a value, so [1,] fails here.
        if (!skipJsonValue(text, position, depth + 1))
            return false;
        skipWhiteSpace(text, position);
        if (next(text, position, close))
        {
            ++position;
            return true;
        }
        if (!next(text, position, ','))
            return false;
        ++position;
    }
}

} // namespace

bool readJsonString(std::string_view text, std::size_t& position, std::string& out)
{
    out.clear();
    if (!next(text, position, '"'))
        return false;
    ++position;
    while (position < text.size())
    {
        const char c = text[position];
        if (c == '"')
        {
            ++position;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        // Moving on first puts readEscape on the byte after the backslash, and keeps an escaped
        // quotation mark from ending the string.
        ++position;
        if (c != '\\')
            out.push_back(c);
        else if (!readEscape(text, position, out))
            return false;
    }
    return false;
}

bool skipJsonValue(std::string_view text, std::size_t& position, int depth)
{
    if (depth > kMaxDepth)
        return false;
    skipWhiteSpace(text, position);
    if (position >= text.size())
        return false;
    const char c = text[position];
    if (c == '"')
    {
        std::string ignored;
        return readJsonString(text, position, ignored);
    }
    if (c == '[' || c == '{')
        return skipContainer(text, position, depth);
    return skipLiteralOrNumber(text, position);
}

// On failure the members read so far stay in the map, so its content counts only when the result
// is true.
bool parseFlatJsonObject(std::string_view body, std::map<std::string, std::string>& members)
{
    members.clear();
    // httpGet keeps up to 65537 bytes, one more than is allowed here, so an answer cut at that
    // bound is refused by its length.
    if (body.size() > kMaxJsonBytes)
        return false;
    std::size_t position = 0;
    skipWhiteSpace(body, position);
    if (!next(body, position, '{'))
        return false;
    ++position;
    skipWhiteSpace(body, position);
    if (next(body, position, '}'))
    {
        ++position;
    }
    else
    {
        std::string key;
        std::string value;
        while (true)
        {
            skipWhiteSpace(body, position);
            if (!readJsonString(body, position, key))
                return false;
            skipWhiteSpace(body, position);
            if (!next(body, position, ':'))
                return false;
            ++position;
            skipWhiteSpace(body, position);
            if (next(body, position, '"'))
            {
                if (!readJsonString(body, position, value))
                    return false;
                members[key] = value;
            }
            else if (!skipJsonValue(body, position, 0))
            {
                return false;
            }
            skipWhiteSpace(body, position);
            if (next(body, position, '}'))
            {
                ++position;
                break;
            }
            if (!next(body, position, ','))
                return false;
            ++position;
        }
    }
    skipWhiteSpace(body, position);
    // A second object or other text after the first leaves position short of the end and fails.
    return position == body.size();
}

} // namespace KorvaneQV
