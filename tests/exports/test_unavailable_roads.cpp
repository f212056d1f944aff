// An export whose service is not set up answers with an honest failure and a well-formed text, whatever the
// caller's record held.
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
