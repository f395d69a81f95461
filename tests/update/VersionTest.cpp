#include "update/Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(Version, AcceptsOneToSixFieldsOfUpToNineDigits)
{
    struct Case
    {
        const char* text;
        std::vector<std::int32_t> fields; // empty: refused
    };
    const Case cases[] = {
        {"1", {1}},
        {"1.1.0.0", {1, 1, 0, 0}},
        {"01.002", {1, 2}},
        {"1.2.3.4.5.6", {1, 2, 3, 4, 5, 6}},
        {"999999999.0", {999999999, 0}},
        {"1.2.3.4.5.6.7", {}},
        {"1234567890", {}},
        {"", {}},
        {".1", {}},
        {"1.", {}},
        {"1..2", {}},
        {"+1", {}},
        {"-1", {}},
        {" 1", {}},
        {"1.2 ", {}},
        {"1.2a", {}},
        {"v1", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The seed shows that success replaces the old content: "1" must give {1}, not {42, 1}.
        std::vector<std::int32_t> fields{42};
        EXPECT_EQ(KorvaneQV::parseVersion(c.text, fields), !c.fields.empty());
        EXPECT_EQ(KorvaneQV::isValidVersion(c.text), !c.fields.empty());
        if (!c.fields.empty())
        {
            EXPECT_EQ(fields, c.fields);
        }
    }
}

TEST(Version, ComparesFieldByFieldAsNumbers)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool newer;
    };
    // As text "1.10" would sort before "1.9"; as numbers 10 beats 9. An unreadable version on
    // either side gives false.
    const Case cases[] = {
        {"1.10", "1.9", true},     {"1.9", "1.10", false},       {"1.1", "1.1.0.0", false},
        {"1.1.0.0", "1.1", false}, {"1.1.0.1", "1.1.0.0", true}, {"1.1.0.1", "1.1", true},
        {"2", "1.999", true},      {"1.02", "1.1", true},        {"1.2", "1.2", false},
        {"1.2", "bad", false},     {"bad", "1.2", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(KorvaneQV::isNewerVersion(c.a, c.b), c.newer);
    }
}

} // namespace
