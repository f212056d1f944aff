// What the store's writers know about names while they walk: strings (prefixes, namespaces) as small numbers, the
// facts about each name triple of a tree, and the namespace declarations in scope. A binding is pushed per element
// and popped when it ends; lookups are array reads, and the arrays only grow, so the common element costs no heap
// allocation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/SBXMLTree.h"

namespace zs {

// UTF-8 strings interned as numbers: equal strings, equal numbers. 0 is the empty string.
class TElXMLTreeStrings {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kEmpty = 0;
  TElXMLTreeStrings();
  uint32_t Intern(std::string_view s);
  std::string_view Str(uint32_t id) const { return views_[id]; }
  uint32_t XmlPrefix() const { return xmlPrefix_; }
  uint32_t XmlNamespace() const { return xmlNamespace_; }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string_view> views_;  // into the map's keys, which never move
  uint32_t xmlPrefix_;
  uint32_t xmlNamespace_;
};

// The facts about one name triple of a tree.
struct TElXMLTreeNameInfo {
  uint32_t prefix = 0;      // interned prefix
  uint32_t ns = 0;          // interned namespace
  uint32_t declared = 0;    // a namespace declaration: the prefix it declares (empty for the default namespace)
  bool declaration = false; // prefix "xmlns"
  std::string_view qname;   // as the plain writer writes it ("xmlns" for the default declaration)
  std::string_view ns8;
  // Pieces written around the name, made once: "<qname", "</qname>", " qname=" (plain), " qname=\"" (canonical).
  std::string_view open, close, attrLead, canonicalAttrLead;
};

class TElXMLTreeNames {
 public:
  explicit TElXMLTreeNames(TElXMLTreeStrings& strings) : strings_(strings) {}
  const TElXMLTreeNameInfo& Info(const TElXMLTree& tree, TElXMLTree::NameId id) {
    if (&tree != lastTree_) Select(tree);
    if (id < last_->size() && (*last_)[id].filled) return (*last_)[id].info;
    return Fill(tree, id);
  }

 private:
  struct Slot {
    bool filled = false;
    TElXMLTreeNameInfo info;
  };
  void Select(const TElXMLTree& tree);
  const TElXMLTreeNameInfo& Fill(const TElXMLTree& tree, TElXMLTree::NameId id);
  TElXMLTreeStrings& strings_;
  std::unordered_map<const TElXMLTree*, std::vector<Slot>> perTree_;
  const TElXMLTree* lastTree_ = nullptr;
  std::vector<Slot>* last_ = nullptr;
};

// Namespace bindings in scope, by interned prefix and namespace.
class TElXMLTreeNamespaceScope {
 public:
  static constexpr uint32_t kNone = TElXMLTreeStrings::kNone;
  explicit TElXMLTreeNamespaceScope(const TElXMLTreeStrings& strings)
      : xmlPrefix_(strings.XmlPrefix()), xmlNamespace_(strings.XmlNamespace()) {}
  void Push() { frames_.push_back(static_cast<uint32_t>(bindings_.size())); }
  void Pop();
  void Declare(uint32_t prefix, uint32_t uri);
  // The namespace bound to `prefix`, kNone when undeclared ("xml" always resolves).
  uint32_t Lookup(uint32_t prefix) const {
    if (prefix < current_.size() && current_[prefix] != 0) return bindings_[current_[prefix] - 1].uri;
    return prefix == xmlPrefix_ ? xmlNamespace_ : kNone;
  }
  // The same with the empty namespace for an undeclared prefix.
  uint32_t Resolve(uint32_t prefix) const {
    const uint32_t u = Lookup(prefix);
    return u == kNone ? TElXMLTreeStrings::kEmpty : u;
  }
  // Every prefix bound now (explicitly) with its namespace.
  void InScope(std::vector<std::pair<uint32_t, uint32_t>>& out) const;

 private:
  struct Binding {
    uint32_t prefix;
    uint32_t uri;
    uint32_t previous;  // the binding it hides (index + 1), 0 for none
  };
  std::vector<Binding> bindings_;
  std::vector<uint32_t> frames_;
  std::vector<uint32_t> current_;  // per prefix: index + 1 of its binding in force, 0 for none
  uint32_t xmlPrefix_;
  uint32_t xmlNamespace_;
};

// Declares on `scope` the namespace declarations among element `e`'s attributes (`value` is scratch for their
// values). Both store writers keep their scope this way.
void DeclareTreeAttributes(const TElXMLTree& tree, TElXMLTree::NodeId e, TElXMLTreeNames& names,
                           TElXMLTreeStrings& strings, TElXMLTreeNamespaceScope& scope, std::string& value);
// The declarations element `e`'s namespace use needs beyond those in `scope`: its own prefix, then each prefixed
// attribute's, as (prefix, namespace) into `fixups` (cleared first) and declared on `scope`.
void CollectTreeFixups(const TElXMLTree& tree, TElXMLTree::NodeId e, TElXMLTreeNames& names,
                       TElXMLTreeNamespaceScope& scope, std::vector<std::pair<uint32_t, uint32_t>>& fixups);

}  // namespace zs
