// Verification of the XML-DSig signatures of a document: for every ds:Signature, SignedInfo canonicalized and its
// signature value checked with the key KeyInfo gives (a certificate, an RSA, DSA or EC key value) or with the
// HMAC key the user gives; every reference dereferenced inside the document (the whole document, or an element
// by its Id), run through its transforms and digested; the signer's certificate path through the shared checks.
//
// Only same-document references are followed: a verifier that fetched URIs a signed file names would let the file
// steer it onto the network or the local disk.
#pragma once

#include <string>
#include <vector>

#include "common/Bytes.h"
#include "validation/FileVerifier.h"

namespace zs {

class TElXMLDocument;

// Signatures examined in one document, and references in one signature.
constexpr size_t kXMLMaxVerifiedSignatures = 256;
constexpr size_t kXMLMaxReferences = 256;
// References checked in one document in all: each may canonicalize the whole document, so a file of many
// signatures with many references each cannot make the run quadratic without end.
constexpr size_t kXMLMaxReferencesInAll = 1024;
// Certificates taken from one KeyInfo.
constexpr size_t kXMLMaxKeyInfoCertificates = 32;
// PGPData elements read from one KeyInfo (each gives one key to try).
constexpr size_t kXMLMaxKeyInfoPGPData = 8;

namespace validation {

// The XML verifier of the command line's table.
TElVerificationReport VerifyXMLFile(TElValidationContext& ctx, const std::string& path,
                                    const TElVerifyOptions& options);

// The same over a loaded document (`name` goes into the report).
TElVerificationReport VerifyXMLDocument(TElValidationContext& ctx, TElXMLDocument& document, const std::string& name,
                                        const TElVerifyOptions& options);

}  // namespace validation
}  // namespace zs
