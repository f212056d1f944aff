/*
 * Checks the conversion between UTF-8 and UTF-16 in both directions, with malformed input turning
 * into U+FFFD instead of an error.
 */
#include <gtest/gtest.h>

#include "common/UString.h"

namespace zs {
namespace {

TEST(UString, Utf8RoundTripIncludingSurrogates) {
  const std::string utf8 = "P\xC5\x99\xC3\xADli\xC5\xA1 \xF0\x9F\x98\x80";
  EXPECT_EQ(FromUtf8(utf8), u"Příliš \U0001F600");
  EXPECT_EQ(ToUtf8(FromUtf8(utf8)), utf8);
}

TEST(UString, MalformedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(FromUtf8("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");     // overlong
  EXPECT_EQ(FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(ToUtf8(UString(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zs
