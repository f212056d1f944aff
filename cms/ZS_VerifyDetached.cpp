/*
 * Verifies a signature file against the document it covers and, if one is found, a time-stamp
 * token over the signature file itself. The signature is loaded first and probed for content of
 * its own, which decides whether the separate document is digested at all. The token's report is
 * prepared before the signatures are checked, because it is handed to that check. Afterwards the
 * verdicts are adjusted if the document was missing, and only then is the report concluded.
 */
#include "cms/ZS_VerifyDetached.h"

#include <map>

#include <algorithm>

#include "common/Base64.h"
#include "common/ChunkReader.h"
#include "cms/SBPKCS7.h"
#include "common/Stream.h"
#include "crypto/SBHashFunction.h"
#include "platform/FileSystem.h"
#include "validation/SignatureChecks.h"

namespace zs {

using namespace validation;

namespace {

// Turns a read failure into an empty result with the reason in `error`. An empty file also gives
// an empty result but leaves `error` alone, which is how callers tell the two apart.
ByteArray ReadBounded(const std::string& path, size_t limit, std::string& error) {
  try {
    return ReadFileBounded(path, limit);
  } catch (const std::exception& e) {
    error = e.what();
    return {};
  }
}

// openssl's PEM form ("-----BEGIN CMS-----" or "PKCS7") of a signature file, as DER; other input as it is.
ByteArray SignatureDer(const ByteArray& file) {
  // Looks at no more than 64 bytes, so a large binary signature is not copied just to find out
  // that it is not PEM.
  const std::string text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(file.size(), 64)));
  if (text.rfind("-----BEGIN ", 0) != 0) return file;
  const std::string all(file.begin(), file.end());
  // The Base64 body lies between the first line break and the END line. If either is missing or
  // the decoding fails, the input goes back unchanged and the CMS parser has to judge it.
  const size_t bodyStart = all.find('\n');
  const size_t bodyEnd = all.find("-----END ");
  ByteArray der;
  if (bodyStart == std::string::npos || bodyEnd == std::string::npos || bodyEnd < bodyStart ||
      !TryBase64Decode(std::string_view(all).substr(bodyStart + 1, bodyEnd - bodyStart - 1), der))
    return file;
  return der;
}

std::string BaseName(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

ByteArray DigestFile(int hashAlgorithm, const std::string& path) {
  TFileStream file(FromUtf8(path), TFileMode::Read);
  TElHashFunction hash(hashAlgorithm);
  TChunkReader reader(file);
  reader.ForEach([&hash](const uint8_t* data, size_t size) { hash.Update(data, size); });
  return hash.Finish();
}

TElVerificationReport VerifyDetachedSignature(TElValidationContext& ctx, const std::string& signaturePath,
                                              const std::string& contentPath, const std::string& extraTsrPath) {
  TElVerificationReport report;
  report.File = signaturePath;
  report.Kind = "detached CMS";
  std::string error;
  const ByteArray p7s = ReadBounded(signaturePath, kMaxDetachedSignatureBytes, error);
  if (p7s.empty()) throw EElValidationError(FromUtf8(error.empty() ? signaturePath + " is empty" : error));

  // The content, digested in chunks once per algorithm the signers ask for.
  std::map<int, ByteArray> digests;
  const bool contentThere = platform::FileExists(FromUtf8(contentPath));
  TElDigestFunction contentDigest;
  std::string covers;
  const ByteArray der = SignatureDer(p7s);
  bool enveloping = false;
  {
    // The probe only answers whether the content is inside. A parse error leaves `enveloping`
    // false, and the same bytes still go to VerifyCMSSignedData below.
    TElPKCS7Message probe;
    try {
      enveloping = probe.LoadFromBuffer(der) == 0 && probe.ContentType() == ctSignedData &&
                   probe.SignedData().HasContent();
    } catch (const std::exception&) {
    }
  }
  if (enveloping) {
    covers = "the content inside the signature";
  } else if (contentThere) {
    // Computes a digest on first request and keeps it, so two signers using the same algorithm
    // cost one pass over the file. The lambda refers to local variables and must not outlive this
    // call.
    contentDigest = [&](int alg) {
      auto it = digests.find(alg);
      if (it == digests.end()) it = digests.emplace(alg, DigestFile(alg, contentPath)).first;
      return it->second;
    };
    // The size is only for the report text; -1 shows that it could not be read.
    int64_t size = -1;
    try {
      TFileStream probe(FromUtf8(contentPath), TFileMode::Read);
      size = probe.Size();
    } catch (const std::exception&) {
    }
    covers = BaseName(contentPath) + " (" + std::to_string(static_cast<long long>(size)) + " bytes)";
  } else {
    covers = BaseName(contentPath) + " (not found)";
  }

  // DOC.p7s.tsr: a token over the bytes of the whole .p7s file.
  TElTimestampReport tsr;
  bool haveTsr = false;
  // The first existing candidate is used and ends the search, even when it is empty or unreadable;
  // the file beside the signature comes before extraTsrPath.
  for (const std::string& candidate : {signaturePath + ".tsr", extraTsrPath}) {
    if (candidate.empty() || !platform::FileExists(FromUtf8(candidate))) continue;
    std::string tsrError;
    const ByteArray token = ReadBounded(candidate, kMaxTimestampTokenBytes, tsrError);
    tsr.Covers = "the whole " + BaseName(signaturePath) + " file (" + BaseName(candidate) + ")";
    if (token.empty()) {
      tsr.Verdict = TElVerdict::Invalid;
      tsr.TokenSignature = tsr.Imprint = "not checked";
      tsr.Reasons.push_back(BaseName(candidate) + (tsrError.empty() ? " is empty" : " " + tsrError));
    } else {
      // The .p7s may carry the TSA's path and revocation data (cades-b-lt: the same TSA made its inner token).
      AddCarriedValidationData(ctx, p7s);
      // The digest is taken over p7s, the file as stored, and not over der: for a PEM signature
      // the token must cover the PEM text.
      VerifyTimestampToken(ctx, token, [&](int alg) { return TElHashFunction::Hash(alg, p7s); }, tsr);
    }
    haveTsr = true;
    break;
  }

  report.Signatures = VerifyCMSSignedData(ctx, der, contentDigest, covers, haveTsr ? &tsr : nullptr);
  if (!contentThere && !enveloping) {
    // The tests compare the beginnings of DigestCheck texts, so rewording those texts in the
    // signature checks would leave the verdict of a missing document unadjusted.
    for (TElSignatureReport& s : report.Signatures) {
      // A detached signature whose messageDigest fails against the empty content: the document is missing.
      if (s.DigestCheck.rfind("differs", 0) == 0 || s.DigestCheck.rfind("not provable", 0) == 0) {
        s.Reasons.insert(s.Reasons.begin(), "the signed document " + BaseName(contentPath) + " was not found");
        s.DigestCheck = "not checked: the document is missing";
        s.Verdict = TElVerdict::Indeterminate;
      }
    }
  }
  report.Conclude();
  return report;
}

TElVerificationReport VerifyDetachedFile(TElValidationContext& ctx, const std::string& path,
                                         const TElVerifyOptions& options) {
  std::string content = options.ContentFile;
  if (content.empty()) {
    const std::string suffix = ".p7s";
    // "DOC.p7s" gives "DOC". The suffix must match in case, and a name that is nothing but ".p7s"
    // leaves the content path empty.
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      content = path.substr(0, path.size() - suffix.size());
  }
  return VerifyDetachedSignature(ctx, path, content);
}

}  // namespace zs
