// verify: checks the signatures of files of every kind the library makes (and other tools' signatures of those
// kinds) and prints one report per file. Unlike the signing commands this one calls the engine directly: the
// exports have no verification road, and the host's records would carry nothing the report needs.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include "cli/Commands.h"
#include "cms/ZS_VerifyDetached.h"
#include "cms/ZS_VerifyUOZI.h"
#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "common/UString.h"
#include "pdf/SBPDFVerify.h"
#include "platform/Platform.h"
#include "validation/FileVerifier.h"
#include "xml/SBXMLVerify.h"

namespace zs::cli {

namespace {

using namespace zs::validation;

// The verifier of each kind of file. The PDF and XML verifiers plug in here: set their entry's function (they
// live beside their formats, pdf/ and xml/); an entry without one reports "not supported yet".
struct TVerifierEntry {
  TElFileKind kind;
  const char* name;
  TElFileVerifier verify;
};
const TVerifierEntry kVerifiers[] = {
    {TElFileKind::DetachedCMS, "detached CMS", &VerifyDetachedFile},
    {TElFileKind::UOZIList, "UOZI delivery", &VerifyUOZIFile},
    {TElFileKind::PDF, "PDF", &VerifyPDFFile},
    {TElFileKind::XML, "XML", &VerifyXMLFile},
};

// An HMAC key file holds a key, not a document.
constexpr size_t kMaxHmacKeyFileBytes = 64u << 10;

const char kUsage[] =
    "usage: zelvarsign verify FILE... [--json] [--trust FILE]... [--certs FILE]... [--crl FILE]...\n"
    "                         [--offline] [--require-revocation] [--ocsp-nonce] [--content FILE]\n"
    "                         [--hmac-key FILE] [--cadastre]\n";

// Command-line texts to UTF-8: the terminal speaks the ANSI code page on Windows, UTF-8 elsewhere.
std::string ArgToUtf8(const std::string& arg) {
#if defined(_WIN32)
  return ToUtf8(platform::AnsiToUtf16(arg));
#else
  return arg;
#endif
}

// The report (UTF-8) on standard output: a Windows console gets its own code page, a file or pipe UTF-8.
void Print(const std::string& utf8) {
#if defined(_WIN32)
  if (_isatty(_fileno(stdout))) {
    const UString wide = FromUtf8(utf8);
    const UINT cp = GetConsoleOutputCP();
    const int n = WideCharToMultiByte(cp, 0, reinterpret_cast<const wchar_t*>(wide.data()),
                                      static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      std::string out(static_cast<size_t>(n), '\0');
      WideCharToMultiByte(cp, 0, reinterpret_cast<const wchar_t*>(wide.data()), static_cast<int>(wide.size()),
                          out.data(), n, nullptr, nullptr);
      std::fwrite(out.data(), 1, out.size(), stdout);
      return;
    }
  }
#endif
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

std::string ErrorText(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EElEngineError*>(&e)) return ToUtf8(engine->Message());
  return e.what();
}

}  // namespace

int RunVerify(const Args& args) {
  std::vector<std::string> files, trust, certs, crls;
  bool json = false;
  TElVerifyOptions options;
  TElValidationContext ctx;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::vector<std::string>* list, std::string* one) {
      if (i + 1 >= args.size()) throw UsageError("option " + a + " needs a value");
      const std::string v = ArgToUtf8(args[++i]);
      if (list) list->push_back(v);
      if (one) *one = v;
    };
    if (a == "--json") json = true;
    else if (a == "--offline") ctx.Offline = true;
    else if (a == "--require-revocation") ctx.RequireRevocation = true;
    else if (a == "--ocsp-nonce") ctx.UseOCSPNonce = true;
    else if (a == "--trust") value(&trust, nullptr);
    else if (a == "--certs") value(&certs, nullptr);
    else if (a == "--crl") value(&crls, nullptr);
    else if (a == "--content") value(nullptr, &options.ContentFile);
    else if (a == "--cadastre") options.Cadastre = true;
    else if (a == "--hmac-key") {
      // The key's bytes from a file, as sign-xml takes it: never on the command line.
      std::string file;
      value(nullptr, &file);
      try {
        options.HmacKey = ReadFileBounded(file, kMaxHmacKeyFileBytes);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zelvarsign: %s\n", ErrorText(e).c_str());
        return 2;
      }
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "zelvarsign: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      files.push_back(ArgToUtf8(a));
    }
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!options.ContentFile.empty() && files.size() != 1) {
    std::fprintf(stderr, "zelvarsign: --content goes with one signature file\n");
    return 2;
  }
  try {
    for (const auto& f : trust) ctx.AddTrustAnchorsFromFile(f);
    // Without --trust the system's roots are the anchors (Windows: the user's and the machine's Root stores).
    if (trust.empty()) ctx.LoadSystemTrustAnchors();
    for (const auto& f : certs) ctx.AddCertificatesFromFile(f);
    for (const auto& f : crls) ctx.AddCRLFile(f);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvarsign: %s\n", ErrorText(e).c_str());
    return 2;
  }

  std::vector<TElVerificationReport> reports;
  bool error = false;
  for (const std::string& file : files) {
    TElFileKind kind = DetectFileKind(file);
    std::string path = file;
    // A document named in place of its signature: DOC with DOC.p7s beside it.
    if (kind == TElFileKind::Unknown && DetectFileKind(file + ".p7s") == TElFileKind::DetachedCMS) {
      path = file + ".p7s";
      kind = TElFileKind::DetachedCMS;
    }
    const TVerifierEntry* entry = nullptr;
    for (const TVerifierEntry& e : kVerifiers)
      if (e.kind == kind) entry = &e;
    if (!entry) {
      std::fprintf(stderr, "zelvarsign: %s: not a signed file of a known kind (detached CMS, UOZI protocol, PDF, XML)\n",
                   file.c_str());
      error = true;
      continue;
    }
    if (!entry->verify) {
      std::fprintf(stderr, "zelvarsign: %s: verification of %s files is not supported yet\n", file.c_str(), entry->name);
      error = true;
      continue;
    }
    try {
      // The run's context goes from file to file: revocation data one file carries is signed by its issuer and
      // answers for another file's certificate as well, and nothing is fetched twice.
      reports.push_back(entry->verify(ctx, path, options));
      if (options.Cadastre && reports.back().Rules.empty())
        reports.back().Notes.push_back("the cadastral acceptance check is not available for " + std::string(entry->name) +
                                       " files yet");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zelvarsign: %s: %s\n", file.c_str(), ErrorText(e).c_str());
      error = true;
    }
  }
  std::ostringstream out;
  if (json) {
    WriteReportsJson(out, reports);
  } else {
    for (const auto& r : reports) WriteReportText(out, r);
  }
  Print(out.str());
  if (error) return 2;
  return ExitStatusFor(reports);
}

}  // namespace zs::cli
