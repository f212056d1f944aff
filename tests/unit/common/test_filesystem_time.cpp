// File-system questions of the signing roads and the regional date and time formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/LocalTime.h"

namespace zs::platform {
namespace {

// The generic form has forward slashes, so a test can append "/" to name a folder.
UString U(const std::filesystem::path& p) { return FromUtf8(p.generic_string()); }

// Both separators are recognised. A bare file name gives an empty folder part, which
// OutputFolderExists accepts below, so the two functions fit together for a file without a folder.
TEST(FileSystem, FolderPartKeepsTheLastSeparator) {
  EXPECT_EQ(FolderPart(u"C:\\missing\\out.pdf"), u"C:\\missing\\");
  EXPECT_EQ(FolderPart(u"/tmp/x/out.pdf"), u"/tmp/x/");
  EXPECT_EQ(FolderPart(u"out.pdf"), u"");
}

TEST(FileSystem, FilesFoldersAndReplacement) {
  const auto dir = std::filesystem::temp_directory_path() / "zs_fs_test";
  // Clears what an interrupted earlier run may have left. A folder that does not exist is no error
  // here.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "a.txt";
  std::FILE* f = std::fopen(file.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("old", f);
  std::fclose(f);

  EXPECT_TRUE(FileExists(U(file)));
  EXPECT_FALSE(FileExists(U(dir)));  // a folder is not a document
  EXPECT_FALSE(FileExists(U(dir / "none.txt")));
  EXPECT_FALSE(FileExists(u""));

  // The folder is passed with its closing separator, the form that FolderPart returns.
  EXPECT_TRUE(OutputFolderExists(U(dir) + u"/"));
  EXPECT_TRUE(OutputFolderExists(u""));
  EXPECT_FALSE(OutputFolderExists(U(dir / "missing") + u"/"));
  // The path exists but is a regular file, so existence alone is not enough for an output folder.
  EXPECT_FALSE(OutputFolderExists(U(file) + u"/"));

  const auto fresh = dir / "b.tmp";
  f = std::fopen(fresh.string().c_str(), "wb");
  std::fputs("new", f);
  std::fclose(f);
  // The target a.txt already exists at this point, so the move has to succeed over an existing
  // file, and the source name must be gone afterwards.
  EXPECT_TRUE(MoveReplacing(U(fresh), U(file)));
  EXPECT_FALSE(FileExists(U(fresh)));
  EXPECT_EQ(std::filesystem::file_size(file), 3u);
  EXPECT_TRUE(RemoveFile(U(file)));
  EXPECT_TRUE(RemoveFile(U(file)));  // already gone counts as removed
  std::filesystem::remove_all(dir);
}

#if defined(_WIN32)
TEST(FileSystem, DriveRootsAndMissingFolders) {
  EXPECT_TRUE(OutputFolderExists(u"C:\\"));
  EXPECT_FALSE(OutputFolderExists(u"C:\\missing-zs-folder\\"));
}

// The test runs with a Czech locale (ANSI code page 1250, Czech regional formats).
TEST(LocalTime, CzechRegionalFormats) {
  // Day 31 and month 12 cannot be confused, so a swapped order would show in the text.
  const CivilTime t{2026, 12, 31, 23, 59, 58, 0};
  EXPECT_EQ(FormatShortDate(t), u"31. 12. 2026") << ToUtf8(FormatShortDate(t));
  EXPECT_EQ(FormatLongTime(t), u"23:59:58");
}
#else
TEST(LocalTime, FormatsFollowTheTimeLocaleWithFallback) {
  // The hour has one digit on purpose: the C locale gives 9:05:03 and the Czech one 09:05:03,
  // which tells them apart where the dates are equal.
  const CivilTime t{2026, 12, 31, 9, 5, 3, 0};
  const char* saved = std::getenv("LC_ALL");
  // The text is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(FormatShortDate(t), u"31.12.2026");
  EXPECT_EQ(FormatLongTime(t), u"9:05:03");
  setenv("LC_ALL", "cs_CZ.UTF-8", 1);
  EXPECT_EQ(FormatShortDate(t), u"31.12.2026");
  EXPECT_EQ(FormatLongTime(t), u"09:05:03");
  // Later tests in the same process see this variable, so it is put back, or removed if it was not
  // set before.
  if (saved) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
}
#endif

TEST(LocalTime, CurrentLocalTimeIsPlausible) {
  const CivilTime now = CurrentLocalTime();
  // The lower bounds catch a year counted from 1900 and, in January, a month counted from 0.
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
}

}  // namespace
}  // namespace zs::platform
