// Everything one verification run knows besides the file: the trust anchors, the extra certificates, the
// revocation data the file carries or the user gave, the switches of the run (offline, revocation required), the
// network fetcher for OCSP and CRLs, and the caches that keep one run from asking the same thing twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "common/ElErrors.h"

namespace zs {
// What the verification raises for a run it cannot carry out (an unreadable --trust file); a bad signed file is
// never an error but a verdict.
ZS_DECLARE_ENGINE_ERROR(EElValidationError, EElEngineError);
}  // namespace zs

namespace zs::validation {

using TElCertificatePtr = std::shared_ptr<const TElX509Certificate>;

// The whole of a small file (a certificate bundle, a .p7s, a token), named in UTF-8; raises EElValidationError
// "Cannot read <path>" or "<path> is too large" (over `limit` bytes).
ByteArray ReadFileBounded(const std::string& path, size_t limit);

// Parses one DER certificate; null when it is no certificate.
TElCertificatePtr ParseCertificate(const ByteArray& der);
// Every certificate of a PEM bundle or a DER file. Raises EElValidationError when the file cannot be read or holds
// no certificate.
std::vector<TElCertificatePtr> LoadCertificatesFromFile(const std::string& path);

// A run's network access for revocation data. Only http and https URLs that a certificate names ever reach it.
class TElRevocationFetcher {
 public:
  virtual ~TElRevocationFetcher() = default;
  // GET of `url` (CRLs, OCSP GET). Returns the body of a 200 answer; on failure an empty array and a reason in
  // `error`. `maxBytes` bounds the answer.
  virtual ByteArray Get(const std::string& url, size_t maxBytes, std::string& error) = 0;
  // POST of `body` with `contentType` (OCSP POST).
  virtual ByteArray Post(const std::string& url, const std::string& contentType, const ByteArray& body,
                         size_t maxBytes, std::string& error) = 0;
};

// The platform's plain-http/https fetcher (libcurl; WinInet on Windows).
std::shared_ptr<TElRevocationFetcher> MakePlatformRevocationFetcher();

class TElValidationContext {
 public:
  TElValidationContext();
  ~TElValidationContext();
  TElValidationContext(const TElValidationContext&) = delete;
  TElValidationContext& operator=(const TElValidationContext&) = delete;

  // Trust anchors: from --trust files (PEM or DER, several certificates each), or the system's roots (Linux: the
  // NSS database's trusted CAs and /etc/ssl/certs/ca-certificates.crt; Windows: the user's and the machine's
  // "Root" store). The system's are read only when no anchor was given explicitly.
  void AddTrustAnchor(TElCertificatePtr cert);
  void AddTrustAnchorsFromFile(const std::string& path);
  void LoadSystemTrustAnchors();
  const std::vector<TElCertificatePtr>& TrustAnchors() const { return anchors_; }

  // Extra certificates for path building (--certs, the store's intermediates, the PDF DSS /Certs).
  void AddCertificate(TElCertificatePtr cert);
  void AddCertificatesFromFile(const std::string& path);
  const std::vector<TElCertificatePtr>& ExtraCertificates() const { return extra_; }

  // Revocation data carried by the file (PDF DSS /OCSPs and /CRLs, CMS revocation choices, the
  // adbe-revocationInfoArchival attribute) or given with --crl. DER encodings, kept as given; the revocation
  // checker parses them when it needs them.
  void AddCarriedOCSPResponse(const ByteArray& der);  // an OCSPResponse (or a BasicOCSPResponse)
  void AddCarriedCRL(const ByteArray& der);
  void AddCRLFile(const std::string& path);  // DER or PEM; raises EElValidationError when unreadable
  struct TCarried {
    ByteArray der;
    std::string source;  // "carried in the file", "CRL file x.crl"
  };
  const std::vector<TCarried>& CarriedOCSPResponses() const { return ocsps_; }
  const std::vector<TCarried>& CarriedCRLs() const { return crls_; }

  // --offline: no network at all; only carried data and --crl files.
  bool Offline = false;
  // --require-revocation: "no revocation source" makes the verdict INDETERMINATE.
  bool RequireRevocation = false;
  // Ask OCSP responders with a nonce (and insist on it in the answer).
  bool UseOCSPNonce = true;
  // The time "now" of the run (engine date-time); tests set it, zero means the clock.
  double Now = 0;
  double CurrentTime() const;

  // The fetcher (the platform's unless a test sets another); null with Offline.
  void SetFetcher(std::shared_ptr<TElRevocationFetcher> fetcher) { fetcher_ = std::move(fetcher); }
  TElRevocationFetcher* Fetcher();

  // Per-run caches: a fetched URL's answer (or its failure), keyed by method and URL (and body for POST).
  struct TFetchResult {
    ByteArray body;
    std::string error;
  };
  std::map<std::string, TFetchResult>& FetchCache() { return fetchCache_; }

 private:
  std::vector<TElCertificatePtr> anchors_, extra_;
  std::vector<TCarried> ocsps_, crls_;
  std::shared_ptr<TElRevocationFetcher> fetcher_;
  bool fetcherMade_ = false;
  std::map<std::string, TFetchResult> fetchCache_;
};

}  // namespace zs::validation
