// Reading the store's raw data as the node objects would hold it: line ends, character references, attribute
// values with their references replaced, and the order of names as UTF-16 strings compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/SBXMLTree.h"

namespace zs {

// Whether a node's data is read with its line ends normalised (input text when the loader asks; never the
// program's buffer, whose data is already what the program set).
inline bool TreeNormalizesNode(const TElXMLTree& tree, TElXMLTree::NodeId id) {
  return tree.NormalizeLineEnds() && !(tree.At(id).flags & TElXMLTree::kDataInExtra);
}
inline bool TreeNormalizesAttr(const TElXMLTree& tree, TElXMLTree::AttrId id) {
  return tree.NormalizeLineEnds() && !(tree.AttrAt(id).flags & TElXMLTree::kAttrInExtra);
}
// Whether an '&' in an attribute's raw value starts a reference (input literals always; the program's values only
// when they were given as text and references).
inline bool TreeAttrHasReferences(const TElXMLTree& tree, TElXMLTree::AttrId id) {
  const uint8_t f = tree.AttrAt(id).flags;
  return !(f & TElXMLTree::kAttrInExtra) || (f & TElXMLTree::kAttrHasReference);
}

// CR LF and lone CR as LF.
void AppendLineEndsNormalized(std::string& out, std::string_view raw);
// The node's data, normalised when the tree asks: a view of the raw bytes, or of `scratch`.
std::string_view TreeNodeData(const TElXMLTree& tree, TElXMLTree::NodeId id, std::string& scratch);

// The code point of a character reference's raw form ("#123", "#x1F"): 0x110000 for a value out of range or a
// digit that is none, as the node API reads it.
int64_t TreeCharacterReferenceValue(std::string_view raw);
inline bool TreeIsCharacterReference(std::string_view raw) { return !raw.empty() && raw[0] == '#'; }
// A reference's raw form as the node API names it: "#x1F" -> "$1F", "#65" -> "65", "amp" -> "amp".
UString TreeReferenceName(std::string_view raw);
// Appends the character as the node API resolves a reference to it and the UTF-8 writer encodes it: '?' beyond
// U+10FFFF, U+FFFD for a surrogate.
void AppendResolvedCodePoint(std::string& out, int64_t cp);
void AppendUtf8(std::string& out, UStringView s);

// The attribute's value with its references replaced (character and predefined references, internal entities by
// their replacement text as declared, unknown ones kept as "&name;"), line ends normalised when the tree asks.
void TreeAttrTextContent(const TElXMLTree& tree, TElXMLTree::AttrId id, std::string& out);

// a < b as the UTF-16 forms of the two UTF-8 strings compare.
bool Utf16Less(std::string_view a, std::string_view b);

}  // namespace zs
