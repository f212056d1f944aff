// ltv: long-term validation data for a PDF that is signed already (by this tool or another): a document security
// store for every signature and, unless --no-timestamp, a document time stamp with its own store update. Every
// addition is an incremental update, so the signatures stay valid.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cms/ZS_TSP_WinInetClient.h"
#include "common/Bytes.h"
#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "pdf/ZS_LongTermPDF.h"
#include "platform/Platform.h"
#include "zelvarsigner.h"

namespace zs::cli {

namespace {

UString FieldText(const std::string& terminalText) {
  char field[ZS_FILENAME_LEN] = {};
  SetField(field, terminalText);
  return platform::AnsiToUtf16(field);
}

}  // namespace

int RunLtv(const Args& args) {
  Options opts;
  if (!opts.Parse(args, {"out", "tsa", "tsa-user", "tsa-password-file", "trust", "certs"}, {"no-timestamp"}) ||
      opts.Positional().size() != 1 || !opts.Get("out") || (opts.Has("no-timestamp") == opts.Has("tsa"))) {
    std::fprintf(stderr,
                 "usage: zelvarsign ltv PDF --out OUT (--tsa URL [--tsa-user U [--tsa-password-file F]] | "
                 "--no-timestamp) [--trust F] [--certs F]\n");
    return 2;
  }
  std::unique_ptr<TZS_WinInetTSPClient> tsp;
  if (const auto url = opts.Get("tsa")) {
    tsp = std::make_unique<TZS_WinInetTSPClient>();
    tsp->FURL = FieldText(*url);
    tsp->HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
    if (const auto user = opts.Get("tsa-user")) {
      tsp->FUsername = FieldText(*user);
      std::string secret = ReadSecret(opts.Get("tsa-password-file"), "ZELVAR_TSA_PASSWORD",
                                      "Password of the time-stamp account: ");
      tsp->FPassword = FromUtf8(secret);
      SecureZero(secret.data(), secret.size());
    }
  }
  const UString failure = AddLongTermValidationToPDF(FieldText(opts.Positional()[0]), FieldText(*opts.Get("out")),
                                                     tsp.get(),
                                                     {opts.Get("trust").value_or(""), opts.Get("certs").value_or("")});
  if (!failure.empty()) {
    std::fprintf(stderr, "11008 %s\n", AnsiToTerminal(platform::Utf16ToAnsi(failure)).c_str());
    return 1;
  }
  return 0;
}

}  // namespace zs::cli
