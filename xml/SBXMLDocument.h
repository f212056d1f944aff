// The XML document: the root of the tree, its loading (parser), its saving (writer) and the node factory.
#pragma once

#include <array>
#include <memory>
#include <unordered_set>

#include "common/Bytes.h"
#include "common/Stream.h"
#include "xml/SBXMLNodePool.h"
#include "xml/SBXMLNodes.h"

namespace zs {

class TElXMLDOMDocument : public TElXMLDOMNode {
 public:
  TElXMLDOMDocument();
  ~TElXMLDOMDocument() override;
  TElXMLNodeType GetNodeType() const override { return TElXMLNodeType::Document; }
  UString GetNodeName() const override { return u"#document"; }

  // Reads the document from `stream` (its current content is released first). `defaultEncoding` names the charset
  // of an input that neither a byte-order mark nor its first bytes identify ("utf-8" when empty); `normalizeNEL`
  // reads CR LF and a lone CR as LF everywhere. Raises EXMLDOMSyntax (the nodes read so far stay) or
  // EElXMLEncodingError. Nothing outside the stream is read: no external subset, no external entity.
  void LoadFromStream(TStream& stream, const UString& defaultEncoding = UString(), bool normalizeNEL = true);
  void LoadFromFile(const UString& fileName, const UString& defaultEncoding = UString(), bool normalizeNEL = true);
  void LoadFromBuffer(const ByteArray& data, const UString& defaultEncoding = UString(), bool normalizeNEL = true);

  // Writes the document with `method` in the charset `charset` (UTF-8 when empty). xcmNone writes the tree as it is
  // (what was loaded comes out as it went in); the canonical methods write its canonical form. Writing may add
  // namespace declarations to elements whose prefix does not resolve to their namespace. Raises the stream's error,
  // or EElXMLError "Canonical form must be encoded in UTF-8" for Canonical XML 1.1 in another charset.
  void SaveToStream(TStream& stream, TElXMLCanonicalizationMethod method = xcmNone, const UString& charset = UString());
  // Writes under a temporary name in the same folder and moves it into place only when complete; a failed save
  // leaves no file behind and an existing file untouched.
  void SaveToFile(const UString& fileName, TElXMLCanonicalizationMethod method = xcmNone,
                  const UString& charset = UString());
  ByteArray SaveToBuffer(TElXMLCanonicalizationMethod method = xcmNone, const UString& charset = UString());

  // The first element child of the document, or null.
  TElXMLDOMElement* GetDocumentElement() const;
  TElXMLDOMElement* DocumentElement() const { return GetDocumentElement(); }
  TElXMLDOMDocumentType* GetDocType() const;
  // A deep copy of the whole document with its properties.
  std::unique_ptr<TElXMLDOMDocument> Clone() const;

  // Node factory. Every node belongs to this document; the caller owns it until it is inserted.
  std::unique_ptr<TElXMLDOMElement> CreateElement(const UString& name);
  // Splits the qualified name at its first ':'; an empty local name raises "CreateElementNS w/ empty tag name".
  std::unique_ptr<TElXMLDOMElement> CreateElementNS(const UString& namespaceURI, const UString& qualifiedName);
  std::unique_ptr<TElXMLDOMAttr> CreateAttribute(const UString& name);
  std::unique_ptr<TElXMLDOMAttr> CreateAttributeNS(const UString& namespaceURI, const UString& qualifiedName);
  std::unique_ptr<TElXMLDOMText> CreateTextNode(const UString& data);
  std::unique_ptr<TElXMLDOMComment> CreateComment(const UString& data);
  std::unique_ptr<TElXMLDOMCDATASection> CreateCDATASection(const UString& data);
  // Empty target: "CreateProcessingInstruction w/ empty target".
  std::unique_ptr<TElXMLDOMProcessingInstruction> CreateProcessingInstruction(const UString& target,
                                                                              const UString& data);
  // Empty name: "CreateEntityReference w/ empty name".
  std::unique_ptr<TElXMLDOMEntityReference> CreateEntityReference(const UString& name);
  std::unique_ptr<TElXMLDOMDocumentFragment> CreateDocumentFragment();

  // Document properties. The version is empty after loading a document without an XML declaration.
  UString FXMLVersion = u"1.0";
  UString FOriginalEncoding;  // the encoding the declaration named
  int FStandAlone = -1;       // -1 absent, 1 "yes", 0 "no"
  bool FWriteBOM = true;

  // The attribute that binds the reserved prefix (xmlns:xml to the XML namespace).
  const TElXMLDOMAttr* XMLNamespaceAttribute() const { return xmlnsXml_.get(); }

  // The name pool: every prefix, local name and namespace URI of this document's nodes lives here once.
  const UString* InternName(UStringView name);

 protected:
  std::unique_ptr<TElXMLDOMNode> CloneSelf(TElXMLDOMDocument* owner) const override;
  bool AcceptsChild(TElXMLNodeType type) const override;

 private:
  friend class TElXMLDOMNode;
  TElXMLNodePool& Pool() { return pool_; }
  // Declared first so that it goes last: every node of the document is released before it.
  TElXMLNodePool pool_;
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(UStringView v) const noexcept { return std::hash<UStringView>()(v); }
  };
  struct ViewEqual {
    using is_transparent = void;
    bool operator()(UStringView a, UStringView b) const noexcept { return a == b; }
  };
  std::unordered_set<UString, ViewHash, ViewEqual> names_;
  static constexpr size_t kNameCacheSize = 251;
  std::array<const UString*, kNameCacheSize> nameCache_{};
  std::unique_ptr<TElXMLDOMAttr> xmlnsXml_;
};

}  // namespace zs
