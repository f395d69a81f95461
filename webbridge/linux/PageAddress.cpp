/*
 * Turns absolute paths into file URLs and decides whether a URL may be shown, working on the text
 * alone without asking the file system. The check strips scheme, host, query and fragment, then
 * decodes, then normalises, and only then compares with the folder. That order matters, since an
 * encoded dot segment can be resolved only after decoding.
 */
#include "webbridge/linux/PageAddress.h"

#include <filesystem>
#include <optional>

namespace webbridge
{
namespace
{

constexpr std::string_view kFileScheme = "file://";

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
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

// Nothing for a malformed escape or an encoded NUL, which no file name holds.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: in "a%4" i is 1 and i + 2 equals the size 3, so the text is
        // refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        // For %2E this is 2 * 16 + 14 = 46, a dot.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// The trailing slash makes a comparison by prefix stop at a folder boundary.
std::string normalFolder(std::string_view folder)
{
    std::string text = std::filesystem::path(folder).lexically_normal().generic_string();
    if (text.empty() || text.back() != '/')
        text.push_back('/');
    return text;
}

} // namespace

std::string fileUrlFromPath(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return {};
    const std::string normal = std::filesystem::path(path).lexically_normal().generic_string();
    std::string url(kFileScheme);
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : normal)
    {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7f too.
        // A space, 0x20, becomes %20.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || c == '/')
            url.push_back(ch);
        else
        {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 0xf]);
        }
    }
    return url;
}

bool isPageAddressAllowed(std::string_view url, std::string_view folder)
{
    if (url == "about:blank" || url == "about:srcdoc")
        return true;
    if (url.substr(0, kFileScheme.size()) != kFileScheme || folder.empty() || folder[0] != '/')
        return false;
    std::string_view rest = url.substr(kFileScheme.size());
    if (rest.substr(0, 9) == "localhost")
        rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/')
        return false; // a file on another host
    // Cut before decoding, so that an encoded %3F stays part of the file name.
    if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos)
        rest = rest.substr(0, end);
    const auto decoded = percentDecoded(rest);
    if (!decoded)
        return false;
    const std::string path = std::filesystem::path(*decoded).lexically_normal().generic_string();
    const std::string root = normalFolder(folder);
    // With root "/a/b/", "/a/b/x.html" passes, "/a/bc/x.html" fails on the prefix and the folder
    // "/a/b/" itself fails on the size.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}

} // namespace webbridge
