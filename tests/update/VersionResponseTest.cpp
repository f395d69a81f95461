/*
 * Checks how a server reply, given as a status code and a body, becomes one of three outcomes: a
 * release, no release or a failure. The first test covers the choice of outcome; the others cover
 * the version, address and notes filled in for a release. A usable version is required, while a
 * poor address or poor notes never turn a release into a failure.
 */
#include "update/VersionResponse.h"
#include "update/ReleaseText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using KorvaneQV::UpdateOutcome;

TEST(VersionResponse, TellsReleasesNoReleaseAndFailuresApart)
{
    struct Case
    {
        std::int32_t status;
        std::string body;
        UpdateOutcome outcome;
    };
    // A 404 is settled before the body matters, so even non-JSON text means no release. Otherwise
    // the status must lie in 200 to 299 and the body must be one complete JSON value, with nothing
    // after it. The version must be a string, so the number 1.2 fails, and seven parts are too
    // many.
    const Case cases[] = {
        {404, "", UpdateOutcome::noRelease},
        {404, "<html>not json", UpdateOutcome::noRelease},
        {200, R"({"version":"1.2.3"})", UpdateOutcome::release},
        {204, R"({"version":"1.2.3"})", UpdateOutcome::release},
        {299, R"({"version":"1.2.3"})", UpdateOutcome::release},
        {200, "{}", UpdateOutcome::failure},
        {199, R"({"version":"1.2.3"})", UpdateOutcome::failure},
        {300, R"({"version":"1.2.3"})", UpdateOutcome::failure},
        {500, R"({"version":"1.2.3"})", UpdateOutcome::failure},
        {200, R"({"version":1.2})", UpdateOutcome::failure},
        {200, R"({"version":"1.2.3.4.5.6.7"})", UpdateOutcome::failure},
        {200, R"({"version":"1.2.x"})", UpdateOutcome::failure},
        {200, R"({"version":"1.2.3"} trailing)", UpdateOutcome::failure},
        {200, R"({"version":"1.2.3")", UpdateOutcome::failure},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        KorvaneQV::ReleaseInfo release;
        EXPECT_EQ(KorvaneQV::interpretResponse(c.status, c.body, release), c.outcome);
    }
}

TEST(VersionResponse, FillsTheReleaseWithCleanTexts)
{
    struct Case
    {
        std::string body;
        KorvaneQV::ReleaseInfo expected;
    };
    const std::string page(KorvaneQV::productPageUrl());
    const Case cases[] = {
        {R"({"version":"1.2.3"})", {"1.2.3", page, ""}},
        {R"({"version":" \n1.2.3\r\n ","url":"https://x.example/r","notes":"Fixes\n\nclicks"})",
         {"1.2.3", "https://x.example/r", "Fixes clicks"}},
        {R"({"version":"2.0","url":"http://x.example/r"})", {"2.0", page, ""}},
        {R"({"version":"2.0","url":"https://x.example/\u0020"})", {"2.0", page, ""}},
        {"{\"version\":\"2.0\",\"url\":\"https://x.example/\xFF\"}", {"2.0", page, ""}},
        {"{\"version\":\"2.0\",\"notes\":\"bad \xFF byte\"}",
         {"2.0", page, "bad \xEF\xBF\xBD byte"}},
        {R"({"version":"2.0","notes":"\ud83d\ude00"})", {"2.0", page, "\xF0\x9F\x98\x80"}},
        {R"({"version":"2.0","url":5,"notes":null})", {"2.0", page, ""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        KorvaneQV::ReleaseInfo release;
        // The fields are compared only after a release outcome; any other outcome ends the test at
        // this row.
        ASSERT_EQ(KorvaneQV::interpretResponse(200, c.body, release), UpdateOutcome::release);
        EXPECT_EQ(release.version, c.expected.version);
        EXPECT_EQ(release.url, c.expected.url);
        EXPECT_EQ(release.notes, c.expected.notes);
    }
}

TEST(VersionResponse, CapsTheNotes)
{
    const std::string body = R"({"version":"1.2","notes":")" + std::string(400, 'n') + "\"}";
    KorvaneQV::ReleaseInfo release;
    ASSERT_EQ(KorvaneQV::interpretResponse(200, body, release), UpdateOutcome::release);
    // 400 letters become 300 plus the three-byte ellipsis, 303 bytes in all.
    EXPECT_EQ(release.notes, std::string(300, 'n') + "\xE2\x80\xA6");
}

} // namespace
