// File streams of the PDF roads: the document opened the way the signing job opens its output (for reading and
// writing, others denied write access) and the working copy of a document in a temporary file.
#pragma once

#include <memory>

#include "common/Stream.h"
#include "common/UString.h"

namespace zs::platform {

// Opens an existing file for reading and writing, denying other processes write access; a read-only file (also
// for an administrator) or a file another process holds open for writing is refused with EElPlatformError.
// Opening and reading it changes none of its times.
std::unique_ptr<TStream> OpenDocumentStream(const UString& path);

// A new, empty file in `folder` (empty: the system's temporary folder), read and written, removed when the
// stream is freed (also when the process ends abnormally, where the system allows it).
std::unique_ptr<TStream> CreateTemporaryFileStream(const UString& folder);

}  // namespace zs::platform
