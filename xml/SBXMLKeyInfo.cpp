/*
 * Writes the KeyInfo element of a signature and the items inside it: RSA, DSA and EC key values,
 * certificate data and an OpenPGP key id. SetKeyData decides the list of items, putting a key
 * value derived from a certificate or OpenPGP key ahead of the caller's own item, and SaveToXML
 * later walks that list. Some items write copies that Refresh took from the key or certificate,
 * others read the key while writing, so a borrowed key must stay alive until the writing is done.
 * The KeyInfo hands its prefix down to its items before they write.
 */
#include "xml/SBXMLKeyInfo.h"

#include "common/Base64.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "xml/SBXMLDescriptorMap.h"
#include "xml/SBXMLSec.h"

namespace zs {

namespace {

UString B64(const ByteArray& bytes) { return FromAscii(Base64Encode(bytes)); }

TElXMLNodeRef DS(TElXMLNodeRef d, const UString& prefix, const char16_t* name) {
  return NewXMLElement(d, kXMLDSigNamespace, prefix, name);
}

// KeyValue with one inner element whose children are (name, value) pairs of Base64 integers.
TElXMLNodeRef KeyValueElement(TElXMLNodeRef d, TElXMLCustomFormatter* f, const UString& prefix, const char16_t* inner,
                              std::vector<std::pair<const char16_t*, ByteArray>> values) {
  auto keyValue = DS(d, prefix, u"KeyValue");
  // Only the inner element is appended here; the KeyValue is returned without a parent for the
  // caller to insert. The lambda runs before this call returns, so capturing the parameters by
  // reference is enough.
  XMLAppendNested(f, keyValue, d, [&](TElXMLNodeRef doc, TElXMLCustomFormatter* fmt) {
    auto e = DS(doc, prefix, inner);
    // Children keep the order of `values`, which the XML-DSig schema fixes. As an example, an
    // exponent of bytes 01 00 01 is written as AQAB.
    for (const auto& [name, value] : values)
      XMLAppendWithText(fmt, e, DS(doc, prefix, name), ttBase64, B64(ShortenLeadingZeros(value)));
    return e;
  });
  return keyValue;
}

}  // namespace

// --- RSA ---

void TElXMLKeyInfoRSAData::SetKeyMaterial(std::unique_ptr<TElRSAKeyMaterial> key) {
  owned_ = std::move(key);
  key_ = owned_.get();
  Refresh();
}

// Borrows the key, which must outlive its use here. A key owned before is released first, so `key`
// must not be that one.
void TElXMLKeyInfoRSAData::SetKeyMaterialRef(TElRSAKeyMaterial* key) {
  owned_.reset();
  key_ = key;
  Refresh();
}

void TElXMLKeyInfoRSAData::Refresh() {
  // Without a key the two fields keep their values and SaveToXML writes those, so unlike the DSA
  // and EC items this one can be written with no key object.
  if (key_ == nullptr) return;
  FModulus = key_->Modulus();
  FExponent = key_->PublicExponent();
}

TElXMLNodeRef TElXMLKeyInfoRSAData::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = KeyValueElement(document, formatter, FPrefix, u"RSAKeyValue",
                           {{u"Modulus", FModulus}, {u"Exponent", FExponent}});
  FXMLElement = e;
  return e;
}

// --- DSA ---

TElXMLNodeRef TElXMLKeyInfoDSAData::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  // The numbers are read from the key at this moment and no copies are kept, so without a key
  // there is nothing to write.
  if (key_ == nullptr) throw EElXMLError(u"DSA key data expected.");
  auto e = KeyValueElement(document, formatter, FPrefix, u"DSAKeyValue",
                           {{u"P", key_->P()}, {u"Q", key_->Q()}, {u"G", key_->G()}, {u"Y", key_->Y()}});
  FXMLElement = e;
  return e;
}

// --- EC ---

TElPublicKeyMaterial* TElXMLKeyInfoECData::KeyMaterial() const { return key_; }

TElXMLNodeRef TElXMLKeyInfoECData::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  // The curve is written by its OID, so a key without a curve is refused before any element is
  // built.
  if (key_ == nullptr || key_->Curve() == nullptr) throw EElXMLError(u"ECDSA key data expected");
  auto keyValue = DS(document, FPrefix, u"KeyValue");
  const UString p11 = FPrefix11;
  XMLAppendNested(formatter, keyValue, document, [&](TElXMLNodeRef d, TElXMLCustomFormatter* f) {
    auto e = NewXMLElement(d, kXMLDSig11Namespace.data(), p11, u"ECKeyValue");
    // KeyValue belongs to the XML-DSig namespace but ECKeyValue to the 1.1 namespace, so its
    // prefix is declared right here: a prefix of dsig11 gives the attribute xmlns:dsig11.
    e->SetAttributeNS(kXMLNSNamespace, u"xmlns:" + p11, UString(kXMLDSig11Namespace));
    auto curve = NewXMLElement(d, kXMLDSig11Namespace.data(), p11, u"NamedCurve");
    // P-256, for example, gives urn:oid:1.2.840.10045.3.1.7. The schema wants this element before
    // PublicKey.
    curve->SetAttribute(u"URI", u"urn:oid:" + FromAscii(key_->Curve()->oid));
    XMLAppend(f, e, curve);
    // The point is an octet string and not an integer, so its bytes are written whole, without the
    // zero trimming of the RSA and DSA values.
    XMLAppendWithText(f, e, NewXMLElement(d, kXMLDSig11Namespace.data(), p11, u"PublicKey"), ttBase64,
                      B64(key_->Point()));
    return e;
  });
  FXMLElement = keyValue;
  return keyValue;
}

// --- X.509 ---

void TElXMLKeyInfoX509Data::SetCertificate(std::unique_ptr<TElX509Certificate> certificate) {
  owned_ = std::move(certificate);
  certificate_ = owned_.get();
  Refresh();
}

// The certificate stays the caller's and must outlive its use here; one owned before is released.
void TElXMLKeyInfoX509Data::SetCertificateRef(const TElX509Certificate* certificate) {
  owned_.reset();
  certificate_ = certificate;
  Refresh();
}

// Null for a certificate without its private key. SetKeyData asks the certificate directly
// instead, so a key value can be written for a public certificate too.
TElPublicKeyMaterial* TElXMLKeyInfoX509Data::KeyMaterial() const {
  return certificate_ && certificate_->PrivateKeyExists() ? certificate_->KeyMaterial() : nullptr;
}

void TElXMLKeyInfoX509Data::Refresh() {
  // Rebuilt from nothing, so repeated calls make no duplicates. SetKeyData calls this as well,
  // which drops entries put into the lists by other means.
  FIssuerSerials.clear();
  FSubjectNames.clear();
  FSubjectKeyIds.clear();
  if (certificate_ == nullptr) return;
  FIssuerSerials.emplace_back(DistinguishedNameText(certificate_->IssuerRDN()), certificate_->SerialNumber());
  FSubjectNames.push_back(DistinguishedNameText(certificate_->SubjectRDN()));
  // The extension is optional in a certificate; without it the list stays empty and no X509SKI is
  // written even when it is asked for.
  if (!certificate_->Extensions().SubjectKeyIdentifier().empty())
    FSubjectKeyIds.push_back(certificate_->Extensions().SubjectKeyIdentifier());
}

TElXMLNodeRef TElXMLKeyInfoX509Data::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = DS(document, FPrefix, u"X509Data");
  const UString prefix = FPrefix;
  if (FIncludeDataParams.count(xkidX509IssuerSerial)) {
    for (const auto& pair : FIssuerSerials) {
      // Named references, because before C++20 a lambda cannot capture structured bindings.
      const UString& issuer = pair.first;
      const ByteArray& serial = pair.second;
      XMLAppendNested(formatter, e, document, [&](TElXMLNodeRef d, TElXMLCustomFormatter* f) {
        auto is = DS(d, prefix, u"X509IssuerSerial");
        XMLAppendWithText(f, is, DS(d, prefix, u"X509IssuerName"), ttNormal, issuer);
        // By default the serial is written as one unsigned number, so bytes 01 00 become 256;
        // FHexSerialNumber writes its hex form instead.
        XMLAppendWithText(f, is, DS(d, prefix, u"X509SerialNumber"), ttNormal,
                          FHexSerialNumber ? FromAscii(ToHex(serial)) : UnsignedDecimal(serial));
        return is;
      });
    }
  }
  if (FIncludeDataParams.count(xkidX509SubjectName))
    for (const auto& subject : FSubjectNames)
      XMLAppendWithText(formatter, e, DS(document, prefix, u"X509SubjectName"), ttNormal, subject);
  if (FIncludeDataParams.count(xkidX509SKI))
    for (const auto& ski : FSubjectKeyIds)
      XMLAppendWithText(formatter, e, DS(document, prefix, u"X509SKI"), ttBase64, B64(ski));
  // The parts above come from the lists that Refresh filled; this one reads the certificate
  // itself, hence the null test.
  if (FIncludeDataParams.count(xkidX509Certificate) && certificate_ != nullptr)
    XMLAppendWithText(formatter, e, DS(document, prefix, u"X509Certificate"), ttBase64,
                      B64(certificate_->CertificateBinary()));
  FXMLElement = e;
  return e;
}

// --- OpenPGP ---

void TElXMLKeyInfoPGPData::Refresh() { FKeyID = key_ ? key_->keyID : ByteArray{}; }

TElXMLNodeRef TElXMLKeyInfoPGPData::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = DS(document, FPrefix, u"PGPData");
  XMLAppendWithText(formatter, e, DS(document, FPrefix, u"PGPKeyID"), ttBase64, B64(FKeyID));
  FXMLElement = e;
  return e;
}

// --- KeyInfo ---

void TElXMLKeyInfo::Clear() {
  // The list goes first because it holds plain pointers to objects in ownedItems_. FKeyData is
  // only forgotten, since the caller owns it; FID and FKeyName are kept.
  items_.clear();
  ownedItems_.clear();
  FKeyData = nullptr;
}

void TElXMLKeyInfo::SetKeyData(TElXMLKeyInfoData* keyData) {
  Clear();
  FKeyData = keyData;
  if (keyData == nullptr) return;
  // Chooses the item by the key's actual class. The new item only borrows the key, which still
  // belongs to the certificate or OpenPGP data.
  auto addKeyValue = [&](TElPublicKeyMaterial* material) {
    if (material == nullptr) return;
    if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(material)) {
      auto item = std::make_unique<TElXMLKeyInfoRSAData>(false);
      item->SetKeyMaterialRef(rsa);
      ownedItems_.push_back(std::move(item));
    } else if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(material)) {
      auto item = std::make_unique<TElXMLKeyInfoDSAData>(false);
      item->SetKeyMaterialRef(dsa);
      ownedItems_.push_back(std::move(item));
    } else if (auto* ec = dynamic_cast<TElECKeyMaterial*>(material)) {
      auto item = std::make_unique<TElXMLKeyInfoECData>(false);
      item->SetKeyMaterialRef(ec);
      ownedItems_.push_back(std::move(item));
    } else {
      // Leaving here also keeps back() below from being called on an empty vector or from adding
      // an earlier item twice.
      return;  // a key kind without a key value element
    }
    ownedItems_.back()->FPrefix = FPrefix;
    // This is the address of the item itself, so it stays valid when ownedItems_ grows and moves
    // its pointers.
    items_.push_back(ownedItems_.back().get());
  };
  if (auto* x509 = dynamic_cast<TElXMLKeyInfoX509Data*>(keyData)) {
    x509->Refresh();
    if (x509->FIncludeKeyValue && x509->Certificate() != nullptr) addKeyValue(x509->Certificate()->KeyMaterial());
  } else if (auto* pgp = dynamic_cast<TElXMLKeyInfoPGPData*>(keyData)) {
    pgp->Refresh();
    if (pgp->FIncludeKeyValue) addKeyValue(pgp->KeyMaterial());
  } else {
    // Data of another kind, such as an RSA key given directly, gets no extra key value in front of
    // it.
    keyData->Refresh();
  }
  keyData->FPrefix = FPrefix;
  // Added last: a certificate with an RSA key and FIncludeKeyValue set gives the RSA KeyValue
  // first, then X509Data.
  items_.push_back(keyData);
}

TElXMLNodeRef TElXMLKeyInfo::SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) {
  auto e = DS(document, FPrefix, u"KeyInfo");
  if (!FID.empty()) e->SetAttribute(u"Id", FID);
  if (!FKeyName.empty()) XMLAppendWithText(formatter, e, DS(document, FPrefix, u"KeyName"), ttNormal, FKeyName);
  for (TElXMLKeyInfoItem* item : items_) {
    // Skipped before the formatter is involved, so such an item leaves no stray whitespace either.
    if (item->WritesNothing()) continue;
    // Set again because FPrefix may have changed since SetKeyData, and the items read it while
    // writing.
    item->FPrefix = FPrefix;
    XMLAppend(formatter, e, *item, document);
  }
  FXMLElement = e;
  return e;
}

}  // namespace zs
