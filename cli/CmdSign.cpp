// sign-detached and sign-uozi: the signing roads exactly as the host calls them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/Commands.h"
#include "cli/StoreToken.h"
#include "common/ElErrors.h"
#include "plugin/ZS_SigningProfile.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/Platform.h"

namespace zs::cli {

namespace {

// The outputs' places are the library's rule (beside the document, beside the list), so no option names them.
const std::vector<std::string> kSigningOptions = {
    "cert", "password-file", "store", "hash", "tsa", "tsa-user", "tsa-password-file", "tsa-hash",
    "proxy", "proxy-user", "proxy-password-file", "pin-file"};

// Takes the list by value, so "profile" is added to a copy and the shared kSigningOptions stays as
// it is.
std::vector<std::string> WithProfile(std::vector<std::string> options) {
  options.push_back("profile");
  return options;
}

// Without a name the call succeeds and leaves `out` untouched, so the caller must have put its
// default there first. An unknown name leaves it untouched too, but prints a message and returns
// false.
bool ParseHash(const std::optional<std::string>& name, TZS_SBHashAlgorithm& out) {
  if (!name) return true;
  static const std::pair<const char*, TZS_SBHashAlgorithm> kHashes[] = {
      {"md5", ZS_SB_ALGORITHM_DGST_MD5},       {"sha1", ZS_SB_ALGORITHM_DGST_SHA1},
      {"sha256", ZS_SB_ALGORITHM_DGST_SHA256}, {"sha384", ZS_SB_ALGORITHM_DGST_SHA384},
      {"sha512", ZS_SB_ALGORITHM_DGST_SHA512},
  };
  for (const auto& [text, value] : kHashes) {
    // The comparison is exact: "sha256" is found, "SHA256" or "sha-256" is refused.
    if (*name == text) {
      out = value;
      return true;
    }
  }
  std::fprintf(stderr, "zelvarsign: unknown hash '%s' (sha1, sha256, sha384, sha512, md5)\n", name->c_str());
  return false;
}

// The certificate, time-stamp and proxy parts of TSignProcParams from the options.
bool FillCommon(const Options& o, TSignProcParams& p) {
  const auto cert = o.Get("cert");
  const auto store = o.Get("store");
  // Equal answers mean that both options were given or neither was; the signer has to come from
  // one source.
  if (cert.has_value() == store.has_value()) {
    std::fprintf(stderr, "zelvarsign: give exactly one of --cert FILE and --store \"DISPLAY TEXT\"\n");
    return false;
  }
  if (cert && o.Has("pin-file")) {
    std::fprintf(stderr, "zelvarsign: --pin-file goes with --store (a certificate on a token)\n");
    return false;
  }
  if (cert) {
    p.CertificateSettings.CertSource = ZS_ssFile;
    SetField(p.CertificateSettings.CertFileName, *cert);
    // ReadSecret throws UsageError for a password file it cannot read. The exception passes
    // through FillCommonOrWipe, which clears the record on its way out.
    SetField(p.CertificateSettings.CertFilePassword,
             ReadSecret(o.Get("password-file"), "ZELVAR_PASSWORD", "Password of the certificate file: "));
  } else {
    p.CertificateSettings.CertSource = ZS_ssSystem;
    SetField(p.CertificateSettings.SystemCertificate, *store);
    // Called after SetField because it takes the display text from the record, already converted
    // and cut as the library will see it.
    PrepareStoreSigning(p.CertificateSettings.SystemCertificate, o.Get("pin-file"));
  }
  if (const auto tsa = o.Get("tsa")) {
    p.DoTimestamp = 1;
    SetField(p.TSPSettings.TSP_URL, *tsa);
    // The account's password is asked for only when a user is named, so a time-stamp service
    // without an account causes no prompt.
    if (const auto user = o.Get("tsa-user")) {
      SetField(p.TSPSettings.TSP_User, *user);
      SetField(p.TSPSettings.TSP_PWD, ReadSecret(o.Get("tsa-password-file"), "ZELVAR_TSA_PASSWORD",
                                                 "Password of the time-stamp account: "));
    }
    // The default has to be set before ParseHash, which writes nothing when --tsa-hash is absent.
    // A wrong name fails here with passwords possibly in the record already; FillCommonOrWipe
    // clears them.
    p.TSPSettings.TSP_HashAlgorithm = ZS_SB_ALGORITHM_DGST_SHA256;
    if (!ParseHash(o.Get("tsa-hash"), p.TSPSettings.TSP_HashAlgorithm)) return false;
  }
  if (const auto proxy = o.Get("proxy")) {
    // The last colon separates the port, so colons within the address stay with it: "[::1]:3128"
    // splits into "[::1]" and 3128. For "proxy:" the colon is at 5 and the size is 6, so the
    // missing port is refused.
    const size_t colon = proxy->rfind(':');
    if (colon == std::string::npos || colon + 1 >= proxy->size()) {
      std::fprintf(stderr, "zelvarsign: --proxy needs HOST:PORT\n");
      return false;
    }
    SetField(p.ConnectSettings.ProxyAdr, proxy->substr(0, colon));
    p.ConnectSettings.ProxyPort = std::atoi(proxy->c_str() + colon + 1);
    if (const auto user = o.Get("proxy-user")) {
      p.ConnectSettings.ProxyAuthentication = ZS_Basic;
      SetField(p.ConnectSettings.ProxyUser, *user);
      SetField(p.ConnectSettings.ProxyPwd, ReadSecret(o.Get("proxy-password-file"), "ZELVAR_PROXY_PASSWORD",
                                                      "Password of the proxy: "));
    }
  }
  return true;
}

// --profile and --pss: checked here for the road, then handed to the library as the environment settings it
// reads before ZelvarSigner.ini (the exports' records have no field for them).
bool ApplyProfile(const Options& o, bool pdf) {
  // The PDF road and the CMS road read their profile from different variables, so the flag must
  // match the export called afterwards.
  const char* variable = pdf ? kPdfProfileVariable : kCmsProfileVariable;
  if (const auto profile = o.Get("profile")) {
    try {
      // Called only for its check; the parsed profile is dropped, and the library gets the text
      // through the environment. An unsuitable one throws and is reported before the variable is
      // set.
      ParseSignatureProfile(FromUtf8(*profile), pdf ? TZS_ProfileRoad::Pdf : TZS_ProfileRoad::Cms, u"--profile");
    } catch (const EElEngineError& e) {
      std::fprintf(stderr, "zelvarsign: %s\n", ToUtf8(e.Message()).c_str());
      return false;
    }
    SetLibraryEnvironment(variable, profile->c_str());
  }
  // Without --pss the variable is not cleared, so a value inherited from the environment stays in
  // force; the same holds for the profile.
  if (o.Has("pss")) SetLibraryEnvironment(kRsaPssVariable, "yes");
  return true;
}

// Success needs both a true return value and the OK code; either one missing gives status 1, which
// keeps a failed signing apart from the usage errors' 2.
int Finish(TZS_Boolean ok, const TResultInfo& result) {
  if (ok && result.ResultID == ZS_RESULT_OK) return 0;
  return ReportFailure(result);
}

// Fills the common part of `params`; the record is wiped when that fails half-way (it may hold a password already).
bool FillCommonOrWipe(const Options& o, TSignProcParams& params) {
  // FillCommon can stop in two ways, by returning false or by throwing, and both must clear the
  // record. The exception is passed on unchanged, so that main can still report a UsageError.
  // After a failure the names set earlier in the record are gone too.
  try {
    if (FillCommon(o, params)) return true;
  } catch (...) {
    std::memset(&params, 0, sizeof params);
    throw;
  }
  std::memset(&params, 0, sizeof params);
  return false;
}

}  // namespace

int RunSignDetached(const Args& args) {
  Options o;
  if (!o.Parse(args, WithProfile(kSigningOptions), {"pss"}) || o.Positional().size() != 1) {
    std::fprintf(stderr, "usage: zelvarsign sign-detached DOC CERTIFICATE [--hash H] ...   (writes DOC.p7s)\n");
    return 2;
  }
  TSignProcParams params{};
  const std::string& doc = o.Positional()[0];
  SetField(params.DocName, doc);
  // The signature goes beside the document whatever SaveToName says; the export only checks that its folder
  // exists, so the record names the file that is written.
  SetField(params.SaveToName, doc + ".p7s");
  // SHA-256 is the default, which --hash replaces through ParseHash below.
  TDetachedSignatureParams detached{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA256, ZS_SB_ALGORITHM_MAC_HMACSHA1};
  // The order matters: a wrong --hash or --profile ends the run before FillCommon asks for a
  // password, and while the record holds only file names.
  if (!ParseHash(o.Get("hash"), detached.HashAlgorithm) || !ApplyProfile(o, false) || !FillCommonOrWipe(o, params))
    return 2;
  TResultInfo result{};
  const TZS_Boolean ok = ZSigner_SignDetached(params, detached, &result);
  std::memset(&params, 0, sizeof params);  // the record held the passwords
  return Finish(ok, result);
}

// Works like RunSignDetached but fills in only the list's name: SaveToName stays zeroed, and there
// is no separate record of signature parameters.
int RunSignUOZI(const Args& args) {
  Options o;
  if (!o.Parse(args, WithProfile(kSigningOptions), {"pss"}) || o.Positional().size() != 1) {
    std::fprintf(stderr, "usage: zelvarsign sign-uozi LIST CERTIFICATE ...   (writes LIST.txt and LIST.txt.p7s)\n");
    return 2;
  }
  TSignProcParams params{};
  SetField(params.DocName, o.Positional()[0]);
  // As in sign-detached, the profile is checked first, so a wrong one is reported without a
  // password prompt.
  if (!ApplyProfile(o, false) || !FillCommonOrWipe(o, params)) return 2;
  TResultInfo result{};
  const TZS_Boolean ok = ZSigner_SignUOZI(params, &result);
  // The record is cleared before the outcome is looked at, so success and failure both pass here;
  // `result` is separate and keeps its text.
  std::memset(&params, 0, sizeof params);
  return Finish(ok, result);
}

int RunSignPDF(const Args& args) {
  Options o;
  // A copy, since sign-pdf adds options that the other signing commands must go on refusing as
  // unknown.
  std::vector<std::string> withValue = kSigningOptions;
  withValue.insert(withValue.end(), {"out", "author", "reason", "profile"});
  // The shared list lets --hash through the parser, but no hash is handed over on this road, so it
  // is refused here instead of being silently ignored.
  if (!o.Parse(args, withValue, {"visible", "invisible", "certify", "pss"}) || o.Positional().size() != 1 ||
      !o.Has("out") || o.Has("hash")) {
    std::fprintf(stderr,
                 "usage: zelvarsign sign-pdf DOC --out SIGNED [--visible|--invisible|--certify] [--author A] "
                 "[--reason R] CERTIFICATE [TIME STAMP] [PROXY]\n");
    return 2;
  }
  // Counts the flags given: none is allowed and means visible, two or more contradict each other.
  const int kinds = int(o.Has("visible")) + int(o.Has("invisible")) + int(o.Has("certify"));
  if (kinds > 1) {
    std::fprintf(stderr, "zelvarsign: give at most one of --visible, --invisible and --certify\n");
    return 2;
  }
  TSignProcParams params{};
  SetField(params.DocName, o.Positional()[0]);
  SetField(params.SaveToName, *o.Get("out"));
  TPDFSignatureParams pdf{};
  // At most one flag is set by now, so the order of the tests does not matter; with none the
  // signature is visible.
  pdf.SignatureType = o.Has("certify") ? ZS_stMDP : o.Has("invisible") ? ZS_stDocument_Invisible
                                                                        : ZS_stDocument_Visible;
  // Author and reason are optional: without the option the field stays empty from the
  // initialisation above.
  if (const auto author = o.Get("author")) SetField(pdf.Author, *author);
  if (const auto reason = o.Get("reason")) SetField(pdf.Reason, *reason);
  // Must succeed before the clean-up is registered: a failure wipes SaveToName, from which the
  // working file's prefix is built. The prefix uses the field and not the option, so it follows
  // the name as the library receives it, converted and cut.
  if (!ApplyProfile(o, true) || !FillCommonOrWipe(o, params)) return 2;
  // Interrupted, the run removes its own working file beside SIGNED: the library names it
  // "SIGNED.p<pid>.<tag>.zs-tmp", so another run's file (another process) is never touched.
  platform::RemoveFilesOnInterrupt(
      platform::AnsiToUtf16(std::string(params.SaveToName, strnlen(params.SaveToName, sizeof params.SaveToName))) +
          u"." + platform::ProcessTag() + u".",
      u".zs-tmp");
  TResultInfo result{};
  const TZS_Boolean ok = ZSigner_SignPDF(params, pdf, &result);
  std::memset(&params, 0, sizeof params);
  return Finish(ok, result);
}

}  // namespace zs::cli
