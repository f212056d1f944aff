// zelvarsign certs / cert-info: the certificates of the user's personal store as the host lists them, and the
// description of one certificate (from a file or from the store by its display text), through the certificate
// exports exactly as the host calls them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "certificates/SBX509.h"
#include "certificates/ZS_Certificates.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "common/Bytes.h"
#include "platform/CertStore.h"
#include "platform/Platform.h"
#include "zelvarsigner.h"

namespace zs::cli {

namespace {

// A Czech label in the terminal's encoding (through the host's code page, as every text of the library).
std::string Label(const char16_t* text) { return AnsiToTerminal(platform::Utf16ToAnsi(text)); }

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  const void* end = std::memchr(field, 0, N);
  return AnsiToTerminal(std::string(field, end ? static_cast<const char*>(end) - field : N));
}

// The token of each listed certificate, in the order of the list (empty for the store's own certificates), read
// from the store as the library lists it. Empty when the store cannot be read or no longer matches the list.
std::vector<UString> TokenNames(bool all, size_t listed) {
  std::vector<UString> names;
  try {
    const auto store = platform::OpenPersonalCertStore(true);
    const double now = CurrentLocalDateTime();
    for (const auto& entry : store->Entries()) {
      if (!all) {
        TElX509Certificate cert;
        try {
          cert.LoadFromBuffer(entry.encoded);
        } catch (const std::exception&) {
          continue;  // not listed as valid by the library either
        }
        if (!IsCurrentlyValid(cert, now)) continue;
      }
      names.push_back(entry.handle ? entry.handle->TokenName() : UString());
    }
  } catch (const std::exception&) {
    names.clear();
  }
  if (names.size() != listed) names.clear();
  return names;
}

}  // namespace

int RunCerts(const Args& args) {
  Options options;
  if (!options.Parse(args, {}, {"all"}) || !options.Positional().empty()) {
    std::fprintf(stderr, "usage: zelvarsign certs [--all]\n");
    return 2;
  }
  const TZS_Boolean all = options.Has("all") ? 1 : 0;
  const int32_t count = ZSigner_GetStorageCertCount(all);
  // The list is sized by the count, as the host sizes it; one spare entry guards against a store that grew.
  std::vector<TSysCertCharArr> entries(static_cast<size_t>(count > 0 ? count : 0) + 1);
  std::memset(entries.data(), 0, entries.size() * sizeof(TSysCertCharArr));
  TSysCertCharArr* first = entries.data();
  if (count > 0 && !ZSigner_GetStorageCertArr(&first, all)) {
    std::fprintf(stderr, "%s\n", Label(u"Seznam certifikátů se nepodařilo načíst.").c_str());
    return 1;
  }
  // A certificate of a smart card or token gets the token's name after a tab; the display text itself, which the
  // signing commands take, stays the host's.
  const std::vector<UString> tokens = TokenNames(all != 0, static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i);
    std::string line = FieldText(entries[at]);
    if (at < tokens.size() && !tokens[at].empty())
      line += "\t(token: " + AnsiToTerminal(platform::Utf16ToAnsi(tokens[at])) + ")";
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

int RunCertInfo(const Args& args) {
  Options options;
  if (!options.Parse(args, {"cert", "password-file", "store"}, {}) || !options.Positional().empty() ||
      options.Has("cert") == options.Has("store")) {
    std::fprintf(stderr,
                 "usage: zelvarsign cert-info (--cert FILE [--password-file F] | --store \"DISPLAY TEXT\")\n"
                 "       (password else env ZELVAR_PASSWORD, else a prompt)\n");
    return 2;
  }
  TZS_CertificateSettings settings;
  std::memset(&settings, 0, sizeof settings);
  if (const auto store = options.Get("store")) {
    settings.CertSource = ZS_ssSystem;
    SetField(settings.SystemCertificate, *store);
  } else {
    settings.CertSource = ZS_ssFile;
    SetField(settings.CertFileName, *options.Get("cert"));
    std::string password = ReadSecret(options.Get("password-file"), "ZELVAR_PASSWORD", "Password: ");
    SetField(settings.CertFilePassword, password);
    SecureZero(password.data(), password.size());
  }
  TCertificateInfo info;
  std::memset(&info, 0, sizeof info);
  TResultInfo result;
  std::memset(&result, 0, sizeof result);
  result.ResultID = ZS_RESULT_OK;
  const bool ok = ZSigner_GetCertInfo(settings, &info, &result) != 0;
  SecureZero(&settings, sizeof settings);
  if (!ok) return ReportFailure(result);
  std::printf("%s %s\n", Label(u"Verze:").c_str(), FieldText(info.CertVersion).c_str());
  std::printf("%s %s\n", Label(u"Sériové číslo:").c_str(), FieldText(info.CertSerialNumber).c_str());
  std::printf("%s %s\n", Label(u"Platnost od:").c_str(), FieldText(info.CertValidFrom).c_str());
  std::printf("%s %s\n", Label(u"Platnost do:").c_str(), FieldText(info.CertValidTo).c_str());
  std::printf("%s %s\n", Label(u"Subjekt:").c_str(), FieldText(info.CertSubjectName).c_str());
  std::printf("%s %s\n", Label(u"Vydavatel:").c_str(), FieldText(info.CertIssuerName).c_str());
  return 0;
}

}  // namespace zs::cli
