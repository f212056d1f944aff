// The PDF object model: every object keeps the text it was read from (its own text, the text after it, and for
// containers the text after the opening token and between elements) and is rendered anew only when its value
// changes, so an unchanged object is written back byte for byte.
//
// Ownership: a container owns its elements, an indirect object owns its value, the file (TElPDFFile) owns the
// indirect objects of its table. Everything else hands out plain pointers that live as long as the file.
//
// Adding a signature (what the signature layer relies on):
//  - new values are made with TElPDFFile::New<T>() (they get the file's line break as After/Before) and become
//    indirect objects through TElPDFDocument::AllocateObject;
//  - a changed container must be told (SetChanged) so that it, and its ancestors, are rendered anew; the setters
//    of this header do that themselves;
//  - after the document has written the update, Offset()/Size() of each written object hold its position relative
//    to its parent's text and its length; AbsoluteOffset() sums them up to the position in the working stream.
//    The /Contents string (hexadecimal, 2N+2 bytes) and the /ByteRange array (46 bytes: set its Before to "" and
//    each element's After to ten spaces) are patched there in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/SBPDFErrors.h"
#include "pdf/SBPDFSource.h"

namespace zs {

class TElPDFFile;
class TElPDFIndirect;
class TElPDFOutput;

// PDF byte strings (names, string values, texts between tokens) are raw bytes held in std::string.
using TPDFBytes = std::string;

enum class TPDFObjectKind : uint8_t {
  Null, Boolean, Real, String, Comment, Name, Array, Dictionary, Stream, Indirect, Ref, XRef,
  EndA, EndD, EndObj  // parser markers
};

enum class TPDFStringEncoding : uint8_t { seBinary, seHexadecimal, seOctal };

class TElPDFObject {
 public:
  explicit TElPDFObject(TElPDFFile* file);
  virtual ~TElPDFObject();
  TElPDFObject(const TElPDFObject&) = delete;
  TElPDFObject& operator=(const TElPDFObject&) = delete;

  virtual TPDFObjectKind Kind() const = 0;
  const char* KindName() const;

  // The object's own text: as read while unchanged, rendered from its value otherwise.
  virtual TPDFBytes GetData();
  // Replaces the text and the value with what `data` parses to (scalars only; containers raise).
  virtual void SetData(const TPDFBytes& data);
  // Renders the text anew from the value.
  virtual void Assemble();
  // A deep copy owned by the caller, in the same file; After/Between/Before copied too.
  virtual std::unique_ptr<TElPDFObject> CreateCopy() const = 0;
  // Writes the text (rendered first when `assemble` and changed) followed by After; records Offset and Size.
  virtual void Write(TElPDFOutput& out, bool assemble);

  TElPDFFile* File() const { return file_; }
  TElPDFObject* Parent() const { return parent_; }
  void SetParent(TElPDFObject* parent) { parent_ = parent; }

  const TPDFBytes& After() const { return after_; }
  void SetAfter(TPDFBytes text) { after_ = std::move(text); SetParentChanged(); }
  const TPDFBytes& Between() const { return between_; }
  void SetBetween(TPDFBytes text) { between_ = std::move(text); SetChanged(); }
  bool TypeErr() const { return typeErr_; }

  // Position of the text relative to the parent's text (for an indirect object: in the file), and its length,
  // as last read or written.
  int64_t Offset() const { return offset_; }
  int64_t Size() const { return size_; }
  void SetOffset(int64_t offset) { offset_ = offset; }
  void SetSize(int64_t size) { size_ = size; }
  // Position as first read in the source (-1 for a new object).
  int64_t OrigOffset() const { return origOffset_; }
  // Offset summed over the parent chain: the position in the stream last written (or read).
  int64_t AbsoluteOffset() const;
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }

  // True once the value differs from the text it was read with (or for a new object): it is rendered anew.
  bool Changed() const { return changed_; }
  // Marks this object and every ancestor up to its indirect object to be rendered anew.
  void SetChanged();
  // The indirect object that holds this one (itself for an indirect object), or null.
  TElPDFIndirect* Owner();

  // Where the original text lies: set by the parser. An object with a source and no change is written by copying.
  void SetSource(TElPDFSource* source, int64_t offset, int64_t size);
  TElPDFSource* Source() const { return source_; }
  int64_t SourceSize() const { return sourceSize_; }

 protected:
  friend class TElPDFParser;
  void SetParentChanged();
  void CopyTextsTo(TElPDFObject& target) const;
  // The text rendered from the value (no After).
  virtual TPDFBytes Render() = 0;
  // Writes the text without After: the original bytes when unchanged, else rendered.
  virtual void WriteText(TElPDFOutput& out, bool assemble);

  TElPDFFile* file_;
  TElPDFObject* parent_ = nullptr;
  TPDFBytes data_;  // own text of scalars; unused by containers (their text is in the source or rendered)
  TPDFBytes after_;
  TPDFBytes between_;
  bool typeErr_ = false;
  bool changed_ = true;
  int64_t offset_ = 0;
  int64_t size_ = 0;
  int64_t origOffset_ = -1;
  intptr_t tag_ = 0;
  TElPDFSource* source_ = nullptr;
  int64_t sourceSize_ = 0;
};

class TElPDFNull : public TElPDFObject {
 public:
  using TElPDFObject::TElPDFObject;
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Null; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;

 protected:
  TPDFBytes Render() override { return "null"; }
};

class TElPDFBoolean : public TElPDFObject {
 public:
  explicit TElPDFBoolean(TElPDFFile* file, bool value = false) : TElPDFObject(file), value_(value) {}
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Boolean; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;
  bool Bool() const { return value_; }
  void SetBool(bool value);

 protected:
  TPDFBytes Render() override { return value_ ? "true" : "false"; }

 private:
  friend class TElPDFParser;
  bool value_;
};

// A number. An integer keeps its exact 64-bit value; a number read from the file keeps its text until set.
class TElPDFReal : public TElPDFObject {
 public:
  explicit TElPDFReal(TElPDFFile* file, double value = 0) : TElPDFObject(file) { SetRealValue(value); }
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Real; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;
  void SetData(const TPDFBytes& data) override;
  double RealValue() const { return real_; }
  int64_t IntValue() const { return int_; }
  bool IsInt() const { return isInt_; }
  void SetRealValue(double value);
  void SetIntValue(int64_t value);

 protected:
  TPDFBytes Render() override;

 private:
  friend class TElPDFParser;
  double real_ = 0;
  int64_t int_ = 0;
  bool isInt_ = true;
};

class TElPDFString : public TElPDFObject {
 public:
  explicit TElPDFString(TElPDFFile* file, TPDFBytes value = {},
                        TPDFStringEncoding encoding = TPDFStringEncoding::seBinary);
  TPDFObjectKind Kind() const override { return TPDFObjectKind::String; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;
  void SetData(const TPDFBytes& data) override;
  // The decoded bytes (decoded from the text on first use).
  const TPDFBytes& Str();
  void SetStr(TPDFBytes value);
  TPDFStringEncoding Encoding() const { return encoding_; }
  void SetEncoding(TPDFStringEncoding encoding);
  // The text as read, delimiters included.
  const TPDFBytes& OrigStr() const { return data_; }

 protected:
  TPDFBytes Render() override;

 private:
  friend class TElPDFParser;
  void Decode();
  TPDFStringEncoding encoding_;
  TPDFBytes value_;
  bool decoded_ = true;
};

class TElPDFComment : public TElPDFObject {
 public:
  explicit TElPDFComment(TElPDFFile* file, TPDFBytes comment = {}) : TElPDFObject(file), comment_(std::move(comment)) {}
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Comment; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;
  // The bytes after "%" up to the end of the line.
  const TPDFBytes& Comment() const { return comment_; }

 protected:
  TPDFBytes Render() override { return "%" + comment_; }

 private:
  friend class TElPDFParser;
  TPDFBytes comment_;
};

class TElPDFName : public TElPDFObject {
 public:
  explicit TElPDFName(TElPDFFile* file, TPDFBytes name = {}) : TElPDFObject(file), name_(std::move(name)) {}
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Name; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;
  // The decoded name without "/".
  const TPDFBytes& Name() const { return name_; }
  void SetName(TPDFBytes name);
  // "/" and the name with whitespace, delimiters and "#" written as "#XX".
  static TPDFBytes Escape(std::string_view name);

 protected:
  TPDFBytes Render() override { return Escape(name_); }

 private:
  friend class TElPDFParser;
  TPDFBytes name_;
};

// Arrays, dictionaries and streams: Before is the text after the opening token.
class TElPDFCpxObj : public TElPDFObject {
 public:
  explicit TElPDFCpxObj(TElPDFFile* file);
  const TPDFBytes& Before() const { return before_; }
  void SetBefore(TPDFBytes text) { before_ = std::move(text); SetChanged(); }

 protected:
  TPDFBytes before_;
};

class TElPDFArray : public TElPDFCpxObj {
 public:
  explicit TElPDFArray(TElPDFFile* file);
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Array; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;

  size_t Count() const { return items_.size(); }
  TElPDFObject* getItems(size_t index) const;  // "Index out of bounds (%d)" past the end
  // Replaces an element; the old one is freed.
  void setItems(size_t index, std::unique_ptr<TElPDFObject> value);
  void SetRender(bool render) { if (render) SetChanged(); }
  TElPDFObject* Add(std::unique_ptr<TElPDFObject> value);
  TElPDFObject* Insert(size_t index, std::unique_ptr<TElPDFObject> value);
  void Remove(size_t index);
  // Takes an element out without freeing it.
  std::unique_ptr<TElPDFObject> Extract(size_t index);
  void Clear();

 protected:
  TPDFBytes Render() override;
  void WriteText(TElPDFOutput& out, bool assemble) override;

 private:
  friend class TElPDFParser;
  std::vector<std::unique_ptr<TElPDFObject>> items_;
};

// An ordered list of name and value pairs; names compare case-sensitively; duplicates possible (the first wins).
class TElPDFDictionary : public TElPDFCpxObj {
 public:
  explicit TElPDFDictionary(TElPDFFile* file);
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Dictionary; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;

  size_t Count() const { return items_.size(); }
  const TPDFBytes& NameAt(size_t index) const { return items_.at(index).first; }
  TElPDFObject* ValueAt(size_t index) const { return items_.at(index).second.get(); }
  std::vector<TPDFBytes> getNames() const;

  // Appends (a duplicate name is appended as well).
  TElPDFObject* Add(std::string_view name, std::unique_ptr<TElPDFObject> value);
  // First match or null.
  TElPDFObject* GetItemByName(std::string_view name) const;
  // Replaces the value of the first match (freeing the old one), or appends.
  TElPDFObject* SetItemByName(std::string_view name, std::unique_ptr<TElPDFObject> value);
  bool RemoveItemByName(std::string_view name);
  std::unique_ptr<TElPDFObject> ExtractItemByName(std::string_view name);

  // With `overwrite`, an existing value of the same type is changed in place; otherwise a new pair is appended.
  TElPDFString* AddString(std::string_view name, TPDFBytes value, bool overwrite = true,
                          TPDFStringEncoding encoding = TPDFStringEncoding::seBinary);
  TElPDFName* AddName(std::string_view name, TPDFBytes value, bool overwrite = true);
  TElPDFReal* AddInt(std::string_view name, int64_t value, bool overwrite = true);
  TElPDFBoolean* AddBoolean(std::string_view name, bool value, bool overwrite = true);
  TElPDFReal* AddReal(std::string_view name, double value, bool overwrite = true);
  TElPDFArray* AddRect(std::string_view name, double llx, double lly, double urx, double ury, bool overwrite = true);

 protected:
  TPDFBytes Render() override;
  void WriteText(TElPDFOutput& out, bool assemble) override;

 private:
  friend class TElPDFParser;
  std::vector<std::pair<TPDFBytes, std::unique_ptr<TElPDFObject>>> items_;
};

// A stream: its dictionary, and data that stays in the source until someone asks for it or sets new data.
class TElPDFStream : public TElPDFCpxObj {
 public:
  explicit TElPDFStream(TElPDFFile* file);
  ~TElPDFStream() override;
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Stream; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;

  TElPDFDictionary* Dict() const { return dict_.get(); }
  // The stored (encoded) data; read from the source on demand (limited to kMaxStreamInMemory).
  ByteArray Stream();
  // Stores new data: the stream is rendered anew and /Length set.
  void SetStream(ByteArray data);
  // The data with the first filter (only /FlateDecode) and its predictor undone; cached.
  const ByteArray& DecompressedStream();
  // Flate-compresses data that has no /Filter yet (zlib level 6) and sets /Filter /FlateDecode.
  void Compress();
  const TPDFBytes& CR2() const { return cr2_; }
  void SetCR2(TPDFBytes text) { cr2_ = std::move(text); SetChanged(); }
  // Where the data lies in the source (-1 for a new stream) and its length.
  int64_t StreamOffset() const { return streamOffset_; }
  int64_t StreamSize() const { return streamSize_; }
  bool StreamLoaded() const { return streamLoaded_; }

  // Largest stream the reader decodes into memory: cross-reference and object streams, appearance streams.
  static constexpr int64_t kMaxStreamInMemory = 64ll << 20;

 protected:
  TPDFBytes Render() override;
  void WriteText(TElPDFOutput& out, bool assemble) override;

 private:
  friend class TElPDFParser;
  friend class TElPDFFile;
  std::unique_ptr<TElPDFDictionary> dict_;
  TPDFBytes cr2_;
  ByteArray data_;
  ByteArray decompressed_;
  bool decompressedValid_ = false;
  bool streamLoaded_ = true;
  int64_t streamOffset_ = -1;
  int64_t streamSize_ = 0;
  TElPDFSource* streamSource_ = nullptr;
  int64_t endData_ = 0;
};

// A reference "N G R". It resolves to its indirect object through the file's table when asked.
class TElPDFRef : public TElPDFObject {
 public:
  TElPDFRef(TElPDFFile* file, int32_t objN, int32_t genN);
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Ref; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;
  int32_t ObjN() const { return objN_; }
  int32_t GenN() const { return genN_; }
  void SetNumbers(int32_t objN, int32_t genN);
  // The indirect object (found by number on each use); null when the table has no such object.
  TElPDFIndirect* Indirect();
  // The value of the indirect object, reference chains followed (bounded); null when missing.
  TElPDFObject* Value();

 protected:
  TPDFBytes Render() override;

 private:
  int32_t objN_;
  int32_t genN_;
};

// "N G obj ... endobj". The value is parsed when first asked for.
class TElPDFIndirect : public TElPDFCpxObj {
 public:
  TElPDFIndirect(TElPDFFile* file, int32_t objN, int32_t genN);
  ~TElPDFIndirect() override;
  TPDFObjectKind Kind() const override { return TPDFObjectKind::Indirect; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;

  int32_t ObjN() const { return objN_; }
  int32_t GenN() const { return genN_; }
  // The value, parsed on first use ("Indirect object expected" when the entry points elsewhere).
  TElPDFObject* Object();
  bool Loaded() const { return value_ != nullptr; }
  // Sets (or replaces) the value.
  TElPDFObject* SetObject(std::unique_ptr<TElPDFObject> value);
  // Frees the parsed value of an unchanged object so that it is parsed again when next asked for.
  void Unload();

  // Where the object lies: in the file (offset of "N G obj") or in an object stream.
  bool Compressed() const { return compressed_; }
  int32_t StreamObjNumber() const { return streamObjNumber_; }
  int32_t StreamObjIndex() const { return streamObjIndex_; }
  int64_t FileOffset() const { return fileOffset_; }
  void SetLocation(int64_t fileOffset) { compressed_ = false; fileOffset_ = fileOffset; }
  void SetCompressedLocation(int32_t streamObj, int32_t index);

  // Marks the object changed and in use / changed and free (the file's changed-object list).
  void XrefAdd();
  void XrefFree();

 protected:
  TPDFBytes Render() override;
  void WriteText(TElPDFOutput& out, bool assemble) override;

 private:
  friend class TElPDFParser;
  friend class TElPDFFile;
  int32_t objN_;
  int32_t genN_;
  std::unique_ptr<TElPDFObject> value_;
  bool compressed_ = false;
  int32_t streamObjNumber_ = 0;
  int32_t streamObjIndex_ = 0;
  int64_t fileOffset_ = -1;
  bool loading_ = false;  // guards against an object whose loading needs itself
};

// One cross-reference section as read: its trailer and, for a cross-reference stream, that stream.
class TElPDFXRef : public TElPDFObject {
 public:
  explicit TElPDFXRef(TElPDFFile* file) : TElPDFObject(file) {}
  TPDFObjectKind Kind() const override { return TPDFObjectKind::XRef; }
  std::unique_ptr<TElPDFObject> CreateCopy() const override;
  std::unique_ptr<TElPDFDictionary> fTrailer;
  bool FStreamUsed = false;
  int64_t Position = 0;

 protected:
  TPDFBytes Render() override { return {}; }
};

// Follows references (bounded: a chain 1 0 R -> 2 0 R -> 1 0 R ends) and returns the value, or null.
TElPDFObject* PDFResolve(TElPDFObject* object);
// The resolved value when it has the kind asked for, else null.
TElPDFDictionary* PDFAsDictionary(TElPDFObject* object);
TElPDFArray* PDFAsArray(TElPDFObject* object);
TElPDFReal* PDFAsNumber(TElPDFObject* object);
TElPDFName* PDFAsName(TElPDFObject* object);
TElPDFString* PDFAsString(TElPDFObject* object);
TElPDFStream* PDFAsStream(TElPDFObject* object);
// An integer value (resolved) or `fallback`.
int64_t PDFIntOr(TElPDFObject* object, int64_t fallback);
// True when the resolved object is a name equal to `name`.
bool PDFIsName(TElPDFObject* object, std::string_view name);

// Longest reference chain followed before giving up.
constexpr int kMaxReferenceChain = 32;

}  // namespace zs
