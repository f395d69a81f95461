/*
 * Decides whether one URL lies inside a folder given as another URL. Both are split into scheme,
 * host and decoded path segments by the same routine, then compared segment by segment rather than
 * as text, so a folder "ui" does not match "ui2". A URL that cannot be taken apart counts as
 * outside.
 */
#include "webbridge/PageUrl.h"

#include <optional>
#include <vector>

namespace webbridge
{
namespace
{

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = asciiLower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A URL taken apart for comparison: lower-case scheme and host, decoded path segments.
struct UrlParts
{
    std::string scheme;
    std::string host;
    std::vector<std::string> segments;
};

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            decoded += text[i];
            continue;
        }
        // i + 2 is the index of the second digit, so "%4" at the end of the text fails while "%41"
        // passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the code of "/".
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::optional<UrlParts> urlParts(std::string_view url, bool foldCase)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    UrlParts parts{asciiLower(url.substr(0, colon)), {}, {}};
    std::string_view rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//"))
    {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        parts.host = asciiLower(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    // Decoding comes before splitting, so "%2e%2e" is refused as ".." and "%5C" separates like a
    // plain backslash.
    const std::optional<std::string> path = percentDecoded(rest);
    if (!path)
        return std::nullopt;
    std::string segment;
    // Empty segments are dropped, so "a//b" equals "a/b" and a trailing separator adds nothing.
    auto endSegment = [&]()
    {
        if (segment == "." || segment == "..")
            return false;
        if (!segment.empty())
            parts.segments.push_back(foldCase ? asciiLower(segment) : segment);
        segment.clear();
        return true;
    };
    for (char c : *path)
    {
        if (!isSeparator(c))
            segment += c;
        else if (!endSegment())
            return std::nullopt;
    }
    // The last segment has no separator after it and still needs the dot check.
    if (!endSegment())
        return std::nullopt;
    return parts;
}

} // namespace

std::string folderOfUrl(std::string_view url)
{
    // The query goes first, since a "/" inside it would otherwise be taken for the end of the
    // folder.
    url = url.substr(0, url.find_first_of("?#"));
    const size_t slash = url.rfind('/');
    return slash == std::string_view::npos ? std::string{} : std::string(url.substr(0, slash + 1));
}

bool isUrlUnderFolder(std::string_view url, std::string_view folderUrl)
{
    if (!folderUrl.ends_with('/'))
        return false;
    const bool foldCase = asciiLower(folderUrl.substr(0, 5)) == "file:";
    const std::optional<UrlParts> folder = urlParts(folderUrl, foldCase);
    const std::optional<UrlParts> inside = urlParts(url, foldCase);
    if (!folder || !inside || folder->scheme != inside->scheme || folder->host != inside->host)
        return false;
    // At least one more segment is required, so the folder itself is not inside itself.
    if (inside->segments.size() <= folder->segments.size())
        return false;
    for (size_t i = 0; i < folder->segments.size(); ++i)
        if (folder->segments[i] != inside->segments[i])
            return false;
    return true;
}

} // namespace webbridge
