// CAdES B-LTA (ETSI EN 319 122-1 5.5.2, 5.5.3): an archive-time-stamp-v3 (0.4.0.1733.2.4) over a finished B-LT
// signature. The time stamp's imprint covers the content's hash and every part of the SignedData a later
// validator needs (the signer's fields, and through the ats-hash-index-v3 (0.4.0.19122.1.5) in the token's own
// unsigned attributes, each certificate, revocation value and unsigned attribute value), so that they stay provable
// after the signer's algorithms or certificates weaken. The SignerInfo's other fields and every earlier attribute
// are copied octet for octet.
#pragma once

#include "common/Bytes.h"

namespace zs {

class TElCustomTSPClient;

// The parts of the archive time stamp's imprint for the (single) signer of `signature`, a DER ContentInfo with a
// SignedData (definite lengths). `contentHash`: the hash of the signed content (for a detached signature, of the
// document) made with `hashAlgorithm`, which also hashes the index and the imprint.
struct TZS_ArchiveImprint {
  ByteArray hashIndex;  // the DER ATSHashIndexV3
  ByteArray imprint;    // the hash the time-stamp authority signs
};
TZS_ArchiveImprint ComputeArchiveImprint(const ByteArray& signature, const ByteArray& contentHash, int hashAlgorithm);

// The hash algorithm of an archive time stamp when the time-stamp authority is set to `configured`: that one, but
// never weaker than SHA-256 (an archive stamp exists to outlast weakening algorithms).
int ArchiveHashAlgorithm(int configured);

// Asks `tsp` for the archive time stamp (with ArchiveHashAlgorithm of its HashAlgorithm) and returns `signature` with the
// archive-time-stamp-v3 attribute appended to its signer's unsigned attributes. Raises EGeneralError when the
// authority fails, EElValidationError for a structure it cannot read.
ByteArray AddArchiveTimestamp(const ByteArray& signature, const ByteArray& contentHash, TElCustomTSPClient& tsp);

// For verification: the imprint the archive-time-stamp-v3 `token` must carry, from `signature` and the token's own
// ats-hash-index-v3 (so that data added after the stamp is allowed). `contentHash` is made with `hashAlgorithm`.
// When the index lists a certificate, revocation value or unsigned attribute value that the signature no longer
// carries, the result is a single zero octet, which matches no imprint: the archived data was taken away. Raises
// EElValidationError for a structure it cannot read or a token without the index.
ByteArray ArchiveImprintOfToken(const ByteArray& signature, const ByteArray& token, int hashAlgorithm,
                                const ByteArray& contentHash);

// The attribute type's OBJECT IDENTIFIER contents (0.4.0.1733.2.4).
const ByteArray& ArchiveTimestampV3Oid();

}  // namespace zs
