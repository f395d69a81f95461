/*
 * Checks the JSON reader through tables of inputs and expected outcomes, plus two tests of its
 * limits. Whole bodies go through parseFlatJsonObject, while single values and strings also go
 * straight to skipJsonValue and readJsonString, where the end position matters as much as the
 * result. Results start out stale in places, to show that a successful read replaces them. The
 * trace in each loop names the input that failed.
 */
#include "update/FlatJson.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

using Members = std::map<std::string, std::string>;

// Wraps the text in depth pairs of brackets: nested(2, "1") gives [[1]].
std::string nested(int depth, const std::string& innermost)
{
    return std::string(static_cast<std::size_t>(depth), '[') + innermost +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(FlatJson, ReadsStringMembersAndRefusesMalformedObjects)
{
    struct Case
    {
        std::string body;
        bool ok;
        Members members;
    };
    // For a repeated name the last string wins, but a later value of another kind leaves the
    // earlier string in place: "a":"1" then "a":2 still yields "1". Members that are not strings
    // must be well formed, yet are not reported.
    const Case cases[] = {
        {"{}", true, {}},
        {" \t\r\n{ } \n", true, {}},
        {R"({"version":"1.2","url":"https://a.b/c"})",
         true,
         {{"version", "1.2"}, {"url", "https://a.b/c"}}},
        {R"({"a":"1","a":"2"})", true, {{"a", "2"}}},
        {R"({"a":"1","a":2})", true, {{"a", "1"}}},
        {R"({"a":"1","a":{"b":[1,true,null,"x"]}})", true, {{"a", "1"}}},
        {R"({"n":-1.5e+3,"t":true,"f":false,"z":null})", true, {}},
        {R"({"a":"1",})", false, {}},
        {R"({,})", false, {}},
        {R"({"a":[1,]})", false, {}},
        {R"({"a":"1"} x)", false, {}},
        {R"({"a":"1"}})", false, {}},
        {R"({"a" "1"})", false, {}},
        {R"({"a":})", false, {}},
        {R"({"a":"1")", false, {}},
        {"\xEF\xBB\xBF{}", false, {}},
        {R"(["a"])", false, {}},
        {"", false, {}},
        {"{\"a\":\"line\nbreak\"}", false, {}},
        {"{\"a\":\"tab\there\"}", false, {}},
        {R"({"a":"\q"})", false, {}},
        {R"({"a":"\u12"})", false, {}},
        {R"({"a":"\u12G4"})", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        // The stale entry must be gone after a successful parse; after a refusal this table does
        // not look at the members.
        Members members{{"stale", "entry"}};
        EXPECT_EQ(KorvaneQV::parseFlatJsonObject(c.body, members), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(members, c.members);
        }
    }
}

TEST(FlatJson, OtherValuesAreJsonsLiteralsAndNumbersOnly)
{
    struct Case
    {
        const char* value;
        bool ok;
    };
    const Case cases[] = {
        {"true", true},         {"false", true},
        {"null", true},         {"0", true},
        {"-0", true},           {"7", true},
        {"-12.5", true},        {"0.25", true},
        {"1e5", true},          {"1E+2", true},
        {"-3.5e-7", true},      {"[1,-0.5,true]", true},
        {"{\"b\":null}", true}, {"oull", false},
        {"01", false},          {"1.2.3", false},
        {"--+", false},         {"Infinity", false},
        {"-Infinity", false},   {"NaN", false},
        {"whatever", false},    {"-", false},
        {"+1", false},          {"1.", false},
        {".5", false},          {"1e", false},
        {"1e+", false},         {"0x10", false},
        {"True", false},        {"nul", false},
        {"truefalse", false},   {"null1", false},
        {"[01]", false},        {"[1.2.3]", false},
        {"{\"b\":nan}", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        Members members;
        // The member that follows makes the value end at a comma, rather than at the end of the
        // text.
        EXPECT_EQ(KorvaneQV::parseFlatJsonObject(std::string(R"({"a":)") + c.value + R"(,"v":"1"})",
                                                 members),
                  c.ok);
        std::size_t position = 0;
        const std::string alone = c.value;
        // Success alone is not enough, since a skip may stop after a valid beginning: for "01",
        // reading just the 0 would leave position at 1 of 2, which counts as refused.
        EXPECT_EQ(KorvaneQV::skipJsonValue(alone, position, 0) && position == alone.size(), c.ok);
    }
}

TEST(FlatJson, DecodesEscapesToUtf8)
{
    struct Case
    {
        std::string json;
        bool ok;
        std::string decoded;
    };
    // The pair d83d, de00 combines to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in
    // UTF-8; half a pair is refused. Raw bytes from 0x80 up pass unchanged, even 0xFF, which is
    // not valid UTF-8. The decoded NUL is built by length, because a "\0" literal would convert to
    // an empty string.
    const Case cases[] = {
        {R"("a\"b\\c\/d")", true, "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", true, "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", true, "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80"},
        {R"("\u0000")", true, std::string(1, '\0')},
        {"\"raw \xC3\xA9 \xFF\"", true, "raw \xC3\xA9 \xFF"},
        {R"("\ude00")", false, ""},
        {R"("\ud83d")", false, ""},
        {R"("\ud83dx")", false, ""},
        {R"("\ud83d\u0041")", false, ""},
        {R"("unterminated)", false, ""},
        {"\"raw \x1F control\"", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        std::size_t position = 0;
        std::string out = "stale";
        ASSERT_EQ(KorvaneQV::readJsonString(c.json, position, out), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(out, c.decoded);
            // The position must end just past the closing quote, where a caller reads on.
            EXPECT_EQ(position, c.json.size());
        }
    }
}

TEST(FlatJson, NestsContainersNoDeeperThanTheLimit)
{
    Members members;
    // The innermost value takes a level as well: 33 empty arrays fit, but around a number only 32
    // do.
    EXPECT_TRUE(KorvaneQV::parseFlatJsonObject("{\"a\":" + nested(33, "") + "}", members));
    EXPECT_FALSE(KorvaneQV::parseFlatJsonObject("{\"a\":" + nested(34, "") + "}", members));
    EXPECT_TRUE(KorvaneQV::parseFlatJsonObject("{\"a\":" + nested(32, "1") + "}", members));
    EXPECT_FALSE(KorvaneQV::parseFlatJsonObject("{\"a\":" + nested(33, "1") + "}", members));
    // Depth this great has to be refused at the limit; following it by recursion could exhaust the
    // stack.
    EXPECT_FALSE(KorvaneQV::parseFlatJsonObject("{\"a\":" + nested(100000, "") + "}", members));
}

TEST(FlatJson, RefusesABodyAboveTheBoundEvenWhenItIsAnObject)
{
    const std::string head = R"({"version":"1.2.3","pad":")";
    const std::string tail = "\"}";
    // Head and tail take 26 and 2 bytes, so 65508 fill characters bring the body exactly to the
    // bound.
    std::string body =
        head + std::string(KorvaneQV::kMaxJsonBytes - head.size() - tail.size(), 'x') + tail;
    Members members;
    ASSERT_EQ(body.size(), 65536u);
    EXPECT_TRUE(KorvaneQV::parseFlatJsonObject(body, members));
    // One more x inside the string keeps the JSON valid, so only the size, now 65537, can cause
    // the refusal.
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(head.size()), 'x');
    EXPECT_FALSE(KorvaneQV::parseFlatJsonObject(body, members));
    // The parse before filled the members, so this shows that the refusal emptied them.
    EXPECT_TRUE(members.empty());
}

} // namespace
