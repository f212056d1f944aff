// zelvarsign tsa-account: how many time stamps remain on an account of the time-stamp provider, asked through the
// account export exactly as the host asks it.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Commands.h"
#include "common/Bytes.h"
#include "zelvarsigner.h"

namespace zs::cli {

int RunTsaAccount(const Args& args) {
  Options options;
  if (!options.Parse(args, {"tsa", "user", "password-file"}, {})) return 2;
  const auto url = options.Get("tsa");
  const auto user = options.Get("user");
  if (!url || !user || !options.Positional().empty()) {
    std::fprintf(stderr,
                 "usage: zelvarsign tsa-account --tsa URL --user U [--password-file F]\n"
                 "       (password else env ZELVAR_TSA_PASSWORD, else a prompt)\n");
    return 2;
  }
  TZS_TSPSettings settings;
  std::memset(&settings, 0, sizeof settings);
  SetField(settings.TSP_URL, *url);
  SetField(settings.TSP_User, *user);
  std::string password = ReadSecret(options.Get("password-file"), "ZELVAR_TSA_PASSWORD", "TSA password: ");
  SetField(settings.TSP_PWD, password);
  SecureZero(password.data(), password.size());

  // The export writes the record only when the query fails.
  TResultInfo result;
  std::memset(&result, 0, sizeof result);
  result.ResultID = ZS_RESULT_OK;
  const int32_t count = TSPAccount_FreeTimestamps(settings, &result);
  SecureZero(&settings, sizeof settings);
  if (result.ResultID != ZS_RESULT_OK) return ReportFailure(result);
  std::printf("%d\n", static_cast<int>(count));
  return 0;
}

}  // namespace zs::cli
