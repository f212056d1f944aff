// Text fields of the boundary records: read up to the first zero or the whole array, written cut and terminated,
// in the host's ANSI code page.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/ZSigner_types.h"

namespace zs {
namespace {

TEST(RecordText, FieldWithoutZeroIsReadWhole) {
  TSignProcParams params;
  std::memset(&params, 'x', sizeof params);
  const UString doc = ReadText(params.DocName);
  EXPECT_EQ(doc.size(), 1025u);
  EXPECT_EQ(doc, UString(1025, u'x'));
}

TEST(RecordText, ReadStopsAtFirstZero) {
  TPasswordCharArr pwd;
  std::memset(pwd, 'p', sizeof pwd);
  pwd[3] = '\0';
  EXPECT_EQ(ReadText(pwd), u"ppp");
}

TEST(RecordText, WriteCutsToFieldSizeLessOneAndTerminates) {
  TResultInfo info;
  std::memset(&info, 0xAB, sizeof info);
  WriteText(info.ResultString, UString(2000, u'm'));
  EXPECT_EQ(std::strlen(info.ResultString), 1024u);
  EXPECT_EQ(info.ResultString[1024], '\0');
  EXPECT_EQ(ReadText(info.ResultString), UString(1024, u'm'));
}

TEST(RecordText, CzechTextRoundTripsThroughCodePage1250) {
  // The host's code page is windows-1250 unless the environment says otherwise.
  TSysCertCharArr field;
  WriteText(field, u"Žluťoučký kůň");
  EXPECT_STREQ(field, "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2");
  EXPECT_EQ(ReadText(field), u"Žluťoučký kůň");
}

TEST(RecordText, UnrepresentableCharacterBecomesQuestionMark) {
  TUserCharArr field;
  WriteText(field, u"a\u4E2Db\u0416c");
  EXPECT_STREQ(field, "a?b?c");
}

}  // namespace
}  // namespace zs
