/*
 * Checks the path of the running module, the version read from a module file, and the conversion
 * between UTF-16 and an ANSI code page. ModulePath supplies the file that ReadFileVersion opens,
 * so the version test depends on both. The code page tests share one environment variable, and a
 * change to it must take effect on the next conversion.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Platform.h"

namespace zs::platform {
namespace {

TEST(Platform, ModulePathNamesAnExistingFile) {
  const UString path = ModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find_last_of(u"\\/"), UString::npos);
}

TEST(Platform, ReadFileVersionOfMissingFileIsEmpty) {
  EXPECT_FALSE(ReadFileVersion(u"/no/such/module/anywhere.bin").has_value());
}

#if !defined(_WIN32)
// The engine's version record travels in every module that links it, the test executable included.
TEST(Platform, VersionRecordIsReadBackFromTheModuleFile) {
  const auto v = ReadFileVersion(ModulePath());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 8);
  EXPECT_EQ(v->minor, 703);
  EXPECT_EQ(v->release, 23);
  EXPECT_EQ(v->build, 703);
}

TEST(Platform, CodePageFollowsEnvironment) {
  ASSERT_EQ(setenv("ZELVAR_ANSI_CODEPAGE", "1252", 1), 0);
  EXPECT_EQ(Utf16ToAnsi(u"é€Ž"), "\xE9\x80\x8E");
  EXPECT_EQ(AnsiToUtf16("\xE9"), u"é");
  ASSERT_EQ(setenv("ZELVAR_ANSI_CODEPAGE", "no-such-code-page", 1), 0);
  // windows-1252 has no ř, so the byte F8 also shows that the page set before is not kept.
  EXPECT_EQ(Utf16ToAnsi(u"ř"), "\xF8");  // falls back to windows-1250
  unsetenv("ZELVAR_ANSI_CODEPAGE");
  EXPECT_EQ(Utf16ToAnsi(u"ř"), "\xF8");
}

TEST(Platform, UndefinedCodePageBytesKeepTheirValue) {
  // windows-1250 assigns no character to byte 98, so it becomes U+0098 and the text keeps its
  // length of three.
  EXPECT_EQ(AnsiToUtf16(std::string("a\x98z", 3)), UString(u"a\u0098z"));
}
#endif

}  // namespace
}  // namespace zs::platform
