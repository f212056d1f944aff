/*
 * Collects what a verification run works from: trust anchors, extra certificates and carried
 * revocation data, each in its own list. Credential files go through ReadFileBounded, and PemOrDer
 * then cuts them into DER blocks. Certificates are parsed at once, while OCSP responses and CRLs
 * are stored as raw bytes with a note of their source. Network access is handed out by Fetcher,
 * which makes the platform's fetcher only when it is first needed.
 */
#include "validation/ValidationContext.h"


#include "common/Base64.h"
#include "common/DateTime.h"
#include "common/Stream.h"
#include "platform/HttpFetch.h"
#include "platform/TrustStore.h"

namespace zs::validation {

namespace {

// A --trust, --certs or --crl file: a bundle of a few hundred certificates at most.
constexpr size_t kMaxCredentialFileBytes = 16u << 20;

// The DER blocks of every "-----BEGIN <label>-----" in a PEM text; the whole input when it is not PEM.
std::vector<ByteArray> PemOrDer(const ByteArray& data, const std::string& label) {
  const std::string text(data.begin(), data.end());
  const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
  std::vector<ByteArray> out;
  size_t pos = 0;
  bool pem = false;
  // The closing dashes in `begin` keep a label such as CERTIFICATE REQUEST from matching. With
  // `begin` (27 characters for CERTIFICATE) at 0 and `end` at 1000, the Base64 is the 973
  // characters from 27 on. A block that does not decode is skipped; one without an end line stops
  // the scan but keeps the blocks before it.
  while ((pos = text.find(begin, pos)) != std::string::npos) {
    pem = true;
    const size_t stop = text.find(end, pos);
    if (stop == std::string::npos) break;
    ByteArray der;
    if (TryBase64Decode(std::string_view(text).substr(pos + begin.size(), stop - pos - begin.size()), der))
      out.push_back(std::move(der));
    pos = stop + end.size();
  }
  // Tests the marker, not `out`: a PEM text whose blocks all failed gives an empty list, not its
  // raw text as DER.
  if (!pem) out.push_back(data);
  return out;
}

class PlatformFetcher : public TElRevocationFetcher {
 public:
  ByteArray Get(const std::string& url, size_t maxBytes, std::string& error) override {
    return platform::FetchHttp(url, nullptr, {}, maxBytes, error);
  }
  ByteArray Post(const std::string& url, const std::string& contentType, const ByteArray& body, size_t maxBytes,
                 std::string& error) override {
    return platform::FetchHttp(url, &body, contentType, maxBytes, error);
  }
};

bool SameCert(const TElCertificatePtr& a, const TElCertificatePtr& b) {
  return a->CertificateBinary() == b->CertificateBinary();
}

// Drops null, so a failed ParseCertificate can be passed straight in; SameCert needs both pointers
// set.
void AddUnique(std::vector<TElCertificatePtr>& list, TElCertificatePtr cert) {
  if (!cert) return;
  for (const auto& c : list)
    if (SameCert(c, cert)) return;
  list.push_back(std::move(cert));
}

}  // namespace

ByteArray ReadFileBounded(const std::string& path, size_t limit) {
  try {
    TFileStream in(FromUtf8(path), TFileMode::Read);
    const int64_t size = in.Size();
    // Checked before the buffer is allocated; a file of exactly `limit` bytes still passes.
    if (size < 0 || static_cast<uint64_t>(size) > limit) throw EElValidationError(FromUtf8(path + " is too large"));
    ByteArray data(static_cast<size_t>(size));
    size_t done = 0;
    // Read may return fewer bytes than asked. If the file has shrunk since Size, the zero read
    // ends the loop and the resize drops the unfilled tail.
    while (done < data.size()) {
      const size_t n = in.Read(data.data() + done, data.size() - done);
      if (n == 0) break;
      done += n;
    }
    data.resize(done);
    return data;
  } catch (const EElValidationError&) {
    // Caught first so that "is too large" is not replaced by "Cannot read" below.
    throw;
  } catch (const std::exception&) {
    throw EElValidationError(FromUtf8("Cannot read " + path));
  }
}

TElCertificatePtr ParseCertificate(const ByteArray& der) {
  if (der.empty()) return nullptr;
  try {
    auto cert = std::make_shared<TElX509Certificate>();
    cert->LoadFromBuffer(der);
    if (cert->IsEmpty()) return nullptr;
    return cert;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::vector<TElCertificatePtr> LoadCertificatesFromFile(const std::string& path) {
  std::vector<TElCertificatePtr> out;
  for (const ByteArray& der : PemOrDer(ReadFileBounded(path, kMaxCredentialFileBytes), "CERTIFICATE"))
    if (auto cert = ParseCertificate(der)) out.push_back(std::move(cert));
  if (out.empty()) throw EElValidationError(FromUtf8(path + " holds no certificate"));
  return out;
}

std::shared_ptr<TElRevocationFetcher> MakePlatformRevocationFetcher() { return std::make_shared<PlatformFetcher>(); }

TElValidationContext::TElValidationContext() = default;
TElValidationContext::~TElValidationContext() = default;

void TElValidationContext::AddTrustAnchor(TElCertificatePtr cert) { AddUnique(anchors_, std::move(cert)); }

void TElValidationContext::AddTrustAnchorsFromFile(const std::string& path) {
  // The whole file is loaded before the first anchor is added, so a raise leaves the anchors as
  // they were.
  for (auto& cert : LoadCertificatesFromFile(path)) AddTrustAnchor(std::move(cert));
}

void TElValidationContext::LoadSystemTrustAnchors() {
  for (const ByteArray& der : platform::SystemTrustAnchors()) AddTrustAnchor(ParseCertificate(der));
}

void TElValidationContext::AddCertificate(TElCertificatePtr cert) { AddUnique(extra_, std::move(cert)); }

void TElValidationContext::AddCertificatesFromFile(const std::string& path) {
  for (auto& cert : LoadCertificatesFromFile(path)) AddCertificate(std::move(cert));
}

void TElValidationContext::AddCarriedOCSPResponse(const ByteArray& der) {
  for (const auto& c : ocsps_)
    if (c.der == der) return;
  ocsps_.push_back({der, "OCSP response carried in the file"});
}

void TElValidationContext::AddCarriedCRL(const ByteArray& der) {
  for (const auto& c : crls_)
    if (c.der == der) return;
  crls_.push_back({der, "CRL carried in the file"});
}

void TElValidationContext::AddCRLFile(const std::string& path) {
  for (ByteArray& der : PemOrDer(ReadFileBounded(path, kMaxCredentialFileBytes), "X509 CRL"))
    crls_.push_back({std::move(der), "CRL file " + path});
}

double TElValidationContext::CurrentTime() const { return Now != 0 ? Now : UtcNow(); }

TElRevocationFetcher* TElValidationContext::Fetcher() {
  // Tested on each call, so Offline also hides a fetcher that was set or made earlier.
  if (Offline) return nullptr;
  if (!fetcher_ && !fetcherMade_) {
    fetcher_ = MakePlatformRevocationFetcher();
    fetcherMade_ = true;
  }
  return fetcher_.get();
}

}  // namespace zs::validation
