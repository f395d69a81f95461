/*
 * Checks the conversions between UTF-8, wide strings and paths, first on valid text in both
 * directions and then on malformed UTF-8, where decoding has to go on with U+FFFD.
 */
#include "audio/WideText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(WideText, RoundTripsEveryPlaneWithoutALocale)
{
    const std::string utf8 =
        "caf\xc3\xa9 \xe6\x9d\x8e\xe5\x8d\x8e \xf0\x9f\x8e\xb5.wav"; // café 李华 🎵
    const std::wstring wide = L"caf\u00e9 \u674e\u534e \U0001F3B5.wav";
    EXPECT_EQ(QvAudio::utf8ToWide(utf8), wide);
    EXPECT_EQ(QvAudio::wideToUtf8(wide), utf8);
    EXPECT_EQ(QvAudio::wideFromPath(QvAudio::pathFromWide(wide)), wide);
    EXPECT_TRUE(QvAudio::pathFromWide(wide).u8string() == std::u8string(utf8.begin(), utf8.end()));
}

TEST(WideText, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    // The number of U+FFFD follows the error: a cut or overlong sequence gives one per byte, an
    // encoded surrogate or a value above U+10FFFF one for the whole sequence.
    const Case cases[] = {
        {"lone continuation",
         "a\x80"
         "b",
         L"a\uFFFDb"},
        {"cut sequence", "a\xe6\x9d", L"a\uFFFD\uFFFD"},
        {"overlong slash", "\xc0\xaf", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", L"\uFFFD"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", L"\uFFFD"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvAudio::utf8ToWide(c.utf8), c.wide);
    }
}

} // namespace
