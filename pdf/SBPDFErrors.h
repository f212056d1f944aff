// The PDF layer's error family and its numeric codes. Fatal damage raises one of these; damage that the reader
// can carry on from is noted on the file (TElPDFFile::Notes) instead.
//
// Adding a signature: the document raises EElPDFDocumentError for what it refuses (an encrypted document,
// a damaged catalog or AcroForm), the signature layer EElPDFSignatureError and the handlers
// EElPDFSecurityHandlerError; the signing job shows them with their class name and message.
#pragma once

#include "common/ElErrors.h"

namespace zs {

// PDF error codes lie in the range that starts at 720896 (0xB0000).
constexpr int SB_PDF_ERROR_BASE = 720896;
constexpr int SB_PDF_ERROR_PARSE = SB_PDF_ERROR_BASE + 1;        // syntax of one object
constexpr int SB_PDF_ERROR_TYPE = SB_PDF_ERROR_BASE + 2;         // an object of the wrong type
constexpr int SB_PDF_ERROR_XREF = SB_PDF_ERROR_BASE + 3;         // cross-reference data
constexpr int SB_PDF_ERROR_STREAM = SB_PDF_ERROR_BASE + 4;       // stream data, filters, predictors
constexpr int SB_PDF_ERROR_STRUCTURE = SB_PDF_ERROR_BASE + 5;    // trailer, object table, limits
constexpr int SB_PDF_ERROR_INTERRUPTED = SB_PDF_ERROR_BASE + 6;  // the progress hook cancelled
constexpr int SB_PDF_ERROR_DOCUMENT = SB_PDF_ERROR_BASE + 16;    // document level
constexpr int SB_PDF_ERROR_SIGNATURE = SB_PDF_ERROR_BASE + 32;   // signature level
constexpr int SB_PDF_ERROR_SECURITY = SB_PDF_ERROR_BASE + 48;    // security handlers
constexpr int SB_PDF_ERROR_INTERNAL = SB_PDF_ERROR_BASE + 255;

// EElPDFError itself is declared with the engine's other families in common/ElErrors.h.
ZS_DECLARE_ENGINE_ERROR(EElPDFParseError, EElPDFError);
ZS_DECLARE_ENGINE_ERROR(EElPDFTypeError, EElPDFError);
// Raised by wrong-type probes whose callers catch it and carry on.
ZS_DECLARE_ENGINE_ERROR(EElPDFSilentError, EElPDFError);
ZS_DECLARE_ENGINE_ERROR(EElPDFDocumentError, EElPDFError);
ZS_DECLARE_ENGINE_ERROR(EElPDFSignatureError, EElPDFError);
ZS_DECLARE_ENGINE_ERROR(EElPDFSecurityHandlerError, EElPDFError);
ZS_DECLARE_ENGINE_ERROR(EElPDFPublicKeySecurityHandlerError, EElPDFSecurityHandlerError);

}  // namespace zs
