// KeyInfo and its key items: what a signature tells a verifier about its key (the key value, the certificate with
// its names, an OpenPGP key ID), and where the signer takes its key material from.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "certificates/SBPGPKeys.h"
#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "crypto/SBECKey.h"
#include "crypto/SBPublicKeyMaterial.h"
#include "xml/SBXMLDescriptorMap.h"
#include "xml/SBXMLFormatter.h"

namespace zs {

enum TElXMLKeyInfoX509DataParam : uint8_t {
  xkidX509IssuerSerial = 0, xkidX509SKI, xkidX509SubjectName, xkidX509Certificate, xkidX509CRL
};
enum TElXMLKeyInfoPGPDataParam : uint8_t { xkidPGPKeyID = 0, xkidPGPKeyPacket };

class TElXMLKeyInfoItem : public TElXMLCustomElement {
 public:
  // The prefix of the XML-DSig elements it writes.
  UString FPrefix = u"ds";
  // An item that adds no element (HMAC key data).
  virtual bool WritesNothing() const { return false; }
};

// Key data: an item that also gives the signer its key.
class TElXMLKeyInfoData : public TElXMLKeyInfoItem {
 public:
  explicit TElXMLKeyInfoData(bool owning) : FOwned(owning) {}
  // The key material (public and, where present, secret); null when the item has none.
  virtual TElPublicKeyMaterial* KeyMaterial() const { return nullptr; }
  // Refreshes the public values written from the key material.
  virtual void Refresh() {}
  bool FOwned;
};

class TElXMLKeyInfoRSAData : public TElXMLKeyInfoData {
 public:
  explicit TElXMLKeyInfoRSAData(bool owning = true) : TElXMLKeyInfoData(owning) {}
  // Takes the key over (owning) or refers to one that outlives the item.
  void SetKeyMaterial(std::unique_ptr<TElRSAKeyMaterial> key);
  void SetKeyMaterialRef(TElRSAKeyMaterial* key);
  TElPublicKeyMaterial* KeyMaterial() const override { return key_; }
  void Refresh() override;
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;
  ByteArray FModulus, FExponent;

 private:
  std::unique_ptr<TElRSAKeyMaterial> owned_;
  TElRSAKeyMaterial* key_ = nullptr;
};

class TElXMLKeyInfoDSAData : public TElXMLKeyInfoData {
 public:
  explicit TElXMLKeyInfoDSAData(bool owning = true) : TElXMLKeyInfoData(owning) {}
  void SetKeyMaterialRef(TElDSAKeyMaterial* key) { key_ = key; }
  TElPublicKeyMaterial* KeyMaterial() const override { return key_; }
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;

 private:
  TElDSAKeyMaterial* key_ = nullptr;
};

// ECKeyValue of XML Signature 1.1: NamedCurve "urn:oid:" + the curve's OID, PublicKey the Base64 point.
class TElXMLKeyInfoECData : public TElXMLKeyInfoData {
 public:
  explicit TElXMLKeyInfoECData(bool owning = true) : TElXMLKeyInfoData(owning) {}
  void SetKeyMaterialRef(TElECKeyMaterial* key) { key_ = key; }
  TElPublicKeyMaterial* KeyMaterial() const override;
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;
  UString FPrefix11 = u"dsig11";

 private:
  TElECKeyMaterial* key_ = nullptr;
};

class TElXMLKeyInfoX509Data : public TElXMLKeyInfoData {
 public:
  explicit TElXMLKeyInfoX509Data(bool owning = true) : TElXMLKeyInfoData(owning) {}
  // The certificate: taken over (owning) or referred to.
  void SetCertificate(std::unique_ptr<TElX509Certificate> certificate);
  void SetCertificateRef(const TElX509Certificate* certificate);
  const TElX509Certificate* Certificate() const { return certificate_; }
  // The certificate's key material when it has a private key (a signer needs one).
  TElPublicKeyMaterial* KeyMaterial() const override;
  void Refresh() override;
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;

  std::set<TElXMLKeyInfoX509DataParam> FIncludeDataParams{xkidX509IssuerSerial, xkidX509SubjectName,
                                                          xkidX509Certificate};
  bool FIncludeKeyValue = true;
  bool FHexSerialNumber = false;
  // Collected by Refresh.
  std::vector<std::pair<UString, ByteArray>> FIssuerSerials;  // issuer name text, serial octets
  std::vector<UString> FSubjectNames;
  std::vector<ByteArray> FSubjectKeyIds;

 private:
  std::unique_ptr<TElX509Certificate> owned_;
  const TElX509Certificate* certificate_ = nullptr;
};

class TElXMLKeyInfoPGPData : public TElXMLKeyInfoData {
 public:
  explicit TElXMLKeyInfoPGPData(bool owning = true) : TElXMLKeyInfoData(owning) {}
  void SetSecretKey(std::unique_ptr<TElPGPSecretKey> key) { key_ = std::move(key); }
  const TElPGPSecretKey* SecretKey() const { return key_.get(); }
  TElPublicKeyMaterial* KeyMaterial() const override { return key_ ? key_->keyMaterial.get() : nullptr; }
  void Refresh() override;
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;

  TElXMLKeyInfoPGPDataParam FIncludeDataParam = xkidPGPKeyID;
  bool FIncludeKeyValue = true;
  ByteArray FKeyID;

 private:
  std::unique_ptr<TElPGPSecretKey> key_;
};

class TElXMLKeyInfoHMACData : public TElXMLKeyInfoData {
 public:
  explicit TElXMLKeyInfoHMACData(ByteArray key) : TElXMLKeyInfoData(true), key_(std::move(key)) {}
  ~TElXMLKeyInfoHMACData() override { SecureZero(key_); }
  const ByteArray& Key() const { return key_; }
  bool WritesNothing() const override { return true; }
  TElXMLNodeRef SaveToXML(TElXMLNodeRef, TElXMLCustomFormatter*) override { return nullptr; }

 private:
  ByteArray key_;
};

class TElXMLKeyInfo : public TElXMLCustomElement {
 public:
  void Clear() override;
  // Clears the items, then adds the key value the data implies (for a certificate or an OpenPGP key) and the data
  // item itself (not owned).
  void SetKeyData(TElXMLKeyInfoData* keyData);
  bool IsEmpty() const { return items_.empty() && FKeyName.empty() && FID.empty(); }
  const std::vector<TElXMLKeyInfoItem*>& Items() const { return items_; }
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override;

  UString FPrefix = u"ds";
  UString FKeyName;
  UString FID;
  TElXMLKeyInfoData* FKeyData = nullptr;

 private:
  std::vector<TElXMLKeyInfoItem*> items_;
  std::vector<std::unique_ptr<TElXMLKeyInfoItem>> ownedItems_;  // key values made for certificates and PGP keys
};

}  // namespace zs
