// TElPDFFile: one PDF file as an object table over a stream. Load reads the header, the tail and the chain of
// cross-reference sections (classic tables, cross-reference streams, hybrid files), or rebuilds the table by
// scanning when that chain is damaged; objects are parsed only when a reference is followed. Save writes either
// the changed objects as an incremental update (append mode) or the whole file anew (reassembly).
//
// Adding a signature: the document (TElPDFDocument) loads the file from its working stream, marks what it
// changes (TElPDFIndirect::XrefAdd), and calls Save in append mode; the offsets recorded while writing say where
// each object went. The file's stream is the working stream itself: nothing is held in memory as a whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/SBPDFCore.h"
#include "pdf/SBPDFXRef.h"

namespace zs {

enum class TPDFAssembleType : uint8_t { atAppendChanges, atReassemble };

// What kind of cross-reference data the newest section of the file has.
enum class TPDFXRefKind : uint8_t { xkTable, xkStream, xkHybrid, xkRebuilt };

struct TElPDFTouchedEntry {
  int32_t ObjN = 0;
  int32_t GenN = 0;
  int64_t Offset = 1;  // 1 = in use, 0 = free, as the changed-object list records it
};

class TElPDFFile {
 public:
  TElPDFFile();
  virtual ~TElPDFFile();
  TElPDFFile(const TElPDFFile&) = delete;
  TElPDFFile& operator=(const TElPDFFile&) = delete;

  // The stream parsed and written; not owned. Set before Load.
  void SetStream(TStream* stream);
  TStream* Stream() const { return stream_; }
  TElPDFSource& Source();

  virtual void Load();
  // Load with the cross-reference data rebuilt by scanning the file (for files whose table points at wrong
  // places, found out only when an object is reached).
  void LoadByScanning();
  // Append mode: the changed objects and a new cross-reference section after the end of the stream.
  // Reassembly: the whole file anew (the stream's content is replaced), parsed again afterwards.
  virtual void Save();
  // Forgets everything read (the stream stays set).
  virtual void Clear(bool destroyOwnedObjects = true);

  // New objects of this file: the file's line break as After (scalars) or Before (containers).
  template <typename T, typename... Args>
  std::unique_ptr<T> New(Args&&... args) {
    auto object = std::make_unique<T>(this, std::forward<Args>(args)...);
    InitNew(*object);
    return object;
  }
  // Puts a new indirect object in the table ("Only indirect objects allowed" is a compile-time matter here).
  TElPDFIndirect* Add(std::unique_ptr<TElPDFIndirect> object);

  int32_t Version() const { return version_; }  // major*100 + minor (1.4 = 140)
  TPDFAssembleType AssembleType() const { return assembleType_; }
  void SetAssembleType(TPDFAssembleType type) { assembleType_ = type; }
  TElPDFDictionary* Trailer() const { return trailer_.get(); }
  TElPDFRefSortedArray& Root() { return root_; }
  const TElPDFXRefs& XRefs() const { return xrefs_; }
  std::optional<TElPDFXrefEntry> GetXRefEntry(int32_t objN) const { return xrefs_.Find(objN); }
  // The indirect object of that number (created from the cross-reference data on first use), or null.
  TElPDFIndirect* FindObj(int32_t objN, int32_t genN = -1);
  // Whether FindObj would find that object, without making or reading it.
  bool Knows(int32_t objN, int32_t genN = -1) const;
  // Forgets an unchanged object read from the file, parsed value and all, so that a walk over many objects (the
  // pages, a certification's digest) does not keep what it read: the next FindObj reads it again from the file.
  // Only for objects no one else points at any more (references find their object by number on every use); the
  // catalog, changed and new objects stay.
  void Release(TElPDFIndirect* indirect);
  // The value of the trailer's /Root (resolved), or null.
  TElPDFDictionary* Catalog();
  int32_t GetLastObjectNum() const;
  // The trailer's /Size, held to 0 .. kMaxObjectNumber + 1.
  int32_t TrailerSize() const;
  int64_t LastXrefPos() const { return lastXrefPos_; }
  // Offset of the "%%EOF" line the tail search found in the last `lastPosition` bytes (-1: none).
  int64_t SearchForEOFOffset(int64_t lastPosition = 1024);

  bool PromptReassemble() const { return promptReassemble_; }
  bool XRefRebuilt() const { return xrefRebuilt_; }
  bool XRefStreamsUsed() const { return xrefStreamsUsed_; }
  bool Hybrid() const { return hybrid_; }
  bool ContainsObjectStreams() const { return containsObjectStreams_; }
  TPDFXRefKind XRefKind() const;
  bool Encrypted() const;

  // Line break of new text; the document sets CR LF before it signs.
  const std::string& NewLine() const { return newLine_; }
  void SetNewLine(std::string newLine) { newLine_ = std::move(newLine); }

  // The changed-object list, in the order objects were first marked.
  const std::vector<TElPDFTouchedEntry>& Touched() const { return touched_; }
  void Touch(int32_t objN, int32_t genN, bool inUse);

  // Progress in percent; returning false cancels ("Operation was interrupted by user").
  std::function<bool(int percent)> OnProgress;

  // Recoverable damage seen while reading (for diagnostics and pdf-info).
  const std::vector<std::string>& Notes() const { return notes_; }
  void Note(std::string text);

  // Loads an indirect object's value (used by TElPDFIndirect::Object).
  std::unique_ptr<TElPDFObject> LoadObject(TElPDFIndirect& indirect);
  // While a list is set, every indirect object parsed is added to it (a walk over many objects releases what
  // it loaded, so that memory does not grow with them).
  void SetLoadLog(std::vector<TElPDFIndirect*>* log) { loadLog_ = log; }
  // Load depth of nested object loading (bounded by kMaxLoadDepth).
  int& LoadDepth() { return loadDepth_; }

 private:
  void InitNew(TElPDFObject& object);
  void ReadHeader();
  bool ReadXRefChain();
  int64_t ReadSection(int64_t offset, bool& isStream);
  void ReadTable(class TElPDFParser& parser, int& subsections);
  void ReadXRefStream(TElPDFStream& stream, int32_t streamObjN);
  void Rebuild();
  // Every "N G obj" of the file into `into` (later ones win); with `trailers`, object streams and
  // cross-reference streams found are read too and the offsets of the last "trailer" keywords collected.
  void ScanObjects(TElPDFXRefs& into, std::vector<int64_t>* trailers);
  void MergeScan();
  bool HoldsObject(int64_t offset, int32_t objN);
  void BuildTable();
  void Progress(int percent);
  void SaveAppend();
  void SaveReassemble();
  struct WrittenEntry {
    int32_t objN;
    int32_t genN;
    int64_t offset;  // 0 = free
  };
  int64_t WriteXRefStream(TElPDFOutput& out, std::vector<WrittenEntry> entries, bool finish, int32_t& streamObjN);
  int64_t WriteXRefTable(TElPDFOutput& out, std::vector<WrittenEntry> entries, bool finish, bool reassembled);
  std::unique_ptr<TElPDFObject> LoadCompressed(TElPDFIndirect& indirect);
  void RebuildFromObject(int64_t offset, int32_t objN, int32_t genN);

  TStream* stream_ = nullptr;
  std::unique_ptr<TElPDFStreamSource> source_;
  int32_t version_ = 0;
  TPDFAssembleType assembleType_ = TPDFAssembleType::atAppendChanges;
  TElPDFRefSortedArray root_;
  TElPDFXRefs xrefs_;
  std::unique_ptr<TElPDFDictionary> trailer_;
  std::vector<TElPDFTouchedEntry> touched_;
  int64_t lastXrefPos_ = 0;
  bool promptReassemble_ = false;
  bool xrefRebuilt_ = false;
  bool xrefStreamsUsed_ = false;
  bool hybrid_ = false;
  bool containsObjectStreams_ = false;
  std::string newLine_ = "\n";
  std::vector<std::string> notes_;
  int loadDepth_ = 0;
  std::vector<TElPDFIndirect*>* loadLog_ = nullptr;
  struct ObjStmCache;
  ObjStmCache& ObjectStream(int32_t streamObjN);
  std::vector<std::unique_ptr<ObjStmCache>> objStmCache_;
  std::vector<int64_t> hybridStreams_;
};

}  // namespace zs
