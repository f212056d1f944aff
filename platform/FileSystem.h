// File-system questions the signing roads ask before they touch anything.
#pragma once

#include <cstdint>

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

// True when both paths name the same file: the same file-system object when both exist (links and other names of
// it included), else the same path once made absolute and free of "." and "..".
bool SameFile(const UString& a, const UString& b);

// True when the existing file `path`, with every "..", "." and link resolved, lies in `folder` (also resolved; an
// empty folder is the current one) or below it. False when either cannot be resolved.
bool IsInsideFolder(const UString& path, const UString& folder);

// A file the signing jobs refuse as their document: one nobody may write (POSIX: no write permission bit at all,
// whoever runs the signing; Windows: the read-only attribute).
bool IsReadOnlyFile(const UString& path);

// Creates a new, empty file with a name of its own beside `path` ("<path>.<tag>.zs-tmp"), never an existing one,
// and returns that name: the place where an output is written before it is moved into place, or where a file it
// replaces waits until the move has succeeded. Raises EElPlatformError when no such file can be created.
UString CreateUniqueFile(const UString& path);

// Size, last modification time and identity (POSIX: device and inode; Windows: creation time) of an existing
// regular file: what a copy holds against the file before and after it reads it, so that a document another
// process changes or replaces meanwhile is not taken for the one that was asked for. False when the file cannot
// be examined or is not a regular file.
struct TFileStamp {
  int64_t size = -1;
  int64_t modified = 0;  // nanoseconds (Windows: 100 ns units) since the system's epoch
  uint64_t identity[2] = {0, 0};
  bool operator==(const TFileStamp&) const = default;
};
bool GetFileStamp(const UString& path, TFileStamp& stamp);

// This process's part of the names of its working files ("p" and the process id): the command-line tool removes
// exactly its own working files when it is interrupted.
UString ProcessTag();

// A relative path as the Windows host writes it ("sub\\b.dwg") in this system's own form.
UString NativeRelativePath(const UString& path);

}  // namespace zs::platform
