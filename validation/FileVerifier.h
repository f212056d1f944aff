// One verifier per kind of signed file, all of the same shape, so that the command line picks one from a table by
// what the file's content is.
#pragma once

#include <string>

#include "common/Bytes.h"
#include "validation/ValidationContext.h"
#include "validation/VerificationReport.h"

namespace zs::validation {

struct TElVerifyOptions {
  std::string ContentFile;  // --content: the signed data of a detached signature (default: the name without .p7s)
  ByteArray HmacKey;        // --hmac-key: the key of an XML HMAC signature
  bool Cadastre = false;    // --cadastre: add the cadastral office's acceptance rules
};

// Verifies the file at `path` and returns its report (Conclude()d). Raises EElEngineError only when the file
// cannot be read at all; everything wrong inside it is a verdict.
using TElFileVerifier = TElVerificationReport (*)(TElValidationContext& ctx, const std::string& path,
                                                  const TElVerifyOptions& options);

enum class TElFileKind { Unknown, DetachedCMS, UOZIList, PDF, XML };

// The kind of a file by its first bytes (and, for a UOZI list, the signature files beside it): "%PDF-" is PDF,
// '<' after optional BOM and blanks is XML, a DER or PEM CMS SignedData is a detached signature, a text file with
// LIST.txt.p7s beside it (or named like a UOZI list with its .p7s) is the UOZI list.
TElFileKind DetectFileKind(const std::string& path);

}  // namespace zs::validation
