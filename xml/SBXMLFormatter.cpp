/*
 * Builds the elements of a signature tree and lets the caller's handlers choose the whitespace
 * before each one and before its end tag. A model runs first, with level and path moved one step
 * down so that its own children report their true depth; then the element handler is asked, and
 * only then is the element inserted with its whitespace. The writing calls put level and path back
 * when they end, so only Push, Pop and Clear change them lastingly. The free functions at the end
 * do the same work through a formatter or, when it is null, straight on the tree.
 */
#include "xml/SBXMLFormatter.h"

namespace zs {

namespace {

struct TNamespacePathName {
  const char16_t* uri;
  const char16_t* prefix;
};

// Matched by namespace URI alone: a Signature element written without a prefix, or with another
// one, still appears in paths as ds:Signature.
constexpr TNamespacePathName kPathNames[] = {
    {u"http://www.w3.org/2000/09/xmldsig#", u"ds:"},
    {u"http://www.w3.org/2001/04/xmlenc#", u"xenc:"},
    {u"http://www.w3.org/2001/10/xml-exc-c14n#", u"ec:"},
    {u"http://www.w3.org/2002/07/decrypt#", u"http://www.w3.org/2002/07/decrypt#:"},
    {u"http://uri.etsi.org/01903/v1.1.1#", u"xades_v111:"},
    {u"http://uri.etsi.org/01903/v1.2.2#", u"xades_v122:"},
    {u"http://uri.etsi.org/01903/v1.3.2#", u"xades_v132:"},
    {u"http://uri.etsi.org/01903/v1.4.1#", u"xades_v141:"},
};

// An empty string adds no node, so a handler that leaves its whitespace empty changes nothing in
// the tree. Without `before` the text becomes the parent's last child.
void AddText(TElXMLNodeRef parent, const UString& text, TElXMLNodeRef before = nullptr) {
  if (text.empty()) return;
  auto node = parent.GetOwnerDocument()->CreateTextNode(text);
  if (before != nullptr)
    parent.InsertBefore(node, before);
  else
    parent.AppendChild(node);
}

// Restores level and path on every exit.
struct TLevelGuard {
  int& level;
  UString& path;
  int savedLevel;
  // A copy of the whole path, so a Push, Pop or Clear made in between is undone too.
  UString savedPath;
  TLevelGuard(int& l, UString& p) : level(l), path(p), savedLevel(l), savedPath(p) {}
  ~TLevelGuard() {
    level = savedLevel;
    path = std::move(savedPath);
  }
};

}  // namespace

UString TElXMLFormatter::PathName(TElXMLNodeRef element) {
  for (const auto& n : kPathNames)
    if (element.GetNamespaceURI() == n.uri) return UString(n.prefix) + element.GetLocalName();
  return element.GetNodeName();
}

void TElXMLFormatter::Clear() {
  level_ = 0;
  path_.clear();
}

// Makes `element` an ancestor for the calls that follow. From level 0 and an empty path, pushing a
// ds:Object gives level 1 and /ds:Object; a child then appended to an element P is reported at
// level 2 with /ds:Object/P.
void TElXMLFormatter::Push(TElXMLNodeRef element) {
  ++level_;
  if (element != nullptr) path_ += u"/" + PathName(element);
}

void TElXMLFormatter::Pop() {
  --level_;
  const size_t slash = path_.rfind(u'/');
  path_.resize(slash == UString::npos ? 0 : slash);
}

// The child is already complete, so no model runs: level and path are computed for the handler and
// not stored.
TElXMLNodeRef TElXMLFormatter::AppendElement(TElXMLNodeRef parent, TElXMLNodeRef child) {
  UString startWS, endWS;
  if (onFormatElement_) {
    const UString path = path_ + u"/" + PathName(parent);
    onFormatElement_(*this, child, level_ + 1, path, startWS, endWS);
  }
  AddText(parent, startWS);
  TElXMLNodeRef e = parent.AppendChild(child);
  AddText(e, endWS);
  return e;
}

// From level 0 and an empty path, a child of ds:Signature runs at level 1 with /ds:Signature, and
// what it appends to its own element E is reported at level 2 with /ds:Signature/E. A null parent
// raises the level but adds no path step.
TElXMLNodeRef TElXMLFormatter::WriteModel(TElXMLCustomElement& child, TElXMLNodeRef document, TElXMLNodeRef parent,
                                          UString& startWS, UString& endWS) {
  TLevelGuard guard(level_, path_);
  if (parent != nullptr) path_ += u"/" + PathName(parent);
  ++level_;
  TElXMLNodeRef e = child.SaveToXML(document, this);
  // Asked after the model has run, so the handler sees the element with its children. Inserting it
  // is left to the caller.
  if (onFormatElement_) onFormatElement_(*this, e, level_, path_, startWS, endWS);
  return e;
}

TElXMLNodeRef TElXMLFormatter::AppendElement(TElXMLNodeRef parent, TElXMLCustomElement& child, TElXMLNodeRef document) {
  UString startWS, endWS;
  TElXMLNodeRef e = WriteModel(child, document, parent, startWS, endWS);
  AddText(parent, startWS);
  TElXMLNodeRef placed = parent.AppendChild(e);
  AddText(placed, endWS);
  child.FXMLElement = placed;
  return placed;
}

TElXMLNodeRef TElXMLFormatter::WriteElement(TElXMLCustomElement& child, TElXMLNodeRef document) {
  UString startWS, endWS;
  TElXMLNodeRef e = WriteModel(child, document, nullptr, startWS, endWS);
  AddText(e, endWS);
  child.FXMLElement = e;
  return e;
}

TElXMLNodeRef TElXMLFormatter::InsertBefore(TElXMLNodeRef parent, TElXMLNodeRef refChild, TElXMLNodeRef document,
                                            TElXMLCustomElement& child) {
  UString startWS, endWS;
  TElXMLNodeRef e = WriteModel(child, document, parent, startWS, endWS);
  // The whitespace goes in before the element, which gives the order whitespace, element,
  // refChild. With a null refChild both go to the end.
  AddText(parent, startWS, refChild);
  TElXMLNodeRef placed = refChild != nullptr ? parent.InsertBefore(e, refChild) : parent.AppendChild(e);
  AddText(placed, endWS);
  child.FXMLElement = placed;
  return placed;
}

TElXMLNodeRef TElXMLFormatter::AppendElementWithText(TElXMLNodeRef parent, TElXMLNodeRef child, TSBXMLTextType textType,
                                                     const UString& text) {
  UString startWS, endWS;
  {
    // AppendText adds one more step of its own: a ds:KeyName under a top-level ds:KeyInfo is
    // reported at level 1 with /ds:KeyInfo, its text at level 2 with /ds:KeyInfo/ds:KeyName.
    TLevelGuard guard(level_, path_);
    path_ += u"/" + PathName(parent);
    ++level_;
    AppendText(child, text, textType);
    if (onFormatElement_) onFormatElement_(*this, child, level_, path_, startWS, endWS);
  }
  AddText(parent, startWS);
  TElXMLNodeRef e = parent.AppendChild(child);
  AddText(e, endWS);
  return e;
}

void TElXMLFormatter::AppendText(TElXMLNodeRef parent, const UString& text, TSBXMLTextType textType) {
  // The handler edits a copy; the caller's string stays as it was.
  UString value = text;
  if (onFormatText_) onFormatText_(*this, value, textType, level_ + 1, path_ + u"/" + PathName(parent));
  parent.SetText(value);
}

TElXMLNodeRef XMLAppend(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLNodeRef child) {
  if (formatter != nullptr) return formatter->AppendElement(parent, child);
  return parent.AppendChild(child);
}

TElXMLNodeRef XMLAppend(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLCustomElement& child,
                        TElXMLNodeRef document) {
  if (formatter != nullptr) return formatter->AppendElement(parent, child, document);
  // The null formatter makes the model write its own children directly as well.
  TElXMLNodeRef e = parent.AppendChild(child.SaveToXML(document, nullptr));
  child.FXMLElement = e;
  return e;
}

TElXMLNodeRef XMLAppendWithText(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLNodeRef child,
                                TSBXMLTextType textType, const UString& text) {
  if (formatter != nullptr) return formatter->AppendElementWithText(parent, child, textType, text);
  child->SetText(text);
  return parent.AppendChild(child);
}

TElXMLNodeRef XMLAppendNested(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLNodeRef document,
                              TElXMLFunctionElement::Builder build) {
  // The model lives only for this call and is run within it, so `build` may capture the caller's
  // locals by reference.
  TElXMLFunctionElement model(std::move(build));
  return XMLAppend(formatter, parent, model, document);
}

TElXMLNodeRef NewXMLElement(TElXMLNodeRef document, const UString& namespaceURI, const UString& prefix,
                            const UString& localName) {
  auto e = document.CreateElementNS(namespaceURI, prefix.empty() ? localName : prefix + u":" + localName);
  e->SetDisablePrefixUpdate(true);
  return e;
}

}  // namespace zs
