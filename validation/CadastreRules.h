// The cadastral office's acceptance check (verify --cadastre): the rules an office applies before it confirms a
// surveyor's result, each one line of the report with pass or fail and the reason. The rules are ONE table
// (kCadastreRules in CadastreRules.cpp): a change of the rules is a change of that table. Each verifier fills the
// facts of its kind of file (a geometric plan as a PDF, or the UOZI delivery) and the table judges them.
#pragma once

#include <string>
#include <vector>

#include "certificates/SBX509.h"
#include "common/Bytes.h"
#include "validation/ValidationContext.h"
#include "validation/VerificationReport.h"

namespace zs::validation {

enum class TElCadastreKind { PDF, UOZI };

// What the verifier found that the rules ask about.
struct TElCadastreFacts {
  TElCadastreKind Kind = TElCadastreKind::PDF;
  // The signature (PDF: the internal signature; UOZI: the protocol's external signature) and its verdict.
  bool HasSignature = false;
  TElVerdict SignatureVerdict = TElVerdict::Indeterminate;
  std::string SignatureDigest;  // "SHA-256"
  // The time stamp (PDF: the signature's embedded token or a document time stamp; UOZI: the .tsr).
  bool HasTimestamp = false;
  TElVerdict TimestampVerdict = TElVerdict::Indeterminate;
  std::string TimestampDigest;
  double TimestampTime = 0;
  int PDFVersion = 0;  // major*100 + minor*10 (1.6 = 160); PDF only
  TElCertificatePtr Signer;  // the signer's certificate as the signature carries it (null: not embedded)
  TElCertificatePtr TSA;     // the time-stamp authority's certificate
  // UOZI: every listed file present and unchanged, and what is wrong otherwise.
  bool ListedFilesOk = false;
  std::string ListedFilesDetail;
};

// True when the certificate's QCStatements (1.3.6.1.5.5.7.1.3) declare id-etsi-qcs-QcCompliance (0.4.0.1862.1.1).
bool IsQualifiedCertificate(const TElX509Certificate& cert);
// The surveyor's authorisation as the subject states it: the text from "Autorizovaný zeměměřický inženýr" (or the
// older "Úředně oprávněný zeměměřický inženýr") on, else empty.
std::string SurveyorAuthorisation(const std::string& subject);
// The signer's certificate of a CMS SignedData (DER ContentInfo), null when it carries none; and the TSA
// certificate of the first id-aa-signatureTimeStampToken of its signer (or of a token itself: `isToken`).
TElCertificatePtr CMSSignerCertificate(const ByteArray& cmsDer);
TElCertificatePtr CMSTimestampCertificate(const ByteArray& cmsDer);

// The UOZI delivery's facts from its report (the protocol's signature and time stamp) and the files beside it: the
// .p7s whose signer certificate is judged, the first of `tsrPaths` that exists for the TSA's certificate, and
// whether every listed file is present and unchanged. Then ApplyCadastreRules.
void ApplyUOZICadastre(TElVerificationReport& report, const std::string& p7sPath,
                       const std::vector<std::string>& tsrPaths, bool listedFilesOk);

// Judges the facts by the table: one TElRuleResult per rule of the kind; a failed rule makes the report INVALID.
void ApplyCadastreRules(const TElCadastreFacts& facts, TElVerificationReport& report);

}  // namespace zs::validation
