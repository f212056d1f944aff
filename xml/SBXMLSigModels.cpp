/*
 * Turns the in-memory model of an XML signature into DOM elements and computes the digest of a
 * reference. The signature model drives the writing: it takes the first name of its prefix list,
 * hands it to each child model before that child writes itself, and puts SignedInfo in front at
 * the end. SignedInfo passes the prefix on to the signature method and the references. Digest and
 * signature values go out as the models hold them at that moment, so a value computed later must
 * be put into the element separately. Each writer leaves its new element in FXMLElement for the
 * caller.
 */
#include "xml/SBXMLSigModels.h"

#include "common/Base64.h"
#include "crypto/SBHashFunction.h"

namespace zs {

namespace {

TElXMLNodeRef DS(TElXMLNodeRef d, const UString& prefix, const char16_t* name) {
  return NewXMLElement(d, kXMLDSigNamespace, prefix, name);
}

UString B64(const ByteArray& bytes) { return FromAscii(Base64Encode(bytes)); }

// Runs of spaces count as one separator and those at either end give nothing: " ds  x " yields
// "ds" and "x". A tab or line break does not separate.
std::vector<UString> SplitSpaces(const UString& text) {
  std::vector<UString> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == u' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != u' ') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// --- Reference ---

TElXMLReference::TElXMLReference() : FTransformChain(std::make_unique<TElXMLTransformChain>()) {}
TElXMLReference::~TElXMLReference() = default;

// The digest method and the prefix keep their values; the identity, the target, the transforms and
// the old digest go.
void TElXMLReference::Clear() {
  FID.clear();
  FURI.clear();
  FRefType.clear();
  FHasURI = false;
  FTransformChain->Clear();
  FDigestValue.clear();
  FURINode = nullptr;
  FURINodes.clear();
  FURIData.clear();
}

// The first target present is used: octets, then the single node, then the node list. FDigestValue
// is assigned only at the end, so when a transform raises or there is no target the previous
// digest stays.
void TElXMLReference::UpdateDigestValue() {
  TElHashFunction hash(DigestMethodHash(FDigestMethod));
  // Tests the size and not just the call, because the chain may hand the sink an empty binary
  // result.
  bool any = false;
  const TElXMLByteSink sink = [&](const uint8_t* data, size_t size) {
    any = any || size != 0;
    hash.Update(data, size);
  };
  if (!FURIData.empty()) {
    hash.Update(FTransformChain->TransformData(FURIData, xcmCanon));
  } else if (FURINode != nullptr) {
    FTransformChain->TransformData(FURINode, xcmCanon, nullptr, sink);
  } else if (!FURINodes.empty()) {
    // The results run into one hash in list order, so the digest covers their concatenation.
    for (TElXMLNodeRef node : FURINodes) FTransformChain->TransformData(node, xcmCanon, nullptr, sink);
    // Filters can leave out all listed nodes; without this check the digest of empty input would
    // be stored as if it were a real one.
    if (!any) throw EElXMLError(u"Transform chain returned no data");
  } else {
    throw EElXMLError(u"Reference requires a context");
  }
  FDigestValue = hash.Finish();
}

TElXMLNodeRef TElXMLReference::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = DS(document, FPrefix, u"Reference");
  if (!FID.empty()) e->SetAttribute(u"Id", FID);
  if (!FRefType.empty()) e->SetAttribute(u"Type", FRefType);
  // An empty URI attribute refers to the document holding the signature, while a missing one
  // leaves the target to the application, hence the separate flag.
  if (FHasURI || !FURI.empty()) e->SetAttribute(u"URI", FURI);
  if (FTransformChain->Count() != 0) {
    const UString prefix = FPrefix;
    XMLAppendNested(formatter, e, document, [&](TElXMLNodeRef d, TElXMLCustomFormatter* f) {
      auto transforms = DS(d, prefix, u"Transforms");
      for (size_t i = 0; i < FTransformChain->Count(); ++i) {
        auto t = FTransformChain->Transform(i)->SaveToXML(d, prefix);
        t->SetDisablePrefixUpdate(true);
        XMLAppend(f, transforms, t);
      }
      return transforms;
    });
  }
  auto digestMethod = DS(document, FPrefix, u"DigestMethod");
  digestMethod->SetAttribute(u"Algorithm", DigestMethodURI(FDigestMethod));
  XMLAppend(formatter, e, digestMethod);
  XMLAppendWithText(formatter, e, DS(document, FPrefix, u"DigestValue"), ttBase64, B64(FDigestValue));
  FXMLElement = e;
  return e;
}

// --- SignatureMethod ---

TElXMLNodeRef TElXMLSignatureMethodType::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = DS(document, FPrefix, u"SignatureMethod");
  if (!FAlgorithm.empty()) e->SetAttribute(u"Algorithm", FAlgorithm);
  if (FHMACOutputLength > 0)
    XMLAppendWithText(formatter, e, DS(document, FPrefix, u"HMACOutputLength"), ttNormal,
                      FromAscii(std::to_string(FHMACOutputLength)));
  if (FParameters) {
    const TElXMLRSAPSSParameters p = *FParameters;
    XMLAppendNested(formatter, e, document, [&](TElXMLNodeRef d, TElXMLCustomFormatter* f) {
      const UString pss = u"pss";
      auto params = NewXMLElement(d, kXMLDSigMoreNamespace.data(), pss, u"RSAPSSParams");
      params->SetAttributeNS(kXMLNSNamespace, u"xmlns:pss", UString(kXMLDSigMoreNamespace));
      auto dm = DS(d, FPrefix, u"DigestMethod");
      // Looks up the method whose hash is the one in the parameters; if none maps to it,
      // DigestMethod is written without an Algorithm.
      for (int m = 0; m < kXMLDigestMethodCount; ++m)
        if (DigestMethodHash(m) == p.hashAlgorithm) dm->SetAttribute(u"Algorithm", DigestMethodURI(m));
      XMLAppend(f, params, dm);
      auto mgf = NewXMLElement(d, kXMLDSigMoreNamespace.data(), pss, u"MaskGenerationFunction");
      mgf->SetAttribute(u"Algorithm", u"http://www.w3.org/2007/05/xmldsig-more#MGF1");
      XMLAppend(f, params, mgf);
      XMLAppendWithText(f, params, NewXMLElement(d, kXMLDSigMoreNamespace.data(), pss, u"SaltLength"), ttNormal,
                        FromAscii(std::to_string(p.saltLength)));
      XMLAppendWithText(f, params, NewXMLElement(d, kXMLDSigMoreNamespace.data(), pss, u"TrailerField"), ttNormal,
                        FromAscii(std::to_string(p.trailerField)));
      return params;
    });
  }
  FXMLElement = e;
  return e;
}

// --- SignedInfo ---

TElXMLNodeRef TElXMLSignedInfo::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = DS(document, FPrefix, u"SignedInfo");
  if (!FID.empty()) e->SetAttribute(u"Id", FID);
  if (!FCanonicalizationMethod.empty()) {
    const UString prefix = FPrefix;
    XMLAppendNested(formatter, e, document, [&](TElXMLNodeRef d, TElXMLCustomFormatter* f) {
      auto cm = DS(d, prefix, u"CanonicalizationMethod");
      cm->SetAttribute(u"Algorithm", FCanonicalizationMethod);
      if (!FInclNSPrefixList.empty()) {
        // The prefix is declared here so that the InclusiveNamespaces child resolves: with "ec"
        // the attribute is xmlns:ec.
        cm->SetAttributeNS(kXMLNSNamespace, u"xmlns:" + FExclCanonPrefix, UString(kXMLExcC14NNamespace));
        auto incl = NewXMLElement(d, UString(kXMLExcC14NNamespace), FExclCanonPrefix, u"InclusiveNamespaces");
        incl->SetAttribute(u"PrefixList", FInclNSPrefixList);
        XMLAppend(f, cm, std::move(incl));
      }
      return cm;
    });
  }
  FSignatureMethod.FPrefix = FPrefix;
  if (!FSignatureMethod.FAlgorithm.empty()) XMLAppend(formatter, e, FSignatureMethod, document);
  if (FReferences != nullptr) {
    for (size_t i = 0; i < FReferences->Count(); ++i) {
      TElXMLReference* r = FReferences->Reference(i);
      r->FPrefix = FPrefix;
      XMLAppend(formatter, e, *r, document);
    }
  }
  FXMLElement = e;
  return e;
}

// --- SignatureValue ---

TElXMLNodeRef TElXMLSignatureValue::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = DS(document, FPrefix, u"SignatureValue");
  if (!FID.empty()) e->SetAttribute(u"Id", FID);
  // With no value yet the element is written empty, which gives the signature its place in the
  // document before SignedInfo is signed.
  if (!FValue.empty()) {
    if (formatter != nullptr)
      formatter->AppendText(e, B64(FValue), ttBase64);
    else
      e->SetText(B64(FValue));
  }
  FXMLElement = e;
  return e;
}

// --- Object ---

TElXMLNodeRef TElXMLObject::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter*) {
  auto e = DS(document, FPrefix, u"Object");
  if (!FID.empty()) e->SetAttribute(u"Id", FID);
  if (!FMimeType.empty()) e->SetAttribute(u"MimeType", FMimeType);
  if (!FEncoding.empty()) e->SetAttribute(u"Encoding", FEncoding);
  // Content goes in without formatter: it is the caller's data, not ours to lay out.
  if (FOwnedContent) {
    e->AppendChild(FOwnedContent);
    FOwnedContent = nullptr;  // linked now: a second writing copies FContent, if any
  } else if (FContent != nullptr) {
    // A deep copy in the target's store, so FContent stays where it is and the object can be
    // written again.
    e->AppendChild(FContent->CloneNode(true, document.Tree()));
  }
  FXMLElement = e;
  return e;
}

// --- Signature ---

TElXMLSignature::TElXMLSignature() = default;
TElXMLSignature::~TElXMLSignature() = default;

TElXMLKeyInfo& TElXMLSignature::KeyInfo() {
  if (!FKeyInfo) FKeyInfo = std::make_unique<TElXMLKeyInfo>();
  return *FKeyInfo;
}

// "ds #default" gives "ds"; "#default ds" and an empty list both give no prefix.
UString TElXMLSignature::ElementPrefix() const {
  const auto prefixes = SplitSpaces(FSignaturePrefix);
  if (prefixes.empty() || prefixes[0] == u"#default") return {};
  return prefixes[0];
}

TElXMLNodeRef TElXMLSignature::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  const UString prefix = ElementPrefix();
  auto e = DS(document, prefix, u"Signature");
  // Every listed prefix is declared, though the elements use just the first: "ds #default" writes
  // both xmlns:ds and xmlns.
  for (const UString& p : SplitSpaces(FSignaturePrefix)) {
    if (p == u"#default")
      e->SetAttributeNS(kXMLNSNamespace, u"xmlns", kXMLDSigNamespace);
    else
      e->SetAttributeNS(kXMLNSNamespace, u"xmlns:" + p, kXMLDSigNamespace);
  }
  if (!FID.empty()) e->SetAttribute(u"Id", FID);
  FSignatureValue.FPrefix = prefix;
  XMLAppend(formatter, e, FSignatureValue, document);
  if (FKeyInfo && !FKeyInfo->IsEmpty()) {
    FKeyInfo->FPrefix = prefix;
    XMLAppend(formatter, e, *FKeyInfo, document);
  }
  for (TElXMLObject* object : FObjects) {
    if (object->IsEmpty()) continue;
    object->FPrefix = prefix;
    XMLAppend(formatter, e, *object, document);
  }
  // Written last but inserted before the first child, since the XML-DSig schema wants SignedInfo,
  // SignatureValue, KeyInfo, Object in that order.
  FSignedInfo.FPrefix = prefix;
  if (formatter != nullptr) {
    formatter->InsertBefore(e, e->GetFirstChild(), document, FSignedInfo);
  } else {
    auto si = FSignedInfo.SaveToXML(document, nullptr);
    FSignedInfo.FXMLElement = e->GetFirstChild() ? e->InsertBefore(si, e->GetFirstChild()) : e->AppendChild(si);
  }
  FXMLElement = e;
  return e;
}

}  // namespace zs
