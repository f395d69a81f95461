/*
 * Checks an address filter and a text cleaner, each through a table of inputs and expected
 * results. A scoped trace carries the row's input, so a failure inside the loop can be tied to its
 * row. Characters outside ASCII are spelled as raw UTF-8 bytes, which also lets a row hold broken
 * sequences.
 */
#include "update/ReleaseText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The ellipsis is one character but three UTF-8 bytes, which is where the + 3 in the size check
// below comes from.
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(ReleaseText, AcceptsOnlyPlainHttpsAddresses)
{
    struct Case
    {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://a", true},
        {"https://", false},
        {"https://example.com/r?v=1&x=%20", true},
        {"https://example.com/caf\xC3\xA9", true},
        {"https://example.com/" + std::string(2048 - 20, 'x'), true},
        {"https://example.com/" + std::string(2049 - 20, 'x'), false},
        {"http://example.com", false},
        {"HTTPS://example.com", false},
        {"Https://example.com", false},
        {" https://example.com", false},
        {"https://exa mple.com", false},
        {"https://example.com\\x", false},
        {"https://example.com/\"", false},
        {"https://example.com/<b>", false},
        {"https://example.com/\x7F", false},
        {"https://example.com/\t", false},
        {"https://example.com/\xC3", false},
        {"https://example.com/\xFF", false},
        {"https://example.com/\xED\xA0\x80", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(KorvaneQV::isAcceptableReleaseUrl(c.url), c.accepted);
    }
}

TEST(ReleaseText, TheProductPageIsAnAcceptableAddress)
{
    EXPECT_TRUE(KorvaneQV::isAcceptableReleaseUrl(KorvaneQV::productPageUrl()));
}

TEST(ReleaseText, SanitisingJoinsSeparatorsAndCutsAtACharacterBoundary)
{
    struct Case
    {
        std::string text;
        std::size_t cap;
        std::string expected;
    };
    const std::string plain301(301, 'a');
    const std::string twoByteAt300 = std::string(299, 'a') + "\xC3\xA9" + "b";
    // The cap counts bytes before the ellipsis. In twoByteAt300 the two-byte character would end
    // at byte 301, so it is dropped whole and 299 letters remain; a space left at the cut goes
    // too. Each undecodable byte becomes its own replacement character. Some literals are split
    // because a hex escape would otherwise swallow a following letter such as c or d.
    const Case cases[] = {
        {"  \t\r\n\x01\x7F ", 300, ""},
        {"\n 1.2.3 \r\n", 64, "1.2.3"},
        {"a\x01\x02 \tb\x7F"
         "c",
         300, "a b c"},
        {std::string(300, 'a'), 300, std::string(300, 'a')},
        {plain301, 300, std::string(300, 'a') + kEllipsis},
        {std::string(299, 'a') + "  bc", 300, std::string(299, 'a') + kEllipsis},
        {twoByteAt300, 300, std::string(299, 'a') + kEllipsis},
        {"abc\xE2\x82\xAC"
         "def",
         5, "abc" + kEllipsis},
        {"\xE2\x82\xAC\xE2\x82\xAC", 2, kEllipsis},
        {"bad \xFF byte", 300, "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x82", 300, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", 300, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", 300, "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
    {
        // Long rows are shortened to 40 bytes to keep the trace readable.
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text);
        const std::string out = KorvaneQV::sanitizeText(c.text, c.cap);
        EXPECT_EQ(out, c.expected);
        EXPECT_LE(out.size(), c.cap + 3);
    }
}

} // namespace
