// Exports whose road is not part of this build answer with an honest failure: false/0 and code 10001 with a
// well-formed text, whatever the caller's record held.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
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
  EXPECT_EQ(ZSigner_SignXML(TXMLSignProcParams{}, TZS_XMLSignSettings{}, &info), 0);
  ExpectGeneralFailure(info);
}

// Without a provider set up (no ZELVAR_TSA_HOST / ZELVAR_PORTAL_URL, no ZelvarSigner.ini beside the library) the
// account query answers 11101 "Služba není dostupná." and never reaches the network.
TEST(UnavailableRoads, AccountExport) {
  for (const char* name : {"ZELVAR_TSA_HOST", "ZELVAR_PORTAL_URL"}) {
#if defined(_WIN32)
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
  }
  TZS_TSPSettings settings{};
  std::strcpy(settings.TSP_URL, "https://tsa.example.cz/TSS");
  std::strcpy(settings.TSP_User, "ucet");
  std::strcpy(settings.TSP_PWD, "heslo");
  TResultInfo info = Garbage();
  EXPECT_EQ(TSPAccount_FreeTimestamps(settings, &info), 0);
  EXPECT_EQ(info.ResultID, 11101);
  ASSERT_NE(std::memchr(info.ResultString, 0, sizeof info.ResultString), nullptr);
#if defined(_WIN32)
  const bool cp1250 = GetACP() == 1250;
#else
  const char* cp = std::getenv("ZELVAR_ANSI_CODEPAGE");
  const bool cp1250 = cp == nullptr || std::string(cp) == "1250";
#endif
  if (cp1250) {
    EXPECT_EQ(std::string(info.ResultString), "Slu\x9E" "ba nen\xED dostupn\xE1.");
  }
}

}  // namespace
