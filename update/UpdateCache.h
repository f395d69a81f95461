#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace KorvaneQV
{

// The last answer of the update service, kept in "update-cache.txt" for a day.
struct UpdateCache
{
    bool valid = false;         // the record holds an answer
    std::int64_t checkedAt = 0; // seconds since 1970 of that answer
    bool hasRelease = false;    // false: the service said there is none
    std::string version;        // a valid version when hasRelease
    std::string url;            // an acceptable release address when hasRelease
    std::string notes;          // at most 300 bytes plus the ellipsis
};

// "update-cache.txt" in the product folder; empty when the folder is.
std::filesystem::path cacheFilePath(const std::filesystem::path& folder);

// Less than a day old, and at most an hour ahead of now (clocks differ).
bool isCacheFresh(const UpdateCache& cache, std::int64_t now);

// Empty for an invalid cache; else "checked-at=", then "status=none", or "status=release" with
// "version=", "url=" and "notes=" lines.
std::string formatCacheText(const UpdateCache& cache);

// An invalid cache (the defaults) for any damage that leaves the answer in doubt; a release
// address that is not acceptable becomes the product page.
UpdateCache parseCacheText(std::string_view text);

} // namespace KorvaneQV
