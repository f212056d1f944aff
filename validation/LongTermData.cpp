/*
 * Gathers what is needed to judge a signer's certificate later without a network.
 * CollectLongTermData first has PathToAnchor build the chain, downloading missing issuers where
 * the context allows it, then fetches revocation data for each certificate below the anchor. That
 * data is re-judged in a fresh offline context, and only data that yields a good status there is
 * added to the result. Problems end the collection with an exception, and what was added to the
 * output before that stays in it.
 */
#include "validation/LongTermData.h"

#include <algorithm>

#include "validation/CRL.h"
#include "validation/CertificatePath.h"
#include "validation/DerReader.h"
#include "validation/Revocation.h"
#include "validation/SignatureAlgorithm.h"
#include "validation/SignatureChecks.h"

namespace zs::validation {

namespace {

// Compares whole encodings, so calling the collection for several signers with one output stores a
// shared intermediate a single time.
void AddOnce(std::vector<ByteArray>& list, const ByteArray& der) {
  if (std::find(list.begin(), list.end(), der) == list.end()) list.push_back(der);
}

std::string Subject(const TElX509Certificate& cert) { return NameText(cert.SubjectRDN()); }

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// The http(s) caIssuers addresses of a certificate's authority information access (RFC 5280 4.2.2.1).
std::vector<std::string> CAIssuersURLsOf(const TElX509Certificate& cert) {
  // Content octets of the identifier, without tag and length, because they are compared with
  // Content() below.
  static const ByteArray kOidAdCAIssuers = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x02};
  std::vector<std::string> out;
  const ByteArray& raw = cert.Extensions().RawValue(ceAuthorityInformationAccess);
  if (raw.empty()) return out;
  // A malformed extension is not an error here: the addresses read before the fault are still
  // returned.
  try {
    TDerReader top(raw, "authority information access");
    TDerReader seq(top.Expect(0x30), "authority information access");
    while (!seq.AtEnd() && out.size() < kMaxRevocationURLsPerCertificate) {
      TDerReader ad(seq.Expect(0x30), "authority information access");
      const ByteArray method = ad.Expect(0x06).Content();
      const TDerElement location = ad.Next();
      // 0x86 is the context tag [6] of a GeneralName, a URI. Skipping an entry is harmless to the
      // position in seq, since ad has its own cursor.
      if (method != kOidAdCAIssuers || location.tag != 0x86) continue;
      const std::string url(reinterpret_cast<const char*>(location.content), location.size);
      if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) out.push_back(url);
    }
  } catch (const std::exception&) {
  }
  return out;
}

// The issuer certificate a caIssuers address serves (one DER certificate), when it is `cert`'s issuer.
TElCertificatePtr FetchIssuer(TElValidationContext& ctx, const TElX509Certificate& cert, std::vector<std::string>& errors) {
  for (const std::string& url : CAIssuersURLsOf(cert)) {
    TElRevocationFetcher* fetcher = ctx.Offline ? nullptr : ctx.Fetcher();
    // Without a fetcher the search ends with no entry in errors, so the caller's message then
    // carries no address list.
    if (fetcher == nullptr) return nullptr;
    std::string error;
    const ByteArray der = fetcher->Get(url, kMaxIssuerCertificateBytes, error);
    TElCertificatePtr issuer = der.empty() ? nullptr : ParseCertificate(der);
    // The download is accepted on its name and on the signature it verifies, not on where it came
    // from; otherwise the next address is tried.
    if (issuer && IssuerNameMatches(cert, *issuer) &&
        VerifyCertificateSignature(cert, *issuer).Result == TElSignatureCheck::Valid)
      return issuer;
    errors.push_back("caIssuers " + url + ": " + (der.empty() ? error : std::string("not the issuer's certificate")));
  }
  return nullptr;
}

// The path from `target` to an anchor: at each step the first candidate whose name matches and whose key verifies
// the certificate below (anchors are tried first, so a path ends at the first anchor it reaches), else the issuer
// the certificate's caIssuers address serves.
std::vector<const TElX509Certificate*> PathToAnchor(TElValidationContext& ctx, const TElX509Certificate& target,
                                                    const std::vector<TElCertificatePtr>& candidates,
                                                    std::vector<TElCertificatePtr>& fetched) {
  // Holds plain pointers. The certificates are owned by the context, by the caller's candidates or
  // by fetched, and all of these must outlive the returned path.
  std::vector<const TElX509Certificate*> pool;
  auto add = [&](const TElCertificatePtr& c) {
    if (c && !c->IsEmpty() && pool.size() < kMaxPathCandidates) pool.push_back(c.get());
  };
  for (const auto& a : ctx.TrustAnchors()) add(a);
  for (const auto& c : candidates) add(c);
  for (const auto& c : ctx.ExtraCertificates()) add(c);
  auto isAnchor = [&](const TElX509Certificate& c) {
    // Compares encodings rather than pointers, so an anchor that also arrives as a candidate or a
    // download is still recognised.
    return std::any_of(ctx.TrustAnchors().begin(), ctx.TrustAnchors().end(),
                       [&](const TElCertificatePtr& a) { return a->CertificateBinary() == c.CertificateBinary(); });
  };
  std::vector<const TElX509Certificate*> path{&target};
  // A target that is itself an anchor skips the loop and gives a path of one certificate.
  while (!isAnchor(*path.back())) {
    if (path.size() >= kMaxPathLength)
      throw EElValidationError(FromUtf8("No path to a trust anchor for the long-term signature: the path of " +
                                        Subject(target) + " is longer than the limit"));
    const TElX509Certificate& top = *path.back();
    const TElX509Certificate* next = nullptr;
    for (const TElX509Certificate* cand : pool) {
      if (!IssuerNameMatches(top, *cand)) continue;
      // A certificate already in the path is passed over, so a self-signed one cannot follow
      // itself and two cross-signed ones cannot alternate.
      if (std::any_of(path.begin(), path.end(),
                      [&](const TElX509Certificate* p) { return p->CertificateBinary() == cand->CertificateBinary(); }))
        continue;
      if (VerifyCertificateSignature(top, *cand).Result != TElSignatureCheck::Valid) continue;
      // The first match is final: a later dead end raises instead of returning here to try another
      // candidate.
      next = cand;
      break;
    }
    std::vector<std::string> errors;
    // Downloads are a last resort, and the size of fetched bounds how many are accepted for one
    // path.
    if (next == nullptr && fetched.size() < kMaxPathLength) {
      if (TElCertificatePtr issuer = FetchIssuer(ctx, top, errors)) {
        // Stored in fetched first, because pool and path keep bare pointers that must stay valid
        // after issuer goes out of scope.
        fetched.push_back(issuer);
        pool.push_back(issuer.get());
        next = issuer.get();
      }
    }
    if (next == nullptr)
      throw EElValidationError(FromUtf8("No path to a trust anchor for the long-term signature: the issuer " +
                                        NameText(top.IssuerRDN()) + " of " + Subject(top) +
                                        " is neither a trust anchor nor among the known certificates" +
                                        (errors.empty() ? std::string() : " (" + Join(errors) + ")")));
    path.push_back(next);
  }
  return path;
}

// The status `data` gives `cert` on its own, judged as an offline verifier judges carried data.
TElCertificateStatus JudgeCarried(const TElX509Certificate& cert, const TElX509Certificate& issuer,
                                  const std::vector<ByteArray>& ocsps, const std::vector<ByteArray>& crls) {
  // A new context shares nothing with the caller's, so a good status shows that the given
  // responses and CRLs suffice by themselves.
  TElValidationContext judge;
  judge.Offline = true;
  for (const ByteArray& d : ocsps) judge.AddCarriedOCSPResponse(d);
  for (const ByteArray& d : crls) judge.AddCarriedCRL(d);
  TElCertificateStatus status;
  CheckRevocation(judge, cert, issuer, judge.CurrentTime(), status);
  return status;
}

}  // namespace

void CollectLongTermData(TElValidationContext& ctx, const TElX509Certificate& target,
                         const std::vector<TElCertificatePtr>& candidates, TElLongTermData& out) {
  std::vector<TElCertificatePtr> fetched;  // keeps the issuers fetched on the way alive
  const std::vector<const TElX509Certificate*> path = PathToAnchor(ctx, target, candidates, fetched);
  for (const TElX509Certificate* c : path) AddOnce(out.Certificates, c->CertificateBinary());
  // Each certificate is paired with the one above it. A path of three gives two rounds, and the
  // anchor at the end gets no revocation check; a path of one gives none.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const TElX509Certificate& cert = *path[i];
    const TElX509Certificate& issuer = *path[i + 1];
    if (OCSPURLsOf(cert).empty() && CRLURLsOf(cert).empty())
      throw EElValidationError(FromUtf8("No revocation data for " + Subject(cert) +
                                        ": the certificate names no OCSP responder and no CRL distribution point"));
    // This name hides the outer vector of issuers, which still owns certificates that path points
    // to.
    const TElFetchedRevocationData fetched = FetchRevocationData(ctx, cert, issuer);
    // OCSP first: one small answer for exactly this certificate; the CRLs only when no answer settles it.
    TElCertificateStatus status = JudgeCarried(cert, issuer, fetched.OCSPResponses, {});
    // Points at the list that decided the status; the error text and the final copy both depend on
    // it.
    const std::vector<ByteArray>* chosen = &fetched.OCSPResponses;
    // The fetch keeps a CRL past its nextUpdate too (a revocation it lists still counts); only current ones
    // may speak for the certificate's status at signing time.
    std::vector<ByteArray> currentCRLs;
    for (const ByteArray& der : fetched.CRLs) {
      const TElCRLResult r = CheckCRL(der, cert, issuer);
      // With the current time past NextUpdate, a CRL listing this certificate as revoked is kept,
      // while one that does not list it is dropped. A NextUpdate of 0 sets no limit.
      if (r.Usable && (r.Status == TElRevocationStatus::Revoked || r.NextUpdate == 0 || r.NextUpdate >= ctx.CurrentTime()))
        currentCRLs.push_back(der);
    }
    // A settled OCSP answer stands, revoked included, so a CRL cannot overrule it.
    if (status.Revocation != TElRevocationStatus::Good && status.Revocation != TElRevocationStatus::Revoked) {
      status = JudgeCarried(cert, issuer, {}, currentCRLs);
      chosen = &currentCRLs;
    }
    if (status.Revocation == TElRevocationStatus::Revoked) {
      const bool byOCSP = chosen == &fetched.OCSPResponses;
      std::string where;
      for (const std::string& url : byOCSP ? OCSPURLsOf(cert) : CRLURLsOf(cert))
        where += (where.empty() ? "" : ", ") + url;
      throw EElValidationError(FromUtf8(Subject(cert) + " is revoked (" + (byOCSP ? "OCSP " : "CRL ") + where + ")"));
    }
    if (status.Revocation != TElRevocationStatus::Good)
      throw EElValidationError(FromUtf8("No revocation data for " + Subject(cert) + ": " +
                                        (fetched.Errors.empty() ? std::string("no usable answer")
                                                                : Join(fetched.Errors))));
    // The whole chosen list is stored, in the output of its own kind; the other kind is left out
    // for this certificate.
    for (const ByteArray& d : *chosen) AddOnce(chosen == &fetched.OCSPResponses ? out.OCSPResponses : out.CRLs, d);
  }
}

}  // namespace zs::validation
