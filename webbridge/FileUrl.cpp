/*
 * Builds a file URL from a folder and a file name by unifying slashes, choosing the prefix and
 * percent-encoding the rest.
 */
#include "webbridge/FileUrl.h"

namespace webbridge
{

namespace
{

bool isKeptAsIs(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

void appendEncoded(std::string& url, const std::string& text)
{
    constexpr const char* kHex = "0123456789ABCDEF";
    for (const char c : text)
    {
        // Made unsigned so that bytes from 0x80 up give valid table indexes: 0xC3 becomes "%C3". A
        // "%" is encoded too, so input must not be encoded already.
        const auto byte = static_cast<unsigned char>(c);
        if (isKeptAsIs(byte))
        {
            url += c;
            continue;
        }
        url += '%';
        url += kHex[byte >> 4];
        url += kHex[byte & 0xF];
    }
}

} // namespace

std::string fileUrl(const std::string& folder, const std::string& file)
{
    if (folder.empty())
        return {};
    std::string path = folder;
    for (char& c : path)
    {
        if (c == '\\')
            c = '/';
    }
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    path += '/';
    path += file;

    // "/home/x" and "C:/x" are local paths; "//server/share" is a network share.
    std::string url = path.rfind("//", 0) == 0 ? "file:"
                      : path.front() == '/'    ? "file://"
                                               : "file:///";
    appendEncoded(url, path);
    return url;
}

} // namespace webbridge
