// The nodes' own text forms: canonical (through the canonical writer) and plain (through the plain writer).
#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLDocument.h"
#include "xml/SBXMLWriter.h"

namespace zs {

// Turns a node into text by handing it to one of two writers and returning the collected string.
// The canonical forms fill an options record and pass it to CanonicalizeNodeToText, while the
// plain forms give WritePlainNode a buffer whose sink appends to a local string.
UString TElXMLDOMNode::GetOuterXMLCanonical(TElXMLCanonicalizationMethod method) const {
  return GetOuterXMLCanonical(method, UString());
}

UString TElXMLDOMNode::GetOuterXMLCanonical(TElXMLCanonicalizationMethod method,
                                            const UString& inclusivePrefixList) const {
  TElXMLCanonicalOptions options;
  options.Method = method;
  options.InclusivePrefixList = inclusivePrefixList;
  return CanonicalizeNodeToText(*this, options);
}

UString TElXMLDOMElement::GetOuterXMLCanonical(TElXMLCanonicalizationMethod method,
                                               const UString& inclusivePrefixList,
                                               const TElXMLDOMNode* referenceNode) const {
  TElXMLCanonicalOptions options;
  options.Method = method;
  options.InclusivePrefixList = inclusivePrefixList;
  options.ReferenceNode = referenceNode;
  // The flag follows the pointer, so passing null gives the same options as giving no reference
  // node at all.
  options.ReferenceNodeGiven = referenceNode != nullptr;
  return CanonicalizeNodeToText(*this, options);
}

UString TElXMLDOMNode::GetOuterXML() const {
  UString text;
  TElXMLTextBuffer out([&](const char16_t* t, size_t n) { text.append(t, n); });
  WritePlainNode(*this, out);
  // The buffer can still hold text when the walk ends, so it is flushed before the string is
  // returned.
  out.Flush();
  return text;
}

UString TElXMLDOMElement::GetInnerXML() const {
  UString text;
  TElXMLTextBuffer out([&](const char16_t* t, size_t n) { text.append(t, n); });
  WritePlainNode(*this, out, true);
  out.Flush();
  return text;
}

}  // namespace zs
