// Namespace declarations in scope while a tree is walked (parser, writers, prefix resolution): bindings are pushed
// per element and popped when it ends, so a lookup costs the same at any depth. Names are the document's interned
// pointers, so equal names are equal pointers.
#pragma once

#include <unordered_map>
#include <vector>

#include "xml/SBXMLDocument.h"

namespace zs {

class TElXMLNamespaceScope {
 public:
  explicit TElXMLNamespaceScope(TElXMLDOMDocument& document);

  void PushElement() { frames_.push_back(declared_.size()); }
  void PopElement();
  // Binds `prefix` (empty: the default namespace) to `uri` in the current element.
  void Declare(const UString* prefix, const UString* uri);
  // The namespace `prefix` resolves to, or null when it is undeclared ("xml" always resolves).
  const UString* Lookup(const UString* prefix) const;
  // The resolved namespace, the empty name when undeclared.
  const UString* Resolve(const UString* prefix) const;
  // The prefix of the nearest declaration (latest element; within it, first in attribute order) that binds `uri`
  // and is still the binding in scope for its prefix; null when there is none. `allowDefault` admits the default
  // namespace.
  const UString* PrefixFor(const UString* uri, bool allowDefault) const;
  // Declarations of every element ancestor of `node` and of `node` itself when it is an element, outermost first.
  void PushAncestorsOf(const TElXMLDOMNode* node);
  size_t Depth() const { return frames_.size(); }
  // Every prefix bound now with its namespace (unordered).
  std::vector<std::pair<const UString*, const UString*>> InScope() const {
    std::vector<std::pair<const UString*, const UString*>> out;
    for (const auto& [prefix, stack] : bindings_)
      if (!stack.empty()) out.emplace_back(prefix, stack.back());
    return out;
  }
  const UString* Empty() const { return empty_; }

 private:
  struct Declaration {
    const UString* prefix;
    const UString* uri;
  };
  std::vector<Declaration> declared_;
  std::vector<size_t> frames_;
  std::unordered_map<const UString*, std::vector<const UString*>> bindings_;
  const UString* empty_;
  const UString* xmlPrefix_;
  const UString* xmlNamespace_;
};

// Adds to `element`'s declarations (pushed on `scope` already) what makes its namespace use explicit: a declaration
// for its own prefix when that prefix does not resolve to the element's namespace, and likewise for each prefixed
// attribute. Returns the added (prefix, uri) pairs and declares them on `scope`; the element is not changed.
std::vector<std::pair<const UString*, const UString*>> NamespaceFixups(const TElXMLDOMElement& element,
                                                                        TElXMLNamespaceScope& scope);
// Declares `element`'s own namespace declarations on `scope`.
void DeclareAttributes(const TElXMLDOMElement& element, TElXMLNamespaceScope& scope);

}  // namespace zs
