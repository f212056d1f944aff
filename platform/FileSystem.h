// File-system questions the signing roads ask before they touch anything.
#pragma once

#include "common/UString.h"

namespace zs::platform {

// An existing regular file (a folder does not count).
bool FileExists(const UString& path);

// The output-folder test of the signing jobs: `folderPart` is everything up to and including the last path
// separator of an output path. An empty folder part (a bare file name) passes. On Windows a drive root such as
// "C:\" passes when the drive exists; otherwise the folder must be found and be a directory (a search inside it
// that succeeds counts as found; "path not found" and "network name not found" fail at once).
bool OutputFolderExists(const UString& folderPart);

// Everything up to and including the last path separator ('\\' or '/'); empty for a bare file name.
UString FolderPart(const UString& path);

// Deletes a file; false when it could not be deleted (a missing file counts as deleted).
bool RemoveFile(const UString& path);

// Replaces `target` with `source` in one step where the system allows it (the target is either the old file or the
// complete new one, never a torn mix). False on failure; `source` then still exists.
bool MoveReplacing(const UString& source, const UString& target);

// True when both paths name the same file as the file system compares names (Windows: without regard to case).
bool SamePath(const UString& a, const UString& b);

// A relative path as the Windows host writes it ("sub\\b.dwg") in this system's own form.
UString NativeRelativePath(const UString& path);

}  // namespace zs::platform
