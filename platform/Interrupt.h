// The command-line tool's clean-up when it is interrupted (POSIX: SIGINT, SIGTERM; Windows: the console control
// events): the files it names are removed before the process ends with status 130. Only the tool installs this;
// the library never touches a host's signals or console.
#pragma once

#include "common/UString.h"

namespace zs::platform {

// From now on an interruption removes every file in the folder of `prefix` whose path starts with `prefix` and
// ends with `suffix` (the working files of this process's signing run), then ends the process. Call it from the
// main thread before any other thread starts. Where the system keeps a file open by the signing run from being
// removed (Windows), the run is left a moment to finish and remove its working file itself.
void RemoveFilesOnInterrupt(const UString& prefix, const UString& suffix);

}  // namespace zs::platform
