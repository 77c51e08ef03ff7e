/*
 * Checks printing, parsing and ordering of GUIDs against one sample whose text is written out by
 * hand.
 */
#include "wincompat/Guid.h"

#include <gtest/gtest.h>

#include <map>

namespace {

WINCOMPAT_DEFINE_GUID(kSample, 0x2934125D, 0x8DB2, 0x483F, 0xBC, 0xFC, 0x0F, 0xEE, 0x30, 0xF2, 0xE5, 0x33);

TEST(Guid, PrintsAndParsesTheRegistryForm)
{
    EXPECT_EQ(wincompat::guidToString(kSample), "{2934125D-8DB2-483F-BCFC-0FEE30F2E533}");
    // Parsing takes the text with or without braces and in either letter case, while printing
    // gives the braced upper-case form.
    for (const char* text : {"{2934125D-8DB2-483F-BCFC-0FEE30F2E533}", "2934125d-8db2-483f-bcfc-0fee30f2e533"}) {
        GUID g{};
        ASSERT_TRUE(wincompat::guidFromString(text, &g)) << text;
        EXPECT_EQ(g, kSample) << text;
    }
}

TEST(Guid, RejectsMalformedText)
{
    GUID g = kSample;
    // In order: nothing, empty braces, a digit short, no closing brace, a wrong separator, a
    // letter that is not hexadecimal, and a digit too many.
    for (const char* text : {"", "{}", "2934125D-8DB2-483F-BCFC-0FEE30F2E53", "{2934125D-8DB2-483F-BCFC-0FEE30F2E533",
                             "2934125D_8DB2-483F-BCFC-0FEE30F2E533", "2934125G-8DB2-483F-BCFC-0FEE30F2E533",
                             "{2934125D-8DB2-483F-BCFC-0FEE30F2E5330}"}) {
        EXPECT_FALSE(wincompat::guidFromString(text, &g)) << text;
    }
    EXPECT_EQ(g, kSample);
    EXPECT_FALSE(wincompat::guidFromString("2934125D-8DB2-483F-BCFC-0FEE30F2E533", nullptr));
}

TEST(Guid, ComparesAndOrders)
{
    GUID other = kSample;
    EXPECT_TRUE(IsEqualGUID(other, kSample));
    // The last byte goes from 0x33 to 0x32, so both equality and order have to look at all 16
    // bytes.
    other.Data4[7] ^= 1;
    EXPECT_NE(other, kSample);
    // Exactly one direction may hold, or the map below could not keep the keys apart.
    EXPECT_TRUE((other < kSample) != (kSample < other));
    std::map<GUID, int> m{{kSample, 1}, {other, 2}, {GUID_NULL, 3}};
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m[kSample], 1);
}

} // namespace
