// Canonicalization methods with their URIs, the transform framework that turns a reference's target into octets,
// and the transforms of the signing road (enveloped signature, canonicalization as a transform).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/Bytes.h"
#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLTreeDocument.h"
#include "xml/SBXMLTreeIO.h"

namespace zs {

// A method's URIs: the one written, and older ones also accepted on reading.
class TElVersionURI {
 public:
  TElVersionURI(UString defaultURI, std::vector<UString> olderURIs = {});
  // The variant with comments: the anchor appended to the base's default URI (a trailing '#' dropped first).
  static TElVersionURI WithAnchor(const TElVersionURI& base, const UString& anchor);
  const UString& DefaultURI() const { return default_; }
  const std::vector<UString>& OlderURIs() const { return older_; }
  bool Matches(const UString& uri) const;

 private:
  UString default_;
  std::vector<UString> older_;
};

// The URI written for a method; values outside 1..7 raise EElXMLError "Bad canonicalization method.".
UString CanonicalizationMethodToURI(TElXMLCanonicalizationMethod method);
// The method a URI names (empty: xcmCanon); an unknown URI raises "Bad canonicalization method.".
TElXMLCanonicalizationMethod CanonicalizationMethodFromURI(const UString& uri);
const TElVersionURI& CanonicalizationMethodURIs(TElXMLCanonicalizationMethod method);

enum TSBTransformedDataType : uint8_t { tdtBinary = 0, tdtNode = 1, tdtNodes = 2 };
enum TSBTransformProperty : uint8_t { tpConcatenate = 1, tpC14NCommutative = 2 };
using TSBTransformProperties = uint8_t;

inline constexpr char16_t kEnvelopedSignatureURI[] = u"http://www.w3.org/2000/09/xmldsig#enveloped-signature";

class TElXMLTransform {
 public:
  virtual ~TElXMLTransform();
  TElXMLTransform(const TElXMLTransform&) = delete;
  TElXMLTransform& operator=(const TElXMLTransform&) = delete;

  virtual void Clear();
  // Reads a `Transform` element; an algorithm this class does not support raises "Bad transform algorithm.".
  virtual void LoadFromXML(TElXMLNodeRef element);
  // Writes `Transform` (qualified with `prefix` in the XML-DSig namespace) with its `Algorithm`; the caller inserts
  // it.
  virtual TElXMLNodeRef SaveToXML(TElXMLNodeRef document, const UString& prefix) const;
  // Forgets the results of the last run.
  virtual void ResetResults();
  virtual std::unique_ptr<TElXMLTransform> Clone() const = 0;
  virtual bool IsSame(const TElXMLTransform& other) const;

  virtual UString GetDefaultTransformAlgorithmURI() const = 0;
  virtual bool IsTransformAlgorithmSupported(const UString& uri) const;

  virtual TSBTransformedDataType TransformData(const ByteArray& data) = 0;
  virtual TSBTransformedDataType TransformData(TElXMLNodeRef node, TElXMLNodeRef referenceNode) = 0;
  virtual TSBTransformedDataType TransformData(const std::vector<TElXMLNodeRef>& nodes,
                                               const std::vector<TElXMLNodeRef>& referenceNodes) = 0;

  // Results of the last run (valid until the next run or ResetResults).
  const ByteArray& TransformedData() const { return FTransformedData; }
  TElXMLNodeRef TransformedNode() const { return FTransformedNode; }
  TElXMLNodeRef ReferenceNode() const { return FReferenceNode; }
  const std::vector<TElXMLNodeRef>& TransformedNodes() const { return FTransformedNodes; }
  const std::vector<TElXMLNodeRef>& ReferenceNodes() const { return FReferenceNodes; }

  UString FTransformAlgorithmURI;
  TSBTransformProperties FTransformProperties = 0;

 protected:
  TElXMLTransform() = default;
  ByteArray FTransformedData;
  TElXMLNodeRef FTransformedNode = nullptr;
  TElXMLNodeRef FReferenceNode = nullptr;
  std::vector<TElXMLNodeRef> FTransformedNodes;
  std::vector<TElXMLNodeRef> FReferenceNodes;
  // A document parsed from bytes, which the results point into. Copies of nodes live in their original's store
  // (the canonical writer reads a copy's namespace context from the original's ancestors, in the same store).
  std::unique_ptr<TElXMLDocument> FOwnedDocument;
};

// A transform whose result is its input without some nodes, each left out with its subtree (the enveloped-signature
// and the subtracting XPath Filter 2.0 transforms). The canonical writer can apply it while writing (Excludes), so
// the signing road and a verifier need no copy of the document; TransformData makes the copies a general chain
// hands on.
class TElXMLNodeFilterTransform : public TElXMLTransform {
 public:
  // Bytes are parsed as a document and its document element transformed.
  TSBTransformedDataType TransformData(const ByteArray& data) override;
  // A node whose parent is a document, without a reference node: the document's children (tdtNodes, each with
  // the document as reference); any other node: one copy (tdtNode) with the original's parent as reference.
  TSBTransformedDataType TransformData(TElXMLNodeRef node, TElXMLNodeRef referenceNode) override;
  TSBTransformedDataType TransformData(const std::vector<TElXMLNodeRef>& nodes,
                                       const std::vector<TElXMLNodeRef>& referenceNodes) override;

  // A copy of `node` without the nodes the transform leaves out.
  TElXMLNodeRef TransformNode(TElXMLNodeRef node) const;
  // True for a node this transform leaves out (with its subtree).
  virtual bool Excludes(TElXMLNodeRef node) const = 0;
  // True when the transform tells nodes apart by identity: it leaves out no copy of a node.
  bool JudgesByIdentity() const { return ExcludesByIdentity(); }

 protected:
  // The text of the error raised when bytes given to the transform do not parse (the parser's message follows).
  virtual UString BinaryDataError() const = 0;
  // True when Excludes needs the original nodes, not copies of them.
  virtual bool ExcludesByIdentity() const { return false; }
};

// Leaves out XML-DSig `Signature` elements. With FStrictMode off (the default) every one in the subtree; on, only
// the one that contains the transform's own `Transform` element (set by LoadFromXML, or SetOwnTransformElement).
class TElXMLEnvelopedSignatureTransform : public TElXMLNodeFilterTransform {
 public:
  TElXMLEnvelopedSignatureTransform();
  std::unique_ptr<TElXMLTransform> Clone() const override;
  UString GetDefaultTransformAlgorithmURI() const override { return kEnvelopedSignatureURI; }
  void LoadFromXML(TElXMLNodeRef element) override;

  // A parse error of bytes raises "Cann't apply Enveloped Signature transform to binary data. (message)".
  using TElXMLNodeFilterTransform::TransformData;

  bool Excludes(TElXMLNodeRef node) const override;
  void SetOwnTransformElement(TElXMLNodeRef element) { ownTransformElement_ = element; }
  TElXMLNodeRef OwnTransformElement() const { return ownTransformElement_; }

  bool FStrictMode = false;

 protected:
  UString BinaryDataError() const override { return u"Cann't apply Enveloped Signature transform to binary data."; }
  bool ExcludesByIdentity() const override { return FStrictMode; }

 private:
  TElXMLNodeRef ownTransformElement_ = nullptr;
};

inline constexpr char16_t kXPathFilter2URI[] = u"http://www.w3.org/2002/06/xmldsig-filter2";

// One `XPath` element of an XPath Filter 2.0 transform: the filter, the expression as written and the namespaces
// its prefixes name (declared on the XPath element when written, looked up in its scope when read).
struct TElXPathFilter2Step {
  enum TFilter : uint8_t { Intersect, Subtract, Union };
  TFilter Filter = Subtract;
  UString Expression;
  std::vector<std::pair<UString, UString>> Namespaces;  // prefix, namespace URI
};

// XPath Filter 2.0 (W3C xmldsig-filter2). The transform supports what signatures side by side need: `subtract`
// filters whose expressions are unions of `//name` paths (`//ds:Signature`, `//*`, `//p:*`, `//local`), each
// selected element left out with its subtree. Other filters or expressions raise EElXMLTransformError with the
// expression, so a verifier reports the reference as unsupported instead of computing a wrong digest.
class TElXMLXPathFilter2Transform : public TElXMLNodeFilterTransform {
 public:
  TElXMLXPathFilter2Transform();
  // The transform that leaves out every XML-DSig `Signature` element ("subtract" of "//ds:Signature").
  static std::unique_ptr<TElXMLXPathFilter2Transform> SubtractSignatures();

  std::unique_ptr<TElXMLTransform> Clone() const override;
  UString GetDefaultTransformAlgorithmURI() const override { return kXPathFilter2URI; }
  void Clear() override;
  void LoadFromXML(TElXMLNodeRef element) override;
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, const UString& prefix) const override;
  bool IsSame(const TElXMLTransform& other) const override;

  // Adds a step; an unsupported filter or expression raises EElXMLTransformError.
  void AddStep(const TElXPathFilter2Step& step);
  const std::vector<TElXPathFilter2Step>& Steps() const { return steps_; }

  bool Excludes(TElXMLNodeRef node) const override;

 protected:
  UString BinaryDataError() const override { return u"Cann't apply XPath Filter 2.0 transform to binary data."; }

 private:
  // An element test of a `//name` path: empty fields match anything.
  struct TNameTest {
    bool AnyNamespace = true;
    UString NamespaceURI;
    UString LocalName;  // empty: "*"
  };
  std::vector<TElXPathFilter2Step> steps_;
  std::vector<TNameTest> tests_;
};

// A canonicalization method used as a transform: nodes in, octets out.
class TElXMLC14NTransform : public TElXMLTransform {
 public:
  explicit TElXMLC14NTransform(TElXMLCanonicalizationMethod method = xcmCanon);
  std::unique_ptr<TElXMLTransform> Clone() const override;
  UString GetDefaultTransformAlgorithmURI() const override;
  bool IsTransformAlgorithmSupported(const UString& uri) const override;
  void LoadFromXML(TElXMLNodeRef element) override;
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, const UString& prefix) const override;

  TSBTransformedDataType TransformData(const ByteArray& data) override;
  TSBTransformedDataType TransformData(TElXMLNodeRef node, TElXMLNodeRef referenceNode) override;
  TSBTransformedDataType TransformData(const std::vector<TElXMLNodeRef>& nodes,
                                       const std::vector<TElXMLNodeRef>& referenceNodes) override;

  TElXMLCanonicalizationMethod Method;
  UString InclusiveNamespacesPrefixList;
};

// The `Transforms` of a reference: an ordered list of transforms that it owns.
class TElXMLTransformChain {
 public:
  TElXMLTransformChain();
  ~TElXMLTransformChain();
  void Add(std::unique_ptr<TElXMLTransform> transform);
  size_t Count() const { return transforms_.size(); }
  TElXMLTransform* Transform(size_t index) const { return transforms_.at(index).get(); }
  void Clear() { transforms_.clear(); }
  std::unique_ptr<TElXMLTransformChain> Clone() const;

  // Reads `Transforms` (its `Transform` children); an unsupported algorithm raises "Bad transform algorithm.".
  void LoadFromXML(TElXMLNodeRef transformsElement);
  // Writes `Transforms` (qualified with `prefix` in the XML-DSig namespace) with one `Transform` per transform, in
  // order and without whitespace; the caller inserts it.
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, const UString& prefix) const;

  // The octets of a target after the chain; `method` turns a final node or node list into octets (the exclusive
  // methods with an empty prefix list). The sink variants stream the octets (a digest needs no copy of them).
  ByteArray TransformData(TElXMLNodeRef target, TElXMLCanonicalizationMethod method,
                          TElXMLNodeRef referenceNode = nullptr);
  ByteArray TransformData(const std::vector<TElXMLNodeRef>& targets, TElXMLCanonicalizationMethod method);
  ByteArray TransformData(const ByteArray& data, TElXMLCanonicalizationMethod method);
  void TransformData(TElXMLNodeRef target, TElXMLCanonicalizationMethod method, TElXMLNodeRef referenceNode,
                     const TElXMLByteSink& sink);

  // Node filters alone, or node filters then one canonicalization, are written from the target with the left-out
  // nodes skipped while writing (no copy of the document); false: every transform makes its result (copies) as any
  // other chain does. The two give the same octets (the tests and the fuzz target compare them).
  bool FilterWhileWriting = true;

 private:
  bool WriteFiltersThenCanonicalization(TElXMLNodeRef target, TElXMLNodeRef referenceNode,
                                        const TElXMLByteSink& sink) const;
  std::vector<std::unique_ptr<TElXMLTransform>> transforms_;
};

// The canonical form of a node of a store (a document, an element with its parent as context, any other node) as
// UTF-8 octets; the exclusive methods with `inclusivePrefixList`.
ByteArray CanonicalizeXMLNodeToBytes(TElXMLNodeRef node, TElXMLCanonicalizationMethod method,
                                     const UString& inclusivePrefixList = UString());

// A transform for an algorithm URI (enveloped signature, XPath Filter 2.0, the canonicalization methods); raises
// "Bad transform algorithm." for any other.
std::unique_ptr<TElXMLTransform> CreateXMLTransform(const UString& algorithmURI);

}  // namespace zs
