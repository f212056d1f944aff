// The compact document store: a whole XML tree in a few flat arrays owned by one object, so that a large document
// costs a few bytes per byte of input instead of a heap object per node.
//
//   - Nodes are 24-byte records addressed by 32-bit ids (0 is "no node", 1 is the document). A record holds one
//     link, `next`: the next sibling, or for the last child (kLastChild) its parent, so the parent of a last child
//     is one step away and of any other child a walk of the siblings after it. The first child is almost always
//     the next record (the loader writes a node's children right after it: kChildIsNext); another one (a child the
//     program linked) is kept in a small side table. There is no previous-sibling link: asking for one walks the
//     siblings. A walk in document order (NextInSubtree) climbs from last children only, so it costs one step a
//     node.
//   - Attributes are 20-byte records; an element's attributes are a run of consecutive records (the last one
//     flagged), so an element knows them by the id of the first.
//   - Names (prefix, local name, namespace) are interned as triples: a node or attribute holds the triple's id.
//     A triple keeps the UTF-16 strings of the node API and their UTF-8 forms for the writers.
//   - Character data is never copied out of the input: the document's UTF-8 text is kept whole (a UTF-8 input as
//     read; another charset converted once), and a parsed node's data is the slice of that text between its
//     markup, decoded only when a caller asks (line ends normalised, references left to their own nodes). Data set
//     by the program goes to a second buffer, appended to and never rewritten.
//   - Every parsed node keeps its source range as an offset and a length in the UTF-8 text; SourcePosition maps
//     an offset back to the byte offset in the original input (the same number for a UTF-8 input).
//
// Cheap: the first child, the next sibling, the parent of a last child, the type, the name triple, the raw data
// slice, attribute runs, appending at the end of the arrays. Not cheap (walks siblings): Parent of a child that is
// not the last, PreviousSibling, LastChild, inserting before a node, removing a node.
// Removed nodes leave their records unused until the store goes: a program edits a few nodes, never millions.
// The limit of a store is 4 GiB of text and 2^32 - 2 nodes (kMaxTextBytes): larger input is refused when loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/PageMemory.h"
#include "xml/SBXMLDefs.h"

namespace zs {

class TElXMLDOMDocument;
class TElXMLDOMDocumentType;

// What the records mean (the loader fills them so; the writers and the node API read them so):
//   Text          start/length: the text's source range; RawData: those bytes.
//   Comment       source range "<!--...-->": the data after 4 bytes and before the last 3 (DataMarkup).
//   CDATA         "<![CDATA[...]]>": 9 and 3.   PI "<?...?>": 2 and 2 (the content: target and data as written).
//   Reference     "&name;", "&#123;", "&#x1F;": 1 and 1; RawData "name", "#123", "#x1F" (the node API's name is
//                 "name", "123", "$1F").
//   Element       source range from "<" to the end of its end tag (or of the empty-element tag); aux: attributes.
//   Attribute     start: its name; value: the literal between the quotes as written (references unreplaced); its
//                 source range ends after the closing quote.
//   DocumentType  source range of the whole declaration; its content is the node API's object (DocType()).
//   Nodes made by the program: start/length are the data's range in the extra buffer (kDataInExtra), no markup
//   around it; no source position. Program attributes likewise with kAttrInExtra.
// Decoding data (text, attribute values) turns CR LF and lone CR into LF when NormalizeLineEnds() (the input's
// line ends are kept as read in the text, so that source ranges stay byte ranges of the input).

class TElXMLTree {
 public:
  using NodeId = uint32_t;
  using AttrId = uint32_t;
  using NameId = uint32_t;
  static constexpr NodeId kNoNode = 0;
  static constexpr NodeId kDocumentNode = 1;
  static constexpr AttrId kNoAttr = UINT32_MAX;
  static constexpr uint32_t kNoPos = UINT32_MAX;
  static constexpr uint64_t kMaxTextBytes = UINT32_MAX - 1;

  // Node flags.
  enum : uint8_t {
    kDataInExtra = 1,       // data is a range of the program's buffer, not of the document text
    kHasCR = 2,             // the raw data holds a CR (decoding normalises line ends when the document asks)
    kExclCanon = 4,         // element marked for exclusive canonicalization
    kDisablePrefixUpdate = 8,
  };
  // Attribute flags.
  enum : uint8_t {
    kAttrLast = 1,          // last attribute of its element's run
    kAttrSpecified = 2,     // value set by the program
    kAttrQuoteApos = 4,     // written with ' (otherwise ")
    kAttrHasReference = 8,  // the raw value holds '&' (decoding replaces references)
    kAttrInExtra = 16,      // value is a range of the program's buffer
    kAttrHasWhitespace = 32,// the raw value holds TAB, LF or CR (normalised when decoded)
  };

  // Link bits of a node.
  enum : uint8_t {
    kLastChild = 1,    // `next` is the parent
    kChildIsNext = 2,  // the first child is the next record
    kChildInTable = 4, // the first child is in the side table
  };

  struct Node {
    NodeId next = kNoNode;  // the next sibling; the parent when kLastChild; kNoNode for an unlinked node
    NameId name = 0;        // element: its name triple; entity reference: the name triple of the reference
    uint32_t start = kNoPos;  // source range in the text (parsed) or data range in the extra buffer (made)
    uint32_t length = 0;
    uint32_t aux = 0;       // element: first attribute (kNoAttr when none)
    TElXMLNodeType type = TElXMLNodeType::Element;
    uint8_t flags = 0;
    uint8_t links = 0;
    uint8_t reserved = 0;
  };
  static_assert(sizeof(Node) == 24);
  // Blocks hold records without constructing them: a record is assigned whole when it is made, and copied as bytes.
  static_assert(std::is_trivially_copyable_v<Node> && std::is_trivially_destructible_v<Node>);

  // The markup around a parsed node's data within its source range: bytes before and after ("<!--" and "-->").
  static constexpr std::pair<uint32_t, uint32_t> DataMarkup(TElXMLNodeType type) {
    switch (type) {
      case TElXMLNodeType::Comment: return {4, 3};
      case TElXMLNodeType::CDATASection: return {9, 3};
      case TElXMLNodeType::ProcessingInstruction: return {2, 2};
      case TElXMLNodeType::EntityReference: return {1, 1};
      default: return {0, 0};
    }
  }

  struct Attr {
    NameId name = 0;
    uint32_t start = kNoPos;  // where the attribute's name starts (parsed), or kNoPos
    uint32_t valueStart = 0;  // raw value: the text between the quotes (or the extra buffer's range)
    uint32_t valueLength = 0;
    uint8_t flags = 0;
    uint8_t reserved[3] = {};
  };
  static_assert(sizeof(Attr) == 20);
  static_assert(std::is_trivially_copyable_v<Attr> && std::is_trivially_destructible_v<Attr>);

  struct Name {
    const UString* prefix;  // interned UTF-16 strings (stable addresses)
    const UString* local;
    const UString* ns;
    std::string prefix8, local8;  // UTF-8 forms
    std::string qname8;           // prefix ":" local, or local
  };

  TElXMLTree();
  TElXMLTree(const TElXMLTree&) = delete;
  TElXMLTree& operator=(const TElXMLTree&) = delete;
  // A copy of the whole store (records, text, names, properties; the document type's object is shared, read only).
  std::unique_ptr<TElXMLTree> Copy() const;

  // --- The store ---
  const Node& At(NodeId id) const { return NodeAt(id); }
  Node& Mutable(NodeId id) { return NodeAt(id); }
  const Attr& AttrAt(AttrId id) const { return AttrRef(id); }
  Attr& MutableAttr(AttrId id) { return AttrRef(id); }
  const Name& NameOf(NameId id) const { return names_[id]; }
  NodeId NodeCount() const { return nodeCount_; }

  // The document's UTF-8 text (what the parser read). Set once, before nodes refer to it.
  void SetText(std::string text);
  const std::string& Text() const { return text_; }
  // How text offsets map back to byte offsets of the original input. UTF-8: the same numbers. Otherwise the map
  // holds (text offset, input offset) pairs at character boundaries, ascending, and between two points each code
  // point takes `width` input bytes (SingleByte: 1; Utf16: 2, or 4 beyond U+FFFF); Exact: a point per character
  // (variable-width charsets such as UTF-7, which documents hardly ever use).
  enum class SourceWidth : uint8_t { Utf8, SingleByte, Utf16, Exact };
  void SetPositionMap(std::vector<std::pair<uint32_t, int64_t>> map, SourceWidth width);
  // The byte offset in the original input of the character at text offset `offset`.
  int64_t SourcePosition(uint32_t offset) const;

  // Appends bytes to the program's buffer and returns their offset there.
  uint32_t AppendExtra(std::string_view bytes);
  const std::string& Extra() const { return extra_; }

  // The interned triple; prefix, local and namespace strings are interned too (equal strings, equal pointers).
  NameId InternName(UStringView prefix, UStringView local, UStringView ns);
  const UString* InternString(UStringView s);

  // New records (unlinked). Ids are stable; references to records are not across a later NewNode/NewAttrs.
  NodeId NewNode(TElXMLNodeType type) {
    // Inline while the current block has room (all but one record in a block): the loader makes millions.
    if (RoomInBlock(nodeCount_, nodeFirstSize_) == 0) return NewNodeInNewBlock(type);
    return MakeNode(type);
  }
  // A run of `count` consecutive attribute records (the last flagged); returns the first.
  AttrId NewAttrs(uint32_t count) {
    if (count == 0 || RoomInBlock(attrCount_, attrFirstSize_) < count) return NewAttrsInNewBlock(count);
    const AttrId first = attrCount_;
    for (uint32_t k = 0; k < count; ++k) AttrRef(attrCount_++) = Attr();
    AttrRef(first + count - 1).flags |= kAttrLast;
    return first;
  }

  // --- Navigation ---
  NodeId Parent(NodeId id) const;  // one step for a last child; else walks the siblings after it
  NodeId FirstChild(NodeId id) const {
    const uint8_t links = NodeAt(id).links;
    if (links & kChildIsNext) return id + 1;
    return (links & kChildInTable) ? firstChildTable_.at(id) : kNoNode;
  }
  NodeId NextSibling(NodeId id) const {
    const Node& n = NodeAt(id);
    return (n.links & kLastChild) ? kNoNode : n.next;
  }
  bool IsLinked(NodeId id) const { return NodeAt(id).next != kNoNode; }
  NodeId LastChild(NodeId id) const;        // walks the children
  NodeId PreviousSibling(NodeId id) const;  // walks the parent's children
  TElXMLNodeType Type(NodeId id) const { return NodeAt(id).type; }
  // The next node in document order within `root`'s subtree (kNoNode after the last), without recursion.
  NodeId NextInSubtree(NodeId id, NodeId root) const;
  NodeId DocumentElement() const;

  // Attributes of an element: first id, then NextAttr until kNoAttr.
  AttrId FirstAttr(NodeId element) const { return NodeAt(element).aux; }
  AttrId NextAttr(AttrId id) const { return (AttrRef(id).flags & kAttrLast) ? kNoAttr : id + 1; }
  uint32_t AttrCount(NodeId element) const;

  // --- Data ---
  // The raw bytes of a node's data (text, CDATA, comment, PI content, reference name) as stored: for parsed nodes
  // the UTF-8 slice of the text between the markup, line ends not yet normalised.
  std::string_view RawData(NodeId id) const;
  std::string_view RawValue(AttrId id) const;
  // Whether decoding turns CR LF and lone CR into LF (the loader's choice).
  bool NormalizeLineEnds() const { return normalizeLineEnds_; }
  void SetNormalizeLineEnds(bool on) { normalizeLineEnds_ = on; }

  // --- Document properties ---
  UString XMLVersion = u"1.0";  // empty after a document without a declaration
  UString OriginalEncoding;       // the encoding the declaration named
  int StandAlone = -1;            // -1 absent, 1 "yes", 0 "no"
  bool HadBOM = false;
  // The document type declaration's content (entities, notations, defaults, attribute types, the raw internal
  // subset) as the node API's object, with the document object that owns it; null without a declaration.
  void SetDocType(std::shared_ptr<TElXMLDOMDocument> owner, TElXMLDOMDocumentType* docType) {
    docTypeOwner_ = std::move(owner);
    docType_ = docType;
  }
  const TElXMLDOMDocumentType* DocType() const { return docType_; }

  // --- Editing (the callers check kinds and ownership; these only link) ---
  void AppendChild(NodeId parent, NodeId child, NodeId lastChildHint = kNoNode) {
    if (lastChildHint == kNoNode) {
      AppendFirstOrUnknown(parent, child);
      return;
    }
    Node& l = NodeAt(lastChildHint);
    l.next = child;
    l.links = static_cast<uint8_t>(l.links & ~kLastChild);
    Node& c = NodeAt(child);
    c.next = parent;
    c.links |= kLastChild;
  }
  void InsertBefore(NodeId parent, NodeId child, NodeId before);
  void Unlink(NodeId child);
  // Unlinks every child of `parent`.
  void UnlinkChildren(NodeId parent);
  // Points the element at a new run of attributes (records of the old run stay unused).
  void SetAttrs(NodeId element, AttrId first) { NodeAt(element).aux = first; }

 private:
  // Records live in blocks that never move once full (only the first grows, while the store is small), so growing a
  // large store copies nothing and its peak is its size.
  // A full block is several megabytes (huge pages where the system has them: backing the records costs a fraction
  // of what 4 KB pages cost, a large part of loading a big document).
  static constexpr uint32_t kBlockShift = 18;
  static constexpr uint32_t kBlockSize = 1u << kBlockShift;
  Node& NodeAt(NodeId id) const {
    return static_cast<Node*>(nodeBlocks_[id >> kBlockShift].Data())[id & (kBlockSize - 1)];
  }
  Attr& AttrRef(AttrId id) const {
    return static_cast<Attr*>(attrBlocks_[id >> kBlockShift].Data())[id & (kBlockSize - 1)];
  }

  // Records are written when they are made (NewNode, NewAttrs): a block is not cleared first.
  std::vector<platform::TPageMemory> nodeBlocks_;
  std::vector<platform::TPageMemory> attrBlocks_;
  // Records the first block has room for: it starts small and doubles up to kBlockSize, so a small store (an
  // entity's replacement text, a signature element) does not clear megabytes.
  uint32_t nodeFirstSize_ = 0;
  uint32_t attrFirstSize_ = 0;
  uint32_t nodeCount_ = 0;
  uint32_t attrCount_ = 0;
  std::string text_;
  std::string extra_;
  std::vector<std::pair<uint32_t, int64_t>> positionMap_;
  SourceWidth width_ = SourceWidth::Utf8;
  bool normalizeLineEnds_ = true;
  void SetFirstChild(NodeId parent, NodeId child);
  void AppendFirstOrUnknown(NodeId parent, NodeId child);
  NodeId NewNodeInNewBlock(TElXMLNodeType type);
  // Writes the next record, for which there is room.
  NodeId MakeNode(TElXMLNodeType type) {
    const NodeId id = nodeCount_++;
    Node& n = NodeAt(id);
    n = Node();
    n.type = type;
    if (type == TElXMLNodeType::Element) n.aux = kNoAttr;
    return id;
  }
  AttrId NewAttrsInNewBlock(uint32_t count);
  // Records the current block still has room for (0: the next record needs a new or larger block). Counts near
  // the store's limit have none, so the limit is checked where blocks are made.
  static uint32_t RoomInBlock(uint32_t count, uint32_t firstSize) {
    if (count >= kMaxRecords) return 0;
    if (count < kBlockSize) return count < firstSize ? firstSize - count : 0;
    const uint32_t used = count & (kBlockSize - 1);
    return used == 0 ? 0 : kBlockSize - used;
  }
  static constexpr uint32_t kMaxRecords = UINT32_MAX - 2 * kBlockSize;
  // First children that are not the next record: the program's links.
  std::unordered_map<NodeId, NodeId> firstChildTable_;
  std::shared_ptr<TElXMLDOMDocument> docTypeOwner_;
  TElXMLDOMDocumentType* docType_ = nullptr;

  struct ViewHash {
    using is_transparent = void;
    size_t operator()(UStringView v) const noexcept { return std::hash<UStringView>()(v); }
  };
  struct ViewEqual {
    using is_transparent = void;
    bool operator()(UStringView a, UStringView b) const noexcept { return a == b; }
  };
  std::unordered_map<UString, std::unique_ptr<UString>, ViewHash, ViewEqual> strings_;
  std::vector<Name> names_;
  struct TripleHash {
    size_t operator()(const std::tuple<const UString*, const UString*, const UString*>& t) const noexcept;
  };
  std::unordered_map<std::tuple<const UString*, const UString*, const UString*>, NameId, TripleHash> nameIds_;
};

}  // namespace zs
