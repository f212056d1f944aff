#include "xml/SBXMLTree.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "xml/SBXMLCodec.h"

namespace zs {

namespace {

std::string Utf8Of(const UString& s) {
  std::string out;
  TElXMLUTF8Codec().Encode(s.data(), s.size(), out);
  return out;
}

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a byte that starts none: the text is ours and valid).
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Makes room for record number `count` (the next one). At a block boundary a new block; within the first block,
// which starts small, a block twice the size when it is full: its records move, which the store allows (references
// to records do not outlive a new record), and only while the store is small.
template <class R>
void ReserveRecord(std::vector<platform::TPageMemory>& blocks, uint32_t& firstSize, uint32_t count,
                   uint32_t blockSize) {
  constexpr uint32_t kFirstBlockSize = 64;
  if (count < blockSize) {
    if (blocks.empty()) {
      blocks.emplace_back(sizeof(R) * kFirstBlockSize);
      firstSize = kFirstBlockSize;
    } else if (count == firstSize) {
      const uint32_t size = std::min(firstSize * 2, blockSize);
      platform::TPageMemory bigger(sizeof(R) * size);
      std::memcpy(bigger.Data(), blocks[0].Data(), sizeof(R) * count);
      blocks[0] = std::move(bigger);
      firstSize = size;
    }
    return;
  }
  if ((count & (blockSize - 1)) == 0) {
    blocks.reserve(blocks.size() + 1);  // no block made when the list cannot take it
    blocks.emplace_back(sizeof(R) * blockSize);
  }
}

// A copy of the records [0, count) of `from` (blocks as ReserveRecord makes them) into `to`.
template <class R>
void CopyBlocks(const std::vector<platform::TPageMemory>& from, std::vector<platform::TPageMemory>& to,
                uint32_t count, uint32_t firstSize, uint32_t blockSize) {
  to.clear();
  to.reserve(from.size());
  size_t left = count;
  for (size_t i = 0; i < from.size(); ++i) {
    const size_t size = i == 0 ? firstSize : blockSize;
    to.emplace_back(sizeof(R) * size);
    const size_t used = std::min(left, size);
    std::memcpy(to.back().Data(), from[i].Data(), sizeof(R) * used);
    left -= used;
  }
}

}  // namespace

size_t TElXMLTree::TripleHash::operator()(
    const std::tuple<const UString*, const UString*, const UString*>& t) const noexcept {
  const auto h = [](const void* p) { return std::hash<const void*>()(p); };
  return h(std::get<0>(t)) * 31 * 31 + h(std::get<1>(t)) * 31 + h(std::get<2>(t));
}

TElXMLTree::TElXMLTree() {
  NewNode(TElXMLNodeType::Document);  // id 0: the "no node" record, never linked
  const NodeId doc = NewNode(TElXMLNodeType::Document);
  (void)doc;
  InternName(u"", u"", u"");  // name 0: no name
}

std::unique_ptr<TElXMLTree> TElXMLTree::Copy() const {
  auto copy = std::make_unique<TElXMLTree>();
  CopyBlocks<Node>(nodeBlocks_, copy->nodeBlocks_, nodeCount_, nodeFirstSize_, kBlockSize);
  CopyBlocks<Attr>(attrBlocks_, copy->attrBlocks_, attrCount_, attrFirstSize_, kBlockSize);
  copy->firstChildTable_ = firstChildTable_;
  copy->nodeFirstSize_ = nodeFirstSize_;
  copy->attrFirstSize_ = attrFirstSize_;
  copy->nodeCount_ = nodeCount_;
  copy->attrCount_ = attrCount_;
  copy->text_ = text_;
  copy->extra_ = extra_;
  copy->positionMap_ = positionMap_;
  copy->width_ = width_;
  copy->normalizeLineEnds_ = normalizeLineEnds_;
  copy->docTypeOwner_ = docTypeOwner_;
  copy->docType_ = docType_;
  copy->XMLVersion = XMLVersion;
  copy->OriginalEncoding = OriginalEncoding;
  copy->StandAlone = StandAlone;
  copy->HadBOM = HadBOM;
  // Names: the same triples under the same ids, interned in the copy's own pools.
  copy->names_.clear();
  copy->nameIds_.clear();
  for (const Name& n : names_) copy->InternName(*n.prefix, *n.local, *n.ns);
  return copy;
}

void TElXMLTree::SetText(std::string text) {
  if (text.size() > kMaxTextBytes) throw EElXMLError(u"The document is too large for one XML tree (4 GiB or more)");
  text_ = std::move(text);
}

void TElXMLTree::SetPositionMap(std::vector<std::pair<uint32_t, int64_t>> map, SourceWidth width) {
  positionMap_ = std::move(map);
  width_ = width;
}

int64_t TElXMLTree::SourcePosition(uint32_t offset) const {
  if (width_ == SourceWidth::Utf8 || positionMap_.empty()) return offset;
  // The last point at or before `offset`, then the characters between counted at the charset's width.
  auto it = std::upper_bound(positionMap_.begin(), positionMap_.end(), offset,
                             [](uint32_t value, const std::pair<uint32_t, int64_t>& p) { return value < p.first; });
  if (it == positionMap_.begin()) return offset;
  --it;
  int64_t pos = it->second;
  size_t i = it->first;
  const size_t end = std::min<size_t>(offset, text_.size());
  while (i < end) {
    const size_t n = Utf8SequenceLength(static_cast<unsigned char>(text_[i]));
    pos += width_ == SourceWidth::Utf16 ? (n == 4 ? 4 : 2) : 1;
    i += n;
  }
  return pos;
}

uint32_t TElXMLTree::AppendExtra(std::string_view bytes) {
  if (extra_.size() + bytes.size() > kMaxTextBytes)
    throw EElXMLError(u"The document is too large for one XML tree (4 GiB or more)");
  const auto offset = static_cast<uint32_t>(extra_.size());
  extra_.append(bytes);
  return offset;
}

const UString* TElXMLTree::InternString(UStringView s) {
  auto it = strings_.find(s);
  if (it != strings_.end()) return it->second.get();
  auto owned = std::make_unique<UString>(s);
  const UString* p = owned.get();
  strings_.emplace(UString(s), std::move(owned));
  return p;
}

TElXMLTree::NameId TElXMLTree::InternName(UStringView prefix, UStringView local, UStringView ns) {
  const auto key = std::make_tuple(InternString(prefix), InternString(local), InternString(ns));
  auto it = nameIds_.find(key);
  if (it != nameIds_.end()) return it->second;
  Name name{std::get<0>(key), std::get<1>(key), std::get<2>(key), Utf8Of(*std::get<0>(key)),
            Utf8Of(*std::get<1>(key)), std::string()};
  name.qname8 = name.prefix8.empty() ? name.local8 : name.prefix8 + ":" + name.local8;
  const auto id = static_cast<NameId>(names_.size());
  names_.push_back(std::move(name));
  nameIds_.emplace(key, id);
  return id;
}

TElXMLTree::NodeId TElXMLTree::NewNodeInNewBlock(TElXMLNodeType type) {
  if (nodeCount_ >= UINT32_MAX - 1) throw EElXMLError(u"The document has too many nodes for one XML tree");
  ReserveRecord<Node>(nodeBlocks_, nodeFirstSize_, nodeCount_, kBlockSize);
  return MakeNode(type);
}

TElXMLTree::AttrId TElXMLTree::NewAttrsInNewBlock(uint32_t count) {
  if (count == 0) return kNoAttr;
  if (uint64_t{attrCount_} + count >= UINT32_MAX - 1)
    throw EElXMLError(u"The document has too many attributes for one XML tree");
  const AttrId first = attrCount_;
  for (uint32_t k = 0; k < count; ++k) {
    ReserveRecord<Attr>(attrBlocks_, attrFirstSize_, attrCount_, kBlockSize);
    AttrRef(attrCount_++) = Attr();
  }
  // A run never spans a block boundary in a way that breaks `id + 1`: ids are consecutive numbers, and AttrRef
  // finds any id's block, so consecutive ids stay consecutive records whatever block they fall in.
  AttrRef(first + count - 1).flags |= kAttrLast;
  return first;
}

TElXMLTree::NodeId TElXMLTree::Parent(NodeId id) const {
  for (;;) {
    const Node& n = NodeAt(id);
    if (n.links & kLastChild) return n.next;
    if (n.next == kNoNode) return kNoNode;  // unlinked
    id = n.next;
  }
}

TElXMLTree::NodeId TElXMLTree::LastChild(NodeId id) const {
  NodeId c = FirstChild(id);
  if (c == kNoNode) return kNoNode;
  while (!(NodeAt(c).links & kLastChild)) c = NodeAt(c).next;
  return c;
}

TElXMLTree::NodeId TElXMLTree::PreviousSibling(NodeId id) const {
  const NodeId parent = Parent(id);
  if (parent == kNoNode) return kNoNode;
  NodeId prev = kNoNode;
  for (NodeId c = FirstChild(parent); c != kNoNode && c != id; c = NextSibling(c)) prev = c;
  return prev;
}

TElXMLTree::NodeId TElXMLTree::NextInSubtree(NodeId id, NodeId root) const {
  const NodeId first = FirstChild(id);
  if (first != kNoNode) return first;
  while (id != root && id != kNoNode) {
    const Node& n = NodeAt(id);
    if (!(n.links & kLastChild)) return n.next;  // kNoNode for an unlinked node: the walk ends
    id = n.next;                                 // the parent, one step from its last child
  }
  return kNoNode;
}

TElXMLTree::NodeId TElXMLTree::DocumentElement() const {
  for (NodeId c = FirstChild(kDocumentNode); c != kNoNode; c = NextSibling(c))
    if (NodeAt(c).type == TElXMLNodeType::Element) return c;
  return kNoNode;
}

uint32_t TElXMLTree::AttrCount(NodeId element) const {
  uint32_t n = 0;
  for (AttrId a = FirstAttr(element); a != kNoAttr; a = NextAttr(a)) ++n;
  return n;
}

std::string_view TElXMLTree::RawData(NodeId id) const {
  const Node& n = NodeAt(id);
  switch (n.type) {
    case TElXMLNodeType::Text:
    case TElXMLNodeType::CDATASection:
    case TElXMLNodeType::Comment:
    case TElXMLNodeType::ProcessingInstruction:
    case TElXMLNodeType::EntityReference:
      break;
    default:
      return {};  // no data: elements, the document, its type, fragments
  }
  if (n.start == kNoPos) return {};
  const bool made = (n.flags & kDataInExtra) != 0;
  const std::string& buffer = made ? extra_ : text_;
  const auto [before, after] = made ? std::pair<uint32_t, uint32_t>{0, 0} : DataMarkup(n.type);
  const size_t from = size_t{n.start} + before;
  if (n.length < before + after || from > buffer.size()) return {};
  return std::string_view(buffer).substr(from, n.length - before - after);
}

std::string_view TElXMLTree::RawValue(AttrId id) const {
  const Attr& a = AttrRef(id);
  const std::string& buffer = (a.flags & kAttrInExtra) ? extra_ : text_;
  if (a.valueStart > buffer.size()) return {};
  return std::string_view(buffer).substr(a.valueStart, a.valueLength);
}

void TElXMLTree::SetFirstChild(NodeId parent, NodeId child) {
  Node& p = NodeAt(parent);
  if (p.links & kChildInTable) firstChildTable_.erase(parent);
  p.links = static_cast<uint8_t>(p.links & ~(kChildIsNext | kChildInTable));
  if (child == kNoNode) return;
  if (child == parent + 1) {
    p.links |= kChildIsNext;
    return;
  }
  firstChildTable_[parent] = child;  // records move only when a record is made: `p` still holds
  p.links |= kChildInTable;
}

void TElXMLTree::AppendFirstOrUnknown(NodeId parent, NodeId child) {
  const NodeId last = LastChild(parent);
  if (last != kNoNode) {
    AppendChild(parent, child, last);
    return;
  }
  SetFirstChild(parent, child);
  Node& c = NodeAt(child);
  c.next = parent;
  c.links |= kLastChild;
}

void TElXMLTree::InsertBefore(NodeId parent, NodeId child, NodeId before) {
  if (before == kNoNode) {
    AppendChild(parent, child);
    return;
  }
  const NodeId prev = PreviousSibling(before);
  if (prev == kNoNode) SetFirstChild(parent, child);
  else NodeAt(prev).next = child;  // not the last: `before` follows it
  Node& c = NodeAt(child);
  c.next = before;
  c.links = static_cast<uint8_t>(c.links & ~kLastChild);
}

void TElXMLTree::Unlink(NodeId child) {
  const NodeId parent = Parent(child);
  if (parent == kNoNode) return;
  const NodeId prev = PreviousSibling(child);
  Node& c = NodeAt(child);
  const bool last = (c.links & kLastChild) != 0;
  const NodeId after = last ? kNoNode : c.next;
  if (prev == kNoNode) {
    SetFirstChild(parent, after);
  } else if (last) {
    Node& p = NodeAt(prev);
    p.next = parent;  // the one before becomes the last
    p.links |= kLastChild;
  } else {
    NodeAt(prev).next = after;
  }
  Node& u = NodeAt(child);
  u.next = kNoNode;
  u.links = static_cast<uint8_t>(u.links & ~kLastChild);
}

void TElXMLTree::UnlinkChildren(NodeId parent) {
  NodeId c = FirstChild(parent);
  while (c != kNoNode) {
    Node& n = NodeAt(c);
    const NodeId next = (n.links & kLastChild) ? kNoNode : n.next;
    n.next = kNoNode;
    n.links = static_cast<uint8_t>(n.links & ~kLastChild);
    c = next;
  }
  SetFirstChild(parent, kNoNode);
}

}  // namespace zs
