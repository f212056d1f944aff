// ZSigner_IsPDFSigned through the C interface: true only for a file with a signature entry (usage rights count,
// empty fields do not), 11001 for a missing file, 10001 with the engine's error for a file it cannot read or may
// not write, and the file never touched, not even its times.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "exports/SigningFixture.h"

namespace zs::test {
namespace {

// Fixture for the signature query: the tests place a document in the test folder and ask about it
// through Call, which hides the fixed-size name buffer and the preparation of the result record.
class IsPDFSigned : public SigningTest {
 protected:
  // Fills the record with 0xEE before the call, so that a code or text the library failed to write
  // shows up as garbage instead of passing for a zero or an empty message. A non-zero return
  // counts as true.
  bool Call(const fs::path& file, TResultInfo& r) {
    TFileNameCharArr name;
    Put(name, file.string());
    std::memset(&r, 0xEE, sizeof r);
    return ZSigner_IsPDFSigned(name, &r) != 0;
  }
};

TEST_F(IsPDFSigned, AnswersPerFile) {
  struct Case {
    const char* fixture;
    bool result;
  } cases[] = {
      {"pdf/signed.pdf", true},      {"pdf/gs.pdf", false},        {"pdf/empty-field.pdf", false},
      {"pdf/ur3.pdf", true},         {"pdf/encrypted.pdf", false}, {"pdf/qpdf-objstm.pdf", false},
      {"pdf/damaged-xref.pdf", false}, {"pdf/unreadable-sigdict.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Content and time are read after the copy and before the call, since each round puts a new
    // document under the same name.
    const fs::path file = Copy(c.fixture, "doc.pdf");
    const std::string before = ReadAll(file);
    const auto mtime = fs::last_write_time(file);
    TResultInfo r;
    EXPECT_EQ(Call(file, r), c.result);
    // A false answer is still a success here: gs.pdf gives false with 10000 and no text, while a
    // file that cannot be judged gives false with 10001. Callers must look at the code to tell the
    // two apart.
    EXPECT_EQ(r.ResultID, 10000);
    EXPECT_EQ(Text(r), "");
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_EQ(fs::last_write_time(file), mtime);
  }
}

TEST_F(IsPDFSigned, MissingFileIs11001) {
  TResultInfo r;
  EXPECT_FALSE(Call(dir_ / "none.pdf", r));
  EXPECT_EQ(r.ResultID, 11001);
  EXPECT_NE(Text(r).find((dir_ / "none.pdf").string()), std::string::npos) << Text(r);
}

TEST_F(IsPDFSigned, UnreadableFilesAre10001WithTheEngineError) {
  struct Case {
    const char* fixture;
    const char* message;
  } cases[] = {
      {"pdf/encrypted-objstm.pdf", "EElPDFSecurityHandlerError - Security handler not found"},
      {"pdf/objstm-self.pdf", "EElPDFParseError - Invalid object stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TResultInfo r;
    EXPECT_FALSE(Call(Copy(c.fixture, "doc.pdf"), r));
    EXPECT_EQ(r.ResultID, 10001);
    EXPECT_NE(Text(r).find(c.message), std::string::npos) << Text(r);
  }
  const fs::path text = dir_ / "text.pdf";
  WriteAll(text, "This is not a PDF file at all.\n");
  TResultInfo r;
  EXPECT_FALSE(Call(text, r));
  EXPECT_EQ(r.ResultID, 10001);
  EXPECT_NE(Text(r).find("EElPDFError - Bad document trailer"), std::string::npos) << Text(r);
}

TEST_F(IsPDFSigned, ReadOnlyFileIsRefused) {
  const fs::path file = Copy("pdf/signed.pdf", "ro.pdf");
#if defined(_WIN32)
  SetFileAttributesA(file.string().c_str(), FILE_ATTRIBUTE_READONLY);
#else
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
  TResultInfo r;
  EXPECT_FALSE(Call(file, r));
  EXPECT_EQ(r.ResultID, 10001);
#if defined(_WIN32)
  // Windows does not delete a file that carries the read-only attribute, so it is cleared before
  // the test ends.
  SetFileAttributesA(file.string().c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  fs::permissions(file, fs::perms::owner_all);
#endif
}

TEST_F(IsPDFSigned, FileOpenForWritingElsewhereIsRefused) {
  const fs::path file = Copy("pdf/signed.pdf", "busy.pdf");
#if defined(_WIN32)
  // This handle shares reading and writing, so it does not shut the library out by itself; the
  // refusal depends on the library's own open not tolerating an existing writer.
  HANDLE other = CreateFileA(file.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  TResultInfo r;
  EXPECT_FALSE(Call(file, r));
  EXPECT_EQ(r.ResultID, 10001);
  CloseHandle(other);
#else
  // Another process holds a write lock on the file (the nearest POSIX has to a writer's share mode).
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // A second process is needed because POSIX record locks never conflict within the process that
  // owns them.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(file.c_str(), O_RDWR);
    // The empty braces leave start and length at zero, which with SEEK_SET locks the whole file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &lock);
    const char c = 1;
    // Sent only after the lock request, so the parent's blocking read keeps it from calling the
    // library too early.
    if (write(ready[1], &c, 1) != 1) _exit(1);
    sleep(5);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  TResultInfo r;
  EXPECT_FALSE(Call(file, r));
  EXPECT_EQ(r.ResultID, 10001);
  EXPECT_NE(Text(r).find("locked"), std::string::npos) << Text(r);
  // The lock ends with its process, so the child is killed only after the checks; waitpid then
  // reaps it.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
#endif
}

}  // namespace
}  // namespace zs::test
