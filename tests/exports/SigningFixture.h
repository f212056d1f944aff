// Shared set-up of the signing export tests: a scratch folder, the records as the host fills them, and the native
// peers (openssl, sha512sum) where they can run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zelvarsigner.h"

namespace zs::test {

namespace fs = std::filesystem;

inline std::string Fixtures() {
  const char* dir = std::getenv("ZS_FIXTURES");
  return dir ? dir : "";
}
inline std::string Fixture(const std::string& name) { return Fixtures() + "/" + name; }

inline std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// Paths go into the records as the host writes them (ASCII here, so no code page question arises).
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}

// The port of the local test TSA (tests/servers), 0 when it is not running.
inline int TsaPort() {
  const char* dir = std::getenv("ZS_SERVERS");
  if (dir == nullptr) return 0;
  std::ifstream f(std::string(dir) + "/tsa.port");
  int port = 0;
  f >> port;
  return port;
}

// The fixture store as the user's store (Linux: the NSS database of the fixtures; Windows: the prefix's "My" store,
// filled by the wine_store test).
inline void UseFixtureStore() {
#if !defined(_WIN32)
  setenv("ZELVAR_NSSDB", ("sql:" + Fixture("store-nssdb")).c_str(), 1);
#endif
}

// The listed display texts of the user's store.
inline std::vector<std::string> StoreTexts() {
  const int32_t n = ZSigner_GetStorageCertCount(1);
  if (n <= 0) return {};
  std::vector<TSysCertCharArr> entries(static_cast<size_t>(n));
  TSysCertCharArr* first = entries.data();
  if (!ZSigner_GetStorageCertArr(&first, 1)) return {};
  std::vector<std::string> texts;
  for (const auto& e : entries) texts.emplace_back(e, strnlen(e, sizeof e));
  return texts;
}

// The display text of the fixture store's signer certificate, empty when the store does not hold it.
inline std::string FixtureStoreSigner() {
  UseFixtureStore();
  std::string signer;
  for (const std::string& t : StoreTexts())
    if (t.rfind("Store Signer (", 0) == 0) signer = t;
  return signer;
}

inline std::string Text(const TResultInfo& r) {
  return std::string(r.ResultString, strnlen(r.ResultString, sizeof r.ResultString));
}

class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Fixtures().empty()) GTEST_SKIP() << "ZS_FIXTURES not set";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("zs_sign_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    if (dir_.empty()) return;
    // Where the platform's own openssl cannot run (under Wine), the outputs are kept for a later native check.
    if (const char* keep = std::getenv("ZS_KEEP_OUTPUTS")) {
      const fs::path target = fs::path(keep) / dir_.filename();
      fs::remove_all(target, ec);
      fs::create_directories(target.parent_path(), ec);
      fs::copy(dir_, target, fs::copy_options::recursive, ec);
    }
    fs::remove_all(dir_, ec);
  }

  // A file-certificate TSignProcParams for `doc` (the PKCS#12 signer of the test PKI).
  TSignProcParams Params(const fs::path& doc, const std::string& pfx = "pfx-legacy.pfx") const {
    TSignProcParams p;
    std::memset(&p, 0, sizeof p);
    Put(p.DocName, doc.string());
    Put(p.SaveToName, (dir_ / "out.p7s").string());
    p.CertificateSettings.CertSource = ZS_ssFile;
    Put(p.CertificateSettings.CertFileName, Fixture(pfx));
    Put(p.CertificateSettings.CertFilePassword, ReadAll(Fixture("pfx-pass.txt")));
    return p;
  }

  fs::path Copy(const std::string& fixture, const std::string& as) const {
    const fs::path target = dir_ / as;
    fs::copy_file(Fixture(fixture), target, fs::copy_options::overwrite_existing);
    return target;
  }

#if !defined(_WIN32)
  // openssl's verdict on a detached signature of `doc`, the signer chained to the test root.
  static bool OpensslVerifies(const fs::path& doc, const fs::path& sig) {
    const std::string cmd = "openssl cms -verify -binary -inform DER -in '" + sig.string() + "' -content '" +
                            doc.string() + "' -CAfile '" + Fixture("pfx-cas.pem") + "' -purpose any -out /dev/null 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }
#endif

  fs::path dir_;
};

}  // namespace zs::test
