// The certificate exports through the C interface, as the host calls them, over the personal store of the tests
// (the NSS database of the fixtures on Linux, the Wine prefix's "My" store filled by the wine_store step) and the
// certificate files of tests/fixtures/gen/50-nssdb.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zelvarsigner.h"

namespace {

// Without ZS_FIXTURES the path is taken from the current folder, but SetUp skips the tests in that
// case.
std::string Fixture(const std::string& name) {
  const char* dir = std::getenv("ZS_FIXTURES");
  return std::string(dir ? dir : ".") + "/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 0xEE fill makes untouched bytes recognisable and leaves no zero byte in the record, so a
// terminator found later must have been written by the export.
TResultInfo Garbage() {
  TResultInfo info;
  std::memset(&info, 0xEE, sizeof info);
  return info;
}

// Clearing the field first and copying at most N - 1 bytes leaves a terminator in place: a
// 101-byte field takes 100 characters, and longer text is cut without notice.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Prepares the store for each test and builds the inputs of the exports: List reads the store's
// display texts, and the two settings builders make zeroed records that name either a file or a
// store entry.
class CertificateExports : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ZS_FIXTURES")) GTEST_SKIP() << "ZS_FIXTURES is not set";
#ifdef _WIN32
    // Six is the full fixture count that the listing test expects, so an unfilled or different
    // store leads to a skip instead of misleading failures.
    if (ZSigner_GetStorageCertCount(1) != 6)
      GTEST_SKIP() << "the \"My\" store of this Wine prefix does not hold the fixture certificates (run ctest with "
                      "WINEPREFIX set so that the wine_store step and the tests share one prefix)";
#else
    // The final 1 replaces a value already set in the environment, so the fixture database wins
    // over one configured by the user.
    setenv("ZELVAR_NSSDB", ("sql:" + Fixture("store-nssdb")).c_str(), 1);
#endif
  }
  static std::vector<std::string> List(bool all) {
    const int32_t count = ZSigner_GetStorageCertCount(all ? 1 : 0);
    // One entry more than the count serves as a guard: with a count of 6 the seventh entry must
    // still hold 0xEE after the call.
    std::vector<TSysCertCharArr> entries(static_cast<size_t>(count) + 1);
    std::memset(entries.data(), 0xEE, entries.size() * sizeof(TSysCertCharArr));
    // The export takes the address of a variable that holds the array's address, hence a named
    // pointer and not entries.data() itself.
    TSysCertCharArr* first = entries.data();
    EXPECT_EQ(ZSigner_GetStorageCertArr(&first, all ? 1 : 0), 1);
    EXPECT_EQ(static_cast<unsigned char>(entries.back()[0]), 0xEEu) << "wrote past the count";
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
      const char* entry = entries[static_cast<size_t>(i)];
      // The string built below reads up to the first zero, so each entry must hold one within its
      // 101 bytes.
      EXPECT_NE(std::memchr(entry, 0, sizeof(TSysCertCharArr)), nullptr);
      out.emplace_back(entry);
    }
    return out;
  }
  // SystemCertificate stays empty here because the source byte selects the file fields.
  static TZS_CertificateSettings FileSettings(const std::string& file, const std::string& password) {
    TZS_CertificateSettings s{};
    s.CertSource = ZS_ssFile;
    Put(s.CertFileName, file);
    Put(s.CertFilePassword, password);
    return s;
  }
  // The text must be a display text as List returns it, since the store entry is named by that
  // text alone.
  static TZS_CertificateSettings StoreSettings(const std::string& text) {
    TZS_CertificateSettings s{};
    s.CertSource = ZS_ssSystem;
    Put(s.SystemCertificate, text);
    return s;
  }
};

TEST_F(CertificateExports, CountAndListWithoutTheExpiredCertificate) {
  EXPECT_EQ(ZSigner_GetStorageCertCount(1), 6);
  EXPECT_EQ(ZSigner_GetStorageCertCount(0), 5);
  EXPECT_EQ(ZSigner_GetStorageCertCount(0x80), 6) << "any non-zero byte is true";
  const std::vector<std::string> all = List(true), valid = List(false);
  // The expected list is the full list minus the expired entry, in the same order, so the
  // comparison also checks that filtering does not reorder the rest.
  std::vector<std::string> expected;
  for (const std::string& text : all)
    if (text.rfind("Store Expired (Zelvar Test Intermediate CA) - platnost do: ", 0) != 0) expected.push_back(text);
  EXPECT_EQ(valid, expected);
  int signers = 0, longTexts = 0;
  for (const std::string& text : all) {
    // Each comparison adds 0 or 1, so the sums count the matching texts.
    signers += text.rfind("Store Signer (Zelvar Test Intermediate CA) - platnost do: ", 0) == 0;
    longTexts += text.size() == 100;
  }
  EXPECT_EQ(signers, 2) << "two certificates with one display text";
  EXPECT_EQ(longTexts, 1) << "the long display text, cut to 100 characters";
  // Two different nulls are refused: a variable that holds no array address, and no variable at
  // all.
  TSysCertCharArr* none = nullptr;
  EXPECT_EQ(ZSigner_GetStorageCertArr(&none, 1), 0);
  EXPECT_EQ(ZSigner_GetStorageCertArr(nullptr, 1), 0);
}

TEST_F(CertificateExports, InfoOfAStoreCertificate) {
  std::string signer;
  // The empty check keeps the first match, because two certificates share this display text.
  for (const std::string& text : List(true))
    if (text.rfind("Store Signer (", 0) == 0 && signer.empty()) signer = text;
  ASSERT_FALSE(signer.empty());
  TCertificateInfo info;
  std::memset(&info, 0xEE, sizeof info);
  TResultInfo result = Garbage();
  ASSERT_EQ(ZSigner_GetCertInfo(StoreSettings(signer), &info, &result), 1);
  EXPECT_EQ(static_cast<unsigned char>(result.ResultString[0]), 0xEEu) << "success leaves the result record alone";
  EXPECT_STREQ(info.CertVersion, "3");
  // The first of the two certificates with this text: a (01 0A FF) or its twin (40 02), whichever the store lists
  // first, every time.
  const std::string serial = info.CertSerialNumber;
  EXPECT_TRUE(serial == "01 0A FF" || serial == "40 02") << serial;
  // Repeating the lookup shows that the choice between the twins is stable, without fixing which
  // of them the store lists first.
  for (int i = 0; i < 2; ++i) {
    TCertificateInfo again{};
    ASSERT_EQ(ZSigner_GetCertInfo(StoreSettings(signer), &again, &result), 1);
    EXPECT_EQ(serial, again.CertSerialNumber);
  }
  EXPECT_STREQ(info.CertSubjectName, "Store Signer");
  EXPECT_STREQ(info.CertIssuerName, "Zelvar Test Intermediate CA");
}

TEST_F(CertificateExports, FailuresHaveTheirCodes) {
  const std::string pass = ReadFile(Fixture("store-pass.txt"));
  std::string longText;
  // A text of exactly 100 characters fills its field up to the terminator, which marks the entry
  // that was cut.
  for (const std::string& text : List(true))
    if (text.size() == 100) longText = text;
  struct Case {
    TZS_CertificateSettings settings;
    int32_t code;
    std::string argument;
  } cases[] = {
      {FileSettings(Fixture("no-such.pfx"), pass), 11003, Fixture("no-such.pfx")},
      {FileSettings(Fixture("store-a.der"), ""), 11004, Fixture("store-a.der")},  // DER: no key, refused
      {FileSettings(Fixture("store-a.pfx"), "wrong"), 11004, Fixture("store-a.pfx")},
      // The listed text of a display text over 100 characters does not find its certificate again.
      {StoreSettings(longText), 11005, longText},
      {StoreSettings("Nobody (Nowhere) - platnost do: 1.1.2000"), 11005, "Nobody (Nowhere) - platnost do: 1.1.2000"},
  };
  // The record starts as garbage in each round, so code and text must come from this call and not
  // from the case before.
  for (const Case& c : cases) {
    TCertificateInfo info{};
    TResultInfo result = Garbage();
    EXPECT_EQ(ZSigner_GetCertInfo(c.settings, &info, &result), 0) << c.argument;
    EXPECT_EQ(result.ResultID, c.code) << c.argument;
    // This check is fatal because the next line builds a string from the buffer and would read
    // past its end without a terminator.
    ASSERT_NE(std::memchr(result.ResultString, 0, sizeof result.ResultString), nullptr);
    // The message patterns set their argument between bars, so searching with both bars proves
    // that the path or display text arrived whole.
    EXPECT_NE(std::string(result.ResultString).find("|" + c.argument + "|"), std::string::npos) << result.ResultString;
  }
}

TEST_F(CertificateExports, InfoOfCertificateFiles) {
  const std::string pass = ReadFile(Fixture("store-pass.txt"));
  TCertificateInfo info;
  std::memset(&info, 0xEE, sizeof info);
  TResultInfo result = Garbage();
  ASSERT_EQ(ZSigner_GetCertInfo(FileSettings(Fixture("store-a.pfx"), pass), &info, &result), 1);
  EXPECT_STREQ(info.CertSerialNumber, "01 0A FF");
  // store-a: 2024-01-01 00:00:00 to 2040-06-30 12:00:00: midnight has no time, noon has one.
  EXPECT_EQ(std::strchr(info.CertValidFrom, ':'), nullptr) << info.CertValidFrom;
  EXPECT_NE(std::strstr(info.CertValidTo, "12:00:00"), nullptr) << info.CertValidTo;
  EXPECT_NE(std::strstr(info.CertValidTo, "2040"), nullptr) << info.CertValidTo;

  // A PEM certificate without a key is described too; its 16-octet serial arrives cut to 32 characters.
  ASSERT_EQ(ZSigner_GetCertInfo(FileSettings(Fixture("store-serial16.crt"), ""), &info, &result), 1);
  // Eleven octets take 22 digits and 10 spaces, which is 32 characters and fills the 33-byte field
  // with its terminator. All 16 octets would need 47.
  EXPECT_STREQ(info.CertSerialNumber, "01 02 03 04 05 06 07 08 09 0A 0B");
  EXPECT_STREQ(info.CertSubjectName, "Store Long Serial");
  // The record still has its first fill because neither successful call above wrote to it. The
  // failing call below is the first to change it.
  EXPECT_EQ(static_cast<unsigned char>(result.ResultString[0]), 0xEEu);

  // No record to fill: a failure, not a crash.
  EXPECT_EQ(ZSigner_GetCertInfo(FileSettings(Fixture("store-a.pfx"), pass), nullptr, &result), 0);
  // The export raises a general error for the missing record, and the guard around it reports that
  // as 10001.
  EXPECT_EQ(result.ResultID, 10001);
}

// Today's PKCS#12 files (PBES2 with AES, a SHA-256 or SHA-512 MAC) describe the same certificate as the legacy one.
TEST_F(CertificateExports, InfoOfPbes2Files) {
  const std::string pass = ReadFile(Fixture("pfx-pass.txt"));
  TCertificateInfo legacy;
  TResultInfo result = Garbage();
  ASSERT_EQ(ZSigner_GetCertInfo(FileSettings(Fixture("pfx-legacy.pfx"), pass), &legacy, &result), 1);
  // The files differ in their encryption, so equal serial, subject and end date show that the same
  // certificate was read from each.
  for (const char* file : {"pfx-pbes2.pfx", "pfx-pbes2-mixed.pfx"}) {
    SCOPED_TRACE(file);
    TCertificateInfo info;
    std::memset(&info, 0xEE, sizeof info);
    result = Garbage();
    ASSERT_EQ(ZSigner_GetCertInfo(FileSettings(Fixture(file), pass), &info, &result), 1) << result.ResultID;
    EXPECT_STREQ(info.CertSerialNumber, legacy.CertSerialNumber);
    EXPECT_STREQ(info.CertSubjectName, legacy.CertSubjectName);
    EXPECT_STREQ(info.CertValidTo, legacy.CertValidTo);
  }
  // A wrong password is still refused.
  EXPECT_EQ(ZSigner_GetCertInfo(FileSettings(Fixture("pfx-pbes2.pfx"), "wrong"), &legacy, &result), 0);
}

}  // namespace
