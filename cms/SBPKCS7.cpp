// The CMS model and its encoder. The outer constructed elements (ContentInfo, its [0], SignedData, the
// encapContentInfo and its [0]) are tree elements so that they can take the indefinite-length form and so that a
// large content is copied straight from its holder into the output; everything below them is small and is encoded
// with the single-element writers and put into the tree as pre-encoded octets.
#include "cms/SBPKCS7.h"

#include <algorithm>

#include "certificates/SBASN1Writers.h"

namespace zs {

namespace pkcs7oid {
// Contents octets only, without the identifier and length, so they compare directly with a parsed
// OID and must go through asn1::WriteOID before they reach the output.
const ByteArray Data = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const ByteArray SignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const ByteArray EnvelopedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
const ByteArray SignedAndEnvelopedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x04};
const ByteArray DigestedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x05};
const ByteArray EncryptedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
const ByteArray AuthenticatedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x02};
const ByteArray CompressedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x09};
const ByteArray TimestampedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x1F};
const ByteArray AuthEnvelopedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x17};
const ByteArray TSTInfo = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
const ByteArray ContentType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const ByteArray MessageDigest = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
const ByteArray SigningTime = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
const ByteArray CounterSignature = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06};
const ByteArray TimeStampToken = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E};
const ByteArray RSAEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
}  // namespace pkcs7oid

namespace {

struct ContentTypeEntry {
  TSBPKCS7ContentType type;
  const ByteArray* oid;
};

// Searched in both directions by the two functions below. An OID without a row here, such as
// TSTInfo, maps to ctUnknown, and a message of that type takes its OID from customContentType_
// instead.
const ContentTypeEntry kContentTypes[] = {
    {ctData, &pkcs7oid::Data},
    {ctSignedData, &pkcs7oid::SignedData},
    {ctEnvelopedData, &pkcs7oid::EnvelopedData},
    {ctSignedAndEnvelopedData, &pkcs7oid::SignedAndEnvelopedData},
    {ctDigestedData, &pkcs7oid::DigestedData},
    {ctEncryptedData, &pkcs7oid::EncryptedData},
    {ctAuthenticatedData, &pkcs7oid::AuthenticatedData},
    {ctCompressedData, &pkcs7oid::CompressedData},
    {ctTimestampedData, &pkcs7oid::TimestampedData},
    {ctAuthEnvelopedData, &pkcs7oid::AuthEnvelopedData},
};

// Pre-encoded octets as a tree element (written as they are, without identifier or length).
void AddRaw(TElASN1ConstrainedTag& parent, const ByteArray& encoded) {
  auto raw = std::make_unique<TElASN1SimpleTag>();
  // The octets already start with their own tag and length; a header here would wrap them in a
  // second element.
  raw->SetWriteHeader(false);
  raw->SetContent(encoded);
  parent.AddTag(std::move(raw));
}

TElASN1ConstrainedTag& AddConstructed(TElASN1ConstrainedTag& parent, uint8_t tagId, bool undefSize) {
  auto tag = std::make_unique<TElASN1ConstrainedTag>(tagId);
  tag->SetUndefSize(undefSize);
  // Taken before the move: the parent then owns the element, and the reference stays usable for
  // adding children because moving the unique_ptr does not move the object.
  TElASN1ConstrainedTag& ref = *tag;
  parent.AddTag(std::move(tag));
  return ref;
}

void AddContent(TElASN1ConstrainedTag& parent, uint8_t tagId, const TElASN1DataSource& source) {
  auto tag = std::make_unique<TElASN1SimpleTag>(tagId);
  // Only the data source is handed to the tree, so whatever it points into must still be there
  // when the tree is written.
  tag->MutableDataSource() = source;
  parent.AddTag(std::move(tag));
}

// rawParams must be a complete encoded element and wins over writeNull. With neither, the
// parameters are absent, which is a different encoding from an explicit NULL.
ByteArray AlgorithmIdentifier(const ByteArray& oid, const ByteArray& rawParams, bool writeNull) {
  std::vector<ByteArray> items{asn1::WriteOID(oid)};
  if (!rawParams.empty())
    items.push_back(rawParams);
  else if (writeNull)
    items.push_back(asn1::WriteNull());
  return asn1::WriteSequence(items);
}

}  // namespace

TSBPKCS7ContentType PKCS7ContentTypeOf(const ByteArray& oid) {
  for (const auto& e : kContentTypes)
    if (*e.oid == oid) return e.type;
  return ctUnknown;
}

const ByteArray& PKCS7ContentTypeOID(TSBPKCS7ContentType type) {
  // Static so that the returned reference outlives the call; a type without a row, ctUnknown
  // included, gets this empty OID.
  static const ByteArray kNone;
  for (const auto& e : kContentTypes)
    if (e.type == type) return *e.oid;
  return kNone;
}

// ---- signer ----

ByteArray TElPKCS7Issuer::SaveToBytes() const {
  // The context tag [0] replaces the OCTET STRING tag (implicit tagging), which is how a reader
  // tells this choice from the SEQUENCE of issuer and serial number.
  if (IssuerType == itSubjectKeyIdentifier) return asn1::WritePrimitive(0x80, SubjectKeyIdentifier);
  // The stored encoding goes first because encoding the name anew could give other octets, and the
  // issuer has to match the one in the certificate.
  const ByteArray name = IssuerBinary.empty() ? Issuer.SaveToBytes() : IssuerBinary;
  // The serial number is written as raw INTEGER contents, so it must already carry its sign octet:
  // a serial of 128 has to be held as 00 80, since 80 alone reads as -128.
  return asn1::WriteSequence({name, asn1::WritePrimitive(asn1tag::Integer, SerialNumber)});
}

ByteArray TElPKCS7Signer::SaveToBytes() {
  // The version follows from the kind of signer identifier, so a value set by the caller is
  // overwritten on each save.
  Version = Issuer.IssuerType == itSubjectKeyIdentifier ? 3 : 1;
  std::vector<ByteArray> items;
  items.push_back(asn1::WriteInteger(Version));
  items.push_back(Issuer.SaveToBytes());
  items.push_back(AlgorithmIdentifier(DigestAlgorithm, {}, true));
  // The [0] tag stands in place of the SET tag, while CMS computes the signature over the same
  // attributes under the SET tag. The contents must therefore stay octet for octet what was
  // signed. An empty set is left out, as the field may not be present without attributes.
  if (AuthenticatedAttributes.Count() > 0)
    items.push_back(asn1::WritePrimitive(asn1tag::A0, AuthenticatedAttributes.EncodeContents()));
  items.push_back(AlgorithmIdentifier(DigestEncryptionAlgorithm, DigestEncryptionAlgorithmParams,
                                      WriteNullInDigestEncryptionAlgID));
  items.push_back(asn1::WriteOctetString(EncryptedDigest));
  // These attributes are outside the signature, so a time-stamp token can be added here after
  // signing without invalidating it.
  if (UnauthenticatedAttributes.Count() > 0)
    items.push_back(asn1::WritePrimitive(asn1tag::A1, UnauthenticatedAttributes.EncodeContents()));
  return asn1::WriteSequence(items);
}

// ---- SignedData ----

TElPKCS7SignedData::TElPKCS7SignedData(TElPKCS7Message* owner) : owner_(owner) {}
TElPKCS7SignedData::~TElPKCS7SignedData() = default;

size_t TElPKCS7SignedData::AddSigner() {
  // Signers are held by pointer, so references to earlier ones survive the growth of the vector.
  signers_.push_back(std::make_unique<TElPKCS7Signer>());
  return signers_.size() - 1;
}

bool TElPKCS7SignedData::RemoveSigner(size_t index) {
  if (index >= signers_.size()) return false;
  // Later signers move down by one: after removing index 0 of three, the former index 1 is index
  // 0. Indexes kept from AddSigner must be adjusted.
  signers_.erase(signers_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void TElPKCS7SignedData::SetContent(const ByteArray& content) { SetContent(content.data(), content.size()); }

void TElPKCS7SignedData::SetContent(const void* data, size_t size) {
  // Shared, so that handing the content to the tree on every save does not copy it again.
  auto bytes = std::make_shared<const ByteArray>(BytesOf(data, size));
  dataSource_ = TElPKCS7DataSource();
  dataSource_.InitReference(bytes, 0, static_cast<int64_t>(bytes->size()));
}

void TElPKCS7SignedData::SetContentStream(TStream* stream, int64_t offset, int64_t size) {
  dataSource_ = TElPKCS7DataSource();
  // The content is read from the stream when the tree is written, so the stream has to stay alive
  // until the save is done. A null stream leaves the content empty, as ClearContent does.
  if (stream != nullptr) dataSource_.Init(stream, offset, size);
}

void TElPKCS7SignedData::ClearContent() { dataSource_ = TElPKCS7DataSource(); }

void TElPKCS7SignedData::PreSerialize() {
  // Sets the signers' versions only; the Version of the SignedData itself is written as the caller
  // left it.
  for (auto& s : signers_) s->Version = s->Issuer.IssuerType == itSubjectKeyIdentifier ? 3 : 1;
}

// Appends the fields in the order SignedData prescribes: version, digest algorithms, content,
// certificates, CRLs, signers. It only adds children, so `sd` must be a fresh element, or the
// fields would appear twice.
void TElPKCS7SignedData::BuildTag(TElASN1ConstrainedTag& sd, bool undefSize, bool implicitContent) {
  PreSerialize();
  sd.SetTagId(asn1tag::Sequence);
  sd.SetUndefSize(undefSize);
  AddRaw(sd, asn1::WriteInteger(Version));

  // digestAlgorithms: the distinct algorithms of the signers in order of first appearance.
  std::vector<ByteArray> seen, algorithms;
  for (const auto& s : signers_) {
    // Signers using SHA-256, SHA-1 and SHA-256 again give two entries, not three.
    if (std::find(seen.begin(), seen.end(), s->DigestAlgorithm) != seen.end()) continue;
    seen.push_back(s->DigestAlgorithm);
    algorithms.push_back(AlgorithmIdentifier(s->DigestAlgorithm, {}, true));
  }
  AddRaw(sd, asn1::WriteSet(algorithms));

  // The three cached pieces together replace the whole encapContentInfo, so contentType_, the data
  // source and both form flags have no effect on this part.
  if (PreserveCachedContent && !RawMultipartContent.empty()) {
    AddRaw(sd, envelopedContentPrefix_);
    AddRaw(sd, RawMultipartContent);
    AddRaw(sd, envelopedContentPostfix_);
  } else {
    TElASN1ConstrainedTag& encap = AddConstructed(sd, asn1tag::Sequence, undefSize);
    AddRaw(encap, asn1::WriteOID(contentType_.empty() ? pkcs7oid::Data : contentType_));
    // Without content, as in a detached signature, the element holds the content type alone.
    if (HasContent()) {
      // The implicit form drops the inner OCTET STRING header. Three content bytes become 80 03
      // plus the bytes, against A0 05 04 03 plus the bytes in the explicit form with definite
      // lengths.
      if (implicitContent) {
        AddContent(encap, 0x80, dataSource_);
      } else {
        TElASN1ConstrainedTag& explicit0 = AddConstructed(encap, asn1tag::A0, undefSize);
        AddContent(explicit0, asn1tag::OctetString, dataSource_);
      }
    }
  }

  // The cached block is a complete element with its own tag and takes precedence: while it is in
  // use, changes to certificates_ do not reach the output.
  if (PreserveCachedElements && !encodedCertificates_.empty()) {
    AddRaw(sd, encodedCertificates_);
  } else if (certificates_.Count() > 0) {
    TElASN1ConstrainedTag& certs = AddConstructed(sd, asn1tag::A0, false);
    for (int i = 0; i < certificates_.Count(); ++i)
      if (const TElX509Certificate* c = certificates_.Certificates(i); c != nullptr && !c->IsEmpty())
        AddRaw(certs, c->CertificateBinary());
  }
  if (PreserveCachedElements && !encodedCRLs_.empty()) AddRaw(sd, encodedCRLs_);

  std::vector<ByteArray> signerInfos;
  signerInfos.reserve(signers_.size());
  // Encoded last and in full, so attributes added to a signer before the save are included.
  for (auto& s : signers_) signerInfos.push_back(s->SaveToBytes());
  AddRaw(sd, asn1::WriteSet(signerInfos));
}

bool TElPKCS7SignedData::SaveToBuffer(void* buffer, size_t& size) {
  TElASN1ConstrainedTag sd;
  // Without an owning message the defaults are indefinite lengths and explicit content; the other
  // save methods and EncodedSize use the same pair, so that their results agree.
  BuildTag(sd, owner_ ? owner_->UseUndefSize : true, owner_ ? owner_->UseImplicitContent : false);
  return sd.SaveToBuffer(buffer, size);
}

void TElPKCS7SignedData::SaveToStream(TStream& stream) {
  TElASN1ConstrainedTag sd;
  BuildTag(sd, owner_ ? owner_->UseUndefSize : true, owner_ ? owner_->UseImplicitContent : false);
  sd.SaveToStream(stream);
}

ByteArray TElPKCS7SignedData::SaveToBytes() {
  TElASN1ConstrainedTag sd;
  BuildTag(sd, owner_ ? owner_->UseUndefSize : true, owner_ ? owner_->UseImplicitContent : false);
  return sd.SaveToBytes();
}

int64_t TElPKCS7SignedData::EncodedSize() {
  TElASN1ConstrainedTag sd;
  BuildTag(sd, owner_ ? owner_->UseUndefSize : true, owner_ ? owner_->UseImplicitContent : false);
  return sd.EncodedSize();
}

// Clears the data but not the PreserveCached switches, which stay as the caller set them.
void TElPKCS7SignedData::Reset() {
  signers_.clear();
  certificates_.Clear();
  skippedCertificates_ = 0;
  Version = 0;
  contentType_.clear();
  dataSource_ = TElPKCS7DataSource();
  contentParts_.clear();
  encodedCertificates_.clear();
  encodedCRLs_.clear();
  envelopedContentPrefix_.clear();
  envelopedContentPostfix_.clear();
  IsMultipart = false;
  RawMultipartContent.clear();
}

// ---- ContentInfo ----

TElPKCS7Message::TElPKCS7Message()
    : tree_(std::make_shared<TElASN1ConstrainedTag>()), signedData_(std::make_unique<TElPKCS7SignedData>(this)) {
  // The root is a container without a header, so the output begins directly with its child: the
  // ContentInfo, or the bare content when NoOuterContentInfo is set.
  tree_->SetWriteHeader(false);
}

TElPKCS7Message::~TElPKCS7Message() = default;

void TElPKCS7Message::Reset() {
  // Replaced rather than emptied, because the tree is shared and another holder may still refer to
  // the old one.
  tree_ = std::make_shared<TElASN1ConstrainedTag>();
  tree_->SetWriteHeader(false);
  contentType_ = ctData;
  data_.clear();
  customContentType_.clear();
  rawContent_.clear();
  signedData_->Reset();
}

void TElPKCS7Message::BuildTree() {
  // A fresh root: the tree of a read-only load must not be changed, and the content holders keep their own
  // references to whatever input they point into.
  tree_ = std::make_shared<TElASN1ConstrainedTag>();
  tree_->SetWriteHeader(false);
  TElASN1ConstrainedTag* content = tree_.get();
  if (!NoOuterContentInfo) {
    TElASN1ConstrainedTag& ci = AddConstructed(*tree_, asn1tag::Sequence, UseUndefSize);
    const ByteArray& oid = contentType_ == ctUnknown ? customContentType_ : PKCS7ContentTypeOID(contentType_);
    AddRaw(ci, asn1::WriteOID(oid));
    // The [0] content of a ContentInfo is optional: other types without raw content end after the
    // OID, whereas ctData and ctSignedData get the element even when they are empty.
    if (contentType_ != ctSignedData && contentType_ != ctData && rawContent_.empty()) return;
    content = &AddConstructed(ci, asn1tag::A0, UseUndefSize);
  }
  switch (contentType_) {
    case ctSignedData: {
      TElASN1ConstrainedTag& sd = AddConstructed(*content, asn1tag::Sequence, UseUndefSize);
      signedData_->BuildTag(sd, UseUndefSize, UseImplicitContent);
      break;
    }
    case ctData:
      // Written with a definite length even when UseUndefSize is set; that option affects only the
      // constructed elements around it.
      AddRaw(*content, asn1::WriteOctetString(data_));
      break;
    default:
      // rawContent_ must hold a complete encoded element, as nothing is added around it here.
      AddRaw(*content, rawContent_);
      break;
  }
}

bool TElPKCS7Message::SaveToBuffer(void* buffer, size_t& size) {
  // Rebuilt on each call, so changes to the model since the last save are picked up. A size
  // obtained earlier holds only as long as the model and its options are unchanged.
  BuildTree();
  return tree_->SaveToBuffer(buffer, size);
}

void TElPKCS7Message::SaveToStream(TStream& stream) {
  BuildTree();
  tree_->SaveToStream(stream);
}

ByteArray TElPKCS7Message::SaveToBytes() {
  BuildTree();
  return tree_->SaveToBytes();
}

int64_t TElPKCS7Message::EncodedSize() {
  BuildTree();
  return tree_->EncodedSize();
}

}  // namespace zs
