// What an incremental update changed after a signature, and whether an earlier signature still counts with it.
//
// A signature covers the revision it was made on; what later updates may change without the signature counting
// as broken is limited (ISO 32000-1 12.8.2.2 and 12.8.2.3, ISO 32000-2 12.8.2.2 for the long-term-validation
// additions): a new signature field with its widget, the page's annotation list (or its array object) when a
// widget goes on the page, the AcroForm with its /Fields and /SigFlags, the catalog's /AcroForm and /DSS, new
// appearance and font objects, a document security store and document time stamps. A certification (DocMDP)
// narrows that further: /P 1 allows no change but the long-term-validation ones, /P 2 form filling and signing,
// /P 3 annotations as well. FieldMDP locks of earlier signatures forbid changes to the fields they name.
//
// Two steps, so that the same rules judge our own updates and those of other tools:
//   ClassifyPDFUpdate  compares two revisions object by object and names what each changed object is;
//   JudgePDFUpdate     holds those changes against a DocMDP level and FieldMDP locks.
// The signer asks JudgePDFUpdate before it adds a field (a /P 1 certification refuses it); the tests and the
// verification of other tools' files run both over the revisions of a file (CheckPDFUpdate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Stream.h"
#include "pdf/SBPDFCore.h"

namespace zs {

class TElPDFFile;

enum class TPDFUpdateChangeKind : uint8_t {
  ckSignatureField,      // a new signature field, its signature dictionary and what only they refer to; or an
                         // empty signature field that is now signed
  ckSignatureWidget,     // the widget of a new signature field (when it is an object of its own)
  ckFormFill,            // the value or appearance of an existing form field (not a signature field)
  ckAnnotation,          // a new or changed annotation (comments), not a widget of a new signature field
  ckPageAnnots,          // a page whose only change is /Annots, or a page's indirect /Annots array
  ckAcroForm,            // the AcroForm dictionary or its indirect /Fields array
  ckCatalog,             // the catalog, with changes only in /AcroForm and /DSS
  ckPerms,               // the catalog's /Perms (a certification, allowed only on a document not yet signed)
  ckAppearance,          // a new appearance stream, font, font descriptor, encoding or font file
  ckDSS,                 // the document security store and its certificates, OCSP responses and CRLs
  ckDocTimeStamp,        // a document time stamp: its field, widget and /DocTimeStamp dictionary
  ckDocumentInfo,        // the trailer's document information dictionary (/ModDate, /Producer)
  ckStructure,           // a cross-reference stream or object stream: carries objects, changes nothing itself
  ckRewrittenUnchanged,  // written again in the update with the same value
  ckOther                // anything else: page content, page tree, catalog keys, removed objects, ...
};

// The name of a kind as the messages and test tables show it ("signature field", "page annotations", ...).
const char* PDFUpdateChangeKindName(TPDFUpdateChangeKind kind);

struct TPDFObjectChange {
  int32_t ObjN = 0;
  bool Added = false;  // a number the earlier revision did not use
  TPDFUpdateChangeKind Kind = TPDFUpdateChangeKind::ckOther;
  std::string Detail;     // what exactly, for ckOther and the messages (e.g. "catalog /Names")
  TPDFBytes FieldName;    // fully qualified field name (parts joined by "."), for form fields and signature fields
};

enum class TPDFFieldLockAction : uint8_t { flAll, flInclude, flExclude };

// One FieldMDP lock of an earlier signature (its /Reference FieldMDP entry or its field's /Lock).
struct TPDFFieldLock {
  TPDFFieldLockAction Action = TPDFFieldLockAction::flAll;
  std::vector<TPDFBytes> Fields;  // fully qualified names
  bool Locks(const TPDFBytes& fieldName) const;
};

// What earlier signatures allow.
struct TPDFUpdatePermissions {
  int DocMDP = 0;  // 0: no certification; else the certification's /P (1, 2 or 3)
  std::vector<TPDFFieldLock> Locks;
  int Signatures = 0;  // signatures already in the document (none: nothing restricts the update)
};

struct TPDFUpdateVerdict {
  bool Allowed = true;
  // One line per change that is not allowed, e.g. "object 12 (page content): not allowed after a signature".
  std::vector<std::string> Violations;
};

// The message of a new signature refused by a /P 1 certification.
inline constexpr const char16_t* kPDFNoChangesAllowedMessage =
    u"The document's certification allows no changes: it cannot be signed again without invalidating the "
    u"certification";

// Judges each change against the permissions. With no earlier signature every change is allowed. Otherwise:
//   at every level: signature-layer structure, unchanged rewrites, DSS and document time stamps;
//   /P 1: nothing else, except the AcroForm, catalog, page-annotation and appearance changes that carry a
//         document time stamp or a DSS (no new signature field);
//   /P 2: also new signature fields and widgets, page annotations, AcroForm, catalog, appearances, form filling,
//         document information;
//   /P 3 and no certification: also annotations;
//   never: /Perms (a certification must be the first signature) and ckOther.
// Form filling and the signing of an existing empty signature field are refused when a lock names the field.
TPDFUpdateVerdict JudgePDFUpdate(const std::vector<TPDFObjectChange>& changes, const TPDFUpdatePermissions& permissions);

// The changes from revision `before` to revision `after` (both loaded; `after` is `before` plus one or more
// updates). Objects whose table entry is the same in both are unchanged by construction and not listed.
std::vector<TPDFObjectChange> ClassifyPDFUpdate(TElPDFFile& before, TElPDFFile& after);

// What the signatures of a loaded revision allow later updates: the catalog's /Perms /DocMDP certification with its
// /P (2 when absent), FieldMDP references and /Lock dictionaries of the signed fields, the number of signatures.
TPDFUpdatePermissions PDFUpdatePermissionsOf(TElPDFFile& file);

// Both steps over one file: the revision that ends at `beforeEnd` (the byte after its "%%EOF" line, e.g. the end
// of a signature's byte range) against the whole stream.
struct TPDFUpdateReport {
  std::vector<TPDFObjectChange> Changes;
  TPDFUpdatePermissions Permissions;
  TPDFUpdateVerdict Verdict;
};
TPDFUpdateReport CheckPDFUpdate(TStream& stream, int64_t beforeEnd);

// A read-only view of the first `size` bytes of another stream: an earlier revision of a file. The stream must
// outlive the view.
class TPDFRevisionStream : public TStream {
 public:
  TPDFRevisionStream(TStream& whole, int64_t size) : whole_(whole), size_(size) {}
  size_t Read(void* buffer, size_t count) override;
  void Write(const void*, size_t) override { throw EElStreamError(u"Stream is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }

 private:
  TStream& whole_;
  int64_t size_;
  int64_t pos_ = 0;
};

}  // namespace zs
