/*
 * Checks that a BSTR carries its length separately from its terminator, for plain, embedded-NUL,
 * empty and null input.
 */
#include "wincompat/Com.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Bstr, LengthsEmbeddedNulsAndNull)
{
    BSTR s = SysAllocString(u"board");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    // Bytes are counted without the terminator: 5 characters of 2 bytes each.
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(std::u16string(s), u"board");
    SysFreeString(s);

    const char16_t withNul[] = {u'a', 0, u'b'};
    s = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(std::u16string(s, 3), std::u16string(withNul, 3));
    EXPECT_EQ(s[3], 0) << "a BSTR ends with a NUL after its length";
    SysFreeString(s);

    // A null source with a length gives a string of that length filled with zeros; the fifth unit
    // compared below is the terminator.
    s = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    EXPECT_EQ(std::u16string(s, 5), std::u16string(5, u'\0'));
    SysFreeString(s);

    s = SysAllocString(u"");
    ASSERT_NE(s, nullptr) << "an empty string is not a null BSTR";
    EXPECT_EQ(SysStringLen(s), 0u);
    SysFreeString(s);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // Twice this length does not fit in 32 bits, so the allocation has to fail instead of wrapping
    // to a small size.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    SysFreeString(nullptr);
}

} // namespace
