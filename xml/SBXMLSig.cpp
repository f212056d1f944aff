/*
 * Builds an XML-DSig Signature, puts it into a DOM tree and signs it there. GenerateSignature
 * fills the model from the signer's settings and checks the key; Save picks the document and hands
 * over to PlaceAndSign. That writes the model as elements, places them, finishes the digests that
 * depend on the placed tree, canonicalizes SignedInfo and then replaces SignatureValue. The order
 * matters, since each step reads what the one before it wrote. The model and the signer share one
 * reference list, so a digest updated in either is seen by both.
 */
#include "xml/SBXMLSig.h"

#include "certificates/SBX509.h"
#include "xml/SBXMLCanonicalizer.h"

namespace zs {

namespace {

// Counts each character up to and including the space as white space, control characters too. An
// empty text gives true.
bool IsWhitespaceOnly(const UString& text) {
  for (char16_t c : text)
    if (c > u' ') return false;
  return true;
}

// "#id" or "#xpointer(id('id'))" -> id; empty otherwise.
UString IdentifierOfURI(const UString& uri) {
  // An empty URI or one that points outside the document gives an empty identifier, which
  // PlaceAndSign takes as "not inside the signature".
  if (uri.empty() || uri[0] != u'#') return {};
  UString rest = uri.substr(1);
  constexpr std::u16string_view kXPointer = u"xpointer(id(";
  // The size test asks for at least one character between the opening and "))". For
  // "#xpointer(id('obj'))" rest has 19 characters, the opening takes 12 and the end 2, which
  // leaves the 5 of 'obj' with its quotes; the loop then drops the quotes.
  if (rest.size() > kXPointer.size() + 2 && rest.compare(0, kXPointer.size(), kXPointer) == 0 &&
      rest.compare(rest.size() - 2, 2, u"))") == 0) {
    rest = rest.substr(kXPointer.size(), rest.size() - kXPointer.size() - 2);
    UString unquoted;
    for (char16_t c : rest)
      if (c != u'\'' && c != u'"') unquoted += c;
    return unquoted;
  }
  return rest;
}

// The element itself first, then its descendants in document order.
TElXMLDOMElement* FindById(TElXMLDOMElement& root, const UString& id) {
  // Identifiers are recognized by these three attribute names alone, whatever the document type
  // declares, and the first match wins when an id occurs twice.
  return FindElementInSubtree(root, [&](const TElXMLDOMElement& e) {
    for (const char16_t* name : {u"Id", u"id", u"ID"}) {
      const TElXMLDOMAttr* a = e.GetAttributeNode(name);
      if (a != nullptr && a->GetValue() == id) return true;
    }
    return false;
  });
}

// Looks at direct children only and compares local name and namespace, so the prefix used for the
// signature does not matter.
TElXMLDOMElement* ChildElement(TElXMLDOMElement& parent, const UString& localName) {
  for (TElXMLDOMNode* n = parent.GetFirstChild(); n != nullptr; n = n->GetNextSibling())
    if (n->GetNodeType() == TElXMLNodeType::Element && n->GetLocalName() == localName &&
        n->GetNamespaceURI() == kXMLDSigNamespace)
      return static_cast<TElXMLDOMElement*>(n);
  return nullptr;
}

}  // namespace

TElXMLSigner::TElXMLSigner()
    : ownedReferences_(std::make_unique<TElXMLReferenceList>()), references_(ownedReferences_.get()) {}
TElXMLSigner::~TElXMLSigner() = default;

void TElXMLSigner::SetCanonicalizationMethod(TElXMLCanonicalizationMethod method) {
  if (method == xcmNone) throw EElXMLError(u"No canonicalization method used.");
  canonicalizationMethod_ = method;
  // Keeps the rule that a prefix list exists only beside an exclusive method. The method therefore
  // has to be set before the list.
  if (method != xcmExclCanon && method != xcmExclCanonComment) inclusivePrefixList_.clear();
}

void TElXMLSigner::SetInclusiveNamespacesPrefixList(const UString& list) {
  if (canonicalizationMethod_ != xcmExclCanon && canonicalizationMethod_ != xcmExclCanonComment)
    throw EElXMLError(u"Canonicalization method doesn't support InclusiveNamespaces PrefixList.");
  inclusivePrefixList_ = list;
}

void TElXMLSigner::SetReferences(TElXMLReferenceList* list) {
  // Without this test, passing the signer its own list would release it on the next line and keep
  // a dead pointer.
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
    // A reference of an object type with no target yet usually names something inside the
    // signature, which does not exist before placement; PlaceAndSign finds and digests it later.
    if (r->HasTarget() || !objectType) r->UpdateDigestValue();
  }
}

// Tries the kinds of key data in turn and returns an empty key when nothing usable is found. It
// raises nothing itself: the callers turn an empty key into the error that fits the method.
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
  // Other key data must hold the secret part; a public key alone leaves the material null.
  if (KeyData != nullptr) {
    TElPublicKeyMaterial* m = KeyData->KeyMaterial();
    if (m != nullptr && m->IsSecret()) key.material = m;
  }
  return key;
}

void TElXMLSigner::GenerateSignature() {
  // Starts from an empty model, so an old KeyInfo or signature value cannot leak into the new one.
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
    // The other PSS methods state their hash in the URI, so parameters are copied into the model
    // for plain rsa-pss alone.
    if (SignatureMethod == xsmRSA_PSS && SignatureMethodParameters)
      sig.FSignedInfo.FSignatureMethod.FParameters =
          std::make_unique<TElXMLRSAPSSParameters>(*SignatureMethodParameters);
  }
  // The model gets the pointer, not a copy, so the list must outlive it and SetReferences belongs
  // before this call.
  sig.FSignedInfo.FReferences = references_;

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

void TElXMLSigner::Save(TElXMLDOMNode*& node) {
  // A model that is already there is used as it stands, which keeps changes made to it after
  // GenerateSignature. Changed method settings need a new GenerateSignature first, because signing
  // reads the settings while the XML shows the model.
  if (!signature_) GenerateSignature();
  if (node == nullptr) {
    if (SignatureType != xstDetached) throw EElXMLError(u"No XML element available.");
    detachedDocument_ = std::make_unique<TElXMLDOMDocument>();
    PlaceAndSign(node, *detachedDocument_);
    return;
  }
  TElXMLDOMDocument* document = node->GetNodeType() == TElXMLNodeType::Document
                                    ? static_cast<TElXMLDOMDocument*>(node)
                                    : node->GetOwnerDocument();
  if (document == nullptr) throw EElXMLError(u"No XML document available.");
  PlaceAndSign(node, *document);
}

// The signature is placed before anything is digested or signed, because canonical octets can
// depend on the namespaces in scope at that place.
void TElXMLSigner::PlaceAndSign(TElXMLDOMNode*& node, TElXMLDOMDocument& document) {
  TElXMLSignature& sig = *signature_;
  std::unique_ptr<TElXMLFormatter> formatter;
  if (OnFormatElement || OnFormatText) formatter = std::make_unique<TElXMLFormatter>(OnFormatElement, OnFormatText);
  auto write = [&]() -> std::unique_ptr<TElXMLDOMElement> {
    if (formatter) {
      formatter->Clear();
      return formatter->WriteElement(sig, document);
    }
    return sig.SaveToXML(document, nullptr);
  };

  TElXMLDOMElement* sigElement = nullptr;
  if (node == nullptr) {
    sigElement = document.AppendChild(write());
  } else if (SignatureType == xstEnveloping) {
    if (node->GetNodeType() == TElXMLNodeType::Document) throw EElXMLError(u"Invalid XML element.");
    TElXMLObject object;
    object.FID = EnvelopingObjectID;
    TElXMLDOMNode* parent = node->GetParentNode();
    // A node in a tree is referred to directly and must live until write() has finished; a node
    // without parent is copied, so the caller's original stays untouched.
    if (parent != nullptr)
      object.FContent = node;
    else
      object.FOwnedContent = node->CloneNode(true, &document);
    sig.FObjects.push_back(&object);
    // The model holds a pointer to the local object, so the list must be emptied on each way out,
    // exceptions included. Objects the caller had added are dropped with it.
    struct TRemoveObject {
      std::vector<TElXMLObject*>& list;
      ~TRemoveObject() { list.clear(); }
    } removeObject{sig.FObjects};
    std::unique_ptr<TElXMLDOMElement> written = write();
    if (parent != nullptr) {
      sigElement = written.get();
      parent->ReplaceChild(std::move(written), node);  // the old node is released here
    } else {
      sigElement = written.release();  // a node without parent: the caller's tree gets the Signature element
      // no parent to hold it: keep it in the document
      document.AppendChild(std::unique_ptr<TElXMLDOMElement>(sigElement));
    }
  } else if (SignatureType == xstEnveloped) {
    if (node->GetNodeType() != TElXMLNodeType::Element) throw EElXMLError(u"Invalid XML element.");
    auto* parent = static_cast<TElXMLDOMElement*>(node);
    std::unique_ptr<TElXMLDOMElement> written = write();
    // Goes in front of trailing white space, so the parent's end tag keeps its own line and
    // indentation.
    TElXMLDOMNode* last = parent->GetLastChild();
    if (last != nullptr && last->GetNodeType() == TElXMLNodeType::Text &&
        IsWhitespaceOnly(static_cast<TElXMLDOMText*>(last)->GetData()))
      sigElement = parent->InsertBefore(std::move(written), last);
    else
      sigElement = parent->AppendChild(std::move(written));
  } else {
    // Reached for a detached signature with a node given; that type takes a null node.
    throw EElXMLError(u"Invalid XML element.");
  }
  // Set before the steps that can still fail: in the enveloping case the old node may already be
  // released, and the caller must not be left with it.
  node = sigElement;

  TElXMLDOMElement* signedInfo = ChildElement(*sigElement, u"SignedInfo");
  if (signedInfo == nullptr) throw EElXMLError(u"Internal error");

  for (size_t i = 0; i < references_->Count(); ++i) {
    TElXMLReference* r = references_->Reference(i);
    const UString id = IdentifierOfURI(r->FURI);
    TElXMLDOMElement* found = id.empty() ? nullptr : FindById(*sigElement, id);
    // Keeps a digest made earlier unless the reference points into the signature. With the URI
    // "#obj" and an Object whose Id is obj, the element is found and digested again in its final
    // place; with no digest yet, it is computed here in either case.
    if (!r->FDigestValue.empty() && found == nullptr) continue;
    if (found != nullptr) {
      r->FURINode = found;
      r->FURINodes.clear();
      r->FURIData.clear();
    }
    r->UpdateDigestValue();
    TElXMLDOMElement* old = r->FXMLElement;
    std::unique_ptr<TElXMLDOMElement> again;
    if (formatter) {
      formatter->Clear();
      // The formatter is given the ancestors, so the Reference is written as a child of SignedInfo
      // and not as a top element.
      formatter->Push(sigElement);
      formatter->Push(signedInfo);
      again = formatter->WriteElement(*r, document);
    } else {
      again = r->SaveToXML(document, nullptr);
    }
    TElXMLDOMElement* placed = again.get();
    // Replacing in place keeps the order of the references; one whose element is not in this
    // SignedInfo goes to the end.
    if (old != nullptr && old->GetParentNode() == signedInfo)
      signedInfo->ReplaceChild(std::move(again), old);
    else
      signedInfo->AppendChild(std::move(again));
    r->FXMLElement = placed;
  }

  TElXMLCanonicalOptions options;
  options.Method = canonicalizationMethod_;
  options.InclusivePrefixList = inclusivePrefixList_;
  // SignedInfo must not change after this line, since the signature covers exactly these octets.
  signedData_ = CanonicalizeNodeToBytes(*signedInfo, options);
  sig.FSignatureValue.FValue =
      ComputeSignatureValue(SignatureMethodType, SignatureMethod, MACMethod, TakeKey(),
                            SignatureMethodParameters.get(), signedData_);

  // The first writing came before the value was known, so its element is replaced now. If there
  // was none, the value goes right after SignedInfo, where the schema wants it.
  TElXMLDOMElement* oldValue = ChildElement(*sigElement, u"SignatureValue");
  std::unique_ptr<TElXMLDOMElement> value;
  if (formatter) {
    formatter->Clear();
    formatter->Push(sigElement);
    value = formatter->WriteElement(sig.FSignatureValue, document);
  } else {
    value = sig.FSignatureValue.SaveToXML(document, nullptr);
  }
  TElXMLDOMElement* placedValue = value.get();
  if (oldValue != nullptr)
    sigElement->ReplaceChild(std::move(value), oldValue);
  else
    sigElement->InsertBefore(std::move(value), signedInfo->GetNextSibling());
  sig.FSignatureValue.FXMLElement = placedValue;
}

TElXMLDOMElement* TElXMLSigner::SaveEnveloped(TElXMLDOMElement& parentElement) {
  SignatureType = xstEnveloped;
  TElXMLDOMNode* node = &parentElement;
  Save(node);
  return static_cast<TElXMLDOMElement*>(node);
}

// If the target has a parent, it is replaced and released by this call, so the caller must go on
// with the returned Signature element and not with the target.
TElXMLDOMElement* TElXMLSigner::SaveEnveloping(TElXMLDOMNode& target) {
  SignatureType = xstEnveloping;
  TElXMLDOMNode* node = &target;
  Save(node);
  return static_cast<TElXMLDOMElement*>(node);
}

// The caller becomes the owner of the document. The model keeps plain pointers to elements in it,
// which are good only as long as the caller keeps the document.
std::unique_ptr<TElXMLDOMDocument> TElXMLSigner::SaveDetached() {
  SignatureType = xstDetached;
  TElXMLDOMNode* node = nullptr;
  Save(node);  // a failure releases the new document with the signer's member on the next call or destruction
  return std::move(detachedDocument_);
}

}  // namespace zs
