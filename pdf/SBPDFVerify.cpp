/*
 * Verifies the signatures of a PDF file and collects notes, verdicts and reasons in one report.
 * VerifyPDFFile finds the revision ends, loads the newest revision, hands its /DSS material to the
 * validation context and passes the signatures to VerifyOne, oldest first. VerifyOne tests the
 * byte range, checks the CMS, RSA or time-stamp value against a digest of the signed bytes, then
 * reopens the signed revision to recompute object digests and judge later changes. Context, report
 * and facts list are shared by these steps. The facts run parallel to report.Signatures, which the
 * cadastral check at the end relies on.
 */
#include "pdf/SBPDFVerify.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <map>
#include <set>

#include "common/Stream.h"
#include "common/UString.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "pdf/SBPDF.h"
#include "pdf/SBPDFMDPDigest.h"
#include "pdf/SBPDFRevisions.h"
#include "pdf/SBPDFUpdateRules.h"
#include "cms/SBCMSVerify.h"
#include "crypto/SBPublicKeyMaterial.h"
#include "validation/CadastreRules.h"
#include "validation/CertificatePath.h"
#include "validation/SignatureAlgorithm.h"
#include "validation/SignatureChecks.h"

namespace zs {

namespace validation {

namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

std::string Text(const UString& s) { return ToUtf8(s); }

std::string Range(int64_t from, int64_t to) { return std::to_string(from) + "-" + std::to_string(to); }

// The digest of the signed ranges, read in chunks from the file.
TElDigestFunction RangeDigest(TStream& file, const Ranges& ranges) {
  // The ranges are copied into the function but the stream is held by reference, so the stream
  // must outlive the returned function. Nothing is cached: a call reads and hashes the ranges
  // again with the algorithm it is given.
  return [&file, ranges](int algorithm) {
    TElHashFunction hash(algorithm);
    for (const auto& [start, length] : ranges) {
      // This moves the stream's position. VerifyPDFFile therefore opens a separate stream for
      // hashing, and the one the PDF objects are read from keeps its own position.
      file.SetPosition(start);
      if (length > 0) hash.UpdateStream(file, length);
    }
    return hash.Finish();
  };
}

// The DER of a /Contents value: the hexadecimal window is padded with zeros after the SignedData's end.
ByteArray TrimmedDER(const TPDFBytes& contents) {
  ByteArray der(contents.begin(), contents.end());
  // Only a value that starts with a SEQUENCE tag is trimmed. An adbe.x509.rsa_sha1 value starts
  // with 0x04 and passes through with its padding; VerifyX509RSASHA1 reads that length itself.
  if (der.size() < 2 || der[0] != 0x30) return der;
  size_t length = 0, header = 2;
  const uint8_t first = der[1];
  if (first < 0x80) {
    length = first;
  } else {
    // Long form: the low seven bits give the number of length bytes that follow. For 30 82 01 0A,
    // n is 2, length becomes 0x010A = 266 and header 4, so 270 bytes are kept. The indefinite form
    // (0x80, n = 0) and lengths of more than four bytes leave the value as it is.
    const size_t n = first & 0x7F;
    if (n == 0 || n > 4 || der.size() < 2 + n) return der;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | der[2 + i];
    header = 2 + n;
  }
  // A length that reaches past the end of the value does not extend it; the bytes go on unchanged
  // to the CMS or token check.
  if (header + length <= der.size()) der.resize(header + length);
  return der;
}

// The /DSS of the newest revision: its certificates and revocation data join the context.
void TakeDSS(TElValidationContext& ctx, TElPDFDocument& doc, TElVerificationReport& report) {
  TElPDFDictionary* catalog = doc.Catalog();
  TElPDFDictionary* dss = catalog ? PDFAsDictionary(catalog->GetItemByName("DSS")) : nullptr;
  if (!dss) return;
  size_t certs = 0, ocsps = 0, crls = 0;
  // One budget covers all three arrays, so large certificates leave less room for OCSP responses
  // and CRLs, which are read after them.
  int64_t budget = kPDFMaxDSSBytes;
  bool cut = false;
  // Walks one array of the /DSS and gives the bytes of each stream to `take`. A missing array is
  // no error, entries that are not streams are passed over, and at most kPDFMaxDSSEntries entries
  // are looked at per array.
  auto each = [&](const char* key, auto&& take) {
    TElPDFArray* a = PDFAsArray(dss->GetItemByName(key));
    if (!a) return;
    for (size_t i = 0; i < a->Count() && i < kPDFMaxDSSEntries; ++i) {
      // The try block sits inside the loop so that one unreadable entry costs a note and not the
      // rest of the array.
      try {
        TElPDFStream* s = PDFAsStream(a->getItems(i));
        if (!s) continue;
        // An entry that is too big is skipped without ending the loop, since a later one may still
        // fit: with 10 MB left, a 12 MB stream is left out, but a 3 MB stream after it is taken
        // and leaves 7 MB.
        if (s->StreamSize() > budget) {
          cut = true;
          continue;
        }
        budget -= s->StreamSize();
        const bool filtered = s->Dict() && s->Dict()->GetItemByName("Filter");
        take(filtered ? s->DecompressedStream() : s->Stream());
      } catch (const EElEngineError&) {
        report.Notes.push_back(std::string("a /DSS /") + key + " entry cannot be read");
      }
    }
  };
  each("Certs", [&](const ByteArray& der) {
    // Only certificates that parse are counted. The OCSP responses and CRLs below are handed over
    // unparsed, so their counts say how many were read, not how many are usable.
    if (TElCertificatePtr c = ParseCertificate(der)) {
      ctx.AddCertificate(c);
      ++certs;
    }
  });
  each("OCSPs", [&](const ByteArray& der) {
    ctx.AddCarriedOCSPResponse(der);
    ++ocsps;
  });
  each("CRLs", [&](const ByteArray& der) {
    ctx.AddCarriedCRL(der);
    ++crls;
  });
  if (cut) report.Notes.push_back("the /DSS holds more than " + std::to_string(kPDFMaxDSSBytes >> 20) + " MB: the rest is left out");
  report.Notes.push_back("document security store (/DSS): " + std::to_string(certs) + " certificates, " +
                         std::to_string(ocsps) + " OCSP responses, " + std::to_string(crls) + " CRLs");
}

// Maps /DigestMethod to the enum and returns the name for the messages. An absent entry counts as
// MD5. Any name but MD5 and SHA1 gives dmUnknown, which CheckMDPDigests reports as not recomputed
// without touching the verdict.
TSBPDFDigestMethod MDPDigestMethod(TElPDFDictionary& ref, std::string& name) {
  TElPDFName* m = PDFAsName(ref.GetItemByName("DigestMethod"));
  name = m ? m->Name() : "MD5";
  if (name == "MD5") return TSBPDFDigestMethod::dmMD5;
  if (name == "SHA1") return TSBPDFDigestMethod::dmSHA1;
  return TSBPDFDigestMethod::dmUnknown;
}

// The signature dictionary of the signature `objN` in `doc`, or null.
TElPDFSignature* FindSignature(TElPDFDocument& doc, int32_t sigObjN, const UString& name) {
  for (int i = 0; i < doc.SignatureCount(); ++i) {
    TElPDFSignature* s = doc.Signatures(i);
    // An object number other than 0 decides alone, because an incremental update keeps the numbers
    // of existing objects; this lets VerifyOne find a signature of the newest revision again in an
    // earlier one. The field name is compared only when there is no number.
    if (sigObjN != 0 ? s->FSigObjN == sigObjN : s->FSignatureName == name) return s;
  }
  return nullptr;
}

// The object digests of a certification's /Reference entries (DocMDP and FieldMDP), recomputed over the revision
// the signature signs. A /DigestValue that is absent (ISO 32000-2 dropped them) is not checked.
void CheckMDPDigests(TElPDFDocument& revision, TElPDFSignature& sig, TElSignatureReport& out) {
  // `sig` has to come from `revision` itself. With the dictionary of the newest revision, the
  // references could already reflect a later update.
  TElPDFDictionary* dict = PDFAsDictionary(sig.FObject);
  TElPDFArray* refs = dict ? PDFAsArray(dict->GetItemByName("Reference")) : nullptr;
  if (!refs) return;
  for (size_t i = 0; i < refs->Count(); ++i) {
    TElPDFDictionary* ref = PDFAsDictionary(refs->getItems(i));
    if (!ref) continue;
    TElPDFName* tm = PDFAsName(ref->GetItemByName("TransformMethod"));
    const std::string method = tm ? tm->Name() : std::string();
    if (method != "DocMDP" && method != "FieldMDP") continue;
    TElPDFString* value = PDFAsString(ref->GetItemByName("DigestValue"));
    if (!value) {
      out.Details.push_back(method + " reference: no object digest to check");
      continue;
    }
    std::string digestName;
    const TSBPDFDigestMethod dm = MDPDigestMethod(*ref, digestName);
    if (dm == TSBPDFDigestMethod::dmUnknown) {
      out.Details.push_back(method + " object digest not recomputed: digest method " + digestName + " not supported");
      continue;
    }
    TElPDFDictionary* params = PDFAsDictionary(ref->GetItemByName("TransformParams"));
    ByteArray computed;
    try {
      TElPDFMDPDigest mdp(revision.PDFFile(), dm);
      if (method == "DocMDP") {
        // An absent /P means 2. Only level 3 passes false to DocMDP; every other value passes
        // true.
        const int64_t p = params ? PDFIntOr(params->GetItemByName("P"), 2) : 2;
        computed = mdp.DocMDP(p != 3);
      } else {
        // The names are passed on exactly as /Fields holds them. Without that array the list stays
        // empty, and entries that are not strings are skipped.
        std::vector<ByteArray> names;
        if (TElPDFArray* fields = params ? PDFAsArray(params->GetItemByName("Fields")) : nullptr)
          for (size_t k = 0; k < fields->Count(); ++k)
            if (TElPDFString* f = PDFAsString(fields->getItems(k))) names.emplace_back(f->Str().begin(), f->Str().end());
        computed = mdp.FieldMDP(names);
      }
    } catch (const EElEngineError& e) {
      // A digest that cannot be computed proves nothing about the document, so it becomes a detail
      // and neither a reason nor a worse verdict.
      out.Details.push_back(method + " object digest not recomputed: " + Text(ExceptionMessage(e)));
      continue;
    }
    const TPDFBytes& stored = value->Str();
    // An empty digest (a FieldMDP reference of a document without a form) is written as spaces.
    const bool storedEmpty = std::all_of(stored.begin(), stored.end(), [](char c) { return c == ' ' || c == 0; });
    // The sizes are compared first, so memcmp never reads past the stored value: a 16-byte MD5
    // result against a 20-byte entry already differs here. An empty result matches only a stored
    // value made of spaces and zero bytes, or one with no bytes.
    const bool same = computed.empty() ? storedEmpty
                                       : stored.size() == computed.size() &&
                                             std::memcmp(stored.data(), computed.data(), computed.size()) == 0;
    if (same) {
      out.Details.push_back(method + " object digest (" + digestName + ") matches");
    } else {
      out.Details.push_back(method + " object digest (" + digestName + ") differs");
      out.Reasons.push_back(method + " object digest (/DigestValue) does not match the signed revision");
      Worsen(out.Verdict, TElVerdict::Invalid);
    }
  }
}

// One report line per kind of change after a signature, with the objects (the first few) it concerns.
void DescribeChanges(const std::vector<TPDFObjectChange>& changes, std::vector<std::string>& lines) {
  // The map is keyed by the enum, so the lines come out in the order in which TPDFUpdateChangeKind
  // declares its kinds, whatever the order of the changes. The pointers refer into `changes`,
  // which outlives them.
  std::map<TPDFUpdateChangeKind, std::vector<const TPDFObjectChange*>> byKind;
  for (const TPDFObjectChange& c : changes)
    if (c.Kind != TPDFUpdateChangeKind::ckRewrittenUnchanged && c.Kind != TPDFUpdateChangeKind::ckStructure)
      byKind[c.Kind].push_back(&c);
  if (byKind.empty()) lines.push_back("updates after this signature change no signed object");
  for (const auto& [kind, list] : byKind) {
    std::string line = std::string("changed after signing: ") + PDFUpdateChangeKindName(kind) + " (";
    for (size_t i = 0; i < list.size() && i < kPDFMaxListedChanges; ++i) {
      // The second entry of a list, a new object 12 with field name Sig2, adds ", object 12 new
      // field Sig2" to the line.
      line += (i ? ", " : "") + std::string("object ") + std::to_string(list[i]->ObjN) + (list[i]->Added ? " new" : "");
      if (!list[i]->FieldName.empty()) line += " field " + list[i]->FieldName;
      if (!list[i]->Detail.empty()) line += " " + list[i]->Detail;
    }
    // The number is the full count of the kind, including the objects already listed.
    if (list.size() > kPDFMaxListedChanges) line += ", ... " + std::to_string(list.size()) + " in all";
    lines.push_back(line + ")");
  }
}

// adbe.x509.rsa_sha1 (ISO 32000-1 12.8.3.2): /Contents is a DER OCTET STRING holding an RSA PKCS#1 v1.5 signature
// over the SHA-1 of the byte ranges, /Cert the signer's certificate (a string) or its chain (an array, signer first).
TElVerdict VerifyX509RSASHA1(TElValidationContext& ctx, TElPDFDictionary& dict, const ByteArray& contents,
                             const TElDigestFunction& digest, TElSignatureReport& out) {
  std::vector<TElCertificatePtr> certs;
  TElPDFObject* certObj = PDFResolve(dict.GetItemByName("Cert"));
  // Entries that are not strings or do not parse are dropped. The signer is thus the first
  // certificate that could be read, and the others are offered for building the path.
  auto take = [&](TElPDFObject* o) {
    if (TElPDFString* str = PDFAsString(o))
      if (TElCertificatePtr c = ParseCertificate(ByteArray(str->Str().begin(), str->Str().end()))) certs.push_back(c);
  };
  if (TElPDFArray* a = PDFAsArray(certObj)) {
    for (size_t i = 0; i < a->Count() && i < kPDFMaxDSSEntries; ++i) take(a->getItems(i));
  } else {
    take(certObj);
  }
  out.DigestAlgorithm = "SHA-1";
  out.SignatureAlgorithm = "RSASSA-PKCS1-v1_5 with SHA-1";
  if (certs.empty()) {
    // Without a certificate there is no key to test the value with, so the outcome is
    // Indeterminate and not Invalid.
    out.DigestCheck = out.SignatureValueCheck = "not checked";
    out.Reasons.push_back("/Cert holds no certificate");
    return TElVerdict::Indeterminate;
  }
  // The OCTET STRING around the signature value.
  ByteArray value;
  // Unwraps the signature value. For 04 82 01 00, n is 2, len 256 and header 4, so bytes 4 to 259
  // are taken and the zero padding behind them is ignored. If the tag is different or the length
  // exceeds the window, `value` stays empty and is refused below.
  if (contents.size() >= 2 && contents[0] == 0x04) {
    size_t len = contents[1], header = 2;
    if (len & 0x80) {
      const size_t n = len & 0x7F;
      len = 0;
      for (size_t i = 0; i < n && 2 + i < contents.size(); ++i) len = (len << 8) | contents[2 + i];
      header = 2 + n;
    }
    if (header + len <= contents.size()) value.assign(contents.begin() + header, contents.begin() + header + len);
  }
  const TElX509Certificate& signer = *certs.front();
  out.SignerSubject = NameText(signer.SubjectRDN());
  out.SignerIssuer = NameText(signer.IssuerRDN());
  ByteArray serial = signer.SerialNumber();
  // DER puts a zero byte before a positive number whose top bit is set. It is dropped for display,
  // so 00 9A is shown as 9A; a serial number that is just 00 stays.
  if (serial.size() > 1 && serial[0] == 0 && !signer.NegativeSerial()) serial.erase(serial.begin());
  out.SignerSerial = ToHex(serial);
  out.KeyAlgorithm = KeyDescription(signer);
  auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(signer.KeyMaterial());
  if (!rsa) {
    out.DigestCheck = out.SignatureValueCheck = "not checked";
    out.Reasons.push_back("the signer's key is not an RSA key");
    return TElVerdict::Invalid;
  }
  // An empty value is refused without hashing the file. Otherwise the digest is compared inside
  // the RSA check, so a wrong digest and a wrong signature cannot be told apart, and both report
  // fields get the same text.
  const int r = value.empty() ? SB_CMS_VERIFY_INVALID_SIGNATURE
                              : RSAVerifyPKCS1(rsa->Modulus(), rsa->PublicExponent(), SB_ALGORITHM_DGST_SHA1,
                                               digest(SB_ALGORITHM_DGST_SHA1), value);
  out.DigestCheck = out.SignatureValueCheck = r == 0 ? "valid" : "the signature value does not verify";
  if (r != 0) {
    out.Reasons.push_back(value.empty() ? "/Contents is no DER OCTET STRING" : "the signature value does not verify");
    return TElVerdict::Invalid;
  }
  // No time stamp is looked at for this sub-filter, so the path is checked at the context's
  // current time.
  const double now = ctx.CurrentTime();
  out.TrustedTime = now;
  TElVerdict verdict = CheckCertificatePath(ctx, signer, certs, now, TElCertificatePurpose::Signing, out.Path);
  for (const std::string& reason : out.Path.Reasons) out.Reasons.push_back(reason);
  return verdict;
}

// What the cadastral rules need of one signature besides its report.
struct TSignatureFacts {
  // Decides which role ApplyCadastre gives the entry: a signature, or a time stamp standing on its
  // own.
  bool DocTimestamp = false;
  ByteArray Der;  // the CMS or the token
};

// One signature field of the newest revision.
void VerifyOne(TElValidationContext& ctx, TStream& file, TStream& hashFile, TElPDFDocument& newest,
               TElPDFSignature& sig, const std::vector<int64_t>& revisionEnds,
               TElVerificationReport& report, std::vector<TSignatureFacts>& facts) {
  TElSignatureReport out;
  out.Name = sig.FSignatureName.empty() ? "signature " + std::to_string(report.Signatures.size() + 1)
                                        : Text(sig.FSignatureName);
  const std::string subFilter = sig.FSubFilter;
  TElPDFDictionary* dict = PDFAsDictionary(sig.FObject);
  // Either mark is enough: the sub-filter, or a /Type of DocTimeStamp with some other sub-filter.
  const bool docTimestamp = subFilter == "ETSI.RFC3161" || (dict && PDFIsName(dict->GetItemByName("Type"), "DocTimeStamp"));
  out.Details.push_back("sub-filter " + (subFilter.empty() ? std::string("(none)") : subFilter) +
                        (docTimestamp ? ", document time stamp"
                         : sig.FSignatureType == TSBPDFSignatureType::stMDP ? ", certification signature"
                         : sig.FSignatureType == TSBPDFSignatureType::stUsageRights ? ", usage rights signature"
                                                                                       : ", approval signature"));
  TElPDFString* contents = dict ? PDFAsString(dict->GetItemByName("Contents")) : nullptr;
  // -1 stands for no known file position: either there is no /Contents string or the signature
  // dictionary is not an object with a number of its own.
  const int64_t contentsOffset = contents && sig.FSigObjN != 0 ? contents->AbsoluteOffset() : -1;
  TElPDFByteRangeCheck br = CheckPDFByteRange(sig.FByteRanges, file, contentsOffset, revisionEnds);
  // The gap of the byte range is a place in the file: a signature dictionary inside an object stream has none.
  if (TElPDFIndirect* sigObj = sig.FSigObjN ? newest.PDFFile().FindObj(sig.FSigObjN) : nullptr)
    if (sigObj->Compressed() && br.Ok) {
      br.Ok = false;
      br.Problem = "the signature dictionary lies in an object stream, not at the bytes /ByteRange leaves out";
    }
  // Added before the early return below, so that facts and report.Signatures grow together on both
  // ways out. Der is filled in later and stays empty when the byte range is refused.
  facts.push_back({docTimestamp, {}});
  // With a bad byte range it is not clear what was signed, so neither the signature value nor
  // later updates are examined.
  if (!br.Ok) {
    out.Covers = "unclear: " + br.Problem;
    out.Verdict = TElVerdict::Invalid;
    out.Reasons.push_back(br.Problem);
    report.Signatures.push_back(std::move(out));
    return;
  }
  // The binary search needs revisionEnds in ascending order. With ends 1000, 2500 and 4000, a
  // RevisionEnd of 2500 gives index 1 and the text "revision 2 of 3".
  const size_t revisionIndex =
      static_cast<size_t>(std::lower_bound(revisionEnds.begin(), revisionEnds.end(), br.RevisionEnd) - revisionEnds.begin());
  out.Covers = "revision " + std::to_string(revisionIndex + 1) + " of " + std::to_string(revisionEnds.size()) +
               ": bytes 0-" + std::to_string(br.RevisionEnd) + " except /Contents " +
               Range(br.ContentsStart, br.ContentsEnd) + (br.WholeFile ? " (the whole document)" : " (not the whole document)");

  const Ranges ranges = sig.FByteRanges;
  const ByteArray der = contents ? TrimmedDER(contents->Str()) : ByteArray();
  facts.back().Der = der;
  const TElDigestFunction digest = RangeDigest(hashFile, ranges);
  TElVerdict verdict = TElVerdict::Valid;
  // The token is the signature here: its imprint is checked over the byte ranges, and the
  // time-stamping authority takes the signer's place in the report. The token's time serves as
  // both time-stamp time and trusted time.
  if (docTimestamp) {
    TElTimestampReport ts;
    ts.Covers = "document (PDF /ByteRange)";
    VerifyTimestampToken(ctx, der, digest, ts);
    out.SignerSubject = ts.TSA;
    if (!ts.Path.Certificates.empty()) {
      out.SignerIssuer = ts.Path.Certificates.front().Issuer;
      out.SignerSerial = ts.Path.Certificates.front().Serial;
    }
    out.DigestAlgorithm = ts.DigestAlgorithm;
    out.DigestCheck = ts.Imprint;
    out.SignatureValueCheck = ts.TokenSignature;
    out.Path = ts.Path;
    out.TimestampTime = out.TrustedTime = ts.Time;
    verdict = ts.Verdict;
    for (const std::string& r : ts.Reasons) out.Reasons.push_back(r);
    // Moved last, because the lines above still read from `ts`.
    out.Timestamps.push_back(std::move(ts));
  } else if (subFilter == "adbe.pkcs7.detached" || subFilter == "ETSI.CAdES.detached") {
    std::vector<TElSignatureReport> signers = VerifyCMSSignedData(ctx, der, digest, out.Covers);
    if (signers.empty()) {
      verdict = TElVerdict::Invalid;
      out.Reasons.push_back("the CMS SignedData has no signer");
    } else {
      TElSignatureReport& s = signers.front();
      // The CMS report replaces `out` as a whole, so the field name and the details gathered so
      // far are set aside first and put back afterwards, PDF details ahead of the CMS ones.
      std::vector<std::string> details = std::move(out.Details);
      const std::string name = out.Name;
      out = std::move(s);
      out.Name = name;
      details.insert(details.end(), out.Details.begin(), out.Details.end());
      out.Details = std::move(details);
      verdict = out.Verdict;
      // Only the first signer is reported. More than one keeps the result from being better than
      // Indeterminate, even if the first verifies.
      if (signers.size() > 1) {
        out.Reasons.push_back("the CMS SignedData has " + std::to_string(signers.size()) + " signers; one is expected");
        Worsen(verdict, TElVerdict::Indeterminate);
      }
    }
    // A claimed time from the CMS comes first; the time of the PDF signature is used only when
    // that is 0.
    if (out.ClaimedSigningTime == 0) out.ClaimedSigningTime = sig.FSigningTime;
  } else if (subFilter == "adbe.x509.rsa_sha1") {
    verdict = dict ? VerifyX509RSASHA1(ctx, *dict, der, digest, out) : TElVerdict::Invalid;
  } else {
    // Nothing cryptographic was checked for an unknown sub-filter, so the signature is called
    // neither valid nor invalid.
    verdict = TElVerdict::Indeterminate;
    out.Reasons.push_back("sub-filter " + (subFilter.empty() ? std::string("(none)") : subFilter) + " is not supported");
  }

  // What the signer saw, and what changed after it.
  try {
    // Loads the file as it stood when the signature was made, that is its first RevisionEnd bytes.
    // It reads from `file`, which has to stay open meanwhile.
    TElPDFRevisionDocument revision(file, br.RevisionEnd);
    if (sig.FSignatureType == TSBPDFSignatureType::stMDP || !sig.FSigRefEntries.empty())
      if (TElPDFSignature* signedSig = FindSignature(revision.Document(), sig.FSigObjN, sig.FSignatureName)) {
        // A scratch report, since out.Verdict is not settled until the end of the method. It
        // starts as Valid so that only a differing digest can worsen the running verdict.
        TElSignatureReport mdp;
        mdp.Verdict = TElVerdict::Valid;
        CheckMDPDigests(revision.Document(), *signedSig, mdp);
        out.Details.insert(out.Details.end(), mdp.Details.begin(), mdp.Details.end());
        out.Reasons.insert(out.Reasons.end(), mdp.Reasons.begin(), mdp.Reasons.end());
        Worsen(verdict, mdp.Verdict);
      }
    if (!br.WholeFile) {
      // What the updates after this revision changed, held against what the signatures of the revision (this
      // one, the certification, their locks) allow.
      const std::vector<TPDFObjectChange> changes = ClassifyPDFUpdate(revision.Document().PDFFile(), newest.PDFFile());
      // Taken from the signed revision, not the newest: a certification or lock added later must
      // not change what this signature allowed.
      const TPDFUpdatePermissions permissions = PDFUpdatePermissionsOf(revision.Document().PDFFile());
      const TPDFUpdateVerdict judged = JudgePDFUpdate(changes, permissions);
      DescribeChanges(changes, out.Details);
      for (const std::string& r : judged.Violations) out.Reasons.push_back("changed after signing: " + r);
      if (!judged.Allowed) Worsen(verdict, TElVerdict::Invalid);
    }
  } catch (const EElEngineError& e) {
    // The signature value may already have verified, but what changed afterwards is unknown, so
    // the verdict can be no better than Indeterminate.
    out.Reasons.push_back("the signed revision cannot be read: " + Text(ExceptionMessage(e)));
    Worsen(verdict, TElVerdict::Indeterminate);
  }
  out.Verdict = verdict;
  report.Signatures.push_back(std::move(out));
}

}  // namespace

// The cadastral acceptance check of a geometric plan: the oldest internal signature with its embedded time stamp,
// else the first document time stamp.
void ApplyCadastre(int32_t version, TElVerificationReport& report, const std::vector<TSignatureFacts>& facts) {
  TElCadastreFacts f;
  f.Kind = TElCadastreKind::PDF;
  f.PDFVersion = version;
  // Relies on two things from VerifyPDFFile: facts[i] describes report.Signatures[i], and the
  // order is oldest first. "First" below therefore means oldest.
  for (size_t i = 0; i < report.Signatures.size() && i < facts.size(); ++i) {
    const TElSignatureReport& s = report.Signatures[i];
    // Only the first signature that is not a document time stamp counts; later ones are passed
    // over, whatever their verdict.
    if (!facts[i].DocTimestamp && !f.HasSignature) {
      f.HasSignature = true;
      f.SignatureVerdict = s.Verdict;
      f.SignatureDigest = s.DigestAlgorithm;
      f.Signer = CMSSignerCertificate(facts[i].Der);
      if (!s.Timestamps.empty()) {
        // Overwrites a document time stamp found earlier in the list. With a document time stamp
        // first and then a signature that has its own, the signature's time stamp is the one
        // judged.
        f.HasTimestamp = true;
        f.TimestampVerdict = s.Timestamps.front().Verdict;
        f.TimestampDigest = s.Timestamps.front().DigestAlgorithm;
        f.TimestampTime = s.Timestamps.front().Time;
        f.TSA = CMSTimestampCertificate(facts[i].Der);
      }
    } else if (facts[i].DocTimestamp && !f.HasTimestamp) {
      // Used only while no time stamp has been found. Here the signer of the token is the
      // time-stamping authority, so its certificate goes into TSA.
      f.HasTimestamp = true;
      f.TimestampVerdict = s.Verdict;
      f.TimestampDigest = s.DigestAlgorithm;
      f.TimestampTime = s.TimestampTime;
      f.TSA = CMSSignerCertificate(facts[i].Der);
    }
  }
  ApplyCadastreRules(f, report);
}

TElVerificationReport VerifyPDFFile(TElValidationContext& ctx, const std::string& path, const TElVerifyOptions& options) {
  TElVerificationReport report;
  report.File = path;
  report.Kind = "PDF";
  report.Verdict = TElVerdict::Valid;
  TFileStream file(FromUtf8(path), TFileMode::Read);
  TFileStream hashFile(FromUtf8(path), TFileMode::Read);
  std::vector<int64_t> revisionEnds;
  try {
    revisionEnds = FindPDFRevisionEnds(file);
  } catch (const EElEngineError& e) {
    // Without revision ends no signature can be placed in the file, so the report is concluded
    // here with no signature entries.
    report.Reasons.push_back(Text(ExceptionMessage(e)));
    Worsen(report.Verdict, TElVerdict::Invalid);
    report.Conclude();
    return report;
  }
  const int64_t size = file.Size();
  // The signature pointers collected below come from this document, so it must live until the last
  // VerifyOne call. A load error is not caught here and reaches the caller.
  TElPDFRevisionDocument newest(file, size);
  TElPDFDocument& doc = newest.Document();
  // The version is held as a number in hundredths: 170 gives 170 / 100 = 1 and 170 % 100 / 10 = 7,
  // shown as "1.7".
  report.Notes.push_back("PDF " + std::to_string(doc.PDFFile().Version() / 100) + "." +
                         std::to_string(doc.PDFFile().Version() % 100 / 10) + ", " + std::to_string(revisionEnds.size()) +
                         " revisions, " + std::to_string(doc.PageCount()) + " pages");
  if (doc.Encrypted()) {
    report.Reasons.push_back("the document is encrypted: its signatures are not examined");
    Worsen(report.Verdict, TElVerdict::Indeterminate);
  }
  // Must come before the signatures are verified, so that their path checks can draw on the
  // certificates and revocation data of the file.
  TakeDSS(ctx, doc, report);
  // Serves only the note about the certification. VerifyOne asks again for each signed revision.
  const TPDFUpdatePermissions permissions = PDFUpdatePermissionsOf(doc.PDFFile());
  if (permissions.DocMDP != 0) report.Notes.push_back("certified with /P " + std::to_string(permissions.DocMDP));
  // Oldest revision first, as a reader of the document's history expects.
  std::vector<TElPDFSignature*> sigs;
  for (int i = 0; i < doc.SignatureCount(); ++i) sigs.push_back(doc.Signatures(i));
  // The key is the end of the second range: (0, 1000) and (3000, 500) give 3500. A signature
  // without exactly two ranges gets 0 and goes to the front, and the stable sort keeps document
  // order among equal keys.
  std::stable_sort(sigs.begin(), sigs.end(), [](TElPDFSignature* a, TElPDFSignature* b) {
    auto end = [](TElPDFSignature* s) {
      return s->FByteRanges.size() == 2 ? s->FByteRanges[1].first + s->FByteRanges[1].second : int64_t(0);
    };
    return end(a) < end(b);
  });
  // Cut after sorting, so the oldest signatures are the ones kept. Since the others go unexamined,
  // the whole report can be no better than Indeterminate.
  if (sigs.size() > kPDFMaxVerifiedSignatures) {
    report.Notes.push_back("only the first " + std::to_string(kPDFMaxVerifiedSignatures) + " of " +
                           std::to_string(sigs.size()) + " signatures are examined");
    sigs.resize(kPDFMaxVerifiedSignatures);
    Worsen(report.Verdict, TElVerdict::Indeterminate);
  }
  std::vector<TSignatureFacts> facts;
  for (TElPDFSignature* s : sigs) VerifyOne(ctx, file, hashFile, doc, *s, revisionEnds, report, facts);
  for (const TElPDFEmptySigField& empty : doc.EmptySigFields())
    report.Notes.push_back("empty signature field " + Text(empty.Name) + " (not signed)");
  // Needs the finished signature reports and has to add its findings before Conclude closes the
  // report.
  if (options.Cadastre) ApplyCadastre(doc.PDFFile().Version(), report, facts);
  report.Conclude();
  return report;
}

}  // namespace validation
}  // namespace zs
