/*
 * Tracks which namespace each prefix means while a tree is walked, and finds declarations an
 * element lacks. declared_ logs bindings in order, frames_ marks where each element's share
 * begins, and bindings_ holds a stack per prefix whose top is in force. Each PushElement is paired
 * with a PopElement, with the declarations in between. Names are compared by pointer, so all must
 * be interned by the same document.
 */
#include "xml/SBXMLNamespaceScope.h"

namespace zs {

TElXMLNamespaceScope::TElXMLNamespaceScope(TElXMLDOMDocument& document)
    : empty_(document.InternName(u"")),
      xmlPrefix_(document.InternName(u"xml")),
      xmlNamespace_(document.InternName(kXMLNamespace)) {}

void TElXMLNamespaceScope::PopElement() {
  // With frames_ {0, 2} and three declarations the mark is 2, so just the third is undone.
  const size_t mark = frames_.empty() ? 0 : frames_.back();
  if (!frames_.empty()) frames_.pop_back();
  while (declared_.size() > mark) {
    auto it = bindings_.find(declared_.back().prefix);
    if (it != bindings_.end() && !it->second.empty()) it->second.pop_back();
    declared_.pop_back();
  }
}

void TElXMLNamespaceScope::Declare(const UString* prefix, const UString* uri) {
  declared_.push_back({prefix, uri});
  bindings_[prefix].push_back(uri);
}

const UString* TElXMLNamespaceScope::Lookup(const UString* prefix) const {
  auto it = bindings_.find(prefix);
  if (it != bindings_.end() && !it->second.empty()) return it->second.back();
  // Reached only when nothing has bound the prefix, so "xml" resolves without being logged as a
  // declaration.
  if (prefix == xmlPrefix_) return xmlNamespace_;
  return nullptr;
}

const UString* TElXMLNamespaceScope::Resolve(const UString* prefix) const {
  const UString* uri = Lookup(prefix);
  return uri ? uri : empty_;
}

const UString* TElXMLNamespaceScope::PrefixFor(const UString* uri, bool allowDefault) const {
  // Walk the elements from the nearest outward; within one element take the first fitting declaration.
  size_t end = declared_.size();
  for (size_t f = frames_.size(); f-- > 0;) {
    const size_t begin = frames_[f];
    for (size_t i = begin; i < end; ++i) {
      const Declaration& d = declared_[i];
      if (d.uri != uri || (!allowDefault && d.prefix->empty())) continue;
      // Skips a hidden prefix: if an outer element binds a to u1 and an inner one rebinds it to
      // u2, a no longer stands for u1.
      if (Lookup(d.prefix) == uri) return d.prefix;
    }
    end = begin;
  }
  return nullptr;
}

void TElXMLNamespaceScope::PushAncestorsOf(const TElXMLDOMNode* node) {
  std::vector<const TElXMLDOMElement*> chain;
  for (const TElXMLDOMNode* n = node; n != nullptr; n = n->GetParentNode())
    if (n->GetNodeType() == TElXMLNodeType::Element) chain.push_back(static_cast<const TElXMLDOMElement*>(n));
  // The chain was collected from the node upwards, so it is replayed backwards to let inner
  // declarations override outer ones. Each element leaves a frame open for the caller to pop.
  for (size_t i = chain.size(); i-- > 0;) {
    PushElement();
    DeclareAttributes(*chain[i], *this);
  }
}

void DeclareAttributes(const TElXMLDOMElement& element, TElXMLNamespaceScope& scope) {
  for (const auto& a : element.GetAttributes())
    if (a->IsNamespaceDeclaration()) {
      TElXMLDOMDocument& doc = *element.GetOwnerDocument();
      // The attribute value is interned because lookups compare pointers.
      scope.Declare(&a->DeclaredPrefix(), doc.InternName(a->GetValue()));
    }
}

std::vector<std::pair<const UString*, const UString*>> NamespaceFixups(const TElXMLDOMElement& element,
                                                                        TElXMLNamespaceScope& scope) {
  std::vector<std::pair<const UString*, const UString*>> added;
  const UString* prefix = &element.GetPrefix();
  const UString* ns = &element.GetNamespaceURI();
  // An element without namespace under a default namespace gets xmlns=""; a prefix is never bound to nothing.
  if (scope.Resolve(prefix) != ns && !(ns->empty() && !prefix->empty())) {
    added.emplace_back(prefix, ns);
    // Declared at once, so an attribute sharing the element's prefix and namespace finds it and
    // adds no duplicate.
    scope.Declare(prefix, ns);
  }
  for (const auto& a : element.GetAttributes()) {
    // The default namespace does not apply to attributes, so those without a prefix need no
    // declaration.
    if (a->IsNamespaceDeclaration() || a->GetPrefix().empty()) continue;
    const UString* ap = &a->GetPrefix();
    const UString* an = &a->GetNamespaceURI();
    if (an->empty()) continue;  // an undeclared prefix stays undeclared: nothing is invented for it
    if (scope.Resolve(ap) != an) {
      added.emplace_back(ap, an);
      scope.Declare(ap, an);
    }
  }
  return added;
}

}  // namespace zs
