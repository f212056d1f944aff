// Shared definitions of the XML document model: node types, canonicalization methods, the XML errors and the
// parser's limits.
#pragma once

#include <cstdint>
#include <functional>

#include "common/ElErrors.h"
#include "common/UString.h"

namespace zs {

// Node type numbers as in the W3C DOM.
enum class TElXMLNodeType : uint8_t {
  Element = 1,
  Attribute = 2,
  Text = 3,
  CDATASection = 4,
  EntityReference = 5,
  Entity = 6,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
  DocumentType = 10,
  DocumentFragment = 11,
  Notation = 12,
};

// How a document or a node is written: plainly (xcmNone, xcmMinCanon) or in one of the canonical forms.
enum TElXMLCanonicalizationMethod : uint8_t {
  xcmNone = 0,
  xcmCanon = 1,
  xcmCanonComment = 2,
  xcmExclCanon = 3,
  xcmExclCanonComment = 4,
  xcmMinCanon = 5,
  xcmCanon_v1_1 = 6,
  xcmCanonComment_v1_1 = 7,
};

// Character data a caller may ask to leave unread while loading (the signing road always reads everything).
enum TElXMLDelayLoadModeItem : uint8_t { dlmCDATA = 1, dlmComment = 2, dlmText = 4 };
using TElXMLDelayLoadMode = uint8_t;

// The XML errors. EXMLDOMSyntax carries the byte offset its message names.
ZS_DECLARE_ENGINE_ERROR(EXMLDOMError, EElXMLError);
ZS_DECLARE_ENGINE_ERROR(EXMLDOMWrongDocument, EXMLDOMError);
ZS_DECLARE_ENGINE_ERROR(EXMLDOMNotSupported, EXMLDOMError);
ZS_DECLARE_ENGINE_ERROR(EXMLDOMHierarchyError, EXMLDOMError);
ZS_DECLARE_ENGINE_ERROR(EElXMLEncodingError, EElXMLError);
ZS_DECLARE_ENGINE_ERROR(EElXMLTransformError, EElXMLError);

class EXMLDOMSyntax : public EXMLDOMError {
 public:
  // "XML parse error at position N (0xHEX): message"
  EXMLDOMSyntax(int64_t position, const UString& message);
  const char* ClassName() const noexcept override { return "EXMLDOMSyntax"; }
  int64_t Position() const noexcept { return position_; }
  // The message without the position prefix.
  const UString& Reason() const noexcept { return reason_; }

 private:
  int64_t position_;
  UString reason_;
};

// Namespaces every XML component knows.
inline constexpr char16_t kXMLNamespace[] = u"http://www.w3.org/XML/1998/namespace";
inline constexpr char16_t kXMLNSNamespace[] = u"http://www.w3.org/2000/xmlns/";
inline constexpr char16_t kXMLDSigNamespace[] = u"http://www.w3.org/2000/09/xmldsig#";

// Limits of the parser and of the canonical writer. A document is read and written without recursion, so depth
// alone cannot exhaust the stack; these bound what a hostile document can make the engine hold or produce.
inline constexpr size_t kXMLMaxNameLength = 64 * 1024;            // code units of one name
inline constexpr size_t kXMLMaxEntityDeclarations = 100000;        // entities of one internal subset
// Code units of replacement text that entity expansion may bring into one canonical form (or one parse's checks),
// over all references together, nested ones included: this bounds "billion laughs" style input.
inline constexpr size_t kXMLMaxEntityExpansion = 64 * 1024 * 1024;

// Receives encoded output (canonical octets, a saved document) in pieces.
using TElXMLByteSink = std::function<void(const uint8_t* data, size_t size)>;

}  // namespace zs
