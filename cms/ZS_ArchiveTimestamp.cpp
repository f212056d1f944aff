#include "cms/ZS_ArchiveTimestamp.h"

#include <cstdio>
#include <set>
#include <vector>

#include "certificates/SBASN1Writers.h"
#include "cms/SBTSPClient.h"
#include "common/ElErrors.h"
#include "common/UString.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "validation/DerReader.h"
#include "validation/ValidationContext.h"

namespace zs {

using validation::TDerElement;
using validation::TDerReader;

namespace {

constexpr char kWhat[] = "signature for the archive time stamp";
constexpr char kTokenWhat[] = "archive time-stamp token";
const ByteArray kOidSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
// id-aa-ets-archiveTimestampV3 0.4.0.1733.2.4 and id-aa-ATSHashIndex-v3 0.4.0.19122.1.5.
const ByteArray kOidArchiveTimestampV3 = {0x04, 0x00, 0x8D, 0x45, 0x02, 0x04};
const ByteArray kOidAtsHashIndexV3 = {0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x05};

void Append(ByteArray& to, const ByteArray& what) { to.insert(to.end(), what.begin(), what.end()); }

// The SignedData of a ContentInfo, each field the raw element as read.
struct SignedDataFields {
  TDerElement version, digestAlgorithms, encapContentInfo, certificates, crls, signerInfos;
  bool hasCertificates = false, hasCrls = false;
};

SignedDataFields ReadSignedData(const ByteArray& contentInfo, const char* what) {
  TDerReader top(contentInfo, what);
  TDerReader ci(top.Expect(0x30), what);
  if (!top.AtEnd() || ci.Expect(0x06).Content() != kOidSignedData) top.Fail();
  TDerReader explicit0(ci.Expect(0xA0), what);
  TDerReader sd(explicit0.Expect(0x30), what);
  SignedDataFields f;
  f.version = sd.Expect(0x02);
  f.digestAlgorithms = sd.Expect(0x31);
  f.encapContentInfo = sd.Expect(0x30);
  f.hasCertificates = sd.Optional(0xA0, f.certificates);
  f.hasCrls = sd.Optional(0xA1, f.crls);
  f.signerInfos = sd.Expect(0x31);
  if (!sd.AtEnd() || !explicit0.AtEnd() || !ci.AtEnd()) sd.Fail();
  return f;
}

// The one SignerInfo of a SignedData (this signer, and RFC 3161 tokens, make exactly one).
TDerElement OnlySigner(const SignedDataFields& f, const char* what) {
  TDerReader infos(f.signerInfos, what);
  const TDerElement signer = infos.Expect(0x30);
  if (!infos.AtEnd()) infos.Fail();
  return signer;
}

// The fields of a SignerInfo in their order; `unsignedAttrs` apart.
struct SignerFields {
  std::vector<TDerElement> signedPart;  // version, sid, digestAlgorithm, [signedAttrs], signatureAlgorithm, signature
  TDerElement unsignedAttrs;
  bool hasUnsigned = false;
};

SignerFields ReadSigner(const TDerElement& signer, const char* what) {
  TDerReader si(signer, what);
  SignerFields f;
  f.signedPart.push_back(si.Expect(0x02));
  f.signedPart.push_back(si.Next());  // sid: IssuerAndSerialNumber or [0] key identifier
  f.signedPart.push_back(si.Expect(0x30));
  TDerElement e;
  if (si.Optional(0xA0, e)) f.signedPart.push_back(e);
  f.signedPart.push_back(si.Expect(0x30));
  f.signedPart.push_back(si.Expect(0x04));
  f.hasUnsigned = si.Optional(0xA1, f.unsignedAttrs);
  if (!si.AtEnd()) si.Fail();
  return f;
}

// The SignerInfo with `attribute` appended to its unsigned attributes. Unsigned attributes keep the order they
// were added in (a later archive time stamp covers the earlier ones), so the SET is not re-sorted.
ByteArray WithUnsignedAttribute(const TDerElement& signer, const ByteArray& attribute, const char* what) {
  const SignerFields f = ReadSigner(signer, what);
  ByteArray content;
  for (const TDerElement& e : f.signedPart) Append(content, e.Encoded());
  ByteArray attrs = f.hasUnsigned ? f.unsignedAttrs.Content() : ByteArray{};
  Append(attrs, attribute);
  Append(content, asn1::WritePrimitive(0xA1, attrs));
  return asn1::WritePrimitive(0x30, content);
}

// The ContentInfo rebuilt with its one SignerInfo replaced by `newSigner`; every other field as read.
ByteArray WithSigner(const SignedDataFields& f, const ByteArray& newSigner) {
  ByteArray sd;
  Append(sd, f.version.Encoded());
  Append(sd, f.digestAlgorithms.Encoded());
  Append(sd, f.encapContentInfo.Encoded());
  if (f.hasCertificates) Append(sd, f.certificates.Encoded());
  if (f.hasCrls) Append(sd, f.crls.Encoded());
  Append(sd, asn1::WritePrimitive(0x31, newSigner));
  ByteArray ci = asn1::WritePrimitive(0x06, kOidSignedData);
  Append(ci, asn1::WritePrimitive(0xA0, asn1::WritePrimitive(0x30, sd)));
  return asn1::WritePrimitive(0x30, ci);
}

ByteArray Attribute(const ByteArray& oid, const ByteArray& value) {
  ByteArray content = asn1::WritePrimitive(0x06, oid);
  Append(content, asn1::WritePrimitive(0x31, value));
  return asn1::WritePrimitive(0x30, content);
}

// The hash of each element of a constructed [n] (each in full, tag and length included).
std::vector<ByteArray> HashEach(const TDerElement* holder, int hashAlgorithm, const char* what) {
  std::vector<ByteArray> hashes;
  if (holder != nullptr) {
    TDerReader r(*holder, what);
    while (!r.AtEnd()) {
      const TDerElement e = r.Next();
      hashes.push_back(TElHashFunction::Hash(hashAlgorithm, e.header, e.TotalSize()));
    }
  }
  return hashes;
}

// The hash of each unsigned attribute value: its attrType and the value, both in full.
std::vector<ByteArray> HashAttributeValues(const SignerFields& signer, int hashAlgorithm, const char* what) {
  std::vector<ByteArray> hashes;
  if (!signer.hasUnsigned) return hashes;
  TDerReader attrs(signer.unsignedAttrs, what);
  while (!attrs.AtEnd()) {
    TDerReader attr(attrs.Expect(0x30), what);
    const ByteArray type = attr.Expect(0x06).Encoded();
    TDerReader values(attr.Expect(0x31), what);
    if (!attr.AtEnd()) attr.Fail();
    while (!values.AtEnd()) {
      ByteArray input = type;
      Append(input, values.Next().Encoded());
      hashes.push_back(TElHashFunction::Hash(hashAlgorithm, input));
    }
  }
  return hashes;
}

ByteArray OctetStrings(const std::vector<ByteArray>& hashes) {
  ByteArray out;
  for (const ByteArray& h : hashes) Append(out, asn1::WritePrimitive(0x04, h));
  return asn1::WritePrimitive(0x30, out);
}

// eContentType, the content's hash (bare octets), the SignerInfo's fields up to its signature value, and the hash
// index, each element in full as the signature holds it.
ByteArray Imprint(const SignedDataFields& f, const SignerFields& signer, const ByteArray& contentHash,
                  const ByteArray& index, int hashAlgorithm) {
  TDerReader encap(f.encapContentInfo, kWhat);
  TElHashFunction hash(hashAlgorithm);
  const ByteArray contentType = encap.Expect(0x06).Encoded();
  hash.Update(contentType.data(), contentType.size());
  hash.Update(contentHash.data(), contentHash.size());
  for (const TDerElement& e : signer.signedPart) hash.Update(e.header, e.TotalSize());
  hash.Update(index.data(), index.size());
  return hash.Finish();
}

}  // namespace

TZS_ArchiveImprint ComputeArchiveImprint(const ByteArray& signature, const ByteArray& contentHash, int hashAlgorithm) {
  const ByteArray hashOid = GetOIDByHashAlgorithm(hashAlgorithm);
  if (hashOid.empty() || !TElHashFunction::IsAlgorithmSupported(hashAlgorithm))
    throw EGeneralError(u"The archive time stamp's hash algorithm is not supported");
  const SignedDataFields f = ReadSignedData(signature, kWhat);
  const SignerFields signer = ReadSigner(OnlySigner(f, kWhat), kWhat);

  // ATSHashIndexV3: hashIndAlgorithm (DEFAULT sha256, so left out for it), then the hashes of each certificate,
  // each revocation value, and each unsigned attribute value.
  ByteArray index;
  if (hashAlgorithm != SB_ALGORITHM_DGST_SHA256) Append(index, asn1::WritePrimitive(0x30, asn1::WritePrimitive(0x06, hashOid)));
  Append(index, OctetStrings(HashEach(f.hasCertificates ? &f.certificates : nullptr, hashAlgorithm, kWhat)));
  Append(index, OctetStrings(HashEach(f.hasCrls ? &f.crls : nullptr, hashAlgorithm, kWhat)));
  Append(index, OctetStrings(HashAttributeValues(signer, hashAlgorithm, kWhat)));

  TZS_ArchiveImprint out;
  out.hashIndex = asn1::WritePrimitive(0x30, index);
  out.imprint = Imprint(f, signer, contentHash, out.hashIndex, hashAlgorithm);
  return out;
}

const ByteArray& ArchiveTimestampV3Oid() { return kOidArchiveTimestampV3; }

ByteArray ArchiveImprintOfToken(const ByteArray& signature, const ByteArray& token, int hashAlgorithm,
                                const ByteArray& contentHash) {
  const SignedDataFields tf = ReadSignedData(token, kTokenWhat);
  const SignerFields ts = ReadSigner(OnlySigner(tf, kTokenWhat), kTokenWhat);
  ByteArray index;
  if (ts.hasUnsigned) {
    TDerReader attrs(ts.unsignedAttrs, kTokenWhat);
    while (!attrs.AtEnd() && index.empty()) {
      TDerReader attr(attrs.Expect(0x30), kTokenWhat);
      if (attr.Expect(0x06).Content() != kOidAtsHashIndexV3) continue;
      TDerReader values(attr.Expect(0x31), kTokenWhat);
      index = values.Expect(0x30).Encoded();
    }
  }
  if (index.empty()) throw EElValidationError(u"The archive time stamp carries no ats-hash-index-v3");

  // What the index lists must still be in the signature (more may have come since).
  const SignedDataFields f = ReadSignedData(signature, kWhat);
  const SignerFields signer = ReadSigner(OnlySigner(f, kWhat), kWhat);
  TDerReader top(index, kTokenWhat);
  TDerReader lists(top.Expect(0x30), kTokenWhat);
  TDerElement first = lists.Expect(0x30);
  if (lists.PeekTag() == 0x30 && TDerReader(first, kTokenWhat).PeekTag() == 0x06) {
    // hashIndAlgorithm present: it must be the imprint's.
    TDerReader alg(first, kTokenWhat);
    if (GetHashAlgorithmByOID(alg.Expect(0x06).Content()) != hashAlgorithm) return ByteArray{0};
    first = lists.Expect(0x30);
  } else if (hashAlgorithm != SB_ALGORITHM_DGST_SHA256) {
    return ByteArray{0};
  }
  // Sets, so that a hostile index of many entries costs a lookup each, not a scan.
  auto asSet = [](const std::vector<ByteArray>& v) { return std::set<ByteArray>(v.begin(), v.end()); };
  const std::set<ByteArray> present[3] = {
      asSet(HashEach(f.hasCertificates ? &f.certificates : nullptr, hashAlgorithm, kWhat)),
      asSet(HashEach(f.hasCrls ? &f.crls : nullptr, hashAlgorithm, kWhat)),
      asSet(HashAttributeValues(signer, hashAlgorithm, kWhat))};
  TDerElement list = first;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) list = lists.Expect(0x30);
    TDerReader hashes(list, kTokenWhat);
    while (!hashes.AtEnd()) {
      const ByteArray h = hashes.Expect(0x04).Content();
      if (present[i].count(h) == 0) return ByteArray{0};
    }
  }
  if (!lists.AtEnd()) lists.Fail();
  return Imprint(f, signer, contentHash, index, hashAlgorithm);
}

int ArchiveHashAlgorithm(int configured) {
  switch (configured) {
    case SB_ALGORITHM_DGST_SHA256:
    case SB_ALGORITHM_DGST_SHA384:
    case SB_ALGORITHM_DGST_SHA512:
      return configured;
    default:
      return SB_ALGORITHM_DGST_SHA256;
  }
}

ByteArray AddArchiveTimestamp(const ByteArray& signature, const ByteArray& contentHash, TElCustomTSPClient& tsp) {
  const int algorithm = ArchiveHashAlgorithm(tsp.HashAlgorithm);
  const TZS_ArchiveImprint parts = ComputeArchiveImprint(signature, contentHash, algorithm);
  ByteArray token;
  TSBPKIStatus status{};
  int failureInfo = 0;
  // The request names the archive's algorithm; the client keeps the configured one for the .tsr.
  struct TRestore {
    TElCustomTSPClient& tsp;
    int algorithm;
    ~TRestore() { tsp.HashAlgorithm = algorithm; }
  } restore{tsp, tsp.HashAlgorithm};
  tsp.HashAlgorithm = algorithm;
  const int code = tsp.Timestamp(parts.imprint, status, failureInfo, token);
  if (code != 0 || token.empty()) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", code);
    throw EGeneralError(u"The archive time stamp failed (error " + FromAscii(digits) + u")");
  }
  // The token's own SignerInfo carries the hash index as an unsigned attribute: the authority's signature stays.
  const SignedDataFields tokenFields = ReadSignedData(token, kTokenWhat);
  const ByteArray archiveToken =
      WithSigner(tokenFields, WithUnsignedAttribute(OnlySigner(tokenFields, kTokenWhat),
                                                    Attribute(kOidAtsHashIndexV3, parts.hashIndex), kTokenWhat));
  const SignedDataFields f = ReadSignedData(signature, kWhat);
  return WithSigner(f, WithUnsignedAttribute(OnlySigner(f, kWhat), Attribute(kOidArchiveTimestampV3, archiveToken), kWhat));
}

}  // namespace zs
