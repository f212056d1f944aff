// TElPDFSignature: one signature of a document, either read from the file (calculated) or new (to be embedded
// when the document is closed with saving), and its reference entries.
//
// Adding a signature: TElPDFDocument::AddSignature appends a new entry; set its Handler and properties; Close(true)
// prepares the field, writes the update and has the handler compute and embed the signature. An entry with
// EmptyField set yields only an empty signature field (no handler needed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Bytes.h"
#include "common/UString.h"
#include "pdf/SBPDFCore.h"
#include "pdf/SBPDFSignatureWidget.h"

namespace zs {

class TElPDFDocument;
class TElPDFSecurityHandler;
class TElCustomCertStorage;

enum class TSBPDFSignatureType : uint8_t { stDocument, stMDP, stUsageRights, stObject, stUnknown };
enum class TSBPDFTransformMethod : uint8_t { tmDocMDP, tmUR, tmUR3, tmFieldMDP, tmIdentity, tmObject, tmUnknown };
enum class TSBPDFDigestMethod : uint8_t { dmMD5, dmSHA1, dmUnknown };
enum class TSBPDFFieldMDPAction : uint8_t { fmaAll, fmaInclude, fmaExclude, fmaUnknown };
// Sets as bit masks.
enum TSBPDFSignatureAllowedChanges : uint8_t { sacFillInForms = 1, sacComment = 2 };
enum TSBPDFSignatureOptions : uint8_t { psoSuppressEmptyAuthorName = 1, psoAddAnnotationForInvisibleSignature = 2 };

class TElPDFSigRefEntry {
 public:
  uint16_t FDocMDPAccessPermissions = 0;
  TElPDFDictionary* FProperties = nullptr;
  TSBPDFDigestMethod FDigestMethod = TSBPDFDigestMethod::dmMD5;
  TSBPDFTransformMethod FTransformMethod = TSBPDFTransformMethod::tmUnknown;
  bool FValid = false;
  TElPDFObject* FData = nullptr;
  ByteArray FDigestValue;
  int64_t FDigestOffset = 0;
  int64_t FDigestSize = 0;
  int32_t FP = 0;
  UString FV;
  TSBPDFFieldMDPAction FAction = TSBPDFFieldMDPAction::fmaUnknown;
  std::vector<UString> FFields;
};

class TElPDFSignature {
 public:
  explicit TElPDFSignature(TElPDFDocument* owner);
  ~TElPDFSignature();

  TElPDFDocument* FOwner;
  UString FAuthorName;
  TElCustomCertStorage* FCertStorage = nullptr;
  UString FContactInfo;
  UString FLocation;
  UString FReason;
  UString FSignatureName;
  TSBPDFSignatureType FSignatureType = TSBPDFSignatureType::stDocument;
  double FSigningTime = 0;
  std::vector<std::unique_ptr<TElPDFSigRefEntry>> FSigRefEntries;
  bool FValid = false;
  TElPDFSecurityHandler* FHandler = nullptr;
  std::vector<std::pair<int64_t, int64_t>> FByteRanges;
  bool FCalculated = false;
  // New signature: the field dictionary; one read from the file: the signature dictionary.
  TElPDFObject* FObject = nullptr;
  std::unique_ptr<TElPDFSignatureWidgetProps> FWidgetProps;
  TElPDFString* FContentsObj = nullptr;
  TElPDFArray* FByteRangeObj = nullptr;
  bool FInvisible = false;
  uint8_t FAllowedChanges = 0;
  bool FPreserveFieldInfo = false;
  bool FUseHexEncoding = false;
  bool FDisableDocMDPTransformDigestValue = false;
  bool FDisableFieldMDPTransformDigestValue = false;
  TSBPDFDigestMethod FMDPHashAlgorithm = TSBPDFDigestMethod::dmMD5;
  ByteArray FUpdatedSigValue;
  int32_t FExtraSpace = 0;
  bool FEmptyField = false;
  // A document time stamp (/Type /DocTimeStamp): no /Name, /M or lock; allowed after any certification.
  bool FDocTimeStamp = false;
  bool FExplicitElementSignature = false;
  TElPDFObject* FExplicitElement = nullptr;
  ByteArray FCustomData;
  TPDFStringEncoding FCustomDataEncoding = TPDFStringEncoding::seHexadecimal;
  uint8_t FOptions = 0;
  TSBPDFFieldMDPAction FLockAction = TSBPDFFieldMDPAction::fmaUnknown;
  std::vector<UString> FLockFields;
  uint8_t FLockAllowedChanges = sacFillInForms | sacComment;

  // Read back from a signature dictionary of the file.
  TPDFBytes FFilter;
  TPDFBytes FSubFilter;
  // The field dictionary (also for a signature read from the file), and the field's object number (0 = direct).
  TElPDFDictionary* FField = nullptr;
  int32_t FSigObjN = 0;
  int32_t FFieldObjN = 0;

  // Properties.
  const UString& AuthorName() const { return FAuthorName; }
  void SetAuthorName(UString v) { FAuthorName = std::move(v); }
  const UString& Reason() const { return FReason; }
  void SetReason(UString v) { FReason = std::move(v); }
  const UString& Location() const { return FLocation; }
  void SetLocation(UString v) { FLocation = std::move(v); }
  const UString& ContactInfo() const { return FContactInfo; }
  void SetContactInfo(UString v) { FContactInfo = std::move(v); }
  const UString& SignatureName() const { return FSignatureName; }
  void SetSignatureName(UString v) { FSignatureName = std::move(v); }
  TSBPDFSignatureType SignatureType() const { return FSignatureType; }
  void SetSignatureType(TSBPDFSignatureType v) { FSignatureType = v; }
  double SigningTime() const { return FSigningTime; }
  void SetSigningTime(double v) { FSigningTime = v; }
  bool Invisible() const { return FInvisible; }
  void SetInvisible(bool v) { FInvisible = v; }
  bool EmptyField() const { return FEmptyField; }
  void SetEmptyField(bool v) { FEmptyField = v; }
  int32_t ExtraSpace() const { return FExtraSpace; }
  void SetExtraSpace(int32_t v) { FExtraSpace = v; }
  bool Calculated() const { return FCalculated; }
  TElPDFSecurityHandler* Handler() const { return FHandler; }
  // Also sets the handler's document to the signature's owner.
  void SetHandler(TElPDFSecurityHandler* handler);
  TElPDFSignatureWidgetProps& WidgetProps() { return *FWidgetProps; }
  // Index of the first marked page (-1 when none); setting moves the single mark.
  int Page() const;
  void SetPage(int page);
  const std::vector<std::pair<int64_t, int64_t>>& ByteRanges() const { return FByteRanges; }
};

// An empty signature field found in the document (a field of type Sig without /V).
struct TElPDFEmptySigField {
  UString Name;
  UString MappingName;    // /TM
  UString AlternateName;  // /TU
  TElPDFDictionary* Field = nullptr;
  int Page = -1;
  double Rect[4] = {0, 0, 0, 0};
};

// PDF text string to text: UTF-16BE after FE FF, otherwise one character per byte (PDFDocEncoding's ASCII part).
UString PDFTextToUString(const TPDFBytes& bytes);
// Text to a PDF text string: the characters themselves when all are below 128, else FE FF and UTF-16BE.
TPDFBytes UStringToPDFText(const UString& text);

}  // namespace zs
