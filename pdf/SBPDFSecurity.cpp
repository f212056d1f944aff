/*
 * Turns a written PDF with reserved placeholders into a signed one, and supplies the handler that
 * builds the signature. InsertSignatureIntoFile drives the handler: it writes the byte range
 * first, because those bytes are hashed too, streams both ranges through BeginHashing, HashData
 * and EndHashing, hands the digest to SignHash and writes the result as hexadecimal text over the
 * /Contents placeholder. The window is sized earlier by GetEstimatedSignatureSize and cannot grow
 * afterwards, so the handler's settings must stay the same between the estimate and the signature.
 * The running hash lives in hash_ from BeginHashing to EndHashing.
 */
#include "pdf/SBPDFSecurity.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "certificates/SBASN1Writers.h"
#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "cms/SBMessages.h"
#include "cms/SBPKCS7.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "pdf/SBPDFCore.h"
#include "pdf/SBPDFFile.h"

namespace zs {

namespace {

const char16_t kWindowTooSmall[] =
    u"Signature is too large to fit in the allocated window. Please consider extending the window by assigning the "
    u"number of bytes to add to the TElPDFSignature.ExtraSpace property before closing the document.";

[[noreturn]] void InternalError(const char16_t* where) {
  throw EElPDFSignatureError(UString(u"Internal error ") + where);
}

// A null store counts as having no key, and null entries are skipped. The estimate and SignHash
// both ask this before they start the message signer.
bool HasSigningCertificate(const TElCustomCertStorage* storage) {
  if (storage == nullptr) return false;
  for (int i = 0; i < storage->Count(); ++i)
    if (storage->Certificates(i) != nullptr && storage->Certificates(i)->PrivateKeyExists()) return true;
  return false;
}

// The message signer as the handler configures it for the estimate and for the signature: its store, its
// certificates (no chain completion), its digest and its time-stamp client.
void ConfigureSigner(TElMessageSigner& signer, const TElPDFPublicKeySecurityHandler& h) {
  // Both callers go through this function so that the estimated message and the real one have the
  // same structure. A setting applied to just one of them would make the reserved window the wrong
  // size.
  signer.UseUndefSize = false;
  signer.CertStorage = h.CertStorage;
  signer.IncludeCertificates = true;
  signer.IncludeChain = false;
  signer.HashAlgorithm = h.HashAlgorithm;
  signer.TSPClient = h.TSPClient;
  signer.InsertSigningCertificateV2 = h.PAdES;
  signer.UsePSS = h.UsePSS;
}

}  // namespace

UString PDFFilterName(TElPDFSecurityHandler& handler) {
  return handler.CustomName().empty() ? handler.GetName() : handler.CustomName();
}

// The numbers are the first range's start and length, then the second's. With p = 1000, s = 502
// and l = 2000 the text is "[0 1000 1502 498]", 17 characters, padded with 29 spaces.
std::string FormatByteRange(int64_t p, int64_t s, int64_t l) {
  // A window that ends exactly at the end of the file is accepted and gives a second range of
  // length 0; one that runs past it would give a negative length.
  if (p < 0 || s < 0 || l < p + s) InternalError(u"ElPDFDocument.InsertActualSignatureInformation.2");
  // Three 19-digit numbers and the punctuation need 63 characters, so the text is not cut off and
  // the length check below sees its true size.
  char text[96];
  std::snprintf(text, sizeof text, "[0 %lld %lld %lld]", static_cast<long long>(p), static_cast<long long>(p + s),
                static_cast<long long>(l - p - s));
  std::string out = text;
  if (out.size() > kPDFByteRangeTextSize) InternalError(u"ElPDFDocument.InsertActualSignatureInformation.2");
  out.resize(kPDFByteRangeTextSize, ' ');
  return out;
}

// Defined here, where TElHashFunction is a complete type: the header only declares it, and
// deleting it through hash_ needs the full definition.
TElPDFPublicKeySecurityHandler::TElPDFPublicKeySecurityHandler() = default;
TElPDFPublicKeySecurityHandler::~TElPDFPublicKeySecurityHandler() = default;

// PAdES changes the name only together with Detached; with Detached off the result is
// adbe.pkcs7.sha1 whatever PAdES says.
std::string TElPDFPublicKeySecurityHandler::SubFilter() const {
  switch (SignatureType) {
    case TSBPDFPublicKeySignatureType::pstX509RSASHA1: return "adbe.x509.rsa_sha1";
    case TSBPDFPublicKeySignatureType::pstPKCS7SHA1:
      if (Detached && PAdES) return "ETSI.CAdES.detached";
      return Detached ? "adbe.pkcs7.detached" : "adbe.pkcs7.sha1";
  }
  throw EElPDFPublicKeySecurityHandlerError(u"Unsupported signature type");
}

void TElPDFPublicKeySecurityHandler::SaveSignatureProps(TElPDFDictionary& sigDict) {
  sigDict.AddName("SubFilter", SubFilter());
  if (SignatureType != TSBPDFPublicKeySignatureType::pstX509RSASHA1) return;
  // The certificates: one DER string, or the chain from the first certificate with a private key upwards.
  if (CertStorage == nullptr || CertStorage->Count() == 0)
    throw EElPDFPublicKeySecurityHandlerError(u"No signing certificate found", SB_PDF_ERROR_SECURITY);
  auto der = [](const TElX509Certificate& c) {
    const ByteArray& b = c.CertificateBinary();
    return TPDFBytes(b.begin(), b.end());
  };
  if (CertStorage->Count() == 1) {
    sigDict.AddString("Cert", der(*CertStorage->Certificates(0)), true, TPDFStringEncoding::seHexadecimal);
    return;
  }
  // The first certificate with a private key becomes the start of the chain, so the order of the
  // store decides which one is used when several have keys.
  int at = -1;
  for (int i = 0; i < CertStorage->Count() && at < 0; ++i)
    if (CertStorage->Certificates(i)->PrivateKeyExists()) at = i;
  if (at < 0) throw EElPDFPublicKeySecurityHandlerError(u"No signing certificate found", SB_PDF_ERROR_SECURITY);
  TElPDFFile* file = sigDict.File();
  auto chain = file->New<TElPDFArray>();
  // Indexes already written. Two certificates that name each other as issuer would give 0, 1, 0
  // and so on without end; the second visit to 0 raises instead.
  std::vector<int> seen;
  while (at >= 0) {
    if (std::find(seen.begin(), seen.end(), at) != seen.end())
      throw EElPDFPublicKeySecurityHandlerError(u"Invalid signing certificate chain", SB_PDF_ERROR_SECURITY);
    seen.push_back(at);
    chain->Add(file->New<TElPDFString>(der(*CertStorage->Certificates(at)), TPDFStringEncoding::seHexadecimal));
    const int issuer = CertStorage->GetIssuerCertificate(*CertStorage->Certificates(at));
    // A certificate that is its own issuer ends the chain, as does a negative index from the
    // lookup.
    at = issuer == at ? -1 : issuer;
  }
  sigDict.Add("Cert", std::move(chain));
}

int32_t TElPDFPublicKeySecurityHandler::GetEstimatedSignatureSize(bool async) {
  if (SignatureType == TSBPDFPublicKeySignatureType::pstX509RSASHA1) {
    // An OCTET STRING as long as the signer's key, plus one.
    if (async) return 257;
    const TElX509Certificate* cert = nullptr;
    for (int i = 0; CertStorage && i < CertStorage->Count() && !cert; ++i)
      if (CertStorage->Certificates(i)->PrivateKeyExists()) cert = CertStorage->Certificates(i);
    if (cert == nullptr || cert->KeyMaterial() == nullptr)
      throw EElPDFPublicKeySecurityHandlerError(u"No signing certificate found");
    // Bits are rounded up to whole bytes: a 2048-bit key gives 256 + 1 = 257 bytes, and the OCTET
    // STRING header of 4 bytes makes 261.
    const size_t bytes = (cert->KeyMaterial()->Bits() + 7) / 8 + 1;
    return static_cast<int32_t>(asn1::WriteOctetString(ByteArray(bytes)).size());
  }
  if (SignatureType != TSBPDFPublicKeySignatureType::pstPKCS7SHA1) throw EElPDFPublicKeySecurityHandlerError(u"Unsupported signature type");
  if (!async && !HasSigningCertificate(CertStorage)) {
    const UString why = UnusableSigningKeyInfo(CertStorage);
    throw EElPDFPublicKeySecurityHandlerError(why.empty() ? UString(u"No signing certificate found") : why);
  }
  TElMessageSigner signer;
  ConfigureSigner(signer, *this);
  signer.SigningOptions = 0;
  // A dummy digest as long as SHA-512's, so that a shorter real one takes no more room than was
  // estimated.
  signer.AuthenticatedAttributes().Add(pkcs7oid::MessageDigest, asn1::WriteOctetString(ByteArray(64, 0)));
  size_t size = 0;
  static const uint8_t kNothing = 0;
  // With a null output buffer the call is made for the size alone, which comes back in bytes. The
  // /Contents text needs two hexadecimal digits for each of them.
  signer.Sign(&kNothing, 0, nullptr, size, Detached);
  // Summed in 64 bits before narrowing. A size of 2000 becomes 2256, or 6352 with a time-stamp
  // client.
  int64_t total = static_cast<int64_t>(size) + kPDFSignatureWindowReserve;
  if (TSPClient != nullptr) total += kPDFTimestampWindowAllowance;
  return static_cast<int32_t>(total);
}

// Without Detached the byte ranges are hashed with SHA-1, as adbe.pkcs7.sha1 demands;
// HashAlgorithm then applies to the signer's own digest over that hash.
int TElPDFPublicKeySecurityHandler::HashingAlgorithm() const {
  return SignatureType == TSBPDFPublicKeySignatureType::pstPKCS7SHA1 && !Detached ? SB_ALGORITHM_DGST_SHA1 : HashAlgorithm;
}

void TElPDFPublicKeySecurityHandler::BeginHashing() {
  const int alg = HashingAlgorithm();
  if (!TElHashFunction::IsAlgorithmSupported(alg))
    throw EElPDFPublicKeySecurityHandlerError(u"Hash algorithm not supported");
  // A new object each time, so a hash left unfinished by an earlier attempt does not leak into
  // this one.
  hash_ = std::make_unique<TElHashFunction>(alg);
}

void TElPDFPublicKeySecurityHandler::HashData(const uint8_t* buffer, size_t offset, size_t count) {
  if (!hash_) InternalError(u"TElPDFPublicKeySecurityHandler.HashData");
  hash_->Update(buffer, offset, count);
}

ByteArray TElPDFPublicKeySecurityHandler::EndHashing() {
  if (!hash_) InternalError(u"TElPDFPublicKeySecurityHandler.EndHashing");
  ByteArray digest = hash_->Finish();
  // Dropping the object makes a further HashData or EndHashing raise until BeginHashing is called
  // again.
  hash_.reset();
  return digest;
}

// The digest plays two roles: with Detached it is the messageDigest attribute of absent content,
// otherwise it is itself the content being signed. SignatureType must be pstPKCS7SHA1, which is
// not the field's default.
ByteArray TElPDFPublicKeySecurityHandler::SignHash(const ByteArray& digest) {
  if (SignatureType != TSBPDFPublicKeySignatureType::pstPKCS7SHA1) throw EElPDFPublicKeySecurityHandlerError(u"Unsupported signature type");
  if (!HasSigningCertificate(CertStorage)) {
    const UString why = UnusableSigningKeyInfo(CertStorage);
    throw EElPDFPublicKeySecurityHandlerError(why.empty() ? UString(u"No signing certificate found") : why);
  }
  const bool supported = (HashAlgorithm >= SB_ALGORITHM_DGST_SHA1 && HashAlgorithm <= SB_ALGORITHM_DGST_SHA512) ||
                         HashAlgorithm == 0x7109;
  if (!supported) throw EElPDFPublicKeySecurityHandlerError(u"Hash algorithm not supported");

  TElMessageSigner signer;
  ConfigureSigner(signer, *this);
  signer.SigningOptions = IgnoreTimestampFailure ? TSBSigningOptions{soIgnoreTimestampFailure} : TSBSigningOptions{0};
  signer.ExtraSpace = kPDFSignerExtraSpace;
  if (Detached) {
    // The digest of the byte ranges is the messageDigest; the signer adds no digest of its own.
    signer.AuthenticatedAttributes().Add(pkcs7oid::MessageDigest, asn1::WriteOctetString(digest));
    signer.AuthenticatedAttributes().Add(pkcs7oid::ContentType, asn1::WriteOID(pkcs7oid::Data));
  } else {
    // The digest is the content here, so the signer has to hash it and add the messageDigest
    // attribute itself.
    signer.SigningOptions |= soInsertMessageDigests;
    signer.AuthenticatedAttributes().Add(pkcs7oid::ContentType, asn1::WriteOID(pkcs7oid::Data));
  }
  size_t size = 0;
  // Asks for the buffer size first. In the calls below, size goes in as the capacity and comes
  // back as the length used or needed, hence the final resize.
  signer.Sign(digest.data(), digest.size(), nullptr, size, Detached);
  ByteArray out(size);
  int code = signer.Sign(digest.data(), digest.size(), out.data(), size, Detached);
  if (code == SB_MESSAGE_ERROR_BUFFER_TOO_SMALL && size > out.size()) {
    // A time-stamp token larger than the signer's allowance: the signer reports the exact size; sign once more.
    out.assign(size, 0);
    code = signer.Sign(digest.data(), digest.size(), out.data(), size, Detached);
  }
  if (code != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", code);
    throw EElPDFPublicKeySecurityHandlerError(u"Signing failed (error " + FromAscii(text) + u" " +
                                              signer.ErrorInfo() + u")");
  }
  out.resize(size);
  return out;
}

// Each write replaces exactly as many bytes as it covers, so no offset in the file moves. If the
// handler raises, the byte range is already filled in while /Contents still holds its zeros.
void InsertSignatureIntoFile(TStream& file, const TElPDFSignatureWindow& w, TElPDFSecurityHandler& handler) {
  const int64_t fileSize = file.Size();
  if (w.byteRangeSize != static_cast<int64_t>(kPDFByteRangeTextSize))
    InternalError(u"ElPDFDocument.InsertActualSignatureInformation.1");
  // Both placeholders must lie inside the file and must not overlap. For /Contents at 1000 with
  // size 502, a byte range at 1502 passes and one at 1501 raises.
  if (w.contentsSize < 2 || (w.contentsSize % 2) != 0 || w.contentsPos < 0 || w.contentsPos + w.contentsSize > fileSize ||
      w.byteRangePos < 0 || w.byteRangePos + w.byteRangeSize > fileSize ||
      (w.byteRangePos < w.contentsPos + w.contentsSize && w.contentsPos < w.byteRangePos + w.byteRangeSize))
    InternalError(u"ElPDFDocument.InsertActualSignatureInformation.1");

  // The placeholders must be what the writer put there: "<" zeros ">" and "[" ... "]".
  {
    char first = 0, last = 0;
    file.SetPosition(w.contentsPos);
    file.ReadBuffer(&first, 1);
    file.SetPosition(w.contentsPos + w.contentsSize - 1);
    file.ReadBuffer(&last, 1);
    if (first != '<' || last != '>') InternalError(u"ElPDFDocument.InsertActualSignatureInformation.1");
    std::string br(kPDFByteRangeTextSize, '\0');
    file.SetPosition(w.byteRangePos);
    file.ReadBuffer(br.data(), br.size());
    if (br.front() != '[' || br.find(']') == std::string::npos) InternalError(u"ElPDFDocument.InsertActualSignatureInformation.1");
  }

  const std::string byteRange = FormatByteRange(w.contentsPos, w.contentsSize, fileSize);
  file.SetPosition(w.byteRangePos);
  file.Write(byteRange.data(), byteRange.size());

  handler.PrepareHashing();
  handler.BeginHashing();
  std::vector<uint8_t> chunk(kPDFHashChunkSize);
  // Reads at most one chunk at a time: 20000 bytes go to the handler as 8192, 8192 and 3616. A
  // count of 0 feeds nothing.
  auto feed = [&](int64_t from, int64_t count) {
    file.SetPosition(from);
    while (count > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(chunk.size())));
      file.ReadBuffer(chunk.data(), n);
      handler.HashData(chunk.data(), 0, n);
      count -= static_cast<int64_t>(n);
    }
  };
  feed(0, w.contentsPos);
  // The second range starts right after the ">", so the angle brackets are left out of the digest
  // along with the digits.
  feed(w.contentsPos + w.contentsSize, fileSize - w.contentsPos - w.contentsSize);
  const ByteArray digest = handler.EndHashing();

  const ByteArray cms = handler.SignHash(digest);
  // Two characters are brackets and the rest are digit pairs: a size of 502 holds 250 bytes. A
  // longer CMS raises, since cutting it would destroy it.
  const size_t window = static_cast<size_t>((w.contentsSize - 2) / 2);
  if (cms.size() > window) throw EElPDFSignatureError(kWindowTooSmall);

  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(static_cast<size_t>(w.contentsSize));
  text += '<';
  for (size_t i = 0; i < window; ++i) {
    // Bytes past the CMS become "00". The CMS carries its own length, so a reader can tell where
    // it ends and the padding starts.
    const uint8_t b = i < cms.size() ? cms[i] : 0;
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += '>';
  if (static_cast<int64_t>(text.size()) != w.contentsSize) InternalError(u"ElPDFDocument.InsertActualSignatureInformation.3");
  file.SetPosition(w.contentsPos);
  file.Write(text.data(), text.size());
}

}  // namespace zs
