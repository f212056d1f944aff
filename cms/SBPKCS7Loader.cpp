// The CMS loader. Every structural check answers with a code; nothing in the input can make it throw, allocate
// from a length it has not checked, or recurse without bound (the tree limits the depth; the loader itself only
// walks a fixed number of levels, and flattens constructed strings with an explicit stack).
#include <algorithm>
#include <new>

#include "certificates/SBX509.h"
#include "cms/SBPKCS7.h"
#include "common/Base64.h"

namespace zs {

namespace {

// A raw element that would have to be held in memory and is larger than any input a buffer load accepts.
struct RawTooLarge {};

using Raw = TElRawElementReader;
// The input octets at (offset, length) relative to the start of the load.
using RangeReader = std::function<ByteArray(int64_t offset, int64_t length)>;

bool IsSimple(const TElASN1CustomTag* t, uint8_t tagId) { return t != nullptr && t->CheckType(tagId, false); }
bool IsConstructed(const TElASN1CustomTag* t, uint8_t tagId) { return t != nullptr && t->CheckType(tagId, true); }

// The last content octet of an INTEGER (the tree stores an empty INTEGER as one zero octet).
int LastOctet(const TElASN1SimpleTag& integer) {
  const TElASN1DataSource& ds = integer.DataSource();
  const int64_t size = ds.Size();
  if (size <= 0) return 0;
  uint8_t last = 0;
  ds.Read(&last, 1, size - 1);
  return last;
}

// The pieces of a content OCTET STRING: one primitive element, or the primitive leaves of a constructed (BER)
// string in order. False when something other than OCTET STRINGs is found.
bool CollectOctetChunks(const TElASN1CustomTag& tag, std::vector<const TElASN1SimpleTag*>& chunks) {
  if (const TElASN1SimpleTag* s = tag.AsSimple()) {
    if (!s->CheckType(asn1tag::OctetString, false)) return false;
    chunks.push_back(s);
    return true;
  }
  struct Frame {
    const TElASN1ConstrainedTag* tag;
    size_t next;
  };
  const uint8_t constructedOctets = asn1tag::OctetString | asn1tag::kConstructedBit;
  if (!tag.CheckType(constructedOctets, true)) return false;
  std::vector<Frame> stack{{tag.AsConstrained(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.tag->Count()) {
      stack.pop_back();
      continue;
    }
    const TElASN1CustomTag* child = f.tag->GetField(f.next++);
    if (const TElASN1SimpleTag* s = child->AsSimple()) {
      if (!s->CheckType(asn1tag::OctetString, false)) return false;
      chunks.push_back(s);
    } else if (child->CheckType(constructedOctets, true)) {
      stack.push_back({child->AsConstrained(), 0});
    } else {
      return false;
    }
  }
  return true;
}

// A content holder over the pieces of a constructed string, reading them in place (no copy). It keeps the tree
// that owns the pieces alive.
TElASN1DataSource ChunkedSource(std::shared_ptr<const TElASN1ConstrainedTag> tree,
                                std::vector<const TElASN1SimpleTag*> chunks) {
  if (chunks.size() == 1) return chunks.front()->DataSource();
  struct Pieces {
    std::shared_ptr<const TElASN1ConstrainedTag> tree;
    std::vector<const TElASN1SimpleTag*> chunks;
    std::vector<int64_t> starts;
  };
  auto pieces = std::make_shared<Pieces>();
  pieces->tree = std::move(tree);
  int64_t total = 0;
  for (const auto* c : chunks) {
    pieces->starts.push_back(total);
    total += c->DataSource().Size();
  }
  pieces->chunks = std::move(chunks);
  TElASN1DataSource source;
  source.InitVirtual(total, [pieces](uint8_t* buffer, size_t maxSize, int64_t startIndex) -> size_t {
    const auto& starts = pieces->starts;
    auto it = std::upper_bound(starts.begin(), starts.end(), startIndex);
    if (it == starts.begin()) return 0;
    size_t i = static_cast<size_t>(it - starts.begin()) - 1;
    size_t done = 0;
    int64_t at = startIndex;
    while (done < maxSize && i < pieces->chunks.size()) {
      const TElASN1DataSource& ds = pieces->chunks[i]->DataSource();
      const size_t got = ds.Read(buffer + done, maxSize - done, at - starts[i]);
      done += got;
      at += static_cast<int64_t>(got);
      if (at >= starts[i] + ds.Size()) {
        ++i;
      } else if (got == 0) {
        break;
      }
    }
    return done;
  });
  return source;
}

ByteArray ReadAll(const TElASN1DataSource& source) {
  if (source.Size() > kASN1MaxBufferLength) throw RawTooLarge{};
  return source.ToBuffer();
}

}  // namespace

// Reads the tree of one ContentInfo (or bare content) into a message.
class PKCS7Loader {
 public:
  PKCS7Loader(TElPKCS7Message& message, std::shared_ptr<const TElASN1ConstrainedTag> tree, RangeReader rangeOf)
      : message_(message),
        tree_(std::move(tree)),
        rangeOf_(std::move(rangeOf)),
        rawOf_([this](const TElASN1CustomTag& tag) { return rangeOf_(tag.TagOffset(), tag.TagSize()); }) {}
  PKCS7Loader(const PKCS7Loader&) = delete;
  PKCS7Loader& operator=(const PKCS7Loader&) = delete;

  int Load() {
    const TElASN1CustomTag* top = tree_->GetField(0);
    if (top == nullptr) return SB_PKCS7_ERROR_NO_DATA;
    if (message_.NoOuterContentInfo) return LoadContent(message_.ContentType(), top);

    const TElASN1ConstrainedTag* ci = top->AsConstrained();
    if (!IsConstructed(ci, asn1tag::Sequence) || ci->Count() < 1 || !IsSimple(ci->GetField(0), asn1tag::OID))
      return SB_PKCS7_ERROR_INVALID_CONTENT_INFO;
    const TElASN1CustomTag* content = nullptr;
    if (ci->Count() >= 2) {
      const TElASN1ConstrainedTag* explicit0 = ci->GetConstrained(1);
      if (explicit0 == nullptr || explicit0->Count() < 1) return SB_PKCS7_ERROR_INVALID_CONTENT_INFO;
      content = explicit0->GetField(0);
    }
    // The outer form of what a re-save writes; a SignedData replaces it with its own below.
    message_.UseUndefSize = ci->UndefSize();
    const ByteArray oid = ci->GetSimple(0)->Content();
    TSBPKCS7ContentType type = PKCS7ContentTypeOf(oid);
    if (type == ctUnknown) {
      if (!message_.AllowUnknownContentTypes) return SB_PKCS7_ERROR_UNKNOWN_DATA_TYPE;
      message_.customContentType_ = oid;
    }
    message_.contentType_ = type;
    if (content == nullptr) {
      // A ContentInfo without content: only a SignedData cannot do without one.
      return type == ctSignedData ? SB_PKCS7_ERROR_INVALID_SIGNED_DATA : 0;
    }
    return LoadContent(type, content);
  }

 private:
  int LoadContent(TSBPKCS7ContentType type, const TElASN1CustomTag* content) {
    message_.contentType_ = type;
    switch (type) {
      case ctSignedData: {
        const TElASN1ConstrainedTag* sd = content->AsConstrained();
        if (sd == nullptr) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
        return LoadSignedData(*sd);
      }
      case ctData: {
        std::vector<const TElASN1SimpleTag*> chunks;
        if (!CollectOctetChunks(*content, chunks)) return SB_PKCS7_ERROR_INVALID_CONTENT_INFO;
        message_.data_ = ReadAll(ChunkedSource(tree_, std::move(chunks)));
        return 0;
      }
      default:
        // Kinds the system only carries: kept as their encoding.
        message_.rawContent_ = RawOf(*content);
        return 0;
    }
  }

  int LoadSignedData(const TElASN1ConstrainedTag& sd) {
    TElPKCS7SignedData& out = *message_.signedData_;
    if (!sd.CheckType(asn1tag::Sequence, true) || sd.Count() <= 3 || !IsSimple(sd.GetField(0), asn1tag::Integer))
      return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
    message_.UseUndefSize = sd.UndefSize();
    const int version = LastOctet(*sd.GetSimple(0));
    if (version > kPKCS7MaxSignedDataVersion) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION;
    out.Version = static_cast<uint8_t>(version);
    // The digest algorithm SET is not read: every signer names its own.
    if (!IsConstructed(sd.GetField(1), asn1tag::Set)) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;

    const TElASN1ConstrainedTag* encap = sd.GetConstrained(2);
    if (!IsConstructed(encap, asn1tag::Sequence) || encap->Count() < 1 || !IsSimple(encap->GetField(0), asn1tag::OID))
      return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
    out.contentType_ = encap->GetSimple(0)->Content();
    if (encap->Count() >= 2) {
      if (const int r = LoadEncapsulatedContent(*encap, out); r != 0) return r;
    }

    size_t index = 3;
    if (IsConstructed(sd.GetField(index), asn1tag::A0)) {
      if (sd.GetConstrained(index)->Count() > kPKCS7MaxCertificates) return SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
      LoadCertificates(*sd.GetConstrained(index), out);
      ++index;
    }
    if (IsConstructed(sd.GetField(index), asn1tag::A1)) {
      out.encodedCRLs_ = RawOf(*sd.GetField(index));
      ++index;
    }
    const TElASN1ConstrainedTag* signerInfos = sd.GetConstrained(index);
    if (!IsConstructed(signerInfos, asn1tag::Set)) return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
    if (signerInfos->Count() > kPKCS7MaxSigners) return SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
    for (size_t i = 0; i < signerInfos->Count(); ++i) {
      TElPKCS7Signer& signer = *out.Signers(out.AddSigner());
      if (const int r = LoadSigner(*signerInfos->GetField(i), signer); r != 0) return r;
    }
    return 0;
  }

  int LoadEncapsulatedContent(const TElASN1ConstrainedTag& encap, TElPKCS7SignedData& out) {
    const TElASN1CustomTag* holder = encap.GetField(1);
    if (IsSimple(holder, 0x80)) {  // [0] IMPLICIT OCTET STRING
      out.dataSource_ = holder->AsSimple()->DataSource();
      return 0;
    }
    if (!IsConstructed(holder, asn1tag::A0) || holder->AsConstrained()->Count() < 1)
      return SB_PKCS7_ERROR_INVALID_SIGNED_DATA;
    const TElASN1ConstrainedTag& explicit0 = *holder->AsConstrained();
    const TElASN1CustomTag& inner = *explicit0.GetField(0);
    std::vector<const TElASN1SimpleTag*> chunks;
    if (explicit0.Count() == 1 && CollectOctetChunks(inner, chunks)) {
      out.dataSource_ = ChunkedSource(tree_, std::move(chunks));
      if (const TElASN1SimpleTag* s = inner.AsSimple()) {
        // The octets around a single primitive content, so the encapContentInfo can be rebuilt exactly.
        const int64_t encapStart = encap.TagOffset();
        const int64_t contentStart = s->TagOffset() + s->TagHeaderSize();
        const int64_t contentEnd = s->TagOffset() + s->TagSize();
        out.envelopedContentPrefix_ = RawRange(encapStart, contentStart - encapStart);
        out.envelopedContentPostfix_ = RawRange(contentEnd, encapStart + encap.TagSize() - contentEnd);
      }
      return 0;
    }
    // Older PKCS#7 writers put a structured content directly into [0]: its encoding is the content.
    ByteArray content;
    for (size_t i = 0; i < explicit0.Count(); ++i) {
      const ByteArray one = RawOf(*explicit0.GetField(i));
      content.insert(content.end(), one.begin(), one.end());
    }
    out.SetContent(content);
    return 0;
  }

  void LoadCertificates(const TElASN1ConstrainedTag& certs, TElPKCS7SignedData& out) {
    out.encodedCertificates_ = RawOf(certs);
    for (size_t i = 0; i < certs.Count(); ++i) {
      // A certificate that does not parse (or another CertificateChoices kind) is damage a verifier can live
      // with: it stays in the raw element and is counted, the others are still usable.
      try {
        TElX509Certificate certificate;
        certificate.LoadFromBuffer(RawOf(*certs.GetField(i)));
        out.certificates_.Add(&certificate, false);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const RawTooLarge&) {
        throw;
      } catch (const std::exception&) {
        ++out.skippedCertificates_;
      }
    }
  }

  int LoadSigner(const TElASN1CustomTag& element, TElPKCS7Signer& signer) {
    signer.EncodedValue = RawOf(element);
    signer.Content = signer.EncodedValue;
    const TElASN1ConstrainedTag* si = element.AsConstrained();
    if (!IsConstructed(si, asn1tag::Sequence) || si->Count() <= 4 || !IsSimple(si->GetField(0), asn1tag::Integer))
      return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
    const int version = LastOctet(*si->GetSimple(0));
    if (version != 0 && version != 1 && version != 3) return SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION;

    const TElASN1CustomTag* sid = si->GetField(1);
    if (const TElASN1ConstrainedTag* ias = sid->AsConstrained(); IsConstructed(ias, asn1tag::Sequence)) {
      const TElASN1ConstrainedTag* name = ias->GetConstrained(0);
      const TElASN1SimpleTag* serial = ias->GetSimple(1);
      if (ias->Count() != 2 || !IsConstructed(name, asn1tag::Sequence) || !IsSimple(serial, asn1tag::Integer) ||
          !signer.Issuer.Issuer.LoadFromTag(*name))
        return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
      signer.Issuer.IssuerBinary = RawOf(*name);
      signer.Issuer.SerialNumber = serial->Content();
      signer.Issuer.IssuerType = itIssuerAndSerialNumber;
      signer.Version = 1;
    } else if (IsSimple(sid, 0x80)) {
      signer.Issuer.SubjectKeyIdentifier = sid->AsSimple()->Content();
      signer.Issuer.IssuerType = itSubjectKeyIdentifier;
      signer.Version = 3;
    } else {
      return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
    }

    size_t index = 2;
    if (!ReadAlgorithm(si->GetField(index++), signer.DigestAlgorithm, signer.DigestAlgorithmParams))
      return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
    if (const TElASN1ConstrainedTag* signedAttrs = si->GetConstrained(index); IsConstructed(signedAttrs, asn1tag::A0)) {
      if (!signer.AuthenticatedAttributes.LoadFromTag(*signedAttrs, rawOf_)) return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
      signer.AuthenticatedAttributesPlain = RawOf(*signedAttrs);
      signer.AuthenticatedAttributesPlain[0] = asn1tag::Set;
      ++index;
    }
    if (!ReadAlgorithm(si->GetField(index++), signer.DigestEncryptionAlgorithm, signer.DigestEncryptionAlgorithmParams))
      return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
    signer.WriteNullInDigestEncryptionAlgID = !signer.DigestEncryptionAlgorithmParams.empty();
    const TElASN1SimpleTag* signature = si->GetSimple(index++);
    if (!IsSimple(signature, asn1tag::OctetString)) return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
    signer.EncryptedDigest = ReadAll(signature->DataSource());
    if (const TElASN1ConstrainedTag* unsignedAttrs = si->GetConstrained(index);
        IsConstructed(unsignedAttrs, asn1tag::A1)) {
      if (!signer.UnauthenticatedAttributes.LoadFromTag(*unsignedAttrs, rawOf_))
        return SB_PKCS7_ERROR_INVALID_SIGNER_INFO;
    }
    return 0;
  }

  bool ReadAlgorithm(const TElASN1CustomTag* tag, ByteArray& oid, ByteArray& params) {
    const TElASN1ConstrainedTag* seq = tag ? tag->AsConstrained() : nullptr;
    if (!IsConstructed(seq, asn1tag::Sequence) || seq->Count() < 1 || !IsSimple(seq->GetField(0), asn1tag::OID))
      return false;
    oid = seq->GetSimple(0)->Content();
    params.clear();
    if (seq->Count() >= 2) params = RawOf(*seq->GetField(1));
    return true;
  }

  ByteArray RawOf(const TElASN1CustomTag& tag) { return rawOf_(tag); }

  ByteArray RawRange(int64_t offset, int64_t size) { return rangeOf_(offset, size); }

  TElPKCS7Message& message_;
  std::shared_ptr<const TElASN1ConstrainedTag> tree_;
  RangeReader rangeOf_;
  Raw rawOf_;
};

namespace {

int RunLoader(TElPKCS7Message& message, std::shared_ptr<TElASN1ConstrainedTag> tree, RangeReader rangeOf) {
  return PKCS7Loader(message, std::move(tree), std::move(rangeOf)).Load();
}

// Runs one load; damage that the tree or the stream reports ends as the loader's code, never as an exception.
template <typename Load>
int CatchLoadErrors(Load&& load) {
  try {
    return load();
  } catch (const EElASN1RestrictionViolationError&) {
    return SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
  } catch (const RawTooLarge&) {
    return SB_PKCS7_ERROR_ASN_LIMIT_EXCEEDED;
  } catch (const EElASN1Error&) {
    return SB_PKCS7_ERROR_INVALID_ASN_DATA;
  } catch (const EElStreamError&) {
    return SB_PKCS7_ERROR_INVALID_ASN_DATA;
  }
}

}  // namespace

int TElPKCS7Message::LoadFromBuffer(const void* buffer, size_t size) {
  // A bare content is read as the kind the caller preset; every other load finds its kind in the input.
  const TSBPKCS7ContentType preset = ContentType();
  Reset();
  if (NoOuterContentInfo) SetContentType(preset);
  if (buffer == nullptr || size == 0) return SB_PKCS7_ERROR_NO_DATA;
  const auto* input = static_cast<const uint8_t*>(buffer);
  size_t inputSize = size;
  ByteArray decoded;
  if (DecodeBase64Text(input, inputSize, decoded)) {
    input = decoded.data();
    inputSize = decoded.size();
    if (inputSize == 0) return SB_PKCS7_ERROR_NO_DATA;
  }
  const int result = CatchLoadErrors([&] {
    // Read-only: the tree keeps one copy of the input, which a large content then references instead of being
    // copied again.
    auto tree = std::make_shared<TElASN1ConstrainedTag>();
    if (tree->LoadFromBufferSingle(input, inputSize, /*readOnly=*/true) < 0) return SB_PKCS7_ERROR_INVALID_ASN_DATA;
    // Raw elements come from the caller's input, which the tree's copy does not reproduce for BIT STRINGs.
    const int loaded = RunLoader(*this, tree, [input, inputSize](int64_t offset, int64_t length) {
        if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > inputSize ||
            static_cast<uint64_t>(length) > inputSize - static_cast<uint64_t>(offset))
          throw EElASN1Error(u"Internal error", SB_ASN1_ERROR_INTERNAL);
        return ByteArray(input + offset, input + offset + length);
      });
    if (loaded == 0) tree_ = std::move(tree);
    return loaded;
  });
  if (result != 0) {
    Reset();
    if (NoOuterContentInfo) SetContentType(preset);
  }
  return result;
}

int TElPKCS7Message::LoadFromStream(TStream& stream, int64_t count) {
  const int64_t start = stream.Position();
  const int64_t available = std::max<int64_t>(0, stream.Size() - start);
  const int64_t length = count > 0 ? std::min(count, available) : available;
  if (length <= kPKCS7InMemoryStreamLoad) {
    ByteArray bytes(static_cast<size_t>(length));
    bytes.resize(stream.Read(bytes.data(), bytes.size()));
    return LoadFromBuffer(bytes.data(), bytes.size());
  }
  const TSBPKCS7ContentType preset = ContentType();
  Reset();
  if (NoOuterContentInfo) SetContentType(preset);
  const int result = CatchLoadErrors([&] {
    auto tree = std::make_shared<TElASN1ConstrainedTag>();
    tree->MaxSimpleTagLength = kPKCS7StreamMaxSimpleTagLength;
    const int64_t used = tree->LoadFromStreamSingle(stream, false, length);
    const int64_t end = stream.Position();
    int loaded = SB_PKCS7_ERROR_INVALID_ASN_DATA;
    if (used >= 0) {
      TStream* in = &stream;
      loaded = RunLoader(*this, tree, [in, start, length](int64_t offset, int64_t size) {
        if (offset < 0 || size < 0 || offset > length || size > length - offset)
          throw EElASN1Error(u"Internal error", SB_ASN1_ERROR_INTERNAL);
        if (size > kASN1MaxBufferLength) throw RawTooLarge{};
        ByteArray bytes(static_cast<size_t>(size));
        in->Seek(start + offset, TSeekOrigin::Begin);
        in->ReadBuffer(bytes.data(), bytes.size());
        return bytes;
      });
    }
    stream.Seek(end, TSeekOrigin::Begin);
    if (loaded == 0) tree_ = std::move(tree);
    return loaded;
  });
  if (result != 0) {
    Reset();
    if (NoOuterContentInfo) SetContentType(preset);
  }
  return result;
}

}  // namespace zs
