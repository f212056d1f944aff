/*
 * Turns names and namespace URIs into small numbers, so that scope checks compare integers and
 * index arrays. Name facts are filled on first use and then reused; the scope keeps a stack of
 * bindings beside an array of the one in force per prefix. For an element, a frame is pushed, its
 * own declarations are declared, then missing ones are collected against that scope; popping the
 * frame undoes both.
 */
#include "xml/SBXMLTreeScope.h"

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLTreeData.h"

namespace zs {

TElXMLTreeStrings::TElXMLTreeStrings() {
  // Must come first: it takes number 0, which the rest of the code reads as the empty string.
  Intern("");
  xmlPrefix_ = Intern("xml");
  xmlNamespace_ = Intern("http://www.w3.org/XML/1998/namespace");
}

uint32_t TElXMLTreeStrings::Intern(std::string_view s) {
  auto it = ids_.find(std::string(s));
  if (it != ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(views_.size());
  auto inserted = ids_.emplace(std::string(s), id).first;
  // Views the map's own key, since `s` may point into a caller's scratch buffer.
  views_.push_back(inserted->first);
  return id;
}

void TElXMLTreeNames::Select(const TElXMLTree& tree) {
  lastTree_ = &tree;
  last_ = &perTree_[&tree];
}

const TElXMLTreeNameInfo& TElXMLTreeNames::Fill(const TElXMLTree& tree, TElXMLTree::NameId id) {
  // Growing moves the slots, so a reference from Info holds only until another name is filled.
  // With 8 slots, id 10 gives 10 + 1 + 4 = 15.
  if (id >= last_->size()) last_->resize(id + 1 + last_->size() / 2);
  Slot& slot = (*last_)[id];
  const TElXMLTree::Name& name = tree.NameOf(id);
  TElXMLTreeNameInfo& info = slot.info;
  info.prefix = strings_.Intern(name.prefix8);
  std::string ns8;
  TElXMLUTF8Codec().Encode(name.ns->data(), name.ns->size(), ns8);
  info.ns = strings_.Intern(ns8);
  info.ns8 = strings_.Str(info.ns);
  info.declaration = name.prefix8 == "xmlns";
  info.declared = info.declaration ? strings_.Intern(name.local8) : 0;
  // The plain writer's qualified name: prefix, ":" only before a local name, local name.
  if (name.prefix8.empty()) info.qname = name.local8;
  else if (name.local8.empty()) info.qname = name.prefix8;
  else info.qname = name.qname8;
  auto piece = [this](std::string_view before, std::string_view q, std::string_view after) {
    std::string s;
    s.reserve(before.size() + q.size() + after.size());
    s.append(before).append(q).append(after);
    return strings_.Str(strings_.Intern(s));
  };
  info.open = piece("<", info.qname, "");
  info.close = piece("</", info.qname, ">");
  info.attrLead = piece(" ", info.qname, "=");
  info.canonicalAttrLead = piece(" ", name.qname8, "=\"");
  slot.filled = true;
  return info;
}

void TElXMLTreeNamespaceScope::Pop() {
  const uint32_t mark = frames_.empty() ? 0 : frames_.back();
  if (!frames_.empty()) frames_.pop_back();
  // Newest first, so a prefix declared twice in one frame ends at its outer binding. Without a
  // frame the mark is 0 and every binding goes.
  while (bindings_.size() > mark) {
    const Binding& b = bindings_.back();
    current_[b.prefix] = b.previous;
    bindings_.pop_back();
  }
}

void TElXMLTreeNamespaceScope::Declare(uint32_t prefix, uint32_t uri) {
  if (prefix >= current_.size()) current_.resize(prefix + 1 + current_.size() / 2, 0);
  // If binding 1 holds prefix 3 and a fifth binding redeclares it, `previous` is 1 and
  // `current_[3]` becomes 5; Pop puts 1 back.
  bindings_.push_back({prefix, uri, current_[prefix]});
  current_[prefix] = static_cast<uint32_t>(bindings_.size());
}

void TElXMLTreeNamespaceScope::InScope(std::vector<std::pair<uint32_t, uint32_t>>& out) const {
  out.clear();
  for (uint32_t p = 0; p < current_.size(); ++p)
    if (current_[p] != 0) out.emplace_back(p, bindings_[current_[p] - 1].uri);
}

void DeclareTreeAttributes(const TElXMLTree& tree, TElXMLTree::NodeId e, TElXMLTreeNames& names,
                           TElXMLTreeStrings& strings, TElXMLTreeNamespaceScope& scope, std::string& value) {
  for (TElXMLTree::AttrId a = tree.FirstAttr(e); a != TElXMLTree::kNoAttr; a = tree.NextAttr(a)) {
    const TElXMLTreeNameInfo& info = names.Info(tree, tree.AttrAt(a).name);
    if (!info.declaration) continue;
    const uint32_t declared = info.declared;
    TreeAttrTextContent(tree, a, value);
    scope.Declare(declared, strings.Intern(value));
  }
}

void CollectTreeFixups(const TElXMLTree& tree, TElXMLTree::NodeId e, TElXMLTreeNames& names,
                       TElXMLTreeNamespaceScope& scope, std::vector<std::pair<uint32_t, uint32_t>>& fixups) {
  fixups.clear();
  const TElXMLTreeNameInfo ei = names.Info(tree, tree.At(e).name);
  // An unprefixed element in no namespace under a bound default yields (0, 0), which cancels the
  // default. A prefix with an empty namespace is skipped, as XML 1.0 namespaces cannot bind one
  // so.
  if (scope.Resolve(ei.prefix) != ei.ns && !(ei.ns == TElXMLTreeStrings::kEmpty && ei.prefix != 0)) {
    fixups.emplace_back(ei.prefix, ei.ns);
    scope.Declare(ei.prefix, ei.ns);
  }
  for (TElXMLTree::AttrId a = tree.FirstAttr(e); a != TElXMLTree::kNoAttr; a = tree.NextAttr(a)) {
    const TElXMLTreeNameInfo& ai = names.Info(tree, tree.AttrAt(a).name);
    // The default namespace does not apply to unprefixed attributes.
    if (ai.declaration || ai.prefix == 0 || ai.ns == 0) continue;
    if (scope.Resolve(ai.prefix) != ai.ns) {
      const uint32_t p = ai.prefix, u = ai.ns;
      fixups.emplace_back(p, u);
      // Declared at once, so a later attribute with the same pair adds no second fixup.
      scope.Declare(p, u);
    }
  }
}

}  // namespace zs
