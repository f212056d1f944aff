// The profile settings of the signing exports: each value for its road, and every value that cannot be followed
// refused with a message that names the setting's key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ElErrors.h"
#include "plugin/ZS_SigningProfile.h"

namespace zs {
namespace {

// The same name can be right on one road and refused on another: pades-b-b is accepted for Pdf but
// refused for Cms, with a message that points to PdfProfile.
TEST(SigningProfile, ValuesForEachRoad) {
  using P = TZS_SignatureProfile;
  using R = TZS_ProfileRoad;
  // In a refused row the profile column is only a filler, because such a row goes to the catch
  // branch and is never compared with it. The third row shows that blanks and quotes around the
  // value and the case of its letters do not matter.
  const struct {
    const char16_t* value;
    R road;
    P profile;
    const char* error;  // a part of the message; null = accepted
  } cases[] = {
      {u"", R::Cms, P::Legacy, nullptr},
      {u"cades-b-b", R::Cms, P::CadesBB, nullptr},
      {u" \"CAdES-B-T\" ", R::Cms, P::CadesBT, nullptr},
      {u"pades-b-b", R::Pdf, P::PadesBB, nullptr},
      {u"PAdES-B-T", R::Pdf, P::PadesBT, nullptr},
      {u"pades-b-b", R::Cms, P::Legacy, "Signature profile CmsProfile=pades-b-b is for PDF signatures (PdfProfile)"},
      {u"cades-b-t", R::Pdf, P::Legacy, "Signature profile PdfProfile=cades-b-t is for CMS signatures (CmsProfile)"},
      {u"Cades-B-LT", R::Cms, P::CadesBLT, nullptr},
      {u"pades-b-lt", R::Pdf, P::PadesBLT, nullptr},
      {u"PAdES-B-LTA", R::Pdf, P::PadesBLTA, nullptr},
      {u"CAdES-B-LTA", R::Cms, P::CadesBLTA, nullptr},
      {u"xades-b-b", R::Cms, P::Legacy, "Signature profile CmsProfile=xades-b-b is for XML signatures (XmlProfile)"},
      {u"cades", R::Cms, P::Legacy, "Unknown signature profile CmsProfile=cades"},
      {u"XAdES-B-T", R::Xml, P::XadesBT, nullptr},
      {u"xades-b-b", R::Xml, P::XadesBB, nullptr},
      {u"xades-b-t", R::Pdf, P::Legacy, "Signature profile PdfProfile=xades-b-t is for XML signatures (XmlProfile)"},
      {u"cades-b-b", R::Xml, P::Legacy, "Signature profile XmlProfile=cades-b-b is for CMS signatures (CmsProfile)"},
      {u"xades-b-lta", R::Xml, P::Legacy, "Unknown signature profile XmlProfile=xades-b-lta; XmlProfile takes xades-b-b, xades-b-t"},
  };
  for (const auto& c : cases) {
    // The key follows the road because the messages quote it; a mismatched key would make the
    // expected texts wrong.
    const UString key = c.road == R::Cms ? u"CmsProfile" : c.road == R::Xml ? u"XmlProfile" : u"PdfProfile";
    SCOPED_TRACE(ToUtf8(c.value));
    if (c.error == nullptr) {
      EXPECT_EQ(ParseSignatureProfile(c.value, c.road, key), c.profile);
      continue;
    }
    try {
      ParseSignatureProfile(c.value, c.road, key);
      ADD_FAILURE() << "accepted";
    } catch (const EGeneralError& e) {
      // Only a part of the message is compared, so the text may go on after it, for example with a
      // list of accepted values.
      EXPECT_NE(ToUtf8(e.Message()).find(c.error), std::string::npos) << ToUtf8(e.Message());
    }
  }
}

TEST(SigningProfile, SwitchValues) {
  // Words are accepted in either case, and 1 and 0 work as well. A word outside the two lists is
  // an error and does not count as no, as the next block shows with maybe.
  for (const char16_t* yes : {u"yes", u"TRUE", u"on", u"1"}) EXPECT_TRUE(ParseSettingSwitch(yes, u"RsaPss"));
  for (const char16_t* no : {u"", u"no", u"False", u"off", u"0"}) EXPECT_FALSE(ParseSettingSwitch(no, u"RsaPss"));
  try {
    ParseSettingSwitch(u"maybe", u"RsaPss");
    ADD_FAILURE() << "accepted";
  } catch (const EGeneralError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Invalid value RsaPss=maybe (yes or no)");
  }
}

// The environment (the command-line tool's --profile and --pss) comes before the settings file.
TEST(SigningProfile, EnvironmentIsRead) {
  // Setting a variable differs by platform; the last argument of setenv makes it overwrite a value
  // that is already there.
  auto set = [](const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
  };
  set(kCmsProfileVariable, "cades-b-t");
  set(kPdfProfileVariable, "cades-b-b");
  set(kRsaPssVariable, "yes");
  // The Cms load succeeds although the Pdf variable holds a value that Pdf refuses, so a load
  // judges only the profile of its own road.
  const TZS_SigningSettings cms = LoadSigningSettings(TZS_ProfileRoad::Cms);
  EXPECT_EQ(cms.profile, TZS_SignatureProfile::CadesBT);
  EXPECT_TRUE(cms.rsaPss);
  EXPECT_THROW(LoadSigningSettings(TZS_ProfileRoad::Pdf), EGeneralError);
  // The environment belongs to the whole process, so the values are taken back before other tests
  // run. The load that follows no longer throws, which shows that the settings are read again on
  // each call.
  for (const char* name : {kCmsProfileVariable, kPdfProfileVariable, kRsaPssVariable}) set(name, "");
  EXPECT_EQ(LoadSigningSettings(TZS_ProfileRoad::Pdf).profile, TZS_SignatureProfile::Legacy);
}

}  // namespace
}  // namespace zs
