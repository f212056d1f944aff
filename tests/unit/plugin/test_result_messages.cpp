// The three message tables, their lookups, the result formatter and set-result.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/ZSigner_types.h"
#include "plugin/Zelvar_functions.h"

namespace zs {
namespace {

// One code with the text that each of the two lookups must return for it. The texts are the raw
// templates, so %s still stands where an argument would go.
struct LookupCase {
  int32_t code;
  const char16_t* signing;
  const char16_t* account;
};

// Codes 10000 and 10001 read the same in both columns because either lookup also finds the common
// texts. The 110xx codes belong to the signing column and the 111xx codes to the account column;
// on the other side they fall back. The fallback text carries the code in decimal, sign included:
// -5 gives |-5|.
const LookupCase kLookups[] = {
    {0, u"Žádná chyba", u"Žádná chyba"},
    {10000, u"Žádná chyba", u"Žádná chyba"},
    {10001, u"Zelvar General - Neznámá chyba - |%s|.", u"Zelvar General - Neznámá chyba - |%s|."},
    {10002, u"Invalid Exception code - |10002|", u"Invalid Exception code - |10002|"},
    {9999, u"Invalid Exception code - |9999|", u"Invalid Exception code - |9999|"},
    {-5, u"Invalid Exception code - |-5|", u"Invalid Exception code - |-5|"},
    {11000, u"Žádná chyba", u"Invalid Exception code - |11000|"},
    {11001, u"Soubor zadaný k podpisu neexistuje - |%s|.", u"Invalid Exception code - |11001|"},
    {11004, u"Chyba při načítání souboru s podpisem - |%s|", u"Invalid Exception code - |11004|"},
    {11008, u"Nebylo možné podepsat soubor - |%s| - |%s|", u"Invalid Exception code - |11008|"},
    {11010, u"Nebylo možné převést parametry pro podpis.|%s|", u"Invalid Exception code - |11010|"},
    {11011, u"Invalid Exception code - |11011|", u"Invalid Exception code - |11011|"},
    {11100, u"Invalid Exception code - |11100|", u"Žádná chyba"},
    {11101, u"Invalid Exception code - |11101|", u"Služba není dostupná."},
    {11104, u"Invalid Exception code - |11104|",
     u"Přihlašovací účet je blokován a vypršela platnost pro odběr časových razítek."},
    {11106, u"Invalid Exception code - |11106|", u"Vypršela platnost pro odběr časových razítek"},
    {11107, u"Invalid Exception code - |11107|", u"Invalid Exception code - |11107|"},
    {INT32_MAX, u"Invalid Exception code - |2147483647|", u"Invalid Exception code - |2147483647|"},
};

TEST(ResultMessages, LookupsCoverTablesAndFallback) {
  for (const auto& c : kLookups) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SigningMessage(c.code), c.signing);
    EXPECT_EQ(AccountMessage(c.code), c.account);
  }
  // The common lookup does not search the signing texts, so 11001, found by SigningMessage above,
  // falls back here.
  EXPECT_EQ(CommonMessage(11001), u"Invalid Exception code - |11001|");
}

TEST(ResultMessages, SuccessLeavesTextEmptyEvenWithArguments) {
  TResultInfo info;
  // The non-zero fill makes the check on the first character meaningful: a formatter that skipped
  // the text on success would leave 0x5A there.
  std::memset(&info, 0x5A, sizeof info);
  FormatResult(10000, {UString(u"ignored")}, info);
  EXPECT_EQ(info.ResultID, 10000);
  EXPECT_EQ(info.ResultString[0], '\0');
}

TEST(ResultMessages, FormatterFillsPlaceholdersInOrder) {
  TResultInfo info{};
  FormatResult(11001, {UString(u"C:\\a.pdf")}, info);
  EXPECT_EQ(info.ResultID, 11001);
  EXPECT_EQ(ReadText(info.ResultString), u"Soubor zadaný k podpisu neexistuje - |C:\\a.pdf|.");

  // The record from the previous call is used again, so the longer text must replace the old one.
  // The first argument goes to the first %s and the second to the next.
  FormatResult(11008, {UString(u"C:\\a.pdf"), UString(u"Error #2002 occured while signing")}, info);
  EXPECT_EQ(ReadText(info.ResultString),
            u"Nebylo možné podepsat soubor - |C:\\a.pdf| - |Error #2002 occured while signing|");

  // The table has to be named here: the default used above finds signing codes, and 11101 is not
  // one of them.
  FormatResult(11101, {}, info, MessageTable::Account);
  EXPECT_EQ(ReadText(info.ResultString), u"Služba není dostupná.");
}

TEST(ResultMessages, LongMessageIsCutTo1024) {
  TResultInfo info{};
  // The fixed part before the argument is 34 characters long, so 990 of the 2000 letters fit into
  // 1024 and the closing bar and full stop are cut off.
  FormatResult(10001, {UString(2000, u'e')}, info);
  EXPECT_EQ(std::strlen(info.ResultString), 1024u);
  const UString text = ReadText(info.ResultString);
  EXPECT_EQ(text.substr(0, 34), u"Zelvar General - Neznámá chyba - |");
}

// A placeholder with no argument left becomes empty text, %% becomes a single percent sign, and an
// unknown one such as %q is copied as it stands.
TEST(ResultMessages, FormatTextHandlesDecimalAndMissingArguments) {
  EXPECT_EQ(FormatMessageText(u"a|%d|b", {int64_t{-42}}), u"a|-42|b");
  EXPECT_EQ(FormatMessageText(u"%s-%s", {UString(u"x")}), u"x-");
  EXPECT_EQ(FormatMessageText(u"100%% %q", {}), u"100% %q");
}

TEST(ResultMessages, SetResultReplacesGarbageRecordWhole) {
  TResultInfo info;
  std::memset(&info, 0xFF, sizeof info);
  SetResultInfo(info, 11006, {UString(u"C:\\missing\\")});
  EXPECT_EQ(info.ResultID, 11006);
  EXPECT_EQ(ReadText(info.ResultString), u"Neexistuje výsledná složka - |C:\\missing\\|.");
  // Everything after the terminator is cleared as well: the record was replaced, not patched.
  const size_t len = std::strlen(info.ResultString);
  // The loop starts at the terminator itself and runs to the end of the array, so one byte left
  // over from the 0xFF fill fails the test.
  for (size_t i = len; i < sizeof info.ResultString; ++i) ASSERT_EQ(info.ResultString[i], '\0');
}

}  // namespace
}  // namespace zs
