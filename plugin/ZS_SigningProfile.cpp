/*
 * Finds out which signature profile, RSA padding and XML time-stamp address an installation asks
 * for. Each value passes through Setting, which tries an environment variable and then the
 * [Signing] section of the library's settings file. LoadSigningSettings chooses the names by road
 * and gives the text to the parsers, which throw on anything they do not know, so a typing error
 * stops the caller instead of quietly producing a default signature.
 */
#include "plugin/ZS_SigningProfile.h"

#include <cstdlib>
#include <optional>

#include "common/ElErrors.h"
#include "plugin/ZS_Settings.h"

namespace zs {

namespace {

// Lowering A to Z is enough, because the names and switch words compared with are plain ASCII.
UString Lower(UStringView text) {
  UString out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

struct ProfileName {
  const char16_t* name;
  TZS_SignatureProfile profile;  // Legacy: a level this version does not make
  TZS_ProfileRoad road;
};

// Names must be in lower case, since the parser lowers the value before comparing. The road of a
// row decides which setting may use it.
constexpr ProfileName kProfiles[] = {
    {u"cades-b-b", TZS_SignatureProfile::CadesBB, TZS_ProfileRoad::Cms},
    {u"cades-b-t", TZS_SignatureProfile::CadesBT, TZS_ProfileRoad::Cms},
    {u"cades-b-lt", TZS_SignatureProfile::CadesBLT, TZS_ProfileRoad::Cms},
    {u"cades-b-lta", TZS_SignatureProfile::CadesBLTA, TZS_ProfileRoad::Cms},
    {u"pades-b-b", TZS_SignatureProfile::PadesBB, TZS_ProfileRoad::Pdf},
    {u"pades-b-t", TZS_SignatureProfile::PadesBT, TZS_ProfileRoad::Pdf},
    {u"pades-b-lt", TZS_SignatureProfile::PadesBLT, TZS_ProfileRoad::Pdf},
    {u"pades-b-lta", TZS_SignatureProfile::PadesBLTA, TZS_ProfileRoad::Pdf},
    {u"xades-b-b", TZS_SignatureProfile::XadesBB, TZS_ProfileRoad::Xml},
    {u"xades-b-t", TZS_SignatureProfile::XadesBT, TZS_ProfileRoad::Xml},
};

// The lists for the error texts are written by hand, apart from kProfiles, so a new row there
// needs its name added here as well.
UString Choices(TZS_ProfileRoad road) {
  if (road == TZS_ProfileRoad::Xml) return u"xades-b-b, xades-b-t";
  return road == TZS_ProfileRoad::Cms ? UString(u"cades-b-b, cades-b-t, cades-b-lt, cades-b-lta")
                                      : UString(u"pades-b-b, pades-b-t, pades-b-lt, pades-b-lta");
}

std::optional<UString> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  UString text = CleanSetting(FromUtf8(value));
  // Blanks or an empty pair of quotes count as unset, so Setting goes on to the file. An empty
  // variable therefore cannot switch off a value set there: with RsaPss=yes in the file, a blank
  // ZELVAR_RSA_PSS still gives yes.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<UString> Setting(const char* variable, UStringView key) {
  if (auto value = FromEnvironment(variable)) return value;
  return LibrarySetting(u"Signing", key);
}

}  // namespace

TZS_SignatureProfile ParseSignatureProfile(UStringView value, TZS_ProfileRoad road, UStringView key) {
  const UString text = Lower(CleanSetting(value));
  if (text.empty()) return TZS_SignatureProfile::Legacy;
  // Keeps the spelling the user wrote, for the messages; only the comparison uses the lowered
  // text.
  const UString named = UString(key) + u"=" + UString(CleanSetting(value));
  for (const auto& p : kProfiles) {
    if (text != p.name) continue;
    // A known name under the wrong key gets its own message. PdfProfile=CAdES-B-T matches the row
    // cades-b-t, whose road is Cms and not Pdf, so the text points to CmsProfile and lists the
    // pades names.
    if (p.road != road) {
      const UString other = p.road == TZS_ProfileRoad::Cms   ? u"CMS signatures (CmsProfile)"
                            : p.road == TZS_ProfileRoad::Xml ? u"XML signatures (XmlProfile)"
                                                             : u"PDF signatures (PdfProfile)";
      throw EGeneralError(u"Signature profile " + named + u" is for " + other + u"; " + UString(key) + u" takes " +
                          Choices(road));
    }
    if (p.profile == TZS_SignatureProfile::Legacy)
      throw EGeneralError(u"Signature profile " + named + u" is not available; " + UString(key) + u" takes " +
                          Choices(road));
    return p.profile;
  }
  throw EGeneralError(u"Unknown signature profile " + named + u"; " + UString(key) + u" takes " + Choices(road));
}

bool ParseSettingSwitch(UStringView value, UStringView key) {
  const UString text = Lower(CleanSetting(value));
  // Only these exact words are accepted; a value such as "y" or "2" reaches the throw below.
  if (text.empty() || text == u"no" || text == u"false" || text == u"off" || text == u"0") return false;
  if (text == u"yes" || text == u"true" || text == u"on" || text == u"1") return true;
  throw EGeneralError(u"Invalid value " + UString(key) + u"=" + UString(CleanSetting(value)) + u" (yes or no)");
}

TZS_SigningSettings LoadSigningSettings(TZS_ProfileRoad road) {
  TZS_SigningSettings settings;
  const bool cms = road == TZS_ProfileRoad::Cms;
  const bool xml = road == TZS_ProfileRoad::Xml;
  // The key serves both the lookup in the file and the error texts, so a message names the entry
  // to correct even when the value came from the environment.
  const UStringView key = cms ? UStringView(u"CmsProfile") : xml ? UStringView(u"XmlProfile") : UStringView(u"PdfProfile");
  if (auto value = Setting(cms ? kCmsProfileVariable : xml ? kXmlProfileVariable : kPdfProfileVariable, key))
    settings.profile = ParseSignatureProfile(*value, road, key);
  // RsaPss is a CMS choice: the XML signer names its method in its own settings.
  if (auto value = xml ? std::nullopt : Setting(kRsaPssVariable, u"RsaPss"))
    settings.rsaPss = ParseSettingSwitch(*value, u"RsaPss");
  return settings;
}

UString LoadXmlTimestampURL() {
  // The address is not checked here, and an entry left empty gives the same empty string as a
  // missing one.
  if (auto value = Setting(kXmlTimestampURLVariable, u"XmlTimestampURL")) return CleanSetting(*value);
  return {};
}

}  // namespace zs
