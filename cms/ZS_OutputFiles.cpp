#include "cms/ZS_OutputFiles.h"

#include "common/ElErrors.h"
#include "common/Stream.h"
#include "platform/FileSystem.h"

namespace zs {

TZS_OutputSet::~TZS_OutputSet() {
  for (const UString& t : temporaries_) platform::RemoveFile(t);
  if (!committed_)
    for (const Move& m : moves_) platform::RemoveFile(m.from);
}

UString TZS_OutputSet::Stage(const UString& target) {
  const UString temp = platform::CreateUniqueFile(target);
  moves_.push_back({temp, target});
  return temp;
}

void TZS_OutputSet::Adopt(const UString& written, const UString& target) { moves_.push_back({written, target}); }

void TZS_OutputSet::Track(const UString& temporary) { temporaries_.push_back(temporary); }

void TZS_OutputSet::Remove(const UString& target) { removals_.push_back(target); }

void TZS_OutputSet::Commit() {
  struct Aside {
    UString target;
    UString backup;
  };
  std::vector<Aside> aside;   // old files moved out of the way, in order
  std::vector<UString> placed;  // new files moved into place, in order
  const auto rollBack = [&]() noexcept {
    for (const UString& p : placed) platform::RemoveFile(p);
    for (auto it = aside.rbegin(); it != aside.rend(); ++it) platform::MoveReplacing(it->backup, it->target);
  };
  try {
    std::vector<UString> targets;
    for (const Move& m : moves_) targets.push_back(m.to);
    targets.insert(targets.end(), removals_.begin(), removals_.end());
    for (const UString& t : targets) {
      if (!platform::FileExists(t)) continue;
      const UString backup = platform::CreateUniqueFile(t);
      if (!platform::MoveReplacing(t, backup)) {
        platform::RemoveFile(backup);
        throw EElStreamError(u"Cannot replace file " + t);
      }
      aside.push_back({t, backup});
    }
    for (const Move& m : moves_) {
      if (!platform::MoveReplacing(m.from, m.to)) throw EElStreamError(u"Cannot write file " + m.to);
      placed.push_back(m.to);
    }
  } catch (...) {
    rollBack();
    throw;
  }
  committed_ = true;
  for (const Aside& a : aside) platform::RemoveFile(a.backup);
}

}  // namespace zs
