/*
 * Judges a signed document or delivery against a fixed table of acceptance rules and writes the
 * outcome into the verification report. Facts are gathered first: ApplyUOZICadastre takes
 * verdicts, digests and times from the finished report and reads certificates out of the signature
 * and token files. ApplyCadastreRules then runs the rows that fit the kind of file. The
 * certificate helpers return null when nothing is found, and the rows turn that into a failed rule
 * with its own explanation.
 */
#include "validation/CadastreRules.h"

#include <algorithm>
#include <functional>

#include "cms/SBCMSVerify.h"
#include "cms/SBPKCS7.h"
#include "common/DateTime.h"
#include "common/Stream.h"
#include "common/UString.h"
#include "validation/CertificatePath.h"

namespace zs::validation {

namespace {

// DER of the OBJECT IDENTIFIER 0.4.0.1862.1.1 (id-etsi-qcs-QcCompliance, ETSI EN 319 412-5).
const ByteArray kQcComplianceTLV = {0x06, 0x06, 0x04, 0x00, 0x8E, 0x46, 0x01, 0x01};
// OID contents of 1.3.6.1.5.5.7.1.3 (id-pe-qcStatements).
const ByteArray kQCStatementsOID = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x03};
// The TSA's certificate must outlive the time stamp by this many years.
constexpr int kTSAValidityYears = 5;

// Matches exact names, so any other spelling fails. An empty digest fails too, which means a
// missing signature also fails the digest rule.
bool AtLeastSHA256(const std::string& digest) {
  return digest == "SHA-256" || digest == "SHA-384" || digest == "SHA-512" || digest == "SHA3-256" ||
         digest == "SHA3-384" || digest == "SHA3-512";
}

std::string Or(const std::string& s, const char* fallback) { return s.empty() ? std::string(fallback) : s; }

// One row of the table. Check returns pass or fail and fills `detail` in both cases, since the
// text is reported for passed rules as well. A row may set both PDF and UOZI.
struct TRule {
  const char* Rule;
  bool PDF, UOZI;  // the kinds the rule applies to
  std::function<bool(const TElCadastreFacts&, std::string& detail)> Check;
};

// The rules of the cadastral office. One row per rule.
const TRule kCadastreRules[] = {
    {"internal signature of the document", true, false,
     [](const TElCadastreFacts& f, std::string& d) {
       d = f.HasSignature ? std::string("signature ") + VerdictName(f.SignatureVerdict) : "no signature";
       // Only Valid passes. An Indeterminate signature fails the rule as well, and so ends up
       // making the whole report Invalid.
       return f.HasSignature && f.SignatureVerdict == TElVerdict::Valid;
     }},
    {"signature of the protocol (.p7s)", false, true,
     [](const TElCadastreFacts& f, std::string& d) {
       d = f.HasSignature ? std::string("signature ") + VerdictName(f.SignatureVerdict) : "no signature";
       return f.HasSignature && f.SignatureVerdict == TElVerdict::Valid;
     }},
    {"time stamp (embedded token or document time stamp)", true, false,
     [](const TElCadastreFacts& f, std::string& d) {
       d = f.HasTimestamp ? std::string("time stamp ") + VerdictName(f.TimestampVerdict) + " at " + FormatTime(f.TimestampTime)
                          : "no time stamp";
       return f.HasTimestamp && f.TimestampVerdict == TElVerdict::Valid;
     }},
    {"time stamp of the protocol (.tsr)", false, true,
     [](const TElCadastreFacts& f, std::string& d) {
       d = f.HasTimestamp ? std::string("time stamp ") + VerdictName(f.TimestampVerdict) + " at " + FormatTime(f.TimestampTime)
                          : "no time stamp";
       return f.HasTimestamp && f.TimestampVerdict == TElVerdict::Valid;
     }},
    {"signature digest at least SHA-256", true, true,
     [](const TElCadastreFacts& f, std::string& d) {
       d = Or(f.SignatureDigest, "none");
       return AtLeastSHA256(f.SignatureDigest);
     }},
    {"time stamp digest at least SHA-256", true, true,
     [](const TElCadastreFacts& f, std::string& d) {
       d = Or(f.TimestampDigest, "none");
       return AtLeastSHA256(f.TimestampDigest);
     }},
    {"PDF version 1.6 or later", true, false,
     [](const TElCadastreFacts& f, std::string& d) {
       // The version is held as major*100 + minor*10: 160 gives 160 / 100 = 1 and 160 % 100 / 10 =
       // 6, printed as "PDF 1.6".
       d = "PDF " + std::to_string(f.PDFVersion / 100) + "." + std::to_string(f.PDFVersion % 100 / 10);
       return f.PDFVersion >= 160;
     }},
    {"signer's certificate embedded", true, true,
     [](const TElCadastreFacts& f, std::string& d) {
       d = f.Signer ? NameText(f.Signer->SubjectRDN()) : "not in the signature";
       return f.Signer != nullptr;
     }},
    {"signer's certificate qualified (QcCompliance)", true, true,
     [](const TElCadastreFacts& f, std::string& d) {
       const bool q = f.Signer && IsQualifiedCertificate(*f.Signer);
       d = q ? "QCStatements declare QcCompliance" : "no QcCompliance statement";
       return q;
     }},
    {"authorised surveyor named in the certificate", true, true,
     [](const TElCadastreFacts& f, std::string& d) {
       // Without a signer the text stays empty and the rule fails, so the null pointer is never
       // dereferenced.
       const std::string text = f.Signer ? SurveyorAuthorisation(NameText(f.Signer->SubjectRDN())) : "";
       d = text.empty() ? "the subject names no authorised surveyor" : text;
       return !text.empty();
     }},
    {"TSA's certificate qualified (QcCompliance)", true, true,
     [](const TElCadastreFacts& f, std::string& d) {
       const bool q = f.TSA && IsQualifiedCertificate(*f.TSA);
       d = !f.TSA ? "no TSA certificate" : q ? "QCStatements declare QcCompliance" : "no QcCompliance statement";
       return q;
     }},
    {"TSA's certificate valid 5 years after the time stamp", true, true,
     [](const TElCadastreFacts& f, std::string& d) {
       // A time of 0 stands for no time stamp. It must be caught here, because the limit below is
       // computed from that time.
       if (!f.TSA || f.TimestampTime == 0) {
         d = "no TSA certificate or time stamp";
         return false;
       }
       d = "valid to " + FormatTime(f.TSA->ValidTo());
       TDateTimeParts t = DecodeDateTime(f.TimestampTime);
       t.year += kTSAValidityYears;
       // Five years after a leap year is never a leap year, so 29 February 2024 would become 29
       // February 2029, which does not exist. The day is moved to the 28th before encoding.
       if (t.month == 2 && t.day == 29) t.day = 28;
       const double limit = EncodeDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
       // The boundary counts as a pass: for a time stamp of 10 March 2024 12:00:00, a certificate
       // valid to exactly 10 March 2029 12:00:00 is accepted.
       return CompareDateTime(f.TSA->ValidTo(), limit) >= 0;
     }},
    {"every listed file present and unchanged", false, true,
     [](const TElCadastreFacts& f, std::string& d) {
       d = Or(f.ListedFilesDetail, f.ListedFilesOk ? "all present and unchanged" : "not checked");
       return f.ListedFilesOk;
     }},
};

// Looks only at the first signer and finds its certificate among the embedded ones by the signer's
// issuer reference. A negative index means it is not embedded. The certificate is parsed anew from
// its bytes because the callers' message object is a local that ends with them.
TElCertificatePtr CertificateOf(const TElPKCS7SignedData& sd) {
  if (sd.SignerCount() == 0) return nullptr;
  const int index = FindSignerCertificate(sd.Signers(0)->Issuer, sd.Certificates());
  if (index < 0) return nullptr;
  return ParseCertificate(sd.Certificates().Certificates(index)->CertificateBinary());
}

}  // namespace

// Finds the QCStatements extension by its OID and searches its raw value for the complete encoded
// QcCompliance identifier, tag and length included. The first such extension decides, and a
// certificate without one is not qualified.
bool IsQualifiedCertificate(const TElX509Certificate& cert) {
  for (const TElCustomExtension& e : cert.Extensions().OtherExtensions())
    if (e.oid == kQCStatementsOID)
      return std::search(e.value.begin(), e.value.end(), kQcComplianceTLV.begin(), kQcComplianceTLV.end()) !=
             e.value.end();
  return false;
}

// Works on the text form that NameText produces, where attributes are joined by a comma and a
// space. The current wording is tried before the older one, and the result runs from that wording
// to the next listed attribute.
std::string SurveyorAuthorisation(const std::string& subject) {
  for (const char* start : {"Autorizovaný zeměměřický inženýr", "Úředně oprávněný zeměměřický inženýr"}) {
    const size_t at = subject.find(start);
    if (at == std::string::npos) continue;
    std::string text = subject.substr(at);
    // The text ends where the next attribute of the name begins.
    for (const char* next : {", CN=", ", O=", ", OU=", ", C=", ", L=", ", SN=", ", G=", ", T="}) {
      // Each separator is searched in the text already shortened, so the earliest one wins
      // whatever the list order. For "Autorizovaný zeměměřický inženýr, O=X, C=CZ" the cut at ",
      // O=" also removes the country.
      const size_t cut = text.find(next);
      if (cut != std::string::npos) text.resize(cut);
    }
    return text;
  }
  return {};
}

TElCertificatePtr CMSSignerCertificate(const ByteArray& cmsDer) {
  TElPKCS7Message m;
  if (m.LoadFromBuffer(cmsDer) != 0 || m.ContentType() != TSBPKCS7ContentType::ctSignedData) return nullptr;
  return CertificateOf(m.SignedData());
}

TElCertificatePtr CMSTimestampCertificate(const ByteArray& cmsDer) {
  TElPKCS7Message m;
  if (m.LoadFromBuffer(cmsDer) != 0 || m.ContentType() != TSBPKCS7ContentType::ctSignedData) return nullptr;
  const TElPKCS7SignedData& sd = m.SignedData();
  if (sd.SignerCount() == 0) return nullptr;
  const TElPKCS7Attributes& attrs = sd.Signers(0)->UnauthenticatedAttributes;
  // The token is itself a CMS message, so its signer's certificate is the TSA's. The first token
  // attribute with a value settles the result, even when that token yields no certificate.
  for (size_t a = 0; a < attrs.Count(); ++a)
    if (attrs.Attribute(a) == pkcs7oid::TimeStampToken && !attrs.Values(a).empty())
      return CMSSignerCertificate(attrs.Values(a).front());
  return nullptr;
}

namespace {

// Signature and token files are small; a larger one is not read for the rules.
constexpr int64_t kMaxCadastreFileBytes = 16 << 20;

// Missing, empty, oversized and unreadable files all give an empty array, so callers need one
// check only. The size is tested before the buffer is allocated, and a size of zero or less never
// reaches the cast.
ByteArray ReadSmallFile(const std::string& path) {
  try {
    TFileStream f(FromUtf8(path), TFileMode::Read);
    if (f.Size() <= 0 || f.Size() > kMaxCadastreFileBytes) return {};
    ByteArray b(static_cast<size_t>(f.Size()));
    f.ReadBuffer(b.data(), b.size());
    return b;
  } catch (const EElEngineError&) {
    return {};
  }
}

}  // namespace

// Verdicts come from the report's first signature and that signature's first time stamp, so the
// signature must already be verified when this is called. Facts that are not found keep their
// defaults, which fail the rules that ask for them.
void ApplyUOZICadastre(TElVerificationReport& report, const std::string& p7sPath,
                       const std::vector<std::string>& tsrPaths, bool listedFilesOk) {
  TElCadastreFacts f;
  f.Kind = TElCadastreKind::UOZI;
  if (!report.Signatures.empty()) {
    const TElSignatureReport& s = report.Signatures.front();
    f.HasSignature = true;
    f.SignatureVerdict = s.Verdict;
    f.SignatureDigest = s.DigestAlgorithm;
    if (!s.Timestamps.empty()) {
      f.HasTimestamp = true;
      f.TimestampVerdict = s.Timestamps.front().Verdict;
      f.TimestampDigest = s.Timestamps.front().DigestAlgorithm;
      f.TimestampTime = s.Timestamps.front().Time;
    }
  }
  f.Signer = CMSSignerCertificate(ReadSmallFile(p7sPath));
  for (const std::string& tsr : tsrPaths) {
    const ByteArray token = ReadSmallFile(tsr);
    // Skips paths that gave no content. The first file with content ends the search, whether or
    // not a TSA certificate could be taken from it.
    if (token.empty()) continue;
    f.TSA = CMSSignerCertificate(token);
    break;
  }
  f.ListedFilesOk = listedFilesOk;
  f.ListedFilesDetail = listedFilesOk ? "all present and unchanged" : "listed files missing, changed or not covered";
  ApplyCadastreRules(f, report);
}

// Runs every row of the kind without stopping at a failure, so the report lists all results in
// table order. Rows are appended, so a second call on the same report would repeat them.
void ApplyCadastreRules(const TElCadastreFacts& facts, TElVerificationReport& report) {
  const bool pdf = facts.Kind == TElCadastreKind::PDF;
  for (const TRule& rule : kCadastreRules) {
    // A row is skipped when its flag for the current kind is off, and leaves no trace in the
    // report.
    if (pdf ? !rule.PDF : !rule.UOZI) continue;
    TElRuleResult r;
    r.Rule = rule.Rule;
    // Must run before the reason is built, because it fills the detail quoted there.
    r.Passed = rule.Check(facts, r.Detail);
    if (!r.Passed) {
      report.Reasons.push_back(std::string("cadastral acceptance: ") + rule.Rule + " failed (" + r.Detail + ")");
      Worsen(report.Verdict, TElVerdict::Invalid);
    }
    // The result is moved away, so this has to come after the last use of its detail.
    report.Rules.push_back(std::move(r));
  }
}

}  // namespace zs::validation
