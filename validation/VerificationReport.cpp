/*
 * Turns filled verification reports into readable text, JSON and a process exit status. The
 * verdict of a whole file is settled first, by folding the verdicts of its signatures into the
 * file-wide one; the writers and the exit status then take the stored value as it stands, so
 * Conclude() has to run before them. Text and JSON are two separate walks over the same
 * structures, from file to signature to certificate path and time stamps, so a new report field
 * has to be added to both. The small helpers in the unnamed namespace hold the rules for
 * indentation, commas, escaping and absent times.
 */
#include "validation/VerificationReport.h"

#include <cstdio>

#include "common/DateTime.h"

namespace zs::validation {

// The default branch serves Indeterminate, so a value added to the enum later would also print as
// INDETERMINATE until it gets its own case.
const char* VerdictName(TElVerdict verdict) {
  switch (verdict) {
    case TElVerdict::Valid: return "VALID";
    case TElVerdict::Invalid: return "INVALID";
    default: return "INDETERMINATE";
  }
}

// The enum's numeric order is not the order of severity: Invalid is 1 and Indeterminate is 2, so
// taking the larger value would let Indeterminate hide Invalid. The tests therefore run from worst
// to mildest: Invalid with Indeterminate gives Invalid, Indeterminate with Valid gives
// Indeterminate.
TElVerdict CombineVerdicts(TElVerdict a, TElVerdict b) {
  if (a == TElVerdict::Invalid || b == TElVerdict::Invalid) return TElVerdict::Invalid;
  if (a == TElVerdict::Indeterminate || b == TElVerdict::Indeterminate) return TElVerdict::Indeterminate;
  return TElVerdict::Valid;
}

const char* RevocationStatusName(TElRevocationStatus status) {
  switch (status) {
    case TElRevocationStatus::NotChecked: return "not checked (trust anchor)";
    case TElRevocationStatus::Good: return "good";
    case TElRevocationStatus::Revoked: return "revoked";
    case TElRevocationStatus::Unknown: return "unknown";
    // Reached by NoSource, which has no case of its own.
    default: return "no revocation source";
  }
}

// Starts from the file-wide Verdict already stored and can only worsen it, so running it twice
// gives the same result.
void TElVerificationReport::Conclude() {
  if (Signatures.empty()) {
    Verdict = TElVerdict::Invalid;
    // A reason recorded earlier, such as why the file could not be examined, is kept and the
    // general one is left out.
    if (Reasons.empty()) Reasons.push_back("the file carries no signature");
    return;
  }
  // With a file-wide Indeterminate and signatures Valid and Invalid, the verdict stays
  // Indeterminate after the first and becomes Invalid after the second.
  for (const TElSignatureReport& s : Signatures) Worsen(Verdict, s.Verdict);
}

std::string FormatTime(double dateTime) {
  // Exactly 0 means no time is known; without this test it would be decoded and printed as a real
  // date.
  if (dateTime == 0) return "-";
  const TDateTimeParts p = DecodeDateTime(dateTime);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buf;
}

namespace {

// An empty list prints nothing, not even the label, so callers need no check of their own.
void Lines(std::ostream& out, const char* indent, const char* label, const std::vector<std::string>& lines) {
  for (const std::string& l : lines) out << indent << label << l << "\n";
}

void WritePathText(std::ostream& out, const char* indent, const TElPathReport& path) {
  out << indent << "certificate path: " << VerdictName(path.Verdict) << "\n";
  // The printed index is the position in the path, so [0] is the certificate the path was built
  // for and the numbers rise towards the trust anchor.
  for (size_t i = 0; i < path.Certificates.size(); ++i) {
    const TElCertificateStatus& c = path.Certificates[i];
    out << indent << "  [" << i << "] " << c.Subject << (c.TrustAnchor ? "  (trust anchor)" : "") << "\n";
    out << indent << "      issuer " << c.Issuer << ", serial " << c.Serial << "\n";
    out << indent << "      valid " << FormatTime(c.ValidFrom) << " - " << FormatTime(c.ValidTo) << "\n";
    out << indent << "      revocation: " << RevocationStatusName(c.Revocation);
    if (!c.RevocationSource.empty()) out << " (" << c.RevocationSource << ")";
    // Both tests are needed: a revoked certificate without a known time would otherwise end in "at
    // -".
    if (c.Revocation == TElRevocationStatus::Revoked && c.RevocationTime != 0)
      out << " at " << FormatTime(c.RevocationTime);
    out << "\n";
    Lines(out, indent, "      - ", c.Reasons);
  }
  Lines(out, indent, "  reason: ", path.Reasons);
}

// The indents are fixed for a time stamp nested in a signature block, whose own lines start with
// four spaces.
void WriteTimestampText(std::ostream& out, const TElTimestampReport& t) {
  out << "    time stamp over " << t.Covers << ": " << VerdictName(t.Verdict) << "\n";
  out << "      time: " << FormatTime(t.Time) << "\n";
  out << "      TSA: " << (t.TSA.empty() ? "-" : t.TSA) << "\n";
  out << "      token signature: " << t.TokenSignature << "\n";
  out << "      imprint: " << t.Imprint << "\n";
  WritePathText(out, "      ", t.Path);
  Lines(out, "      ", "reason: ", t.Reasons);
}

// JSON: strings escaped as RFC 8259 asks (control characters as \u00XX); the texts are UTF-8 already.
void Str(std::ostream& out, const std::string& s) {
  out << '"';
  // Bytes are read as unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char, pass the test for less than 0x20 and be escaped as control characters.
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (ch < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", ch);
          out << buf;
        } else {
          out << static_cast<char>(ch);
        }
    }
  }
  out << '"';
}

void StrList(std::ostream& out, const std::vector<std::string>& list) {
  out << '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out << ',';
    Str(out, list[i]);
  }
  out << ']';
}

// The JSON counterpart of FormatTime: an absent time is null instead of "-", and a present one is
// a quoted string such as "2026-12-21T16:06:29Z".
void Time(std::ostream& out, double t) {
  if (t == 0) {
    out << "null";
    return;
  }
  const TDateTimeParts p = DecodeDateTime(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  out << buf;
}

// `,"key":value` members of an object after its first one.
void Field(std::ostream& out, const char* key, const std::string& value) {
  // The key is written unescaped, so it must be a plain literal. Beware of adding a bool overload:
  // it would capture the const char* from VerdictName, since pointer to bool is preferred over
  // conversion to std::string.
  out << ",\"" << key << "\":";
  Str(out, value);
}
void Field(std::ostream& out, const char* key, const std::vector<std::string>& values) {
  out << ",\"" << key << "\":";
  StrList(out, values);
}
void TimeField(std::ostream& out, const char* key, double value) {
  out << ",\"" << key << "\":";
  Time(out, value);
}

void PathJson(std::ostream& out, const TElPathReport& path) {
  // The first member is written by hand because Field and TimeField begin with a comma; the other
  // objects below follow the same pattern.
  out << "{\"verdict\":";
  Str(out, VerdictName(path.Verdict));
  Field(out, "reasons", path.Reasons);
  out << ",\"certificates\":[";
  for (size_t i = 0; i < path.Certificates.size(); ++i) {
    const TElCertificateStatus& c = path.Certificates[i];
    if (i) out << ',';
    out << "{\"subject\":";
    Str(out, c.Subject);
    Field(out, "issuer", c.Issuer);
    Field(out, "serial", c.Serial);
    TimeField(out, "validFrom", c.ValidFrom);
    TimeField(out, "validTo", c.ValidTo);
    out << ",\"trustAnchor\":" << (c.TrustAnchor ? "true" : "false") << ",\"revocation\":";
    Str(out, RevocationStatusName(c.Revocation));
    Field(out, "revocationSource", c.RevocationSource);
    // Written whatever the status, as null when the time is 0, so each certificate object has the
    // same set of keys.
    TimeField(out, "revocationTime", c.RevocationTime);
    Field(out, "reasons", c.Reasons);
    out << '}';
  }
  out << "]}";
}

void TimestampJson(std::ostream& out, const TElTimestampReport& t) {
  out << "{\"covers\":";
  Str(out, t.Covers);
  Field(out, "verdict", VerdictName(t.Verdict));
  TimeField(out, "time", t.Time);
  Field(out, "tsa", t.TSA);
  Field(out, "digestAlgorithm", t.DigestAlgorithm);
  Field(out, "tokenSignature", t.TokenSignature);
  Field(out, "imprint", t.Imprint);
  out << ",\"path\":";
  PathJson(out, t.Path);
  Field(out, "reasons", t.Reasons);
  out << '}';
}

}  // namespace

void WriteReportText(std::ostream& out, const TElVerificationReport& r) {
  out << r.File << ": " << r.Kind << ": " << VerdictName(r.Verdict) << "\n";
  for (const TElSignatureReport& s : r.Signatures) {
    out << "  " << (s.Name.empty() ? "signature" : s.Name) << ": " << VerdictName(s.Verdict) << "\n";
    out << "    covers: " << s.Covers << "\n";
    out << "    signer: " << s.SignerSubject << "\n";
    out << "    issuer: " << s.SignerIssuer << ", serial " << s.SignerSerial << "\n";
    out << "    key: " << s.KeyAlgorithm << ", digest: " << s.DigestAlgorithm << ", signature: " << s.SignatureAlgorithm
        << "\n";
    out << "    content digest: " << s.DigestCheck << "\n";
    out << "    signature value: " << s.SignatureValueCheck << "\n";
    out << "    signing time (claimed): " << FormatTime(s.ClaimedSigningTime) << "\n";
    out << "    signing time (time stamp): " << FormatTime(s.TimestampTime) << "\n";
    out << "    checked at: " << FormatTime(s.TrustedTime) << "\n";
    WritePathText(out, "    ", s.Path);
    for (const TElTimestampReport& t : s.Timestamps) WriteTimestampText(out, t);
    Lines(out, "    ", "", s.Details);
    Lines(out, "    ", "reason: ", s.Reasons);
  }
  // Rule results are only displayed: Conclude() does not read them, so a FAIL affects the verdict
  // only if whoever filled the report also worsened Verdict.
  for (const TElRuleResult& rule : r.Rules)
    out << "  [" << (rule.Passed ? "pass" : "FAIL") << "] " << rule.Rule
        << (rule.Detail.empty() ? "" : ": " + rule.Detail) << "\n";
  Lines(out, "  ", "note: ", r.Notes);
  Lines(out, "  ", "reason: ", r.Reasons);
}

// Writes no line break after the object, leaving separators to the caller.
void WriteReportJson(std::ostream& out, const TElVerificationReport& r) {
  out << "{\"file\":";
  Str(out, r.File);
  Field(out, "kind", r.Kind);
  Field(out, "verdict", VerdictName(r.Verdict));
  out << ",\"signatures\":[";
  for (size_t i = 0; i < r.Signatures.size(); ++i) {
    const TElSignatureReport& s = r.Signatures[i];
    if (i) out << ',';
    out << "{\"name\":";
    Str(out, s.Name);
    Field(out, "verdict", VerdictName(s.Verdict));
    Field(out, "covers", s.Covers);
    out << ",\"signer\":{\"subject\":";
    Str(out, s.SignerSubject);
    Field(out, "issuer", s.SignerIssuer);
    Field(out, "serial", s.SignerSerial);
    Field(out, "key", s.KeyAlgorithm);
    // Nested objects are opened and closed inside these literals, so moving a member means keeping
    // the braces paired across several statements.
    out << "},\"digestAlgorithm\":";
    Str(out, s.DigestAlgorithm);
    Field(out, "signatureAlgorithm", s.SignatureAlgorithm);
    out << ",\"integrity\":{\"digest\":";
    Str(out, s.DigestCheck);
    Field(out, "signatureValue", s.SignatureValueCheck);
    out << "},\"claimedSigningTime\":";
    Time(out, s.ClaimedSigningTime);
    TimeField(out, "timestampTime", s.TimestampTime);
    TimeField(out, "checkedAt", s.TrustedTime);
    out << ",\"path\":";
    PathJson(out, s.Path);
    out << ",\"timestamps\":[";
    for (size_t t = 0; t < s.Timestamps.size(); ++t) {
      if (t) out << ',';
      TimestampJson(out, s.Timestamps[t]);
    }
    out << "],\"details\":";
    StrList(out, s.Details);
    Field(out, "reasons", s.Reasons);
    out << '}';
  }
  out << "],\"rules\":[";
  for (size_t i = 0; i < r.Rules.size(); ++i) {
    if (i) out << ',';
    out << "{\"rule\":";
    Str(out, r.Rules[i].Rule);
    out << ",\"passed\":" << (r.Rules[i].Passed ? "true" : "false") << ",\"detail\":";
    Str(out, r.Rules[i].Detail);
    out << '}';
  }
  out << "],\"notes\":";
  StrList(out, r.Notes);
  Field(out, "reasons", r.Reasons);
  out << '}';
}

// An empty list still gives a valid document, "[]".
void WriteReportsJson(std::ostream& out, const std::vector<TElVerificationReport>& reports) {
  out << '[';
  for (size_t i = 0; i < reports.size(); ++i) {
    if (i) out << ",\n";
    WriteReportJson(out, reports[i]);
  }
  out << "]\n";
}

// Invalid outranks Indeterminate whatever the order of the reports: one of each gives 1, not 3. An
// empty list gives 0, because the fold starts at Valid.
int ExitStatusFor(const std::vector<TElVerificationReport>& reports) {
  TElVerdict all = TElVerdict::Valid;
  for (const TElVerificationReport& r : reports) Worsen(all, r.Verdict);
  switch (all) {
    case TElVerdict::Valid: return 0;
    case TElVerdict::Invalid: return 1;
    default: return 3;
  }
}

}  // namespace zs::validation
