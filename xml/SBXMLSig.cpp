/*
 * Builds an XML-DSig signature in two stages. GenerateSignature fills a signature object from the
 * signer's settings and checks the key. Save then writes that object into the document and
 * completes it there, since digests of content inside the signature and the signed form of
 * SignedInfo need the written elements. The reference list is shared by pointer between signer and
 * signature, so digests stored in it are the ones written. UpdateReferencesDigest can fill digests
 * beforehand; whatever it leaves empty is computed during Save.
 */
#include "xml/SBXMLSig.h"

#include "certificates/SBX509.h"

namespace zs {

namespace {

// Counts every character up to U+0020 as whitespace, control characters included; an empty text
// gives true.
bool IsWhitespaceOnly(const UString& text) {
  for (char16_t c : text)
    if (c > u' ') return false;
  return true;
}

// "#id" or "#xpointer(id('id'))" -> id; empty otherwise.
UString IdentifierOfURI(const UString& uri) {
  if (uri.empty() || uri[0] != u'#') return {};
  UString rest = uri.substr(1);
  constexpr std::u16string_view kXPointer = u"xpointer(id(";
  // The size test leaves at least one character between the 12 of the prefix and the closing "))".
  // For "#xpointer(id('a'))" rest has 17 characters, so substr(12, 3) gives "'a'" and dropping the
  // quotes gives "a".
  if (rest.size() > kXPointer.size() + 2 && rest.compare(0, kXPointer.size(), kXPointer) == 0 &&
      rest.compare(rest.size() - 2, 2, u"))") == 0) {
    rest = rest.substr(kXPointer.size(), rest.size() - kXPointer.size() - 2);
    UString unquoted;
    for (char16_t c : rest)
      if (c != u'\'' && c != u'"') unquoted += c;
    return unquoted;
  }
  // Any other fragment is taken whole as an id, so "#a" gives "a"; a lone "#" gives an empty id,
  // which PlaceAndSign handles as no id.
  return rest;
}

// The element itself first, then its descendants in document order.
TElXMLNodeRef FindById(TElXMLNodeRef root, const UString& id) {
  return FindElementInSubtree(root, [&](TElXMLNodeRef e) {
    for (const char16_t* name : {u"Id", u"id", u"ID"}) {
      TElXMLAttrRef a = e.GetAttributeNode(name);
      if (a != nullptr && a->GetValue() == id) return true;
    }
    return false;
  });
}

// Looks at direct children only and compares local name and namespace, so the prefix the signature
// was written with doesn't matter. Returns the first match, or null.
TElXMLNodeRef ChildElement(TElXMLNodeRef parent, const UString& localName) {
  for (TElXMLNodeRef n = parent.GetFirstChild(); n != nullptr; n = n->GetNextSibling())
    if (n->GetNodeType() == TElXMLNodeType::Element && n->GetLocalName() == localName &&
        n->GetNamespaceURI() == kXMLDSigNamespace)
      return n;
  return nullptr;
}

}  // namespace

TElXMLSigner::TElXMLSigner()
    : ownedReferences_(std::make_unique<TElXMLReferenceList>()), references_(ownedReferences_.get()) {}
TElXMLSigner::~TElXMLSigner() = default;

// Keeps the rule that a prefix list exists only with an exclusive method: switching to another
// method drops the list. Set the method first, then the list.
void TElXMLSigner::SetCanonicalizationMethod(TElXMLCanonicalizationMethod method) {
  if (method == xcmNone) throw EElXMLError(u"No canonicalization method used.");
  canonicalizationMethod_ = method;
  if (method != xcmExclCanon && method != xcmExclCanonComment) inclusivePrefixList_.clear();
}

void TElXMLSigner::SetInclusiveNamespacesPrefixList(const UString& list) {
  if (canonicalizationMethod_ != xcmExclCanon && canonicalizationMethod_ != xcmExclCanonComment)
    throw EElXMLError(u"Canonicalization method doesn't support InclusiveNamespaces PrefixList.");
  inclusivePrefixList_ = list;
}

// The early return matters: passing the signer's own list back would otherwise free it while it is
// in use. A list set here stays the caller's and must outlive its use by the signer. Set it before
// GenerateSignature, which hands the pointer to the signature.
void TElXMLSigner::SetReferences(TElXMLReferenceList* list) {
  if (list == references_) return;
  ownedReferences_.reset();
  references_ = list;
}

TElXMLSignature& TElXMLSigner::Signature() {
  if (!signature_) signature_ = std::make_unique<TElXMLSignature>();
  return *signature_;
}

void TElXMLSigner::UpdateReferencesDigest() {
  for (size_t i = 0; i < references_->Count(); ++i) {
    TElXMLReference* r = references_->Reference(i);
    const bool objectType = r->FRefType == kXMLDSigTypeObject || r->FRefType == kXMLDSigTypeManifest ||
                            r->FRefType == kXMLDSigTypeSignatureProperties ||
                            r->FRefType == kXMLDSigTypeSignatureProperty;
    // A reference typed as an object, manifest or signature property but without a target is left
    // alone: its id may name an element that exists only once the signature is written.
    // PlaceAndSign resolves it then.
    if (r->HasTarget() || !objectType) r->UpdateDigestValue();
  }
}

// Returns borrowed pointers into KeyData, or an empty key when nothing there can sign. A
// certificate without a usable private key also ends as an empty key; it doesn't fall through to
// the general case.
TElXMLSignerKey TElXMLSigner::TakeKey() const {
  TElXMLSignerKey key;
  if (auto* hmac = dynamic_cast<TElXMLKeyInfoHMACData*>(KeyData)) {
    key.hmacKey = &hmac->Key();
    return key;
  }
  if (auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(KeyData)) {
    // A certificate gives its key only with a private key, and only of a kind the builder signs with.
    const TElX509Certificate* c = x509->Certificate();
    if (c != nullptr && c->PrivateKeyExists() && c->KeyMaterial() != nullptr) {
      key.material = c->KeyMaterial();
      key.certificate = c;
    }
    return key;
  }
  if (KeyData != nullptr) {
    TElPublicKeyMaterial* m = KeyData->KeyMaterial();
    if (m != nullptr && m->IsSecret()) key.material = m;
  }
  return key;
}

void TElXMLSigner::GenerateSignature() {
  signature_.reset();
  signedData_.clear();
  if (KeyData == nullptr) throw EElXMLError(u"No key data available.");
  TElXMLSignature& sig = Signature();
  sig.FSignatureCompliance = SignatureCompliance;
  sig.FSignedInfo.FCanonicalizationMethod = CanonicalizationMethodToURI(canonicalizationMethod_);
  sig.FSignedInfo.FInclNSPrefixList = inclusivePrefixList_;
  if (SignatureMethodType == xmtMAC) {
    sig.FSignedInfo.FSignatureMethod.FAlgorithm = MACMethodURI(MACMethod);
    // No HMACOutputLength: the MAC is never truncated, which is what XML-DSig means without the element, and
    // Apache Santuario C++ refuses every signature that carries one ("HMACOutputLength set to unsafe value").
    sig.FSignedInfo.FSignatureMethod.FHMACOutputLength = 0;
  } else {
    sig.FSignedInfo.FSignatureMethod.FAlgorithm = SignatureMethodURI(SignatureMethod);
    if (SignatureMethod == xsmRSA_PSS && SignatureMethodParameters)
      sig.FSignedInfo.FSignatureMethod.FParameters =
          std::make_unique<TElXMLRSAPSSParameters>(*SignatureMethodParameters);
  }
  // Borrowed, not copied: digests that PlaceAndSign computes later through references_ show up in
  // the signature too.
  sig.FSignedInfo.FReferences = references_;

  // Taken here only to reject a wrong key before the document is touched; PlaceAndSign takes the
  // key again when it signs, so KeyData must live until then.
  const TElXMLSignerKey key = TakeKey();
  if (SignatureMethodType == xmtMAC) {
    if (key.hmacKey == nullptr) throw EElXMLSecurityError(u"HMAC key data expected.");
    MACMethodURI(MACMethod);  // "HMAC method not supported." outside the table
  } else {
    CheckKeyForMethod(key, SignatureMethod);
  }
  // An HMAC key is never written, and a KeyInfo without a child breaks the XML-DSig schema: KeyInfo appears for
  // an HMAC only when a KeyName goes in it.
  if (IncludeKey && KeyData != nullptr && dynamic_cast<TElXMLKeyInfoHMACData*>(KeyData) == nullptr)
    sig.KeyInfo().SetKeyData(KeyData);
  if (!KeyName.empty() || sig.HasKeyInfo()) sig.KeyInfo().FKeyName = KeyName;
}

// Generates only when no signature exists yet, so one prepared by GenerateSignature is used as it
// stands. The node is both input and output: it comes back as the Signature element. A null node
// is accepted only for a detached signature, which gets a new document owned by the signer.
void TElXMLSigner::Save(TElXMLNodeRef& node) {
  if (!signature_) GenerateSignature();
  if (node == nullptr) {
    if (SignatureType != xstDetached) throw EElXMLError(u"No XML element available.");
    detachedDocument_ = std::make_unique<TElXMLDocument>();
    PlaceAndSign(node, detachedDocument_->Node());
    return;
  }
  PlaceAndSign(node, node->GetOwnerDocument());
}

// The order is fixed: write and link the signature, finish the digests, canonicalize SignedInfo,
// sign, then put in the value. Each step reads what the one before left in the tree.
void TElXMLSigner::PlaceAndSign(TElXMLNodeRef& node, TElXMLNodeRef document) {
  TElXMLSignature& sig = *signature_;
  std::unique_ptr<TElXMLFormatter> formatter;
  if (OnFormatElement || OnFormatText) formatter = std::make_unique<TElXMLFormatter>(OnFormatElement, OnFormatText);
  auto write = [&]() -> TElXMLNodeRef {
    if (formatter) {
      formatter->Clear();
      return formatter->WriteElement(sig, document);
    }
    return sig.SaveToXML(document, nullptr);
  };

  TElXMLNodeRef sigElement = nullptr;
  if (node == nullptr) {
    sigElement = document.AppendChild(write());
  } else if (SignatureType == xstEnveloping) {
    if (node->GetNodeType() == TElXMLNodeType::Document) throw EElXMLError(u"Invalid XML element.");
    TElXMLObject object;
    object.FID = EnvelopingObjectID;
    TElXMLNodeRef parent = node->GetParentNode();
    // A node with a parent is used directly as the object's content and then replaced by the
    // signature; one without a parent is cloned, so the caller's node stays as it was.
    if (parent != nullptr)
      object.FContent = node;
    else
      object.FOwnedContent = node->CloneNode(true);
    sig.FObjects.push_back(&object);
    // The signature holds a pointer to the local object, so the guard empties the list on every
    // way out, a throw included. Being declared after the object, it runs before the object is
    // destroyed.
    struct TRemoveObject {
      std::vector<TElXMLObject*>& list;
      ~TRemoveObject() { list.clear(); }
    } removeObject{sig.FObjects};
    TElXMLNodeRef written = write();
    sigElement = written;
    if (parent != nullptr)
      parent->ReplaceChild(written, node);  // the old node stays in the store, unlinked
    else
      document.AppendChild(written);  // a node without parent: the document holds the Signature element
  } else if (SignatureType == xstEnveloped) {
    if (node->GetNodeType() != TElXMLNodeType::Element) throw EElXMLError(u"Invalid XML element.");
    const TElXMLNodeRef parent = node;
    TElXMLNodeRef written = write();
    // Trailing whitespace stays last, so the indentation before the parent's end tag is preserved.
    TElXMLNodeRef last = parent->GetLastChild();
    if (last != nullptr && last->GetNodeType() == TElXMLNodeType::Text && IsWhitespaceOnly(last->GetData()))
      sigElement = parent->InsertBefore(written, last);
    else
      sigElement = parent->AppendChild(written);
  } else {
    // Reached when a node is given with a type that is neither enveloping nor enveloped, such as
    // xstDetached.
    throw EElXMLError(u"Invalid XML element.");
  }
  node = sigElement;

  TElXMLNodeRef signedInfo = ChildElement(sigElement, u"SignedInfo");
  if (signedInfo == nullptr) throw EElXMLError(u"Internal error");

  for (size_t i = 0; i < references_->Count(); ++i) {
    TElXMLReference* r = references_->Reference(i);
    const UString id = IdentifierOfURI(r->FURI);
    TElXMLNodeRef found = id.empty() ? nullptr : FindById(sigElement, id);
    // A digest already present is kept unless the id resolves inside the signature. With an Object
    // "obj" in it, "#obj" is always digested again from the written element, while a URI without
    // an id is digested only if its value is still empty.
    if (!r->FDigestValue.empty() && found == nullptr) continue;
    if (found != nullptr) {
      r->FURINode = found;
      r->FURINodes.clear();
      r->FURIData.clear();
    }
    r->UpdateDigestValue();
    TElXMLNodeRef old = r->FXMLElement;
    TElXMLNodeRef again;
    if (formatter) {
      formatter->Clear();
      // The reference is written on its own, so the formatter is first told its two ancestors to
      // have the right nesting.
      formatter->Push(sigElement);
      formatter->Push(signedInfo);
      again = formatter->WriteElement(*r, document);
    } else {
      again = r->SaveToXML(document, nullptr);
    }
    TElXMLNodeRef placed = again;
    // Replacing in place keeps the references in their order within SignedInfo.
    if (old != nullptr && old->GetParentNode() == signedInfo)
      signedInfo->ReplaceChild(again, old);
    else
      signedInfo->AppendChild(again);
    r->FXMLElement = placed;
  }

  // Must follow the last digest: a later change to SignedInfo would no longer match the signed
  // bytes. It is canonicalized in its final place because namespaces declared on ancestors can
  // affect the result.
  signedData_ = CanonicalizeXMLNodeToBytes(signedInfo, canonicalizationMethod_, inclusivePrefixList_);
  sig.FSignatureValue.FValue =
      ComputeSignatureValue(SignatureMethodType, SignatureMethod, MACMethod, TakeKey(),
                            SignatureMethodParameters.get(), signedData_);

  TElXMLNodeRef oldValue = ChildElement(sigElement, u"SignatureValue");
  TElXMLNodeRef value;
  if (formatter) {
    formatter->Clear();
    formatter->Push(sigElement);
    value = formatter->WriteElement(sig.FSignatureValue, document);
  } else {
    value = sig.FSignatureValue.SaveToXML(document, nullptr);
  }
  TElXMLNodeRef placedValue = value;
  // SignatureValue lies outside SignedInfo, so replacing it leaves the signed bytes unchanged.
  // Without an earlier element it goes right after SignedInfo, where the XML-DSig schema expects
  // it.
  if (oldValue != nullptr)
    sigElement->ReplaceChild(value, oldValue);
  else
    sigElement->InsertBefore(value, signedInfo->GetNextSibling());
  sig.FSignatureValue.FXMLElement = placedValue;
}

TElXMLNodeRef TElXMLSigner::SaveEnveloped(TElXMLNodeRef parentElement) {
  SignatureType = xstEnveloped;
  TElXMLNodeRef node = parentElement;
  Save(node);
  return node;
}

TElXMLNodeRef TElXMLSigner::SaveEnveloping(TElXMLNodeRef target) {
  SignatureType = xstEnveloping;
  TElXMLNodeRef node = target;
  Save(node);
  return node;
}

// Ownership of the new document passes to the caller, leaving the signer's member null.
std::unique_ptr<TElXMLDocument> TElXMLSigner::SaveDetached() {
  SignatureType = xstDetached;
  TElXMLNodeRef node = nullptr;
  Save(node);  // a failure releases the new document with the signer's member on the next call or destruction
  return std::move(detachedDocument_);
}

}  // namespace zs
