// zelvarsign: the library's own command line. Every command fills the host's records and calls the exports, so it
// walks exactly the road the host walks.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "zelvarsigner.h"

namespace {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* synopsis;
  int (*run)(const Args& args);
};

std::string ShortString(void(ZS_STDCALL* query)(unsigned char*, int32_t)) {
  unsigned char buf[256] = {};
  query(buf, 255);
  return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

int RunVersion(const Args&) {
  const std::string name = zs::cli::AnsiToTerminal(ShortString(&GetZelvarPluginName));
  const std::string version = zs::cli::AnsiToTerminal(ShortString(&GetZelvarPluginVersion));
  std::printf("%s %s\n", name.c_str(), version.empty() ? "(no version resource)" : version.c_str());
  return version.empty() ? 1 : 0;
}

int RunHelp(const Args&);

const Command kCommands[] = {
    {"version", "version                print the plug-in name and version", &RunVersion},
    {"help", "help                   list the commands", &RunHelp},
};

int RunHelp(const Args&) {
  std::printf("usage: zelvarsign COMMAND [OPTIONS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::printf("  %s\n", c.synopsis);
  std::printf("\nPasswords are read from a file, an environment variable or a prompt, never from the command line.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    RunHelp({});
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h") return RunHelp({});
  const Args args(argv + 2, argv + argc);
  for (const Command& c : kCommands)
    if (cmd == c.name) return c.run(args);
  std::fprintf(stderr, "zelvarsign: unknown command '%s' (see zelvarsign --help)\n", cmd.c_str());
  return 2;
}
