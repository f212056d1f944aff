// The body of ZSigner_IsPDFSigned: does a PDF file already carry a signature? The file is parsed with the
// document reader of the signing road, opened for reading and writing (so a file the signing job could not sign
// is refused the same way), and never written, not even its times.
//
// Adding a signature is not this module's business: it only opens the document and asks TElPDFDocument::Signed.
#pragma once

#include "plugin/ZSigner_types.h"

namespace zs {

bool VerifyPDFSignature(const char* fileName, TResultInfo& resultInfo);

}  // namespace zs
