/*
 * Turns the last answer about releases into lines of text and back, and decides whether that
 * answer is recent enough to use. Parsing distrusts the file: time, status and version must all
 * hold up or the whole record is dropped, while a bad address is merely replaced.
 */
#include "update/UpdateCache.h"

#include "update/KeyValueText.h"
#include "update/ReleaseText.h"
#include "update/Version.h"

namespace KorvaneQV
{
namespace
{

constexpr std::int64_t kFreshSeconds = 86400;
constexpr std::int64_t kFutureAllowanceSeconds = 3600;

} // namespace

std::filesystem::path cacheFilePath(const std::filesystem::path& folder)
{
    return folder.empty() ? std::filesystem::path{} : folder / "update-cache.txt";
}

bool isCacheFresh(const UpdateCache& cache, std::int64_t now)
{
    // With checkedAt 100000 the answer is fresh for now from 96400 to 186399. The first test also
    // rejects a stamp far in the future, which would otherwise count as fresh until the clock
    // caught up.
    return cache.valid && now + kFutureAllowanceSeconds >= cache.checkedAt &&
           now - cache.checkedAt < kFreshSeconds;
}

std::string formatCacheText(const UpdateCache& cache)
{
    if (!cache.valid)
        return {};
    std::string text =
        "checked-at=" + std::to_string(cache.checkedAt > 0 ? cache.checkedAt : 0) + "\n";
    if (!cache.hasRelease)
        return text + "status=none\n";
    text += "status=release\n";
    text += "version=" + cache.version + "\n";
    text += "url=" + sanitizeText(cache.url, kUrlTextCap) + "\n";
    text += "notes=" + sanitizeText(cache.notes, kNotesTextCap) + "\n";
    return text;
}

UpdateCache parseCacheText(std::string_view text)
{
    const auto values = parseKeyValueLines(text);
    const auto checkedAt = parseTimeStamp(valueOf(values, "checked-at"));
    // Zero is what formatCacheText writes for a time that is not positive, so such a record does
    // not come back as valid.
    if (!checkedAt || *checkedAt < 1)
        return {};
    UpdateCache cache;
    cache.valid = true;
    cache.checkedAt = *checkedAt;
    const std::string_view status = valueOf(values, "status");
    if (status == "none")
        return cache;
    const std::string_view version = valueOf(values, "version");
    // An unknown status or a malformed version discards the time as well, so the checker sees no
    // fresh answer and may ask again.
    if (status != "release" || !isValidVersion(version))
        return {};
    const std::string_view url = valueOf(values, "url");
    cache.hasRelease = true;
    cache.version = std::string(version);
    cache.url = std::string(isAcceptableReleaseUrl(url) ? url : productPageUrl());
    cache.notes = sanitizeText(valueOf(values, "notes"), kNotesTextCap);
    return cache;
}

} // namespace KorvaneQV
