// Certificate listing and lookup: the display text, the currently-valid rule, the information texts, the store
// finder and the certificate-file loader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "certificates/SBWinCertStorage.h"
#include "certificates/ZS_Certificates.h"
#include "common/DateTime.h"
#include "platform/LocalTime.h"
#include "plugin/ZSigner_types.h"
#include "unit/store/StoreTestSupport.h"

namespace zs::test {
namespace {

// Callers often use the result as a temporary, as in Load(x).get() within a call. The certificate
// then lives until the end of that full expression, so the pointer must not be kept.
std::unique_ptr<TElX509Certificate> Load(const std::string& fixture) {
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromBuffer(ReadFixture(fixture));
  return cert;
}

// Leaving out the time gives midnight, the case that the date texts treat specially.
platform::CivilTime Civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  platform::CivilTime t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

TEST(CertificateTexts, SerialNumbers) {
  EXPECT_EQ(SerialNumberText({0x01, 0x0A, 0xFF}), u"01 0A FF");
  EXPECT_EQ(SerialNumberText({0x00, 0x80}), u"00 80");
  EXPECT_EQ(SerialNumberText({}), u"");
  // 16 octets make 47 characters; the record keeps the first 32.
  TCertificateInfo info;
  // Filled with 0xEE so that a text written without its terminating zero does not look right by
  // luck.
  std::memset(&info, 0xEE, sizeof info);
  FillCertificateInfo(*Load("store-serial16.der"), info);
  // Eleven octets take 11 * 2 digits and 10 spaces, which is 32 characters, so the cut falls right
  // behind "0B" and leaves no space at the end.
  EXPECT_STREQ(info.CertSerialNumber, "01 02 03 04 05 06 07 08 09 0A 0B");
  EXPECT_EQ(std::strlen(info.CertSerialNumber), 32u);
  EXPECT_STREQ(info.CertVersion, "3");
  EXPECT_STREQ(info.CertSubjectName, "Store Long Serial");
  EXPECT_STREQ(info.CertIssuerName, "Zelvar Test Intermediate CA");
}

TEST(CertificateTexts, DateTimesLeaveOutMidnight) {
  const platform::CivilTime evening = Civil(2026, 12, 31, 23, 59, 58);
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 12, 31, 23, 59, 58)),
            platform::FormatShortDate(evening) + u" " + platform::FormatLongTime(evening));
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 12, 31)), platform::FormatShortDate(Civil(2026, 12, 31)));
  // One second after midnight is not midnight.
  EXPECT_NE(DateTimeText(EncodeDateTime(2026, 12, 31, 0, 0, 1)), platform::FormatShortDate(Civil(2026, 12, 31)));
}

// Noon UTC makes a conversion visible in zones far to the east: thirteen hours ahead it would
// already be 1 July.
TEST(CertificateTexts, DisplayTextUsesTheStatedEndOfValidity) {
  // store-a ends 2040-06-30 12:00:00 UTC: the date as stated, whatever the local zone.
  EXPECT_EQ(
      CertificateDisplayText(Load("store-a.der").get()),
      u"Store Signer (Zelvar Test Intermediate CA) - platnost do: " + platform::FormatShortDate(Civil(2040, 6, 30)));
  EXPECT_EQ(CertificateDisplayText(nullptr), u"");
}

TEST(CertificateValidity, StatedTimesAgainstLocalWallClock) {
  // pki-signer2048 is valid from 2024-03-15 12:30:45 to 2050-01-01 00:00:00 (UTC as stated).
  const auto cert = Load("pki-signer2048.der");
  struct Case {
    double localNow;
    bool valid;
  } cases[] = {
      // Two hours east of UTC, 13:00 local is 11:00 UTC, before the stated start: the stated 12:30:45 is compared
      // with the local 13:00 as it is, so the certificate counts as valid.
      {EncodeDateTime(2024, 3, 15, 13, 0, 0), true},
      {EncodeDateTime(2024, 3, 15, 12, 30, 45), true},  // the first valid moment
      {EncodeDateTime(2024, 3, 15, 12, 30, 44), false},
      {EncodeDateTime(2050, 1, 1, 0, 0, 0), true},  // the last valid moment
      {EncodeDateTime(2050, 1, 1, 0, 0, 1), false},
  };
  // Both ends of the period count as valid, and one second outside either end does not.
  for (const Case& c : cases) EXPECT_EQ(IsCurrentlyValid(*cert, c.localNow), c.valid) << c.localNow;
  EXPECT_FALSE(IsCurrentlyValid(*Load("store-expired.der"), CurrentLocalDateTime()));
  // These two checks use the machine's clock; this one holds until store-a ends on 2040-06-30.
  EXPECT_TRUE(IsCurrentlyValid(*Load("store-a.der"), CurrentLocalDateTime()));
}

TEST(CertificateFileLoader, PemOrPkcs12Only) {
  const ByteArray passBytes = ReadFixture("store-pass.txt");
  // Every octet of the file becomes part of the password, so a line end in it would count as well.
  const std::string pass(passBytes.begin(), passBytes.end());
  struct Case {
    const char* file;
    std::string password;
    bool loads;
    bool hasKey;
  } cases[] = {
      {"store-a.pfx", pass, true, true},       {"store-a.pfx", "wrong", false, false}, {"store-a.pem", "", true, true},
      {"store-serial16.crt", "", true, false},  // a PEM certificate without a key loads
      {"store-a.der", "", false, false},        // a bare DER certificate carries no key: refused
      {"store-pass.txt", "", false, false},     // not a certificate at all
      {"no-such-file.pfx", "", false, false},
  };
  for (const Case& c : cases) {
    // A new object for each row, so nothing loaded by an earlier row can satisfy the checks of a
    // later one.
    TElX509Certificate cert;
    const bool loaded = LoadCertificateFile(FromUtf8(FixturePath(c.file)), FromUtf8(c.password), cert);
    EXPECT_EQ(loaded, c.loads) << c.file;
    if (!loaded) continue;
    // Whatever the container, the certificate has to come out with the same DER octets. Apart from
    // the serial16 row, the rows that load all hold store-a.
    EXPECT_EQ(cert.CertificateBinary(),
              ReadFixture(c.file == std::string("store-serial16.crt") ? "store-serial16.der" : "store-a.der"))
        << c.file;
    EXPECT_EQ(cert.PrivateKeyExists(), c.hasKey) << c.file;
  }
}

class StoreLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UseFixtureStore()) GTEST_SKIP() << "the \"My\" store of this Wine prefix holds no fixture certificates";
  }
};

TEST_F(StoreLookup, FirstOfTwoEqualTextsWins) {
  const UString text = CertificateDisplayText(Load("store-a.der").get());
  // The test needs two different certificates with one display text; without that precondition it
  // would prove nothing about which of them wins.
  ASSERT_EQ(CertificateDisplayText(Load("store-twin.der").get()), text);
  TElWinCertStorage storage;
  storage.AddStore(u"My");
  int first = -1;
  // Stops at the first match in store order, which is the one that the finder must return.
  for (int i = 0; i < storage.Count() && first < 0; ++i)
    if (CertificateDisplayText(storage.Certificates(i)) == text) first = i;
  ASSERT_GE(first, 0);
  // The second round shows that a repeated lookup gives the same certificate, not the next one
  // with that text.
  for (int round = 0; round < 2; ++round) {
    TElX509Certificate found;
    ASSERT_TRUE(FindSystemCertificate(text, found));
    EXPECT_EQ(found.CertificateBinary(), storage.Certificates(first)->CertificateBinary());
    EXPECT_TRUE(found.PrivateKeyExists());
    EXPECT_EQ(found.BelongsTo(), kBelongsToSystemStore);
  }
}

TEST_F(StoreLookup, ACutDisplayTextIsNotFoundAgain) {
  const UString full = CertificateDisplayText(Load("store-long.der").get());
  ASSERT_GT(full.size(), 100u);
  TElX509Certificate found;
  // Found by its full text, so the miss below is due to the cut and not to a certificate that is
  // absent.
  EXPECT_TRUE(FindSystemCertificate(full, found));
  TSysCertCharArr listed;
  // The list entry keeps 100 characters. Two long texts may be equal up to there, and a lookup
  // compares the whole text, so a cut one matches nothing.
  WriteText(listed, full);  // as the listing stores it
  EXPECT_EQ(std::strlen(listed), 100u);
  EXPECT_FALSE(FindSystemCertificate(listed, found));
  EXPECT_FALSE(FindSystemCertificate(UString(u"Nobody (Nowhere) - platnost do: 1.1.2000"), found));
}

TEST_F(StoreLookup, ListingSkipsExpiredCertificatesWithoutGaps) {
  const int all = StorageCertCount(true), valid = StorageCertCount(false);
  ASSERT_EQ(all, static_cast<int>(StoreCertificateNames().size()));
  EXPECT_EQ(valid, all - 1);  // store-expired
  // One entry more than the listing should fill. It is preset to 0xEE and serves as a guard behind
  // the last valid text.
  std::vector<TSysCertCharArr> allTexts(static_cast<size_t>(all)), validTexts(static_cast<size_t>(valid) + 1);
  std::memset(validTexts.data(), 0xEE, validTexts.size() * sizeof(TSysCertCharArr));
  ASSERT_TRUE(StorageCertArr(allTexts.data(), true));
  ASSERT_TRUE(StorageCertArr(validTexts.data(), false));
  std::string expiredText;
  // Narrowing each UTF-16 unit to a char keeps the text intact only as long as it is ASCII, which
  // the expired fixture's text has to be.
  for (char16_t c : CertificateDisplayText(Load("store-expired.der").get())) expiredText += static_cast<char>(c);
  // The full list without the expired text, in its order. Comparing place by place then shows both
  // that the order is kept and that no empty entry stands where the expired certificate was.
  std::vector<std::string> expected;
  for (const auto& entry : allTexts)
    if (entry != expiredText) expected.emplace_back(entry);
  ASSERT_EQ(expected.size(), static_cast<size_t>(valid));
  for (int i = 0; i < valid; ++i)
    EXPECT_EQ(std::string(validTexts[static_cast<size_t>(i)]), expected[static_cast<size_t>(i)]);
  EXPECT_EQ(static_cast<unsigned char>(validTexts[static_cast<size_t>(valid)][0]), 0xEEu) << "wrote past the count";
  // A null array is answered with false.
  EXPECT_FALSE(StorageCertArr(nullptr, true));
}

}  // namespace
}  // namespace zs::test
