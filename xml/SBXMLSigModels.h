// The element models of an XML signature: Signature, SignedInfo, SignatureMethod, Reference, SignatureValue and
// Object. Each writes itself into a document (through the formatter when there is one) and remembers the element
// it wrote last.
#pragma once

#include <memory>
#include <vector>

#include "common/Bytes.h"
#include "xml/SBXMLFormatter.h"
#include "xml/SBXMLKeyInfo.h"
#include "xml/SBXMLSec.h"
#include "xml/SBXMLSigCrypto.h"
#include "xml/SBXMLTransform.h"

namespace zs {

inline constexpr char16_t kXMLDSigTypeObject[] = u"http://www.w3.org/2000/09/xmldsig#Object";
inline constexpr char16_t kXMLDSigTypeManifest[] = u"http://www.w3.org/2000/09/xmldsig#Manifest";
inline constexpr char16_t kXMLDSigTypeSignatureProperties[] = u"http://www.w3.org/2000/09/xmldsig#SignatureProperties";
inline constexpr char16_t kXMLDSigTypeSignatureProperty[] = u"http://www.w3.org/2000/02/xmldsig#SignatureProperty";

class TElXMLReference : public TElXMLCustomElement {
 public:
  TElXMLReference();
  ~TElXMLReference() override;
  void Clear() override;
  // Stores the URI and marks it to be written even when empty.
  void SetURI(const UString& uri) {
    FURI = uri;
    FHasURI = true;
  }
  void SetDigestMethod(TElXMLDigestMethod method) { FDigestMethod = method; }
  // The digest of the target after the transform chain (canonical XML 1.0 turns a node result into octets).
  void UpdateDigestValue();
  bool HasTarget() const { return !FURIData.empty() || FURINode != nullptr || !FURINodes.empty(); }
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;

  UString FID, FURI, FRefType;
  bool FHasURI = false;
  std::unique_ptr<TElXMLTransformChain> FTransformChain;
  TElXMLDigestMethod FDigestMethod = xdmSHA1;
  ByteArray FDigestValue;
  TElXMLNodeRef FURINode = nullptr;
  std::vector<TElXMLNodeRef> FURINodes;
  ByteArray FURIData;
  UString FPrefix = u"ds";
};

// The references of a signature, owned by the list.
class TElXMLReferenceList {
 public:
  void Add(std::unique_ptr<TElXMLReference> reference) { items_.push_back(std::move(reference)); }
  size_t Count() const { return items_.size(); }
  TElXMLReference* Reference(size_t index) const { return items_.at(index).get(); }

 private:
  std::vector<std::unique_ptr<TElXMLReference>> items_;
};

class TElXMLSignatureMethodType : public TElXMLCustomElement {
 public:
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;
  UString FAlgorithm;
  int FHMACOutputLength = 0;
  std::unique_ptr<TElXMLRSAPSSParameters> FParameters;  // written for xsmRSA_PSS only when given
  UString FPrefix = u"ds";
};

class TElXMLSignedInfo : public TElXMLCustomElement {
 public:
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;
  UString FID;
  UString FCanonicalizationMethod;  // the algorithm URI
  UString FInclNSPrefixList;
  UString FExclCanonPrefix = u"ec";
  TElXMLSignatureMethodType FSignatureMethod;
  TElXMLReferenceList* FReferences = nullptr;  // the signer's, not owned
  UString FPrefix = u"ds";
};

class TElXMLSignatureValue : public TElXMLCustomElement {
 public:
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;
  UString FID;
  ByteArray FValue;
  UString FPrefix = u"ds";
};

class TElXMLObject : public TElXMLCustomElement {
 public:
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;
  bool IsEmpty() const { return FID.empty() && FMimeType.empty() && FEncoding.empty() && !FContent; }
  UString FID, FMimeType, FEncoding;
  // DOM content: a node of the target document (or of another, then copied) written inside the element.
  TElXMLNodeRef FContent = nullptr;
  TElXMLNodeRef FOwnedContent;  // an unlinked node of the document, linked in whole
  UString FPrefix = u"ds";
};

class TElXMLSignature : public TElXMLCustomElement {
 public:
  TElXMLSignature();
  ~TElXMLSignature() override;
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;
  TElXMLKeyInfo& KeyInfo();
  bool HasKeyInfo() const { return FKeyInfo != nullptr; }
  // The first prefix of FSignaturePrefix ("" for "#default"), the one the elements are written with.
  UString ElementPrefix() const;

  UString FID;
  std::unique_ptr<TElXMLKeyInfo> FKeyInfo;
  TElXMLSignedInfo FSignedInfo;
  TElXMLSignatureValue FSignatureValue;
  std::vector<TElXMLObject*> FObjects;  // not owned
  UString FSignaturePrefix = u"ds";
  TElXMLSignatureCompliance FSignatureCompliance = xscDSIG;
};

}  // namespace zs
