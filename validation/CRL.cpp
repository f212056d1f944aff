/*
 * Parses one DER-encoded CRL and decides whether it can answer for a certificate and what it says.
 * The outer sequence is split into the signed part, the algorithm and the signature. The signed
 * part is then read in its fixed field order, so each optional field must be tried at its own
 * place. Delta, issuer, key usage and signature checks come before the revoked list is searched.
 * Dates are returned without being compared with any clock.
 */
#include "validation/CRL.h"

#include "crypto/SBAlgorithmIdentifier.h"
#include "validation/CertificatePath.h"
#include "validation/DerReader.h"
#include "validation/SignatureAlgorithm.h"

namespace zs::validation {

namespace {

constexpr char kWhat[] = "CRL";
constexpr char kOidDeltaCRLIndicator[] = "2.5.29.27";

// Drops leading zero bytes but keeps the last byte, so 00 8F becomes 8F and 00 00 becomes 00.
// Serials that differ only in sign padding then compare equal.
ByteArray StripZeros(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i + 1 < n && p[i] == 0) ++i;
  return ByteArray(p + i, p + n);
}

}  // namespace

TElCRLResult CheckCRL(const ByteArray& der, const TElX509Certificate& cert, const TElX509Certificate& issuer) {
  TElCRLResult out;
  try {
    TDerReader top(der, kWhat);
    TDerReader list(top.Expect(0x30), kWhat);
    // Kept as an element and not just a reader, because the signature covers its whole encoding,
    // tag and length included.
    const TDerElement tbs = list.Expect(0x30);
    TDerReader alg(list.Expect(0x30), kWhat);
    const ByteArray algOid = alg.Expect(0x06).Content();
    const ByteArray algParams = alg.AtEnd() ? ByteArray{} : alg.Next().Encoded();
    const TDerElement sigBits = list.Expect(0x03);
    // The first content byte of a BIT STRING counts unused bits. A signature is whole bytes, so
    // this must be 0, and the byte is skipped when the signature is copied out.
    if (sigBits.size < 1 || sigBits.content[0] != 0) top.Fail();

    TDerReader t(tbs, kWhat);
    TDerElement e;
    t.Optional(0x02, e);  // version
    t.Expect(0x30);       // signature (compared below through the outer one)
    const TDerElement issuerName = t.Expect(0x30);
    out.ThisUpdate = ReadDerTime(t.Next(), kWhat);
    // nextUpdate is optional and is recognised by its time tag, UTCTime or GeneralizedTime.
    // Without it NextUpdate stays 0.
    if (t.PeekTag() == 0x17 || t.PeekTag() == 0x18) out.NextUpdate = ReadDerTime(t.Next(), kWhat);
    TDerElement revoked;
    const bool hasRevoked = t.Optional(0x30, revoked);
    if (t.Optional(0xA0, e)) {
      TDerReader w(e, kWhat);
      TDerReader exts(w.Expect(0x30), kWhat);
      while (!exts.AtEnd()) {
        TDerReader ext(exts.Expect(0x30), kWhat);
        if (ext.Expect(0x06).Content() == OIDFromString(kOidDeltaCRLIndicator)) out.Delta = true;
      }
    }
    if (out.Delta) {
      out.Problem = "a delta CRL (ignored)";
      return out;
    }
    if (issuerName.Encoded() != issuer.SubjectNameBinary()) {
      out.Problem = "the CRL is not issued by the certificate's issuer";
      return out;
    }
    // An issuer without a key usage extension is not restricted, so only a present one lacking
    // cRLSign is refused.
    if (issuer.Extensions().Included(ceKeyUsage) && (issuer.Extensions().KeyUsage() & keyusage::CRLSign) == 0) {
      out.Problem = "the issuer's key usage does not allow cRLSign";
      return out;
    }
    const ByteArray signature(sigBits.content + 1, sigBits.content + sigBits.size);
    const auto sig = VerifySignedBytes(issuer, algOid, algParams, tbs.Encoded(), signature);
    if (sig.Result != TElSignatureCheck::Valid) {
      out.Problem = "the CRL's signature does not verify with the issuer's key";
      return out;
    }
    out.Usable = true;
    // Good is the starting answer and holds unless an entry below matches the serial.
    out.Status = TElRevocationStatus::Good;
    if (hasRevoked) {
      const ByteArray serial = StripZeros(cert.SerialNumber().data(), cert.SerialNumber().size());
      TDerReader entries(revoked, kWhat);
      while (!entries.AtEnd()) {
        TDerReader entry(entries.Expect(0x30), kWhat);
        const TDerElement s = entry.Expect(0x02);
        if (StripZeros(s.content, s.size) != serial) continue;
        out.Status = TElRevocationStatus::Revoked;
        out.RevocationTime = ReadDerTime(entry.Next(), kWhat);
        break;
      }
    }
  } catch (const std::exception&) {
    // Resets everything, so an entry that fails to parse midway cannot leave Usable and Good
    // behind.
    out = TElCRLResult{};
    out.Problem = "malformed CRL";
  }
  return out;
}

}  // namespace zs::validation
