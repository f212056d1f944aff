// sign-xml: an XML-DSig signature through the XML signing export, with the choices a user expects today as its
// defaults (enveloped, Canonical XML 1.0, RSA-SHA256, SHA-256 digests); the export itself keeps the host's values.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cli/Commands.h"
#include "cli/StoreToken.h"
#include "cli/Console.h"
#include "common/ElErrors.h"
#include "platform/Environment.h"
#include "plugin/ZS_SigningProfile.h"
#include "xml/SBSign_XML.h"
#include "xml/SBXMLSec.h"

namespace zs::cli {

namespace {

// Turns the sign-xml command line into the two records of the XML signing export, calls the export
// and turns its result into an exit status. RunSignXML first settles placement and algorithms,
// then the one key source, then the settings that travel through the environment, and all of it
// must be in place before ZSigner_SignXML runs. Bad choices end with status 2 before the export is
// called. The table of canonicalization names serves both the option lookup and the help text that
// SignXMLMethodList builds for main.
constexpr std::pair<const char*, TZS_XMLCanonicalizationMethod> kC14NMethods[] = {
    {"c14n", 1}, {"c14n-comments", 2}, {"exc", 3}, {"exc-comments", 4},
    {"minimal", 5}, {"c14n11", 6}, {"c14n11-comments", 7},
};

// Finishes an "unknown name" message on stderr by asking the name function for indexes 0 to count
// - 1. A string_view need not end in a zero byte, so its length is passed as the precision of
// %.*s, which has to be an int.
void PrintNames(std::string_view (*name)(int), int count) {
  for (int i = 0; i < count; ++i) std::fprintf(stderr, "%s%.*s", i ? ", " : "", static_cast<int>(name(i).size()),
                                               name(i).data());
  std::fprintf(stderr, "\n");
}

}  // namespace

std::string SignXMLMethodList() {
  std::string out;
  // Appends one wrapped list to the text; every output line starts with the same 15 blanks.
  auto add = [&](std::string_view (*name)(int), int count) {
    std::string line = "               ";
    for (int i = 0; i < count; ++i) {
      const std::string_view n = name(i);
      // The 2 reserves room for the comma and blank after the name: a line of 100 characters takes
      // a name of 8 (110), but a name of 9 makes 111 and starts a new line.
      if (line.size() + n.size() + 2 > 110) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        line = "               ";
      }
      line += std::string(n) + (i + 1 < count ? ", " : "");
    }
    out += line + "\n";
  };
  out += "SIGN-XML METHOD (--method; with --hmac-key an hmac-* method):\n";
  add(&SignatureMethodName, kXMLSignatureMethodCount);
  add(&MACMethodName, kXMLMACMethodCount);
  out += "SIGN-XML DIGEST (--digest):\n";
  add(&DigestMethodName, kXMLDigestMethodCount);
  out += "SIGN-XML C14N (--c14n):\n               ";
  // These names come from an array, not from an index function, so add cannot print them. With the
  // indent they take 87 columns, so one line holds them without wrapping.
  for (size_t i = 0; i < std::size(kC14NMethods); ++i)
    out += std::string(kC14NMethods[i].first) + (i + 1 < std::size(kC14NMethods) ? ", " : "\n");
  return out;
}

int RunSignXML(const Args& args) {
  Options o;
  // Options in the first list take a value, those in the second are plain flags. The command also
  // needs exactly one document and --out, which is why both are read below without a further test.
  if (!o.Parse(args, {"out", "c14n", "method", "digest", "encoding", "cert", "password-file", "store", "hmac-key",
                     "pin-file", "profile", "tsa"},
               {"enveloped", "enveloping", "detached", "parallel"}) ||
      o.Positional().size() != 1 || !o.Has("out")) {
    std::fprintf(stderr,
                 "usage: zelvarsign sign-xml DOC --out SIGNED [--enveloped|--enveloping|--detached] [--parallel] [--c14n M]\n"
                 "       [--method M] [--digest D] [--encoding NAME] (--cert FILE [--password-file F] |\n"
                 "       --store \"DISPLAY TEXT\" [--pin-file F] | --hmac-key FILE)\n"
                 "       [--profile xades-b-b|xades-b-t] [--tsa URL]\n");
    return 2;
  }
  // Both records start zeroed, so whatever the options leave unset reaches the export as zero.
  TXMLSignProcParams params{};
  TZS_XMLSignSettings settings{};
  SetField(params.DocName, o.Positional()[0]);
  SetField(params.SaveToName, *o.Get("out"));

  // Counts the flags: --enveloped with --detached gives 2 and is refused, while none at all gives
  // 0 and falls to the default below.
  const int placements = int{o.Has("enveloped")} + int{o.Has("enveloping")} + int{o.Has("detached")};
  if (placements > 1) {
    std::fprintf(stderr, "zelvarsign: give at most one of --enveloped, --enveloping and --detached\n");
    return 2;
  }
  // 1 is enveloping, 0 detached and 2 enveloped, which also covers the case without a flag.
  settings.SignatureType = o.Has("enveloping") ? 1 : o.Has("detached") ? 0 : 2;
  settings.CanonicalizationMethod = 1;
  settings.SignatureMethodType = 0;
  settings.SignatureMethod = xsmRSA_SHA256;
  // Set even when a certificate signs; SignatureMethodType tells which of the two methods counts.
  settings.MACMethod = xmmHMAC_SHA256;
  settings.DigestMethod = xdmSHA256;
  if (const auto m = o.Get("c14n")) {
    bool known = false;
    for (const auto& [name, value] : kC14NMethods)
      if (*m == name) {
        settings.CanonicalizationMethod = value;
        known = true;
      }
    if (!known) {
      std::fprintf(stderr, "zelvarsign: unknown --c14n '%s' (c14n, c14n-comments, exc, exc-comments, minimal, "
                           "c14n11, c14n11-comments)\n", m->c_str());
      return 2;
    }
  }
  if (const auto d = o.Get("digest")) {
    // The lookup returns the index of the name, which is also the enum value, or a negative number
    // for an unknown name.
    const int value = DigestMethodByName(*d);
    if (value < 0) {
      std::fprintf(stderr, "zelvarsign: unknown --digest '%s'; known: ", d->c_str());
      PrintNames(&DigestMethodName, kXMLDigestMethodCount);
      return 2;
    }
    settings.DigestMethod = static_cast<TZS_XMLDigestMethod>(value);
  }
  const bool hmac = o.Has("hmac-key");
  if (const auto m = o.Get("method")) {
    // --method is looked up among the MAC names when --hmac-key is given and among the signature
    // names otherwise, so the key source decides how the same option is read.
    const int value = hmac ? MACMethodByName(*m) : SignatureMethodByName(*m);
    if (value < 0) {
      std::fprintf(stderr, "zelvarsign: unknown --method '%s'; known: ", m->c_str());
      if (hmac)
        PrintNames(&MACMethodName, kXMLMACMethodCount);
      else
        PrintNames(&SignatureMethodName, kXMLSignatureMethodCount);
      return 2;
    }
    (hmac ? settings.MACMethod : settings.SignatureMethod) = static_cast<uint8_t>(value);
  }
  if (const auto e = o.Get("encoding")) SetField(settings.Encoding, *e);

  // Exactly one source must remain, because the last branch below reads --store without testing
  // that it is there.
  const int sources = int{o.Has("cert")} + int{o.Has("store")} + int{hmac};
  if (sources != 1) {
    std::fprintf(stderr, "zelvarsign: give exactly one of --cert FILE, --store \"DISPLAY TEXT\" and --hmac-key FILE\n");
    return 2;
  }
  if (hmac) {
    settings.SignatureMethodType = 1;
    params.CertificateSettings.CertSource = ZS_ssFile;
    // The HMAC key file travels in the certificate file name field; SignatureMethodType 1 marks it
    // as a MAC key.
    SetField(params.CertificateSettings.CertFileName, *o.Get("hmac-key"));
  } else if (const auto cert = o.Get("cert")) {
    params.CertificateSettings.CertSource = ZS_ssFile;
    SetField(params.CertificateSettings.CertFileName, *cert);
    SetField(params.CertificateSettings.CertFilePassword,
             ReadSecret(o.Get("password-file"), "ZELVAR_PASSWORD", "Password of the key or certificate file: "));
  } else {
    params.CertificateSettings.CertSource = ZS_ssSystem;
    SetField(params.CertificateSettings.SystemCertificate, *o.Get("store"));
    // Needs the field filled by the line before, since it finds the certificate by it. A failed
    // token login leaves here as SigningRefused, which main turns into status 1.
    PrepareStoreSigning(params.CertificateSettings.SystemCertificate, o.Get("pin-file"));
  }

  // The host's record has no field for it: the library in this process reads the choice from the environment.
  if (o.Has("parallel") && !platform::SetEnvironmentValue(kParallelXmlEnvironment, u"1")) {
    std::fprintf(stderr, "zelvarsign: cannot pass --parallel to the library\n");
    return 2;
  }

  // --profile and --tsa: checked here, then handed to the library as the environment settings it reads before
  // ZelvarSigner.ini (the export's record has no field for them).
  if (const auto profile = o.Get("profile")) {
    try {
      // Called only for its exception on a bad name; the parsed value is dropped and the text
      // itself is handed on.
      ParseSignatureProfile(FromUtf8(*profile), TZS_ProfileRoad::Xml, u"--profile");
    } catch (const EElEngineError& e) {
      std::fprintf(stderr, "zelvarsign: %s\n", ToUtf8(e.Message()).c_str());
      return 2;
    }
    SetLibraryEnvironment(kXmlProfileVariable, profile->c_str());
  }
  if (const auto tsa = o.Get("tsa")) SetLibraryEnvironment(kXmlTimestampURLVariable, tsa->c_str());

  TResultInfo result{};
  const TZS_Boolean ok = ZSigner_SignXML(params, settings, &result);
  std::memset(&params, 0, sizeof params);  // the record held the password
  if (ok && result.ResultID == ZS_RESULT_OK) {
    // A success that broke earlier signatures says so (the text of 10000 itself is empty).
    const void* end = std::memchr(result.ResultString, 0, sizeof result.ResultString);
    // A text that fills the whole array has no zero byte, so the length then falls back to the
    // size of the array.
    const size_t len = end ? static_cast<const char*>(end) - result.ResultString : sizeof result.ResultString;
    if (len != 0)
      std::fprintf(stderr, "zelvarsign: %s\n", AnsiToTerminal(std::string_view(result.ResultString, len)).c_str());
    return 0;
  }
  return ReportFailure(result);
}

}  // namespace zs::cli
