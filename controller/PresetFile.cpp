/*
 * Converts between parameter values and the text of a preset file. Writing walks the parameter
 * table and asks a callback for the value of each saved row, so live values and settings records
 * share one format. Reading splits the text into lines, parses the id and the value, and drops
 * what the table doesn't mark as saved. Both directions use the same saved flag, and neither
 * touches the file system.
 */
#include "controller/PresetFile.h"

#include "plugin/ParameterTable.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace KorvaneQV
{
namespace
{

constexpr int kValueDigits = 9;

bool isSavedInPreset(uint32_t id)
{
    // The table is searched by signed id, so larger ids are refused before the cast could turn
    // them negative.
    if (id > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return false;
    const ParameterDescriptor* row = findParameterDescriptor(static_cast<int32_t>(id));
    return row != nullptr && row->savedInPreset != 0;
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skipSpace(std::string_view text)
{
    while (!text.empty() && isCSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// An unsigned decimal id that must end exactly where the text ends; leading white space and a
// sign are tolerated, as the C library's conversion does.
bool parseId(std::string_view text, uint32_t& id)
{
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing characters: "12" is an id, "12x" and "12 " are not.
    if (error != std::errc{} || end != text.data() + text.size())
        return false;
    // A minus sign wraps in 64 bits, so "-5" becomes 2^64-5 and fails the 32-bit limit below,
    // while "-0" is still 0.
    if (negative)
        value = 0ULL - value;
    if (value > std::numeric_limits<uint32_t>::max())
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

// A decimal value read from the start of the text; text that does not begin with a number reads
// as 0 and whatever follows the number (a CR, say) is ignored. Out of double's range: NaN.
double parseValue(std::string_view text)
{
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN(); // skipped, like an infinite value
    // "5=" or "5=abc" therefore sets parameter 5 to 0; the line is not skipped.
    if (error != std::errc{})
        return 0.0;
    return negative ? -value : value;
}

std::string formatValue(double value)
{
    // Nine digits with sign, point and exponent fit easily in 32 characters. 0.5 is written as
    // "0.5", one third as "0.333333333".
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                            std::chars_format::general, kValueDigits);
    return error == std::errc{} ? std::string(buffer, end) : std::string("0");
}

} // namespace

std::string presetText(const std::function<double(int32_t id)>& valueOf)
{
    std::string text(kPresetHeader);
    text += kPresetLineEnd;
    const ParameterDescriptor* rows = parameterDescriptors();
    for (int slot = 0; slot < kParameterCount; ++slot)
    {
        if (rows[slot].savedInPreset == 0)
            continue;
        text += std::to_string(rows[slot].id);
        text += '=';
        text += formatValue(valueOf(rows[slot].id));
        text += kPresetLineEnd;
    }
    return text;
}

std::string writePresetText(const QvSettings& settings)
{
    // The lambda refers to settings, which is fine because presetText calls it only before
    // returning.
    return presetText([&](int32_t id) { return normalizedFromSettings(id, settings); });
}

std::vector<PresetLine> readPresetLines(std::string_view text)
{
    std::vector<PresetLine> lines;
    while (!text.empty())
    {
        const size_t lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        // Without a final line feed the rest of the text is the last line. npos + 1 would wrap to
        // 0, remove nothing and loop forever.
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);

        // In a CR LF file a blank line is still "\r" here; it is dropped below for having no "=".
        if (line.empty() || line.front() == '#')
            continue;
        const size_t equals = line.find('=');
        uint32_t id = 0;
        if (equals == std::string_view::npos || !parseId(line.substr(0, equals), id) ||
            !isSavedInPreset(id))
            continue;
        const double value = parseValue(line.substr(equals + 1));
        if (!std::isfinite(value))
            continue;
        // Clamping follows the finite check: 1.7 is stored as 1. An id that occurs twice gives two
        // entries, in file order.
        lines.push_back({id, clamp01(value)});
    }
    return lines;
}

} // namespace KorvaneQV
