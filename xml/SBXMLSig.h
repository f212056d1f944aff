// The XML-DSig signature builder: references digested through their transforms, SignedInfo canonicalized and
// signed with a public key or an HMAC, and the Signature element placed enveloped, enveloping or detached.
#pragma once

#include <memory>

#include "xml/SBXMLFormatter.h"
#include "xml/SBXMLKeyInfo.h"
#include "xml/SBXMLSigCrypto.h"
#include "xml/SBXMLSigModels.h"

namespace zs {

class TElXMLSigner {
 public:
  TElXMLSigner();
  ~TElXMLSigner();
  TElXMLSigner(const TElXMLSigner&) = delete;
  TElXMLSigner& operator=(const TElXMLSigner&) = delete;

  TElXMLCanonicalizationMethod CanonicalizationMethod() const { return canonicalizationMethod_; }
  // xcmNone raises "No canonicalization method used."; a non-exclusive method empties the prefix list.
  void SetCanonicalizationMethod(TElXMLCanonicalizationMethod method);
  const UString& InclusiveNamespacesPrefixList() const { return inclusivePrefixList_; }
  // Raises "Canonicalization method doesn't support InclusiveNamespaces PrefixList." unless the method is exclusive.
  void SetInclusiveNamespacesPrefixList(const UString& list);

  TElXMLSignatureType SignatureType = xstEnveloped;
  TElXMLSignatureCompliance SignatureCompliance = xscDSIG;
  TElXMLSigMethodType SignatureMethodType = xmtSig;
  int SignatureMethod = xsmRSA_SHA1;
  int MACMethod = xmmHMAC_SHA1;
  bool IncludeKey = true;
  UString KeyName;
  UString EnvelopingObjectID;
  TSBXMLFormatElementEvent OnFormatElement;
  TSBXMLFormatTextEvent OnFormatText;
  // RSA-PSS parameters for xsmRSA_PSS (none: MGF1, SHA-256, salt 32, trailer 1, not written).
  std::unique_ptr<TElXMLRSAPSSParameters> SignatureMethodParameters;

  // Not owned.
  TElXMLKeyInfoData* KeyData = nullptr;
  TElXMLReferenceList& References() { return *references_; }
  // Another list: the owned one is released and the signer no longer owns its list.
  void SetReferences(TElXMLReferenceList* list);
  // The signature model (made on first use; released by GenerateSignature).
  TElXMLSignature& Signature();

  // Digests every reference whose target is at hand (Object, Manifest and property types only when resolved).
  void UpdateReferencesDigest();
  // Builds the signature model and checks the key against the method; signs nothing yet.
  void GenerateSignature();
  // Places the signature relative to `node`, finishes the digests, signs SignedInfo, writes SignatureValue. On
  // return `node` is the Signature element.
  void Save(TElXMLNodeRef& node);
  TElXMLNodeRef SaveEnveloped(TElXMLNodeRef parentElement);
  TElXMLNodeRef SaveEnveloping(TElXMLNodeRef node);
  std::unique_ptr<TElXMLDocument> SaveDetached();

  // The canonical SignedInfo octets signed last.
  const ByteArray& SignedData() const { return signedData_; }

 private:
  TElXMLSignerKey TakeKey() const;
  void PlaceAndSign(TElXMLNodeRef& node, TElXMLNodeRef document);

  TElXMLCanonicalizationMethod canonicalizationMethod_ = xcmCanon;
  UString inclusivePrefixList_;
  std::unique_ptr<TElXMLReferenceList> ownedReferences_;
  TElXMLReferenceList* references_;
  std::unique_ptr<TElXMLSignature> signature_;
  ByteArray signedData_;
  std::unique_ptr<TElXMLDocument> detachedDocument_;
};

}  // namespace zs
