/*
 * Checks the two steps that turn a key reported by the page into a Windows key message, using
 * plain values and no window. readHostKey takes the JSON arguments and gives a key or nothing;
 * keyMessageFor takes a key and a scan code and gives the message number, wParam and lParam.
 */
#include "editor/HostKeys.h"

#include <gtest/gtest.h>

using namespace KorvaneQV;
using webbridge::json;

namespace
{

TEST(HostKeys, ArgumentsAreCheckedBeforeTheyAreConverted)
{
    struct Case
    {
        json params;
        bool accepted;
    };
    // Six arguments are the minimum. The key code must be a number and is cut to an integer, 65.9
    // to 65; 0 and 255 are refused, and so is 4294967361, which is 2^32 + 65 and would pass as 65
    // in 32 bits. A flag may be of another type, but a number too large for an int refuses the
    // whole call.
    const Case cases[] = {
        {json::array({true, 65, false, false, false, false}), true},
        {json::array({1, 65.9, 0, 0, 0, 0}), true},
        {json::array({true, true, false, false, false, false}), true}, // the boolean true is key 1
        {json::array({true, 65, "x", nullptr, json::object(), false}), true},
        {json::array({true, 65, false, false, false}), false},
        {json::array({true, 0, false, false, false, false}), false},
        {json::array({true, 255, false, false, false, false}), false},
        {json::array({true, "65", false, false, false, false}), false},
        {json::array({true, 1e10, false, false, false, false}), false},
        {json::array({true, 4294967361LL, false, false, false, false}), false},
        {json::array({true, 65, false, false, 1e10, false}), false},
        {json::array({true, 65, false, false, false, -3000000000LL}), false},
        {json::object(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(readHostKey(c.params).has_value(), c.accepted);
    }
    EXPECT_EQ(readHostKey(json::array({true, true, 0, 0, 0, 0}))->vk, 1);
    EXPECT_EQ(readHostKey(json::array({true, 65.9, 0, 0, 0, 0}))->vk, 65);
}

TEST(HostKeys, ShiftIsTheOptionalSeventhArgument)
{
    struct Case
    {
        json params;
        std::optional<bool> shift; // nothing: refused
    };
    // Six arguments still work and leave shift off. A string reads as false, and an eighth
    // argument is ignored.
    const Case cases[] = {
        {json::array({true, 76, false, false, false, false}), false},
        {json::array({true, 76, false, false, false, false, true}), true},
        {json::array({true, 76, false, false, false, false, 1, "more"}), true},
        {json::array({true, 76, false, false, false, false, "yes"}), false},
        {json::array({true, 76, false, false, false, false, 1e10}), std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.params.dump());
        const std::optional<HostKey> key = readHostKey(c.params);
        // Stops before the dereference below: once both sides agree, a key that exists has an
        // expected shift.
        ASSERT_EQ(key.has_value(), c.shift.has_value());
        if (key)
        {
            EXPECT_EQ(key->shift, *c.shift);
        }
    }
}

TEST(HostKeys, MessagesCarryTheKeyAsWindowsDoes)
{
    struct Case
    {
        const char* name;
        HostKey key;
        uint32_t message;
        // 64 bits wide, so a release such as 0xC01E0001 stays positive.
        int64_t lParam;
    };
    constexpr uint32_t kScan = 0x1E;
    // In lParam the low word is the repeat count 1, then comes the scan code 0x1E, then flags:
    // 0x01 extended, 0x20 alt, 0x40 key was down, 0x80 release. An alt release adds 0x80 + 0x40 +
    // 0x20 = 0xE0. Ctrl with alt gives the plain message but keeps the alt bit.
    const Case cases[] = {
        {"press", {true, 'A', false, false, false, false}, kWmKeyDown, 0x001E0001},
        {"release with repeat", {false, 'A', false, true, false, false}, kWmKeyUp, 0xC01E0001},
        {"extended press", {true, 0x25, true, false, false, false}, kWmKeyDown, 0x011E0001},
        {"repeat press", {true, 'A', false, true, false, false}, kWmKeyDown, 0x401E0001},
        {"alt", {true, 'A', false, false, true, false}, kWmSysKeyDown, 0x201E0001},
        {"alt release", {false, 'A', false, false, true, false}, kWmSysKeyUp, 0xE01E0001},
        {"alt with ctrl", {true, 'A', false, false, true, true}, kWmKeyDown, 0x201E0001},
        {"F10", {true, kVkF10, false, false, false, false}, kWmSysKeyDown, 0x001E0001},
        {"F10 release", {false, kVkF10, false, false, false, false}, kWmSysKeyUp, 0xC01E0001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KeyMessage message = keyMessageFor(c.key, kScan);
        EXPECT_EQ(message.message, c.message);
        EXPECT_EQ(message.wParam, static_cast<uint64_t>(c.key.vk));
        EXPECT_EQ(message.lParam, c.lParam);
    }
    // Unmasked, the ninth bit of 0x1FE would land on the extended flag and give 0x01FE0001.
    EXPECT_EQ(keyMessageFor({true, 'A'}, 0x1FE).lParam,
              0x00FE0001); // only the scan code's low byte
}

} // namespace
