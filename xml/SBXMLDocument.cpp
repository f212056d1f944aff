// The document: loading through the parser, saving through the plain or the canonical writer, the node factory.
#include "xml/SBXMLDocument.h"

#include <random>
#include <string>

#include "platform/FileSystem.h"
#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCodec.h"
#include "xml/SBXMLParser.h"
#include "xml/SBXMLWriter.h"

namespace zs {

EXMLDOMSyntax::EXMLDOMSyntax(int64_t position, const UString& message)
    : EXMLDOMError(u"XML parse error at position " + FromAscii(std::to_string(position)) + u" (0x" +
                   [&] {
                     char hex[32];
                     // The buffer has ample room for the 16 digits of a 64-bit value; position 300
                     // is shown as 300 (0x12C).
                     std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(position));
                     return FromAscii(hex);
                   }() +
                   u"): " + message),
      position_(position),
      reason_(message) {}

// The empty name is interned first, so it is in the pool before any node asks for it. The
// attribute made next is the declaration of the `xml` prefix, which holds in a document without
// being written there.
TElXMLDOMDocument::TElXMLDOMDocument() : TElXMLDOMNode(this) {
  InternName(u"");
  xmlnsXml_ = std::make_unique<TElXMLDOMAttr>(this, u"xmlns", u"xml", kXMLNSNamespace);
  xmlnsXml_->SetValue(kXMLNamespace);
}

TElXMLDOMDocument::~TElXMLDOMDocument() {
  // The nodes go first: they hold names from the pool.
  RemoveAllChildren();
  // This attribute is a node like the others, so it too must go before the members that hold the
  // names are destroyed.
  xmlnsXml_.reset();
}

// Returns one pointer per distinct name for the life of the document. The cache keeps bare
// pointers into the pool, so a pool entry must never be moved or erased while the document lives.
const UString* TElXMLDOMDocument::InternName(UStringView name) {
  // A document uses few names over and over: a small cache in front of the pool saves most hash lookups.
  const size_t slot = name.empty() ? 0 : (name.size() * 131 + name[0] * 31 + name.back()) % kNameCacheSize;
  if (const UString* hit = nameCache_[slot]; hit != nullptr && *hit == name) return hit;
  auto it = names_.find(name);
  const UString* p = it != names_.end() ? &*it : &*names_.emplace(name).first;
  nameCache_[slot] = p;
  return p;
}

// Judges by type alone. CDATA sections, entity references and attributes are refused at the top
// level.
bool TElXMLDOMDocument::AcceptsChild(TElXMLNodeType type) const {
  return type == TElXMLNodeType::Element || type == TElXMLNodeType::Text || type == TElXMLNodeType::Comment ||
         type == TElXMLNodeType::ProcessingInstruction || type == TElXMLNodeType::DocumentType;
}

// The target document is ignored, because a copied document is its own owner.
std::unique_ptr<TElXMLDOMNode> TElXMLDOMDocument::CloneSelf(TElXMLDOMDocument*) const { return Clone(); }

std::unique_ptr<TElXMLDOMDocument> TElXMLDOMDocument::Clone() const {
  auto copy = std::make_unique<TElXMLDOMDocument>();
  copy->FXMLVersion = FXMLVersion;
  copy->FOriginalEncoding = FOriginalEncoding;
  copy->FStandAlone = FStandAlone;
  copy->FWriteBOM = FWriteBOM;
  // The children are cloned with the copy as their document, so that they do not depend on this
  // one's name pool and may outlive it. release() hands each clone over to the copy's child list.
  for (const TElXMLDOMNode* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    copy->LinkChild(c->CloneNode(true, copy.get()).release());
  return copy;
}

// Searches the children on each call and returns the first element, or null when there is none, as
// in a new document.
TElXMLDOMElement* TElXMLDOMDocument::GetDocumentElement() const {
  for (TElXMLDOMNode* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetNodeType() == TElXMLNodeType::Element) return static_cast<TElXMLDOMElement*>(c);
  return nullptr;
}

TElXMLDOMDocumentType* TElXMLDOMDocument::GetDocType() const {
  for (TElXMLDOMNode* c = GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetNodeType() == TElXMLNodeType::DocumentType) return static_cast<TElXMLDOMDocumentType*>(c);
  return nullptr;
}

// File and buffer loading both end here and differ only in the stream they open. The parser builds
// its nodes straight into this document.
void TElXMLDOMDocument::LoadFromStream(TStream& stream, const UString& defaultEncoding, bool normalizeNEL) {
  TElXMLParser parser(*this, stream, defaultEncoding, normalizeNEL);
  parser.Parse();
}

void TElXMLDOMDocument::LoadFromFile(const UString& fileName, const UString& defaultEncoding, bool normalizeNEL) {
  TFileStream stream(fileName, TFileMode::Read);
  LoadFromStream(stream, defaultEncoding, normalizeNEL);
}

void TElXMLDOMDocument::LoadFromBuffer(const ByteArray& data, const UString& defaultEncoding, bool normalizeNEL) {
  TReadOnlyMemoryStream stream(data.data(), data.size());
  LoadFromStream(stream, defaultEncoding, normalizeNEL);
}

// Canonical output leaves this method early, so a byte-order mark and the XML declaration are
// written only on the plain road.
void TElXMLDOMDocument::SaveToStream(TStream& stream, TElXMLCanonicalizationMethod method, const UString& charset) {
  // Made first, so an unknown charset raises its error before the stream is touched.
  std::unique_ptr<TElXMLCodec> codec = CreateXMLOutputCodec(charset);
  std::string encoded;
  // `encoded` is shared by all calls and cleared each time, which reuses its memory from piece to
  // piece.
  auto flush = [&](const char16_t* text, size_t length) {
    encoded.clear();
    codec->Encode(text, length, encoded);
    stream.Write(encoded.data(), encoded.size());
  };
  if (IsCanonicalMethod(method)) {
    const UString name = codec->Name();
    // The test uses the codec's own name, so "utf8" passes as "utf-8". For the two 1.1 methods
    // this refuses UTF-7 and the single-byte charsets.
    if ((method == xcmCanon_v1_1 || method == xcmCanonComment_v1_1) && name != u"utf-8" && name != u"utf-16" &&
        name != u"utf-16BE")
      throw EElXMLError(u"Canonical form must be encoded in UTF-8");
    // Through the UTF-8 writer and back into the charset asked for, piece by piece.
    TElXMLCanonicalOptions options;
    options.Method = method;
    // UTF-8 octets go to the stream as they are produced; for other charsets the whole canonical
    // text is held in memory and encoded in one call.
    if (name == u"utf-8") {
      CanonicalizeNode(*this, options, [&](const uint8_t* d, size_t n) { stream.Write(d, n); });
      return;
    }
    const UString text = CanonicalizeNodeToText(*this, options);
    flush(text.data(), text.size());
    return;
  }
  // A charset that lacks characters: a first pass that writes nothing finds a character that cannot be written
  // before the stream gets a byte.
  const TElXMLCodec* limited = codec->EncodesEverything() ? nullptr : codec.get();
  if (limited != nullptr) {
    // Runs the same writer over a sink that drops the text; its only useful effect is the error
    // raised for a character the charset cannot carry.
    TElXMLTextBuffer none([](const char16_t*, size_t) {});
    WritePlainNode(*this, none, false, limited);
  }
  // The mark has to come before the declaration, and after the trial pass above so that a refused
  // document leaves the stream empty.
  if (FWriteBOM) {
    const ByteArray bom = codec->BOM();
    if (!bom.empty()) stream.Write(bom);
  }
  TElXMLTextBuffer out(flush);
  // Declares the codec's name rather than the caller's spelling: a document saved as "UTF8" says
  // "utf-8".
  out.Put(PlainDeclaration(*this, codec->Name()));
  WritePlainNode(*this, out, false, limited);
  // Sends on the tail the buffer may still hold, so the stream has the complete document on
  // return.
  out.Flush();
}

ByteArray TElXMLDOMDocument::SaveToBuffer(TElXMLCanonicalizationMethod method, const UString& charset) {
  TMemoryStream stream;
  SaveToStream(stream, method, charset);
  // The stream is about to be destroyed, so its bytes are moved out instead of copied.
  return std::move(stream.Data());
}

void TElXMLDOMDocument::SaveToFile(const UString& fileName, TElXMLCanonicalizationMethod method,
                                   const UString& charset) {
  // A temporary file beside the target, moved into place only when complete.
  std::random_device rd;
  // "a.xml" becomes, for example, "a.xml.tmp48213". Staying in the target's directory lets the
  // last step be a rename.
  const UString temp = fileName + u".tmp" + FromAscii(std::to_string(rd() % 1000000));
  try {
    TFileStream stream(temp, TFileMode::Create);
    SaveToStream(stream, method, charset);
    // Closed inside the try block, so an error while closing also removes the temporary file and
    // leaves the target as it was. On any exception the stream is destroyed before the handler
    // runs, so the file is no longer open when it is deleted.
    stream.Close();
  } catch (...) {
    platform::RemoveFile(temp);
    throw;
  }
  // Until this call succeeds the old target is untouched; a failure deletes the new file and
  // reports the target's name.
  if (!platform::MoveReplacing(temp, fileName)) {
    platform::RemoveFile(temp);
    throw EElXMLError(u"Cannot replace " + fileName);
  }
}

// ---- node factory ----------------------------------------------------------------------------------------------

std::unique_ptr<TElXMLDOMElement> TElXMLDOMDocument::CreateElement(const UString& name) {
  if (name.empty()) throw EXMLDOMError(u"CreateElement w/ empty tag name");
  // Split at the first colon: "ds:Signature" gives prefix "ds" and local name "Signature". The
  // namespace stays empty even with a prefix; CreateElementNS is the way to set one.
  const size_t colon = name.find(u':');
  if (colon == UString::npos) return std::make_unique<TElXMLDOMElement>(this, u"", name, u"");
  return std::make_unique<TElXMLDOMElement>(this, name.substr(0, colon), name.substr(colon + 1), u"");
}

std::unique_ptr<TElXMLDOMElement> TElXMLDOMDocument::CreateElementNS(const UString& namespaceURI,
                                                                     const UString& qualifiedName) {
  const size_t colon = qualifiedName.find(u':');
  const UString prefix = colon == UString::npos ? UString() : qualifiedName.substr(0, colon);
  const UString local = colon == UString::npos ? qualifiedName : qualifiedName.substr(colon + 1);
  // Tests the local part, so "ds:" is refused as well as an empty name.
  if (local.empty()) throw EXMLDOMError(u"CreateElementNS w/ empty tag name");
  return std::make_unique<TElXMLDOMElement>(this, prefix, local, namespaceURI);
}

std::unique_ptr<TElXMLDOMAttr> TElXMLDOMDocument::CreateAttribute(const UString& name) {
  // Goes through the namespace version so that "xmlns" and "xmlns:a" are still recognized as
  // declarations.
  return CreateAttributeNS(UString(), name);
}

std::unique_ptr<TElXMLDOMAttr> TElXMLDOMDocument::CreateAttributeNS(const UString& namespaceURI,
                                                                    const UString& qualifiedName) {
  const size_t colon = qualifiedName.find(u':');
  UString prefix = colon == UString::npos ? UString() : qualifiedName.substr(0, colon);
  UString local = colon == UString::npos ? qualifiedName : qualifiedName.substr(colon + 1);
  // A default declaration is kept as prefix "xmlns" with an empty local name, the one case where
  // an empty local name is allowed. "xmlns:ds" arrives here already split into "xmlns" and "ds".
  if (prefix.empty() && local == u"xmlns") {
    prefix = u"xmlns";
    local.clear();
  } else if (local.empty()) {
    throw EXMLDOMError(u"CreateAttributeNS w/ empty attribute name");
  }
  // Declarations get the fixed xmlns namespace whatever the caller passed.
  auto a = std::make_unique<TElXMLDOMAttr>(this, prefix, local, prefix == u"xmlns" ? kXMLNSNamespace : namespaceURI);
  a->Specified = true;
  return a;
}

// Like the other factory methods, returns a node that is not yet in the tree and belongs to the
// caller. It must not outlive this document, whose pool holds the names nodes use.
std::unique_ptr<TElXMLDOMText> TElXMLDOMDocument::CreateTextNode(const UString& data) {
  return std::make_unique<TElXMLDOMText>(this, data);
}

std::unique_ptr<TElXMLDOMComment> TElXMLDOMDocument::CreateComment(const UString& data) {
  return std::make_unique<TElXMLDOMComment>(this, data);
}

std::unique_ptr<TElXMLDOMCDATASection> TElXMLDOMDocument::CreateCDATASection(const UString& data) {
  return std::make_unique<TElXMLDOMCDATASection>(this, data);
}

std::unique_ptr<TElXMLDOMProcessingInstruction> TElXMLDOMDocument::CreateProcessingInstruction(
    const UString& target, const UString& data) {
  if (target.empty()) throw EXMLDOMError(u"CreateProcessingInstruction w/ empty target");
  // Target and data are stored as one string with a space between them: "a" and "b c" become "a b
  // c". An empty target is refused above because the first word of the data would take its place.
  return std::make_unique<TElXMLDOMProcessingInstruction>(this, data.empty() ? target : target + u" " + data);
}

std::unique_ptr<TElXMLDOMEntityReference> TElXMLDOMDocument::CreateEntityReference(const UString& name) {
  if (name.empty()) throw EXMLDOMError(u"CreateEntityReference w/ empty name");
  return std::make_unique<TElXMLDOMEntityReference>(this, name);
}

std::unique_ptr<TElXMLDOMDocumentFragment> TElXMLDOMDocument::CreateDocumentFragment() {
  return std::make_unique<TElXMLDOMDocumentFragment>(this);
}

}  // namespace zs
