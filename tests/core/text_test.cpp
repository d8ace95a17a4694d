/*
 * Converts text between UTF-8 and UTF-16 in both directions and checks empty and null input,
 * characters of one to four UTF-8 bytes, and malformed sequences, which become U+FFFD instead of
 * making the call fail.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace quennix {
namespace {

TEST(TextTest, EmptyAndNull) {
  EXPECT_EQ(WideToUtf8(nullptr), "");
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(Utf8ToWide(""), u"");
}

TEST(TextTest, RoundTripsEveryPlane) {
  const std::string text = "A\u00e9\u4e2d\U0001F600z";
  const std::u16string wide = Utf8ToWide(text);
  EXPECT_EQ(wide, u"A\u00e9\u4e2d\U0001F600z");
  EXPECT_EQ(WideToUtf8(wide.c_str()), text);
}

TEST(TextTest, MalformedInputBecomesReplacementCharacter) {
  const char16_t loneHigh[] = {u'a', 0xD83D, u'b', 0};
  EXPECT_EQ(WideToUtf8(loneHigh), "a\uFFFDb");
  const char16_t loneLow[] = {0xDE00, 0};
  EXPECT_EQ(WideToUtf8(loneLow), "\uFFFD");
  EXPECT_EQ(Utf8ToWide("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide("\xc0\xaf"), u"\uFFFD");             // overlong "/" is not decoded as "/"
  EXPECT_EQ(Utf8ToWide("\xed\xa0\x80"), u"\uFFFD");        // encoded surrogate
  EXPECT_EQ(Utf8ToWide("\xe4\xb8"), u"\uFFFD");            // truncated at the end
  // The explicit length 3 keeps the embedded zero, which building from the bare literal would take
  // as the end.
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace quennix
