#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/Interrupt.h"

namespace zs::platform {

namespace {

void RemoveMatching(const std::string& prefix, const std::string& suffix) {
  const std::filesystem::path p(prefix);
  const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  const std::string stem = p.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= stem.size() + suffix.size() && name.compare(0, stem.size(), stem) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && !it->is_symlink(ec))
      std::filesystem::remove(it->path(), ec);
  }
}

}  // namespace

void RemoveFilesOnInterrupt(const UString& prefix, const UString& suffix) {
  // The signals are blocked in this thread and in every thread started later; one thread of our own waits for
  // them, so the clean-up runs as ordinary code, not inside a signal handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread([set, p = ToUtf8(prefix), s = ToUtf8(suffix)]() {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    RemoveMatching(p, s);
    _exit(128 + sig);
  }).detach();
}

}  // namespace zs::platform
