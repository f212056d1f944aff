#include "platform/AddressSpace.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace zs::platform {

bool LimitAddressSpace(size_t megabytes) {
  // What is mapped now: the first field of /proc/self/statm, in pages.
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages == 0) return false;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + static_cast<rlim_t>(megabytes) * 1024 * 1024;
  const struct rlimit r = {limit, limit};
  return setrlimit(RLIMIT_AS, &r) == 0;
}

}  // namespace zs::platform
