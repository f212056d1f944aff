// Outputs that belong together (a UOZI protocol with its signature and time stamp, a signature with the time stamp
// beside it) are put in place together. Each is written completely under a name of its own beside its place; only
// when all are complete are they moved there. A file they replace waits under a name of its own until every move
// has succeeded, so a failure at any point leaves the old files as they were, and a file that no longer belongs
// (an old time stamp beside a new signature) goes in the same step.
#pragma once

#include <vector>

#include "common/UString.h"

namespace zs {

class TZS_OutputSet {
 public:
  TZS_OutputSet() = default;
  // Removes every temporary of a set that was not committed.
  ~TZS_OutputSet();
  TZS_OutputSet(const TZS_OutputSet&) = delete;
  TZS_OutputSet& operator=(const TZS_OutputSet&) = delete;

  // A new, empty file beside `target` for the caller to write; it becomes `target` on Commit.
  UString Stage(const UString& target);
  // A file the caller has written itself (in `target`'s folder) becomes `target` on Commit.
  void Adopt(const UString& written, const UString& target);
  // A temporary that is removed unless the set is committed (and then too, if nothing adopted it).
  void Track(const UString& temporary);
  // `target` no longer belongs to the new outputs: it is removed on Commit.
  void Remove(const UString& target);

  // Moves every output into place and removes what no longer belongs. On failure the old files are put back and
  // EElStreamError is raised; the new ones stay temporaries and go with the set.
  void Commit();

 private:
  struct Move {
    UString from;
    UString to;
  };
  std::vector<Move> moves_;
  std::vector<UString> removals_;
  std::vector<UString> temporaries_;
  bool committed_ = false;
};

}  // namespace zs
