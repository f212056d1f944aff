/*
 * Settles whether one certificate is revoked and gathers the OCSP and CRL bytes that show it.
 * CheckRevocation first judges what the context already carries and turns to the network when that
 * leaves the question open; FetchRevocationData asks the network for both kinds and hands back the
 * raw DER. Both work through AskResponders and FetchCRLs, which take addresses from the
 * certificate's extensions, download through CachedFetch, have the answer checked and fill a
 * status. The fetch cache belongs to the context, so checks that share a context also share
 * answers and failures.
 */
#include "validation/Revocation.h"

#include "common/Base64.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBRandom.h"
#include "platform/HttpFetch.h"
#include "validation/CRL.h"
#include "validation/DerReader.h"
#include "validation/OCSP.h"

namespace zs::validation {

namespace {

constexpr char kOidAdOCSP[] = "1.3.6.1.5.5.7.48.1";
constexpr size_t kOCSPNonceBytes = 16;
// A response or CRL produced this far in our future is still taken: clocks differ.
constexpr double kClockSkewDays = 5.0 / (24 * 60);

// Copies the URI bytes out of the DER. Addresses that are not http(s), and those beyond the fourth
// in one list, are dropped without an error, which bounds the work one certificate can cause.
void AddUrl(std::vector<std::string>& out, const TDerElement& uri) {
  std::string url(reinterpret_cast<const char*>(uri.content), uri.size);
  if (platform::IsHttpUrl(url) && out.size() < kMaxRevocationURLsPerCertificate) out.push_back(std::move(url));
}

// Percent-encoding of the Base64 text in an OCSP GET URL (RFC 6960 A.1).
std::string UrlEncode(const std::string& s) {
  std::string out;
  for (char c : s) {
    // The rest of the Base64 alphabet is letters and digits and needs no escape: "ab+/cd=="
    // becomes "ab%2B%2Fcd%3D%3D".
    if (c == '+') out += "%2B";
    else if (c == '/') out += "%2F";
    else if (c == '=') out += "%3D";
    else out += c;
  }
  return out;
}

// Returns the body, or an empty array with `error` set. The key holds the method, the address and,
// for a POST, the body in hex, so two certificates asked of one responder do not share an entry.
ByteArray CachedFetch(TElValidationContext& ctx, const std::string& method, const std::string& url,
                      const ByteArray* body, size_t maxBytes, std::string& error) {
  std::string key = method + " " + url;
  if (body) key += " " + ToHex(*body);
  auto& cache = ctx.FetchCache();
  // Failures are stored as well, so a dead address is not tried again for the next certificate
  // that names it.
  if (auto it = cache.find(key); it != cache.end()) {
    error = it->second.error;
    return it->second.body;
  }
  TElRevocationFetcher* fetcher = ctx.Fetcher();
  ByteArray answer;
  if (!fetcher) {
    error = "offline";
  } else if (body) {
    answer = fetcher->Post(url, "application/ocsp-request", *body, maxBytes, error);
  } else {
    answer = fetcher->Get(url, maxBytes, error);
  }
  if (answer.empty() && error.empty()) error = "empty answer";
  cache[key] = {answer, error};
  return answer;
}

// All three times are in days, and nextUpdate 0 means that none was given, so such an answer does
// not age out. The skew is about 0.00347 days: with now = 100.000, a thisUpdate of 100.003 passes
// and one of 100.004 does not.
bool Fresh(double thisUpdate, double nextUpdate, double now) {
  if (thisUpdate > now + kClockSkewDays) return false;
  return nextUpdate == 0 || nextUpdate + kClockSkewDays >= now;
}

// OCSP answers for `cert` from its responders: a usable response first; the DER of usable responses goes to
// `collected` when given.
bool AskResponders(TElValidationContext& ctx, const TElX509Certificate& cert, const TElX509Certificate& issuer,
                   TElCertificateStatus& status, std::vector<ByteArray>* collected, std::vector<std::string>& errors) {
  for (const std::string& url : OCSPURLsOf(cert)) {
    ByteArray nonce;
    // A fresh nonce for each responder ties the answer to this request. It also makes the POST
    // body differ each time, so such requests find no earlier cache entry.
    if (ctx.UseOCSPNonce) nonce = SBRndBytes(kOCSPNonceBytes);
    const ByteArray request = BuildOCSPRequest(cert, issuer, nonce);
    std::string error;
    ByteArray answer;
    // GET for short requests without a nonce (cacheable on the way), POST otherwise or when GET fails.
    const std::string encoded = UrlEncode(Base64Encode(request));
    // The limit counts the encoded request without the address before it. A request of 189 bytes
    // gives 252 Base64 characters and fits with at most one escaped character (254); 190 bytes
    // give 256 and are POSTed.
    if (nonce.empty() && encoded.size() <= kMaxOCSPGetRequestLength) {
      const std::string getUrl = url + (url.back() == '/' ? "" : "/") + encoded;
      answer = CachedFetch(ctx, "GET", getUrl, nullptr, kMaxOCSPResponseBytes, error);
    }
    if (answer.empty()) answer = CachedFetch(ctx, "POST", url, &request, kMaxOCSPResponseBytes, error);
    if (answer.empty()) {
      errors.push_back("OCSP " + url + ": " + error);
      continue;
    }
    const TElOCSPResult r = CheckOCSPResponse(answer, cert, issuer, nonce);
    if (!r.Usable) {
      errors.push_back("OCSP " + url + ": " + r.Problem);
      continue;
    }
    if (!Fresh(r.ThisUpdate, r.NextUpdate, ctx.CurrentTime())) {
      errors.push_back("OCSP " + url + ": the response is not current (thisUpdate/nextUpdate)");
      continue;
    }
    if (collected) collected->push_back(answer);
    // "Unknown" is a proper answer and has been collected by now, but it does not settle the
    // status, so the next responder is asked.
    if (r.Status == TElRevocationStatus::Unknown) {
      errors.push_back("OCSP " + url + ": the responder does not know the certificate");
      continue;
    }
    status.Revocation = r.Status;
    status.RevocationTime = r.RevocationTime;
    status.RevocationSource = "OCSP " + url;
    return true;
  }
  return false;
}

// The CRL counterpart of AskResponders: the first CRL that settles the status ends the loop and
// returns true, and each failure leaves a line in `errors` and moves on to the next address.
bool FetchCRLs(TElValidationContext& ctx, const TElX509Certificate& cert, const TElX509Certificate& issuer,
               TElCertificateStatus& status, std::vector<ByteArray>* collected, std::vector<std::string>& errors) {
  for (const std::string& url : CRLURLsOf(cert)) {
    std::string error;
    const ByteArray der = CachedFetch(ctx, "GET", url, nullptr, kMaxCRLBytes, error);
    if (der.empty()) {
      errors.push_back("CRL " + url + ": " + error);
      continue;
    }
    const TElCRLResult r = CheckCRL(der, cert, issuer);
    // A delta CRL lists changes against a base CRL, so a certificate missing from it is not shown
    // to be good. It is therefore sorted out before its status is looked at.
    if (r.Delta) {
      status.Reasons.push_back("CRL " + url + ": a delta CRL, ignored");
      continue;
    }
    if (!r.Usable) {
      errors.push_back("CRL " + url + ": " + r.Problem);
      continue;
    }
    if (collected) collected->push_back(der);
    // An old CRL that lists the certificate still counts, while "not listed" is believed from a
    // current CRL only.
    if (r.Status != TElRevocationStatus::Revoked && !Fresh(r.ThisUpdate, r.NextUpdate, ctx.CurrentTime())) {
      errors.push_back("CRL " + url + ": past its nextUpdate");
      continue;
    }
    status.Revocation = r.Status;
    status.RevocationTime = r.RevocationTime;
    status.RevocationSource = "CRL " + url;
    return true;
  }
  return false;
}

}  // namespace

// Walks the AccessDescription pairs of method OID and location. Tag 0x86 is the URI form of a
// GeneralName. If the extension turns out malformed, the addresses read up to that point are
// returned.
std::vector<std::string> OCSPURLsOf(const TElX509Certificate& cert) {
  std::vector<std::string> out;
  const ByteArray& raw = cert.Extensions().RawValue(ceAuthorityInformationAccess);
  if (raw.empty()) return out;
  try {
    TDerReader top(raw, "authority information access");
    TDerReader seq(top.Expect(0x30), "authority information access");
    while (!seq.AtEnd()) {
      TDerReader ad(seq.Expect(0x30), "authority information access");
      const ByteArray method = ad.Expect(0x06).Content();
      const TDerElement location = ad.Next();
      if (method == OIDFromString(kOidAdOCSP) && location.tag == 0x86) AddUrl(out, location);
    }
  } catch (const std::exception&) {
  }
  return out;
}

std::vector<std::string> CRLURLsOf(const TElX509Certificate& cert) {
  std::vector<std::string> out;
  const ByteArray& raw = cert.Extensions().RawValue(ceCRLDistributionPoints);
  if (raw.empty()) return out;
  try {
    const char* what = "CRL distribution points";
    TDerReader top(raw, what);
    TDerReader seq(top.Expect(0x30), what);
    while (!seq.AtEnd()) {
      TDerReader dp(seq.Expect(0x30), what);
      TDerElement name;
      // A distribution point may have no name, or one relative to the CRL issuer instead of a full
      // name. Neither gives an address, so the walk goes on with the next point.
      if (!dp.Optional(0xA0, name)) continue;
      TDerReader dpn(name, what);
      TDerElement full;
      if (!dpn.Optional(0xA0, full)) continue;
      TDerReader names(full, what);
      while (!names.AtEnd()) {
        const TDerElement gn = names.Next();
        if (gn.tag == 0x86) AddUrl(out, gn);
      }
    }
  } catch (const std::exception&) {
  }
  return out;
}

TElFetchedRevocationData FetchRevocationData(TElValidationContext& ctx, const TElX509Certificate& cert,
                                             const TElX509Certificate& issuer) {
  TElFetchedRevocationData out;
  if (ctx.Offline) return out;
  // The status itself is not wanted here, but the helpers need one to fill; its Reasons, where
  // ignored delta CRLs are noted, are moved to Errors below.
  TElCertificateStatus scratch;
  AskResponders(ctx, cert, issuer, scratch, &out.OCSPResponses, out.Errors);
  // A long-term signature keeps the CRLs too when the OCSP answer is there: some checkers only read CRLs.
  FetchCRLs(ctx, cert, issuer, scratch, &out.CRLs, out.Errors);
  for (const std::string& r : scratch.Reasons) out.Errors.push_back(r);
  return out;
}

void CheckRevocation(TElValidationContext& ctx, const TElX509Certificate& cert, const TElX509Certificate& issuer,
                     double checkTime, TElCertificateStatus& status) {
  // The three result fields start afresh, while Reasons is appended to and keeps what the caller
  // put there.
  status.Revocation = TElRevocationStatus::NoSource;
  status.RevocationSource.clear();
  status.RevocationTime = 0;
  std::vector<std::string> errors;
  bool anySource = false;

  // What the file carries, and the --crl files: collected at signing time, they speak for that time; a revocation
  // they list counts whenever it happened.
  for (const auto& carried : ctx.CarriedOCSPResponses()) {
    const TElOCSPResult r = CheckOCSPResponse(carried.der, cert, issuer, {});
    if (!r.Usable || r.Status == TElRevocationStatus::Unknown) continue;
    anySource = true;
    status.Revocation = r.Status;
    status.RevocationTime = r.RevocationTime;
    status.RevocationSource = carried.source;
    // Revoked ends the search at once; Good does not, because a later response or a carried CRL
    // may still list the certificate as revoked.
    if (r.Status == TElRevocationStatus::Revoked) return;
  }
  for (const auto& carried : ctx.CarriedCRLs()) {
    const TElCRLResult r = CheckCRL(carried.der, cert, issuer);
    if (r.Delta) {
      status.Reasons.push_back(carried.source + ": a delta CRL, ignored");
      continue;
    }
    if (!r.Usable) continue;
    anySource = true;
    if (r.Status == TElRevocationStatus::Revoked) {
      status.Revocation = r.Status;
      status.RevocationTime = r.RevocationTime;
      status.RevocationSource = carried.source;
      return;
    }
    // A Good from a carried OCSP response keeps its own source; the CRL is named as the source
    // when no response has settled the status.
    if (status.Revocation != TElRevocationStatus::Good) {
      status.Revocation = TElRevocationStatus::Good;
      status.RevocationSource = carried.source;
    }
  }
  if (status.Revocation == TElRevocationStatus::Good) return;

  const bool named = !OCSPURLsOf(cert).empty() || !CRLURLsOf(cert).empty();
  if (named) {
    anySource = true;
    if (ctx.Offline) {
      errors.push_back("offline: the certificate's OCSP and CRL addresses were not asked");
    } else {
      // When one of these settles the status, the failures gathered on the way are dropped; they
      // reach Reasons only if no source gave an answer.
      if (AskResponders(ctx, cert, issuer, status, nullptr, errors)) return;
      if (FetchCRLs(ctx, cert, issuer, status, nullptr, errors)) return;
    }
  }
  (void)checkTime;
  // Unknown means that there was somewhere to ask but no answer came; NoSource means that neither
  // carried data nor an address in the certificate was there.
  status.Revocation = anySource ? TElRevocationStatus::Unknown : TElRevocationStatus::NoSource;
  for (std::string& e : errors) status.Reasons.push_back(std::move(e));
}

}  // namespace zs::validation
