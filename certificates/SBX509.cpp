/*
 * Turns the encoding of one X.509 certificate into the fields of a TElX509Certificate and tells
 * which container format some input is in. LoadFromBuffer is the centre: it decodes base64 if
 * needed, resets the object, stores the bytes in data_ and runs Parse, which walks the ASN.1 tree
 * in field order and calls LoadKeyMaterial once the key fields are set. Tree offsets index data_,
 * so the raw slices are cut from that same buffer. A failed parse leaves the object empty and
 * rethrows. Format detection runs the loaders on temporary objects, and Clone loads the stored
 * bytes again before copying the state they do not hold.
 */
#include "certificates/SBX509.h"

#include "crypto/SBECKey.h"

#include <algorithm>
#include <new>

#include "certificates/SBASN1Tree.h"
#include "common/Base64.h"
#include "common/DateTime.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"

namespace zs {

namespace {

// Stream loaders read at most this much: nothing longer can hold a certificate the loader accepts.
constexpr int64_t kX509MaxStreamInput = 1 << 20;

// These are OID contents without tag and length, the form AlgorithmOID() and Content() are
// compared in. For example, 2A is 1 * 40 + 2, so 1.2, and 86 48 is 6 * 128 + 72 = 840.
const ByteArray kOidRsaEncryption{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const ByteArray kOidRsaOaep{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x07};
const ByteArray kOidRsaPss{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const ByteArray kOidDsa{0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const ByteArray kOidSignedData{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

[[noreturn]] void Invalid() {
  throw EElCertificateError(u"Invalid certificate data", SB_X509_ERROR_INVALID_DATA);
}

void Require(bool condition) {
  if (!condition) Invalid();
}

// Copies a whole element, header included. The tag's offset counts from the start of the buffer
// its tree was read from, so `data` must be that buffer. The sum is taken unsigned, where two
// non-negative int64_t values cannot overflow.
ByteArray Slice(const ByteArray& data, const TElASN1CustomTag& tag) {
  const int64_t from = tag.TagOffset(), size = tag.TagSize();
  if (from < 0 || size < 0 || static_cast<uint64_t>(from) + static_cast<uint64_t>(size) > data.size()) Invalid();
  return ByteArray(data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// Reads `count` digits at `at` as a number; false when they are not all digits.
bool Digits(const ByteArray& text, size_t at, size_t count, int& value) {
  // Tested before any octet is read, so text that is too short gives false with `value` unchanged.
  // A non-digit found later leaves a partial number in `value`.
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// UTCTime (YYMMDDHHMM[SS]) or GeneralizedTime (YYYY[MM[DD[HH[MM[SS[.fff]]]]]], missing parts 0, month and day 1).
// The time-zone suffix is not applied: the result is the value as stated. An impossible date gives 0.
double ParseTime(uint8_t tag, const ByteArray& text) {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
  size_t at = 0;
  if (tag == asn1tag::UTCTime) {
    // `ignored` only proves that the eight digits after the year exist; the loop below reads them
    // again in pairs.
    int yy, ignored;
    // YYMMDDHHMM are required; seconds are optional.
    if (!Digits(text, 0, 2, yy) || !Digits(text, 2, 8, ignored)) return 0.0;
    // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
    year = yy < 50 ? 2000 + yy : 1900 + yy;
    at = 2;
  } else {
    if (!Digits(text, 0, 4, year)) return 0.0;
    at = 4;
  }
  // Listed in the order they stand in the text. The first pair that is missing or not numeric ends
  // the loop and later parts keep their defaults: "202403Z" gives 1 March 2024, 00:00:00.
  int* parts[] = {&month, &day, &hour, &minute, &second};
  for (int* part : parts) {
    int v;
    // Read into `v` first, because Digits changes its output even when it fails; the default must
    // survive that.
    if (!Digits(text, at, 2, v)) break;
    *part = v;
    at += 2;
  }
  if (tag == asn1tag::GeneralizedTime && at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    // The first three fraction digits weigh 100, 10 and 1 ms: ".25" gives 200 + 50 = 250. From the
    // fourth digit on the scale is 0, so extra digits are consumed without effect.
    int scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ms += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
  }
  return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

}  // namespace

TElX509Certificate::TElX509Certificate() = default;
TElX509Certificate::~TElX509Certificate() = default;

// Parse depends on this running first: it only ever sets negativeSerial_ to true, and it fills the
// unique identifiers and extensions only when they are present. storageName_ and chain_ do not
// come from the encoding and keep their values.
void TElX509Certificate::Reset() {
  data_.clear();
  tbs_.clear();
  version_ = 0;
  serialNumber_.clear();
  negativeSerial_ = false;
  tbsSignatureAlgorithm_.Clear();
  signatureAlgorithm_.Clear();
  publicKeyAlgorithmId_.Clear();
  notBefore_ = notAfter_ = 0;
  issuerRDN_.Clear();
  subjectRDN_.Clear();
  issuerBinary_.clear();
  subjectBinary_.clear();
  issuerName_ = TName();
  subjectName_ = TName();
  spkiFull_.clear();
  spkiRaw_.clear();
  publicKeyAlgorithm_ = SB_ALGORITHM_UNKNOWN;
  issuerUniqueId_.clear();
  subjectUniqueId_.clear();
  extensions_.Clear();
  signatureValue_.clear();
  keyMaterial_.reset();
  belongsTo_ = 0;
}

void TElX509Certificate::LoadFromBuffer(const uint8_t* buffer, size_t size) {
  if (buffer == nullptr && size != 0) {
    Reset();
    Invalid();
  }
  ByteArray bytes;
  if (!DecodeBase64Text(buffer, size, bytes)) {
    // Text that looks like base64 but does not decode is rejected here instead of being tried as
    // DER.
    if (IsBase64Text(buffer, size)) {
      Reset();
      Invalid();
    }
    // The limit is on the binary size. Base64 input is therefore measured after decoding, since
    // its text is about a third longer than the certificate.
    if (size > kX509MaxCertificateSize) {
      Reset();
      throw EElX509Error(u"Certificate is too long", SB_X509_ERROR_TOO_LONG);
    }
    bytes.assign(buffer, buffer + size);
  } else if (bytes.size() > kX509MaxCertificateSize) {
    Reset();
    throw EElX509Error(u"Certificate is too long", SB_X509_ERROR_TOO_LONG);
  }
  // `bytes` is a separate copy by now, so a caller's buffer may even point into this object's own
  // data_.
  Reset();
  data_ = std::move(bytes);
  try {
    Parse();
  } catch (...) {
    // Parse writes members as it goes, so a failure halfway would otherwise leave a mix of filled
    // and empty fields.
    Reset();
    throw;
  }
}

void TElX509Certificate::Parse() {
  TElASN1ConstrainedTag root;
  const int64_t used = root.LoadFromBufferSingle(data_.data(), data_.size());
  Require(used > 0);
  // With 1000 bytes given and 900 used, data_ keeps 900. Only the tail is cut, so the tree's
  // offsets stay valid, and comparisons of data_ ignore what followed the certificate.
  data_.resize(static_cast<size_t>(used));  // bytes after the certificate are not part of it

  const TElASN1ConstrainedTag* cert = root.GetConstrained(0);
  Require(cert && cert->CheckType(asn1tag::Sequence, true) && cert->Count() == 3);
  const TElASN1ConstrainedTag* tbs = cert->GetConstrained(0);
  const TElASN1ConstrainedTag* outerAlg = cert->GetConstrained(1);
  const TElASN1SimpleTag* signature = cert->GetSimple(2);
  Require(tbs && tbs->CheckType(asn1tag::Sequence, true));
  Require(outerAlg && outerAlg->CheckType(asn1tag::Sequence, true));
  Require(signature && signature->TagId() == asn1tag::BitString);
  // Kept byte for byte with its header, because the certificate's signature is computed over
  // exactly this encoding.
  tbs_ = Slice(data_, *tbs);

  size_t i = 0;
  // `i` is the index of the next unread TBS field. Required fields advance it at once; optional
  // ones advance it only when they are recognised, so an absent field leaves the position for the
  // next step.
  auto next = [&]() -> const TElASN1CustomTag* { return tbs->GetField(i); };

  // a. version
  version_ = 1;
  if (const TElASN1CustomTag* v = next(); v && v->CheckType(asn1tag::A0, true)) {
    const TElASN1ConstrainedTag* wrapper = v->AsConstrained();
    const TElASN1SimpleTag* number = wrapper->GetSimple(0);
    if (wrapper->Count() == 1 && number && number->TagId() == asn1tag::Integer) {
      const ByteArray content = number->Content();
      // The encoded number is one less than the version: content 02 means version 3. Without the
      // [0] wrapper the version stays 1 and `i` stays at the serial number.
      version_ = content.empty() ? 1 : content[0] + 1;
      ++i;
    }
  }
  // Only versions 1 to 3 exist; a later one would have rules this parser does not know.
  Require(version_ >= 1 && version_ <= 3);

  // b. serialNumber
  const TElASN1SimpleTag* serial = tbs->GetSimple(i++);
  Require(serial && serial->TagId() == asn1tag::Integer);
  serialNumber_ = serial->Content();
  // Guarantees a first octet for the sign test that follows.
  if (serialNumber_.empty()) serialNumber_.push_back(0);
  // A set top bit means a negative INTEGER. The added zero makes the stored bytes read as
  // positive, so 8F 01 becomes 00 8F 01, and negativeSerial_ records that this happened.
  if (serialNumber_[0] & 0x80) {
    serialNumber_.insert(serialNumber_.begin(), 0);
    negativeSerial_ = true;
  }

  // c. signature
  const TElASN1ConstrainedTag* sigAlg = tbs->GetConstrained(i++);
  Require(sigAlg && tbsSignatureAlgorithm_.LoadFromTag(*sigAlg));

  // d. issuer
  const TElASN1ConstrainedTag* issuer = tbs->GetConstrained(i++);
  Require(issuer && issuerRDN_.LoadFromTag(*issuer));
  issuerBinary_ = Slice(data_, *issuer);

  // e. validity
  const TElASN1ConstrainedTag* validity = tbs->GetConstrained(i++);
  Require(validity && validity->CheckType(asn1tag::Sequence, true) && validity->Count() == 2);
  double times[2];
  for (size_t k = 0; k < 2; ++k) {
    const TElASN1SimpleTag* t = validity->GetSimple(k);
    Require(t && (t->TagId() == asn1tag::UTCTime || t->TagId() == asn1tag::GeneralizedTime));
    // A time that cannot be read becomes 0 and does not by itself reject the certificate.
    times[k] = ParseTime(t->TagId(), t->Content());
  }
  notBefore_ = times[0];
  notAfter_ = times[1];

  // f. subject
  const TElASN1ConstrainedTag* subject = tbs->GetConstrained(i++);
  Require(subject && subjectRDN_.LoadFromTag(*subject));
  subjectBinary_ = Slice(data_, *subject);

  // g. subjectPublicKeyInfo
  const TElASN1ConstrainedTag* spki = tbs->GetConstrained(i++);
  Require(spki && spki->CheckType(asn1tag::Sequence, true) && spki->Count() == 2);
  const TElASN1ConstrainedTag* keyAlg = spki->GetConstrained(0);
  const TElASN1SimpleTag* keyBits = spki->GetSimple(1);
  Require(keyAlg && keyAlg->CheckType(asn1tag::Sequence, true));
  Require(keyBits && keyBits->TagId() == asn1tag::BitString);
  // The tree stores the unused-bits octet as 0; the rule is about the octet as it stands in the input.
  const int64_t unusedAt = keyBits->TagOffset() + keyBits->TagHeaderSize();
  // The size test comes first, so there is at least one content octet to index. For an element at
  // offset 300 with a 4-octet header, the octet checked is data_[304].
  Require(keyBits->TagSize() > keyBits->TagHeaderSize() && data_[static_cast<size_t>(unusedAt)] == 0);
  spkiFull_ = Slice(data_, *spki);
  // The unused-bits octet stays at the front; LoadKeyMaterial skips it.
  spkiRaw_ = keyBits->Content();
  if (!publicKeyAlgorithmId_.LoadFromTag(*keyAlg)) publicKeyAlgorithmId_.Clear();  // tolerated
  // Must follow the assignments above: it reads publicKeyAlgorithmId_, spkiFull_ and spkiRaw_.
  LoadKeyMaterial();

  // h. unique identifiers and extensions, by version
  if (version_ >= 2) {
    // Tags 0x81 and 0x82 are the implicit [1] and [2] bit strings. Each is optional, and the first
    // content octet, the unused-bits count, is dropped from the stored value.
    if (const TElASN1SimpleTag* id = tbs->GetSimple(i); id && id->TagId() == 0x81) {
      issuerUniqueId_ = id->Content();
      if (!issuerUniqueId_.empty()) issuerUniqueId_.erase(issuerUniqueId_.begin());
      ++i;
    }
    if (const TElASN1SimpleTag* id = tbs->GetSimple(i); id && id->TagId() == 0x82) {
      subjectUniqueId_ = id->Content();
      if (!subjectUniqueId_.empty()) subjectUniqueId_.erase(subjectUniqueId_.begin());
      ++i;
    }
  }
  if (version_ == 3) {
    if (const TElASN1CustomTag* ext = next(); ext && ext->CheckType(asn1tag::A3, true)) {
      const TElASN1ConstrainedTag* wrapper = ext->AsConstrained();
      const TElASN1ConstrainedTag* list = wrapper->GetConstrained(0);
      Require(wrapper->Count() == 1 && list && extensions_.LoadFromTag(*list));
      ++i;
    }
  }
  // Also enforces the version rules: identifiers in version 1 or extensions in version 2 were
  // never consumed, so `i` falls short of the count. A version 3 certificate with extensions but
  // no unique identifiers ends at 8.
  Require(i == tbs->Count());  // nothing may follow

  // The outer signature.
  Require(signatureAlgorithm_.LoadFromTag(*outerAlg));
  const ByteArray sigBits = signature->Content();
  // Makes begin() + 1 valid below, where the unused-bits octet is left out of the signature value.
  Require(!sigBits.empty());
  signatureValue_.assign(sigBits.begin() + 1, sigBits.end());

  issuerName_ = NameFromRDN(issuerRDN_);
  subjectName_ = NameFromRDN(subjectRDN_);
}

// Chooses the key type by algorithm OID; the three RSA identifiers share one path. An unrecognised
// key is no error and leaves keyMaterial_ null, but a recognised RSA or DSA algorithm with
// malformed key bits rejects the whole certificate.
void TElX509Certificate::LoadKeyMaterial() {
  const ByteArray& oid = publicKeyAlgorithmId_.AlgorithmOID();
  const bool rsa = oid == kOidRsaEncryption || oid == kOidRsaOaep || oid == kOidRsaPss;
  const bool dsa = oid == kOidDsa;
  publicKeyAlgorithm_ = rsa ? SB_ALGORITHM_PK_RSA : dsa ? SB_ALGORITHM_PK_DSA : SB_ALGORITHM_UNKNOWN;
  if (!rsa && !dsa) {
    // An EC key on a curve of the table gets its key material; other keys are kept raw only.
    TElECPublicKey ec;
    // Takes the complete key info, not just the key bits, because the curve is named in the
    // algorithm parameters.
    if (ReadECPublicKeyInfo(spkiFull_, ec)) {
      auto material = std::make_unique<TElECKeyMaterial>();
      material->LoadPublic(ec);
      keyMaterial_ = std::move(material);
      publicKeyAlgorithm_ = SB_ALGORITHM_PK_EC;
    }
    return;
  }

  // For a recognised algorithm the key bits must be one well-formed element.
  TElASN1ConstrainedTag key;
  // The size must exceed 1 because the first octet is the unused-bits count; the element starts
  // after it.
  Require(spkiRaw_.size() > 1 && key.LoadFromBufferSingle(spkiRaw_.data() + 1, spkiRaw_.size() - 1) > 0);
  if (rsa) {
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
    const TElASN1ConstrainedTag* seq = key.GetConstrained(0);
    Require(seq && seq->CheckType(asn1tag::Sequence, true) && seq->Count() == 2);
    const TElASN1SimpleTag* n = seq->GetSimple(0);
    const TElASN1SimpleTag* e = seq->GetSimple(1);
    Require(n && e && n->TagId() == asn1tag::Integer && e->TagId() == asn1tag::Integer);
    auto material = std::make_unique<TElRSAKeyMaterial>();
    try {
      material->LoadPublic(n->Content(), e->Content());
    } catch (const EElEngineError&) {
      Invalid();  // integers that make no RSA key
    }
    keyMaterial_ = std::move(material);
    return;
  }
  // DSA: y in the key bits, p, q and g in the algorithm parameters (which may be absent, inherited from the CA).
  const TElASN1SimpleTag* y = key.GetSimple(0);
  Require(y && y->TagId() == asn1tag::Integer);
  ByteArray p, q, g;
  // Parameters() holds an encoded element, so its first octet is the tag. When it is absent or
  // NULL, p, q and g stay empty and the key is loaded with y alone.
  if (const ByteArray& params = publicKeyAlgorithmId_.Parameters(); !params.empty() && params[0] != asn1tag::Null) {
    TElASN1ConstrainedTag root;
    Require(root.LoadFromBufferSingle(params.data(), params.size()) > 0);
    const TElASN1ConstrainedTag* seq = root.GetConstrained(0);
    Require(seq && seq->CheckType(asn1tag::Sequence, true) && seq->Count() == 3);
    const TElASN1SimpleTag* parts[3] = {seq->GetSimple(0), seq->GetSimple(1), seq->GetSimple(2)};
    for (const TElASN1SimpleTag* part : parts) Require(part && part->TagId() == asn1tag::Integer);
    p = parts[0]->Content();
    q = parts[1]->Content();
    g = parts[2]->Content();
  }
  auto material = std::make_unique<TElDSAKeyMaterial>();
  try {
    material->LoadPublic(p, q, g, y->Content());
  } catch (const EElEngineError&) {
    Invalid();
  }
  // Stored only after LoadPublic succeeded, so keyMaterial_ never holds a half-loaded key.
  keyMaterial_ = std::move(material);
}

void TElX509Certificate::LoadFromStream(TStream& stream, int64_t count) {
  LoadFromBuffer(ReadStreamInput(stream, count, kX509MaxStreamInput));
}

// A `count` of zero or less means the rest of the stream. With 800 bytes left, count 0 reads 800,
// 300 reads 300 and 5000 reads 800. The limit is checked before anything is allocated or read.
ByteArray TElX509Certificate::ReadStreamInput(TStream& stream, int64_t count, int64_t limit) {
  const int64_t available = std::max<int64_t>(0, stream.Size() - stream.Position());
  const int64_t want = count > 0 ? std::min(count, available) : available;
  if (want > limit) throw EElX509Error(u"Certificate is too long", SB_X509_ERROR_TOO_LONG);
  ByteArray bytes(static_cast<size_t>(want));
  // Cuts the buffer to what Read delivered, so a short read leaves no zero padding at the end.
  bytes.resize(stream.Read(bytes.data(), bytes.size()));
  return bytes;
}

// Failure shows in two ways: input over the limit throws, while other outcomes arrive as the code
// LoadFromBufferPEM returns. The PFX loader below works alike.
int TElX509Certificate::LoadFromStreamPEM(TStream& stream, const UString& passPhrase, int64_t count) {
  const ByteArray bytes = ReadStreamInput(stream, count, kASN1MaxBufferLength);
  return LoadFromBufferPEM(bytes.data(), bytes.size(), passPhrase);
}

int TElX509Certificate::LoadFromStreamPFX(TStream& stream, const UString& password, int64_t count) {
  const ByteArray bytes = ReadStreamInput(stream, count, kASN1MaxBufferLength);
  return LoadFromBufferPFX(bytes.data(), bytes.size(), password);
}

// Loads the first plain certificate found in a PKCS#7 SignedData, whichever one the signer used. A
// structure that does not match returns false with this object untouched, while an exception on
// the way leaves it empty.
bool TElX509Certificate::LoadFromBufferSPC(const uint8_t* buffer, size_t size) {
  try {
    ByteArray decoded;
    const uint8_t* data = buffer;
    // `data` and `size` switch to the decoded bytes together, since the tree's offsets count from
    // there; `decoded` has to outlive their use.
    if (DecodeBase64Text(buffer, size, decoded)) {
      data = decoded.data();
      size = decoded.size();
    }
    // ContentInfo { contentType signedData, [0] SignedData { version, digestAlgorithms, encapContentInfo,
    //   [0] IMPLICIT certificates, ... } }
    TElASN1ConstrainedTag root;
    if (root.LoadFromBufferSingle(data, size) < 0) return false;
    const TElASN1ConstrainedTag* ci = root.GetConstrained(0);
    if (!ci || !ci->CheckType(asn1tag::Sequence, true) || ci->Count() < 2) return false;
    const TElASN1SimpleTag* type = ci->GetSimple(0);
    if (!type || type->TagId() != asn1tag::OID || type->Content() != kOidSignedData) return false;
    const TElASN1ConstrainedTag* wrapper = ci->GetConstrained(1);
    if (!wrapper || !wrapper->CheckType(asn1tag::A0, true) || wrapper->Count() != 1) return false;
    const TElASN1ConstrainedTag* sd = wrapper->GetConstrained(0);
    if (!sd || !sd->CheckType(asn1tag::Sequence, true)) return false;
    // Starts at 3 to pass version, digestAlgorithms and encapContentInfo, then looks for the [0]
    // certificate set.
    for (size_t i = 3; i < sd->Count(); ++i) {
      const TElASN1ConstrainedTag* certs = sd->GetConstrained(i);
      if (!certs || !certs->CheckType(asn1tag::A0, true)) continue;
      for (size_t k = 0; k < certs->Count(); ++k) {
        const TElASN1CustomTag* c = certs->GetField(k);
        // The set may also hold other certificate kinds under context tags; only a plain SEQUENCE
        // is an X.509 certificate.
        if (!c->CheckType(asn1tag::Sequence, true)) continue;
        const int64_t from = c->TagOffset(), len = c->TagSize();
        if (from < 0 || len <= 0 || static_cast<uint64_t>(from + len) > size) return false;
        LoadFromBuffer(data + from, static_cast<size_t>(len));
        return true;
      }
    }
    return false;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the format, so it is not reported as false.
    throw;
  } catch (const std::exception&) {
    Reset();
    return false;
  }
}

// The order decides the answer: the first attempt that succeeds wins. The first one uses
// LoadFromBuffer, so a certificate given as bare base64 is reported as cfDER too.
TSBCertFileFormat TElX509Certificate::DetectCertFileFormat(const uint8_t* buffer, size_t size) {
  // Each attempt on a fresh certificate; an error inside an attempt only ends that attempt.
  auto attempt = [](auto&& body) -> bool {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (attempt([&] {
        TElX509Certificate c;
        c.LoadFromBuffer(buffer, size);
        return !c.IsEmpty();
      }))
    return cfDER;
  if (attempt([&] {
        TElX509Certificate c;
        const int r = c.LoadFromBufferPEM(buffer, size, UString());
        // A passphrase error still proves that the input is PEM, so it counts as a match.
        return (r == 0 && !c.IsEmpty()) || r == kPEMInvalidPassphrase;
      }))
    return cfPEM;
  if (attempt([&] {
        TElX509Certificate c;
        const int r = c.LoadFromBufferPFX(buffer, size, UString());
        // A file that parsed as PKCS#12 but wants a password: encrypted contents (7955) or only the MAC (7953).
        return (r == 0 && !c.IsEmpty()) || r == kPFXInvalidPassword || r == kPFXInvalidMAC;
      }))
    return cfPFX;
  if (attempt([&] {
        TElX509Certificate c;
        return c.LoadFromBufferSPC(buffer, size) && !c.IsEmpty();
      }))
    return cfSPC;
  return cfUnknown;
}

TSBCertFileFormat TElX509Certificate::DetectCertFileFormat(TStream& stream) {
  const int64_t start = stream.Position();
  TSBCertFileFormat format = cfUnknown;
  try {
    const ByteArray bytes = ReadStreamInput(stream, 0, kASN1MaxBufferLength);
    format = DetectCertFileFormat(bytes.data(), bytes.size());
  } catch (const EElEngineError&) {
    format = cfUnknown;
  }
  // Puts the stream back where it was, so the caller can load from the same position after
  // detection.
  stream.SetPosition(start);
  return format;
}

// An empty source or a clone onto itself changes nothing. Otherwise the order matters: loading
// resets belongsTo_ and builds key material from the encoding alone, so both are set afterwards.
// Without the private key belongsTo_ becomes 0, as the copy no longer has the link to it.
void TElX509Certificate::Clone(TElX509Certificate& dest, bool copyPrivateKey) const {
  if (IsEmpty() || &dest == this) return;
  dest.LoadFromBuffer(data_.data(), data_.size());
  dest.storageName_ = storageName_;
  dest.chain_ = chain_;
  if (keyMaterial_) dest.keyMaterial_ = keyMaterial_->Clone(copyPrivateKey);
  dest.belongsTo_ = copyPrivateKey ? belongsTo_ : 0;
}

bool TElX509Certificate::Equals(const TElX509Certificate& other) const {
  // Cheap comparisons come first, so most differing certificates are told apart before any hash is
  // computed.
  if (data_.size() != other.data_.size() || serialNumber_ != other.serialNumber_ ||
      notBefore_ != other.notBefore_ || notAfter_ != other.notAfter_)
    return false;
  if (TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, data_.data(), data_.size()) !=
      TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, other.data_.data(), other.data_.size()))
    return false;
  return issuerRDN_ == other.issuerRDN_ && subjectRDN_ == other.subjectRDN_;
}

// Compares the encodings byte for byte. Two empty certificates therefore count as the same.
bool TElX509Certificate::SameCertificate(const TElX509Certificate& other) const { return data_ == other.data_; }

}  // namespace zs
