/*
 * Parses dotted numeric versions and orders them field by field as numbers. Validation and
 * comparison both go through parseVersion, so they accept the same texts.
 */
#include "update/Version.h"

#include <algorithm>

namespace KorvaneQV
{
namespace
{

constexpr std::size_t kMaxFields = 6;
constexpr std::size_t kMaxFieldDigits = 9;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool parseVersion(std::string_view text, std::vector<std::int32_t>& fields)
{
    fields.clear();
    std::size_t position = 0;
    while (true)
    {
        // Reached with six fields only after another dot, so both "1.2.3.4.5.6." and a seventh
        // field fail here.
        if (fields.size() == kMaxFields)
            return false;
        std::int32_t value = 0;
        std::size_t digits = 0;
        while (position < text.size() && isDigit(text[position]))
        {
            // Nine digits give at most 999999999, which fits in 32 bits, so the multiplication
            // below cannot overflow.
            if (++digits > kMaxFieldDigits)
                return false;
            value = value * 10 + (text[position] - '0');
            ++position;
        }
        // Catches empty text, a leading dot, two dots in a row and a trailing dot.
        if (digits == 0)
            return false;
        fields.push_back(value);
        if (position == text.size())
            return true;
        if (text[position] != '.')
            return false;
        ++position;
    }
}

bool isValidVersion(std::string_view text)
{
    std::vector<std::int32_t> fields;
    return parseVersion(text, fields);
}

bool isNewerVersion(std::string_view a, std::string_view b)
{
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    // False here means "not comparable", so a false result does not prove that b is the same or
    // newer.
    if (!parseVersion(a, left) || !parseVersion(b, right))
        return false;
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::int32_t l = i < left.size() ? left[i] : 0;
        const std::int32_t r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l > r;
    }
    return false;
}

} // namespace KorvaneQV
