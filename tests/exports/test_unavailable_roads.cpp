// Exports whose road is not part of this build answer with an honest failure: false/0 and code 10001 with a
// well-formed text, whatever the caller's record held.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zelvarsigner.h"

namespace {

TResultInfo Garbage() {
  TResultInfo info;
  std::memset(&info, 0xEE, sizeof info);
  return info;
}

void ExpectGeneralFailure(const TResultInfo& info) {
  EXPECT_EQ(info.ResultID, 10001);
  const void* zero = std::memchr(info.ResultString, 0, sizeof info.ResultString);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(std::string(info.ResultString).rfind("Zelvar General - Nezn", 0), 0u);
}

TEST(UnavailableRoads, SigningExportsReturnFalseWith10001) {
  TSignProcParams params{};
  TResultInfo info = Garbage();
  EXPECT_EQ(ZSigner_SignPDF(params, TPDFSignatureParams{}, &info), 0);
  ExpectGeneralFailure(info);
  info = Garbage();
  EXPECT_EQ(ZSigner_SignDetached(params, TDetachedSignatureParams{}, &info), 0);
  ExpectGeneralFailure(info);
  info = Garbage();
  EXPECT_EQ(ZSigner_SignUOZI(params, &info), 0);
  ExpectGeneralFailure(info);
  info = Garbage();
  EXPECT_EQ(ZSigner_SignXML(TXMLSignProcParams{}, TZS_XMLSignSettings{}, &info), 0);
  ExpectGeneralFailure(info);
  info = Garbage();
  TFileNameCharArr name = "x.pdf";
  EXPECT_EQ(ZSigner_IsPDFSigned(name, &info), 0);
  ExpectGeneralFailure(info);
}

TEST(UnavailableRoads, CertificateAndAccountExports) {
  EXPECT_EQ(ZSigner_GetStorageCertCount(1), 0);
  EXPECT_EQ(ZSigner_GetStorageCertCount(0), 0);
  TSysCertCharArr entries[1];
  TSysCertCharArr* first = entries;
  EXPECT_EQ(ZSigner_GetStorageCertArr(&first, 1), 0);
  TCertificateInfo certInfo{};
  TResultInfo info = Garbage();
  EXPECT_EQ(ZSigner_GetCertInfo(TZS_CertificateSettings{}, &certInfo, &info), 0);
  ExpectGeneralFailure(info);
  info = Garbage();
  EXPECT_EQ(TSPAccount_FreeTimestamps(TZS_TSPSettings{}, &info), 0);
  ExpectGeneralFailure(info);
}

}  // namespace
