/*
 * Covers the stored text formats: splitting key=value lines, then the settings and the cached
 * answer built on them, and the rule for when a cached answer is fresh. Damage is handled
 * differently by the two files. A bad setting falls back to its own default, while a bad time,
 * status or version discards the whole cached answer. Inside a valid release, the address and
 * notes are repaired instead.
 */
#include "update/KeyValueText.h"
#include "update/ReleaseText.h"
#include "update/UpdateCache.h"
#include "update/UpdateSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

using KorvaneQV::UpdateCache;
using KorvaneQV::UpdateSettings;

TEST(KeyValueText, SplitsLinesAtTheFirstEqualsSign)
{
    // Keys and values keep their spaces, keys are case-sensitive, and the last of two equal keys
    // wins. One carriage return before the line break is removed, so "6\r\r\n" leaves "6\r". Lines
    // without an equals sign or with an empty key are dropped.
    const std::map<std::string, std::string> expected{{"a", "1"},     {"b", "x=y"}, {"c", ""},
                                                      {" d ", " 4 "}, {"E", "5"},   {"e", "last"},
                                                      {"f", "6\r"}};
    EXPECT_EQ(KorvaneQV::parseKeyValueLines("a=1\nb=x=y\r\nc=\n\n=skipped\nno equals\n d = 4 \r\n"
                                            "E=5\ne=first\ne=last\nf=6\r\r\n"),
              expected);
    // A last line without a line break still counts.
    EXPECT_EQ(KorvaneQV::parseKeyValueLines("last=line"),
              (std::map<std::string, std::string>{{"last", "line"}}));
    EXPECT_TRUE(KorvaneQV::parseKeyValueLines("").empty());
}

UpdateSettings settings(bool check, std::string skip, std::int64_t remindUntil)
{
    UpdateSettings s;
    s.check = check;
    s.skip = std::move(skip);
    s.remindUntil = remindUntil;
    return s;
}

TEST(UpdateSettingsFile, WritesExactlyThreeLines)
{
    EXPECT_EQ(KorvaneQV::formatSettingsText({}), "check=1\nskip=\nremind-until=0\n");
    EXPECT_EQ(KorvaneQV::formatSettingsText(settings(false, "1.2.0", 1700000000)),
              "check=0\nskip=1.2.0\nremind-until=1700000000\n");
    // Writing checks values as well: an invalid version becomes an empty skip and a negative time
    // becomes 0, so bad values in memory do not reach the file.
    EXPECT_EQ(KorvaneQV::formatSettingsText(settings(true, "1.2.x", -5)),
              "check=1\nskip=\nremind-until=0\n");
}

TEST(UpdateSettingsFile, ReadsDamagedLinesAsTheirDefaults)
{
    struct Case
    {
        std::string text;
        UpdateSettings expected;
    };
    // Only the exact text "0" turns checking off; "00", " 0" and "false" leave it on. The time
    // must be all digits, with leading zeros allowed. 9223372036854775807 is the largest signed
    // 64-bit value, and one more gives 0 instead of wrapping to a negative time.
    const Case cases[] = {
        {"", {}},
        {"check=0\nskip=1.2.0\nremind-until=1700000000\n", {false, "1.2.0", 1700000000}},
        {"check=0\r\n", {false, "", 0}},
        {"check=00\n", {true, "", 0}},
        {"check= 0\n", {true, "", 0}},
        {"check=false\n", {true, "", 0}},
        {"skip=1.2.x\n", {true, "", 0}},
        {"skip= 1.2\n", {true, "", 0}},
        {"remind-until=-5\n", {true, "", 0}},
        {"remind-until=12a\n", {true, "", 0}},
        {"remind-until=\n", {true, "", 0}},
        {"remind-until=9223372036854775807\n", {true, "", 9223372036854775807}},
        {"remind-until=9223372036854775808\n", {true, "", 0}},
        {"remind-until=99999999999999999999\n", {true, "", 0}},
        {"remind-until=0001700000000\n", {true, "", 1700000000}},
        {"Check=0\nother=1\n", {true, "", 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Fields are judged one by one, so a bad line does not disturb its neighbours.
        const UpdateSettings settings = KorvaneQV::parseSettingsText(c.text);
        EXPECT_EQ(settings.check, c.expected.check);
        EXPECT_EQ(settings.skip, c.expected.skip);
        EXPECT_EQ(settings.remindUntil, c.expected.remindUntil);
    }
}

UpdateCache release(std::int64_t checkedAt, std::string version, std::string url, std::string notes)
{
    // The two true values mark the answer as valid and as holding a release.
    return {true, checkedAt, true, std::move(version), std::move(url), std::move(notes)};
}

TEST(UpdateCacheFile, WritesTheAnswerAsLines)
{
    struct Case
    {
        UpdateCache cache;
        std::string text;
    };
    // An invalid cache gives empty text, not a partial record. A line break in the notes becomes a
    // space, since it would otherwise start a new line in the file. A time of -3 is written as 0,
    // which the parser refuses when the text is read back.
    const Case cases[] = {
        {{}, ""},
        {{true, 1700000000, false, "", "", ""}, "checked-at=1700000000\nstatus=none\n"},
        {release(1700000000, "1.2", "https://x.example/r", "Fixes\nclicks"),
         "checked-at=1700000000\nstatus=release\nversion=1.2\nurl=https://x.example/r\n"
         "notes=Fixes clicks\n"},
        {{true, -3, false, "", "", ""}, "checked-at=0\nstatus=none\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KorvaneQV::formatCacheText(c.cache), c.text);
    }
}

TEST(UpdateCacheFile, ReadsBackWhatItWrote)
{
    // The texts are already clean and short, so cleaning changes nothing and the round trip can be
    // compared exactly.
    const UpdateCache written = release(1700000000, "1.2", "https://x.example/r", "Notes here");
    const UpdateCache read = KorvaneQV::parseCacheText(KorvaneQV::formatCacheText(written));
    EXPECT_TRUE(read.valid);
    EXPECT_EQ(read.checkedAt, written.checkedAt);
    EXPECT_TRUE(read.hasRelease);
    EXPECT_EQ(read.version, written.version);
    EXPECT_EQ(read.url, written.url);
    EXPECT_EQ(read.notes, written.notes);
}

TEST(UpdateCacheFile, IgnoresADamagedAnswerAsAWhole)
{
    // The first rows spoil the time: missing, zero, empty, too large, followed by a letter, or
    // negative. The others spoil the status, or the version a release must have.
    // 9223372036854775808 is just one above the signed 64-bit limit.
    const char* damaged[] = {
        "status=none\n",
        "checked-at=0\nstatus=none\n",
        "checked-at=\nstatus=none\n",
        "checked-at=12345678901234567890\nstatus=none\n",
        "checked-at=9223372036854775808\nstatus=none\n",
        "checked-at=17000x\nstatus=none\n",
        "checked-at=-1\nstatus=none\n",
        "checked-at=1700000000\n",
        "checked-at=1700000000\nstatus=maybe\n",
        "checked-at=1700000000\nstatus=release\n",
        "checked-at=1700000000\nstatus=release\nversion=1.2a\nurl=https://x.example/r\n",
    };
    for (const char* text : damaged)
    {
        SCOPED_TRACE(text);
        const UpdateCache cache = KorvaneQV::parseCacheText(text);
        EXPECT_FALSE(cache.valid);
        // No part of a refused answer may remain, even where some of its lines were readable.
        EXPECT_FALSE(cache.hasRelease);
        EXPECT_TRUE(cache.version.empty());
    }
}

TEST(UpdateCacheFile, RepairsTheTextsOfAReleaseWhenReading)
{
    const std::string page(KorvaneQV::productPageUrl());
    struct Case
    {
        std::string lines;
        std::string url;
        std::string notes;
    };
    // A missing or unacceptable address is replaced by the product page. Notes are cleaned as they
    // are read: the broken byte becomes a replacement character, and 350 letters are cut to 300
    // plus an ellipsis. An edited file therefore cannot bring in text that a reply could not.
    const Case cases[] = {
        {"url=http://x.example/r\nnotes=n\n", page, "n"},
        {"notes=n\n", page, "n"},
        {"url=https://x.example/\xFF\n", page, ""},
        {"url=https://x.example/r\nnotes=bad \xC3 byte\n", "https://x.example/r",
         "bad \xEF\xBF\xBD byte"},
        {"url=https://x.example/r\nnotes=" + std::string(350, 'n') + "\n", "https://x.example/r",
         std::string(300, 'n') + "\xE2\x80\xA6"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lines);
        // The shared lines end in \r\n, so these rows also cover Windows line endings. The version
        // keeps its leading zero, as it is stored as written and not normalised.
        const UpdateCache cache = KorvaneQV::parseCacheText(
            "checked-at=1700000000\r\nstatus=release\r\nversion=01.2\r\n" + c.lines);
        ASSERT_TRUE(cache.valid);
        EXPECT_TRUE(cache.hasRelease);
        EXPECT_EQ(cache.version, "01.2");
        EXPECT_EQ(cache.url, c.url);
        EXPECT_EQ(cache.notes, c.notes);
    }
}

TEST(UpdateCacheFile, AnAnswerIsFreshForLessThanADayAndUpToAnHourAhead)
{
    const std::int64_t now = 1700000000;
    struct Case
    {
        std::int64_t checkedAt;
        bool fresh;
    };
    // The past limit is exclusive and the future one inclusive: 86399 seconds old is fresh and
    // 86400 is not, while 3600 seconds ahead is fresh and 3601 is not.
    const Case cases[] = {
        {now, true},        {now - 86399, true}, {now - 86400, false},
        {now + 3600, true}, {now + 3601, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.checkedAt - now);
        EXPECT_EQ(KorvaneQV::isCacheFresh({true, c.checkedAt, false, "", "", ""}, now), c.fresh);
    }
    // The time alone would be fresh, so this shows that validity is required too.
    EXPECT_FALSE(KorvaneQV::isCacheFresh({false, now, false, "", "", ""}, now));
}

} // namespace
