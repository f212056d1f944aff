// Helpers of the PDF tests: scratch folders, third-party checkers (qpdf, pdftoppm) run on files we wrote.
#pragma once

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Stream.h"
#include "pdf/SBPDF.h"
#include "support/Fixtures.h"

namespace zs::test {

inline std::string PdfFixture(const std::string& name) { return FixturePath("pdf/" + name); }

// A folder of its own for one test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    path_ = std::filesystem::temp_directory_path() / ("zs-pdf-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // ZS_KEEP_PDF=1 keeps the files for a look afterwards.
  ~ScratchDir() {
    if (!std::getenv("ZS_KEEP_PDF")) std::filesystem::remove_all(path_);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The native peers (qpdf, pdftoppm) run where the tests run natively; under Wine their checks are skipped.
#if defined(_WIN32)
constexpr bool kPeersAvailable = false;
inline int RunCommand(const std::string&) { return -1; }
#else
constexpr bool kPeersAvailable = true;
// Exit status of a shell command (-1 when it could not run).
inline int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

// qpdf --check: 0 clean, 3 warnings only, 2 errors.
inline int QpdfCheck(const std::string& path) {
  return RunCommand("qpdf --check " + Quote(path) + " >/dev/null 2>&1");
}

// Every page rendered at 50 dpi by pdftoppm, one PPM image per page (empty when pdftoppm failed).
inline std::vector<ByteArray> RenderPages(const std::string& pdf, const std::string& prefix) {
  std::vector<ByteArray> pages;
  if (RunCommand("pdftoppm -r 50 " + Quote(pdf) + " " + Quote(prefix) + " >/dev/null 2>&1") != 0) return pages;
  std::vector<std::string> names;
  const std::filesystem::path dir = std::filesystem::path(prefix).parent_path();
  const std::string stem = std::filesystem::path(prefix).filename().string();
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(stem + "-", 0) == 0 && e.path().extension() == ".ppm") names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) pages.push_back(ReadFileBytes(n));
  return pages;
}

inline bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace zs::test
