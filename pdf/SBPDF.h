// TElPDFDocument: the document-level view over a parsed PDF file: pages, existing signatures (AcroForm fields,
// page annotations, /UR3 usage rights, empty fields), new signatures, and the incremental update written on
// Close(true).
//
// Adding a signature:
//   TElPDFDocument doc;                    // optionally doc.OnCreateTemporaryStream / doc.SetTemporaryFolder
//   doc.Open(stream);                      // stream: the output file, read and written
//   TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
//   sig->SetHandler(&handler); ...         // kind, texts, widget
//   doc.Close(true);                       // field, update, InsertActualSignatureInformation, copy back
// The working copy is a stream, never a memory image of the file: by default a temporary file in the
// TemporaryFolder (deleted when closed); OnCreateTemporaryStream may hand back the caller's own stream, and the
// document then works in place (nothing to copy back; the signing job does so on its own output file, which it
// removes when signing fails). Otherwise the caller's stream is written only at the very end of Close(true), and
// any earlier failure leaves it as it was.
//
// The steps that belong to the signature layer (the signature dictionary with /Contents and /ByteRange, the widget
// and its appearance, the MDP checks and entries, InsertActualSignatureInformation) are the members under
// "Signature layer" below; pdf/SBPDFSignSteps.cpp holds their bodies.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Stream.h"
#include "common/UString.h"
#include "pdf/SBPDFFile.h"
#include "pdf/SBPDFSignature.h"

namespace zs {

// One page as the document keeps it: its boxes and the number of its object, not the parsed page (a document of
// 300 000 pages keeps 300 000 of these, about 100 bytes each, and parses a page again when it is needed).
class TElPDFPageInfo {
 public:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FRotate = 0;
  // The page's indirect object by number (its value is the page dictionary); -1 for a direct page dictionary.
  int32_t FPageObjN = -1;
  int32_t FPageGenN = 0;
  double FCropLLX = 0, FCropLLY = 0, FCropURX = 0, FCropURY = 0;
  double FMediaLLX = 0, FMediaLLY = 0, FMediaURX = 0, FMediaURY = 0;
  // Null while the page is released (pages without annotations are, after Open): use PageObj().
  TElPDFDictionary* FPageObj = nullptr;
  TElPDFFile* FFile = nullptr;
  bool CropBoxEmpty() const { return FCropLLX == 0 && FCropLLY == 0 && FCropURX == 0 && FCropURY == 0; }
  bool HasPageRef() const { return FPageObjN >= 0; }
  // The page's indirect object (read again if it was released), or null.
  TElPDFIndirect* PageRef() const;
  // The page dictionary (parsed again if it was released).
  TElPDFDictionary* PageObj();
  // Frees the parsed page again when the page is unchanged (PageObj() parses it anew).
  void Release();
};

// One entry of the catalog's /Requirements: a feature a viewer must support to process the document.
struct TElPDFDocumentRequirement {
  TPDFBytes Type;     // /S, e.g. EnableJavaScripts
  TPDFBytes Version;  // /V when it is a name or a string, else empty
};

// One file embedded through the catalog's /Names /EmbeddedFiles tree. Its data is not read.
struct TElPDFAttachedFile {
  UString Name;         // the key in the name tree
  UString FileName;     // the /Filespec dictionary's /UF, else its /F
  UString Description;  // /Desc
  int64_t Size = -1;    // /Params /Size of the embedded stream, -1 when not given
  TElPDFDictionary* FileSpec = nullptr;
};

enum TSBPDFAssemblyOptions : uint8_t { aoAcrobatFriendlyAcroForm = 1, aoAdjustTimesToUTC = 2 };
enum class TSBPDFDecryptionMode : uint8_t { dmFull, dmOnDemand, dmSign };

class TElPDFDocument {
 public:
  explicit TElPDFDocument(void* owner = nullptr);
  virtual ~TElPDFDocument();  // closes without saving
  TElPDFDocument(const TElPDFDocument&) = delete;
  TElPDFDocument& operator=(const TElPDFDocument&) = delete;

  // Parses the document in `stream` from its current position to its end. An open document is first closed
  // without saving.
  void Open(TStream& stream);
  // With `save`: writes all changes and new signatures into the stream given to Open. Without: releases the
  // working state only. Nothing happens when the document is not open.
  void Close(bool save);

  int AddSignature();
  // Close(true) writes an incremental update of the changed objects even when no new signature is added (a
  // document security store). Only for a document that already carries a signature.
  void RequestUpdate() { updateRequested_ = true; }
  TElPDFSignature* Signatures(int index);  // "Index out of bounds (%d)"
  int SignatureCount() const { return static_cast<int>(signatures_.size()); }
  bool Signed() const { return !signatures_.empty(); }
  const std::vector<TElPDFEmptySigField>& EmptySigFields() const { return emptySigFields_; }
  const std::vector<UString>& UsedSignatureNames() const { return usedSignatureNames_; }
  const std::vector<TElPDFDocumentRequirement>& DocumentRequirements() const { return documentRequirements_; }
  // Empty for an encrypted document (its names and descriptions are encrypted strings).
  const std::vector<TElPDFAttachedFile>& AttachedFiles() const { return attachedFiles_; }

  bool Opened() const { return opened_; }
  bool Encrypted() const { return encrypted_; }
  bool Linearized() const { return linearized_; }
  int PageCount() const { return static_cast<int>(pageInfos_.size()); }
  TElPDFPageInfo& PageInfo(int index);
  TElPDFFile& PDFFile() { return *pdfFile_; }
  int32_t LastObjectNum() const { return lastObjectNum_; }

  // Makes `object` a new indirect object (number LastObjectNum + 1, generation 0), marked changed; /Size follows.
  TElPDFIndirect* AllocateObject(std::unique_ptr<TElPDFObject> object);
  std::unique_ptr<TElPDFRef> MakeRef(int32_t objN, int32_t genN = 0);
  std::unique_ptr<TElPDFRef> MakeRef(const TElPDFIndirect& indirect) { return MakeRef(indirect.ObjN(), indirect.GenN()); }

  // Hooks.
  std::function<void(TElPDFDocument& sender, TStream*& stream, bool& freeIt)> OnCreateTemporaryStream;
  std::function<void(TElPDFDocument& sender, TElPDFSignature& signature)> OnBeforeSign;
  std::function<bool(int percent)> OnProgress;
  // Folder of the default working file (empty: the system's temporary folder).
  void SetTemporaryFolder(UString folder) { temporaryFolder_ = std::move(folder); }
  // The working stream (valid while open).
  TStream* TempStream() const { return tempStream_; }

  uint8_t AssemblyOptions() const { return assemblyOptions_; }
  void SetAssemblyOptions(uint8_t options) { assemblyOptions_ = options; }
  bool ExtractSignaturesFromPages() const { return extractSignaturesFromPages_; }
  void SetExtractSignaturesFromPages(bool value) { extractSignaturesFromPages_ = value; }
  bool OwnActivatedSecurityHandlers() const { return ownActivatedSecurityHandlers_; }
  void SetOwnActivatedSecurityHandlers(bool value) { ownActivatedSecurityHandlers_ = value; }
  const UString& Name() const { return name_; }
  void SetName(UString name) { name_ = std::move(name); }
  const UString& SignatureCustomDataName() const { return signatureCustomDataName_; }
  bool SignatureUpdatePerformed() const { return signatureUpdatePerformed_; }
  TSBPDFDecryptionMode DecryptionMode() const { return decryptionMode_; }
  bool Adobe8Compatibility() const { return adobe8Compatibility_; }

  // Signature layer (bodies in pdf/SBPDFSignSteps.cpp). Called by Close, in this order, for each new signature:
  // MDPUniquenessCheck at the start of field preparation; AddLock after the field's name; PrepareWidget with the
  // field and its page (rectangle, widget entries, appearance); BuildSignatureDictionary unless an empty field
  // (sets /V, FContentsObj and FByteRangeObj); after the update is written, InsertActualSignatureInformation.
  // MDPPrepareCatalog runs once before the first new MDP signature's field is prepared.
  void MDPUniquenessCheck(TElPDFSignature& signature);
  // What the document as it was given allows a new signature (a /P 1 certification nothing; a visible one needs a
  // page); Close asks it for each new signature before anything is written. Raises EElPDFSignatureError.
  void CheckChangesAllowed(TElPDFSignature& signature);
  void MDPPrepareCatalog(TElPDFSignature& signature);
  void AddLock(TElPDFSignature& signature, TElPDFDictionary& field);
  void PrepareWidget(TElPDFSignature& signature, TElPDFDictionary& field, TElPDFIndirect& fieldObj, int page);
  void BuildSignatureDictionary(TElPDFSignature& signature, TElPDFDictionary& field);
  void InsertActualSignatureInformation();

  // Helpers for the signature layer.
  TElPDFDictionary* Catalog();
  TElPDFDictionary* AcroForm();  // null when the document has none
  // Appends the reference of `annot` to the /Annots of page `page` (rules of the field preparation).
  void AddAnnotationToPage(int page, const TElPDFIndirect& annot);

 private:
  void Reset();
  void ReadDocument();
  void ReadLinearization();
  void ReadPages();
  void ReadRequirements();
  void ReadAttachedFiles();
  void ReadSignatures();
  void ReadSignatureField(TElPDFDictionary& field, TElPDFIndirect* fieldObj);
  bool ReadSignatureDictionary(TElPDFDictionary& sigDict, TElPDFSignature& signature);
  void RewriteDamaged();
  void ReloadAfterWrite();
  void PrepareField(TElPDFSignature& signature);
  TElPDFDictionary& PrepareAcroForm();
  TElPDFArray& PrepareFields(TElPDFDictionary& acroForm);
  void AddAcrobatResources(TElPDFDictionary& acroForm);
  UString NextSignatureName();
  int PageIndexOf(TElPDFObject* pageRefOrDict);
  // The /Annots array a widget is added to: the page's indirect array object itself (the page is not written),
  // or with `ownCopy` (an array shared with other pages) a direct copy in the page; a missing one is created.
  TElPDFArray& PageAnnots(int page, bool ownCopy);
  bool AnnotsSharedWithAnotherPage(int page);

  void* owner_;
  UString name_;
  std::unique_ptr<TElPDFFile> pdfFile_;
  std::vector<std::unique_ptr<TElPDFSignature>> signatures_;
  std::vector<TElPDFEmptySigField> emptySigFields_;
  std::vector<UString> usedSignatureNames_;
  std::vector<TElPDFDocumentRequirement> documentRequirements_;
  std::vector<TElPDFAttachedFile> attachedFiles_;
  std::deque<TElPDFPageInfo> pageInfos_;  // no reallocation while a large page tree is read
  int32_t lastObjectNum_ = 0;
  bool linearized_ = false;
  bool encrypted_ = false;
  bool opened_ = false;
  bool ownActivatedSecurityHandlers_ = false;
  bool extractSignaturesFromPages_ = true;
  bool signatureUpdatePerformed_ = false;
  bool adobe8Compatibility_ = true;
  uint8_t assemblyOptions_ = aoAcrobatFriendlyAcroForm;
  TSBPDFDecryptionMode decryptionMode_ = TSBPDFDecryptionMode::dmFull;
  UString signatureCustomDataName_ = u"Zelvar.Engine.AttachedData";
  UString temporaryFolder_;
  TStream* realStream_ = nullptr;
  int64_t realStart_ = 0;
  TStream* tempStream_ = nullptr;
  std::unique_ptr<TStream> ownedTempStream_;
  bool mdpPrepared_ = false;
  bool updateRequested_ = false;
};

// The number of pages of the PDF file `fileName` as this reader sees it (errors as for Open): how a written
// document is checked against the one it was made from.
int PDFFilePageCount(const UString& fileName);

}  // namespace zs
