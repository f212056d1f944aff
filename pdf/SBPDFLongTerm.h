// PAdES long-term validation (ETSI EN 319 142-1 B-LT and B-LTA, ISO 32000-2 12.8.4.3): a document security store
// (/DSS in the catalog, written in an incremental update of its own after the signatures it serves) with the
// certificates of the signers' and TSAs' paths and their revocation data, a /VRI entry per signature, and document
// time stamps (/Type /DocTimeStamp, /SubFilter /ETSI.RFC3161) over the whole file like a signature.
//
// Each step opens the file in place, adds one incremental update and closes it: what earlier revisions hold is
// never rewritten, so earlier signatures stay valid and their update rules see only the long-term additions. The
// file is read in chunks (hashing, object loading) and never held whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "common/UString.h"
#include "validation/LongTermData.h"
#include "validation/ValidationContext.h"

namespace zs {

class TElCustomTSPClient;

// One signature of a document as the store sees it.
struct TElPDFStoredSignature {
  std::string Name;       // the field name (for messages)
  ByteArray Contents;     // /Contents decoded, as stored (padding zeros included): what the /VRI key hashes
  ByteArray Der;          // the CMS or token itself (the DER element at the start of Contents)
  bool DocTimeStamp = false;
  int64_t RangeEnd = 0;   // the end of its byte range (the newest signature ends last)
};

// The uppercase hexadecimal SHA-1 of the signature's /Contents bytes: its key in /VRI.
std::string PDFVRIKey(const ByteArray& contents);

// The signatures (and document time stamps) of the PDF file, in the order of their byte ranges' ends.
std::vector<TElPDFStoredSignature> ReadPDFStoredSignatures(const UString& fileName);

enum class TPDFLongTermScope : uint8_t { Newest, All };

// Adds an incremental update with the document security store completed for the newest signature or for all of
// them: every certificate of the signer's and its time stamps' TSAs' paths up to the trust anchor and their
// revocation data (OCSP before CRL, validation/LongTermData), a /VRI entry per signature. What an existing /DSS
// holds is kept, and data it already has is referred to, not stored again. Raises EElValidationError naming the
// certificate and the addresses when data cannot be had (nothing is written then), EElPDFDocumentError for a
// document without signatures.
void AddPDFDocumentSecurityStore(const UString& fileName, validation::TElValidationContext& ctx,
                                 const std::vector<validation::TElCertificatePtr>& candidates, TPDFLongTermScope scope);

// Adds an incremental update with an invisible document time stamp from `client` over the whole file.
void AddPDFDocumentTimeStamp(const UString& fileName, TElCustomTSPClient& client);

}  // namespace zs
