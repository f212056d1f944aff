// The verification report: what `zelvarsign verify` found about each signature of a file, in one engine type that
// every format's verifier fills (detached CMS, the UOZI delivery, PDF, XML) and the command line prints as text or
// JSON. Texts are UTF-8.
//
// Verdicts follow one rule everywhere: INVALID when something is proven bad (the integrity fails, a certificate is
// revoked, has the wrong usage or was expired at the trusted time), INDETERMINATE when it cannot be proven good (no
// path to a trust anchor, revocation unknown, an algorithm we do not support), VALID otherwise.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zs::validation {

enum class TElVerdict { Valid, Invalid, Indeterminate };

// "VALID", "INVALID", "INDETERMINATE".
const char* VerdictName(TElVerdict verdict);
// The worse of two: INVALID over INDETERMINATE over VALID.
TElVerdict CombineVerdicts(TElVerdict a, TElVerdict b);
inline void Worsen(TElVerdict& verdict, TElVerdict other) { verdict = CombineVerdicts(verdict, other); }

enum class TElRevocationStatus {
  NotChecked,  // a trust anchor: nothing above it to ask
  Good,
  Revoked,
  Unknown,   // a source is named or carried but gave no usable answer
  NoSource,  // the certificate names no OCSP address and no CRL distribution point, and nothing is carried
};
// "not checked (trust anchor)", "good", "revoked", "unknown", "no revocation source".
const char* RevocationStatusName(TElRevocationStatus status);

// One certificate of a path, signer first, trust anchor last.
struct TElCertificateStatus {
  std::string Subject;  // the distinguished name as text ("CN=..., O=..., C=CZ")
  std::string Issuer;
  std::string Serial;   // upper-case hexadecimal
  double ValidFrom = 0, ValidTo = 0;  // engine date-time (UTC)
  bool TrustAnchor = false;
  TElRevocationStatus Revocation = TElRevocationStatus::NoSource;
  // Where the revocation answer came from: "OCSP http://...", "CRL http://...", "OCSP response carried in the
  // file", "CRL file x.crl"; empty when none.
  std::string RevocationSource;
  double RevocationTime = 0;  // when revoked (0 otherwise)
  std::vector<std::string> Reasons;  // what is wrong with this certificate, and notes (delta CRLs ignored, ...)
};

// A certificate path and its judgement.
struct TElPathReport {
  std::vector<TElCertificateStatus> Certificates;
  TElVerdict Verdict = TElVerdict::Indeterminate;
  std::vector<std::string> Reasons;
};

// One RFC 3161 time stamp.
struct TElTimestampReport {
  std::string Covers;          // "signature value", "the whole .p7s file", "document (PDF /ByteRange)" ...
  std::string TokenSignature;  // "valid", or what fails
  std::string Imprint;         // "matches (SHA-256)", or what fails
  double Time = 0;             // genTime, engine date-time (UTC); 0 when unreadable
  std::string TSA;             // the TSA certificate's subject
  std::string DigestAlgorithm;  // of the imprint
  TElPathReport Path;           // the TSA's path, checked for timeStamping at the time stamp's time
  TElVerdict Verdict = TElVerdict::Indeterminate;
  std::vector<std::string> Reasons;
};

// One signature.
struct TElSignatureReport {
  std::string Name;    // "signature 1", the PDF field name, the ds:Signature Id
  std::string Covers;  // what the signature covers ("LIST.txt (1234 bytes)", "revision 1: bytes 0-5000 ...")
  // The signer.
  std::string SignerSubject, SignerIssuer, SignerSerial;
  std::string KeyAlgorithm;        // "RSA 2048", "EC P-256"
  std::string DigestAlgorithm;     // "SHA-256"
  std::string SignatureAlgorithm;  // "RSASSA-PKCS1-v1_5", "RSASSA-PSS", "ECDSA", "HMAC-SHA256"
  // Integrity: "valid", or what fails ("content digest differs", ...).
  std::string DigestCheck;
  std::string SignatureValueCheck;
  TElPathReport Path;  // signer first; checked at TrustedTime
  double ClaimedSigningTime = 0;  // the signingTime attribute / PDF /M / xades time (0 when none)
  double TimestampTime = 0;       // the earliest valid time stamp's time (0 when none)
  double TrustedTime = 0;         // the time the path was checked at (time stamp, else now)
  std::vector<TElTimestampReport> Timestamps;
  std::vector<std::string> Details;  // free lines: PDF changes after the signature, references of XML, ...
  TElVerdict Verdict = TElVerdict::Indeterminate;
  std::vector<std::string> Reasons;
};

// One rule of a check list (the cadastral acceptance check): one line with pass or fail and the reason.
struct TElRuleResult {
  std::string Rule;
  bool Passed = false;
  std::string Detail;
};

// The report of one file.
struct TElVerificationReport {
  std::string File;
  std::string Kind;  // "detached CMS", "UOZI delivery", "PDF", "XML"
  std::vector<TElSignatureReport> Signatures;
  std::vector<TElRuleResult> Rules;
  std::vector<std::string> Notes;  // file-wide findings (listed files missing, changed, unlisted, ...)
  // File-wide findings worsen it (a changed listed file: Invalid); Conclude() folds in the signatures.
  TElVerdict Verdict = TElVerdict::Valid;
  std::vector<std::string> Reasons;  // file-wide reasons that decide the verdict beyond the signatures'

  // The overall verdict: the worst of the signatures' verdicts and the file-wide `Verdict`; a file without
  // signatures is INVALID.
  void Conclude();
};

// Date-time as "2026-12-21 16:06:29 UTC"; "-" for 0.
std::string FormatTime(double dateTime);

// Readable text, one block per file.
void WriteReportText(std::ostream& out, const TElVerificationReport& report);
// One JSON object per file; several files are written as a JSON array by WriteReportsJson.
void WriteReportJson(std::ostream& out, const TElVerificationReport& report);
void WriteReportsJson(std::ostream& out, const std::vector<TElVerificationReport>& reports);

// Exit status of the command for a set of reports: 0 all valid, 1 any invalid, 3 any indeterminate.
int ExitStatusFor(const std::vector<TElVerificationReport>& reports);

}  // namespace zs::validation
