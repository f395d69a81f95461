/*
 * Maps an HTTP status and body to an outcome, and fills in the release only after every check that
 * can fail has passed. An unusable address does not reject the answer, but an invalid version
 * does.
 */
#include "update/VersionResponse.h"

#include "update/FlatJson.h"
#include "update/KeyValueText.h"
#include "update/ReleaseText.h"
#include "update/Version.h"

#include <map>

namespace KorvaneQV
{
namespace
{

constexpr std::int32_t kStatusNotFound = 404;

} // namespace

UpdateOutcome interpretResponse(std::int32_t status, std::string_view body, ReleaseInfo& release)
{
    // Must come before the range test, which would turn this definite answer into a failure.
    if (status == kStatusNotFound)
        return UpdateOutcome::noRelease;
    if (status < 200 || status > 299)
        return UpdateOutcome::failure;
    std::map<std::string, std::string> members;
    if (!parseFlatJsonObject(body, members))
        return UpdateOutcome::failure;
    // Cleaned before validation, so the text that is checked is exactly the text that is kept.
    std::string version = sanitizeText(valueOf(members, "version"), kVersionTextCap);
    if (!isValidVersion(version))
        return UpdateOutcome::failure;
    const std::string_view url = valueOf(members, "url");
    release.version = std::move(version);
    release.url = std::string(isAcceptableReleaseUrl(url) ? url : productPageUrl());
    release.notes = sanitizeText(valueOf(members, "notes"), kNotesTextCap);
    return UpdateOutcome::release;
}

} // namespace KorvaneQV
