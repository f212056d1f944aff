/*
 * Rebuilds a compact tree as node objects in an existing document. Build clears the document,
 * copies its properties, then walks the tree in document order without recursion, making one
 * object per supported node and linking it under the parent object made earlier. Elements get
 * their attributes through AddAttribute before they are linked. Decode turns the tree's UTF-8
 * slices into UTF-16, and text offsets go through the tree's position map, so ranges count
 * positions in the input, not in the converted text.
 */
#include "xml/SBXMLTreeToDOM.h"

#include <vector>

#include "xml/SBXMLEntityExpander.h"
#include "xml/SBXMLTreeData.h"

namespace zs {

// A friend of the node classes: links nodes and sets inline attribute values the way the parser does.
class TElXMLTreeToDOM {
 public:
  static void Build(const TElXMLTree& tree, TElXMLDOMDocument& doc);

 private:
  static void Link(TElXMLDOMNode& parent, std::unique_ptr<TElXMLDOMNode> child) { parent.LinkChild(child.release()); }
  static void AddAttribute(const TElXMLTree& tree, TElXMLDOMDocument& doc, TElXMLDOMElement& element,
                           TElXMLTree::AttrId id);
};

namespace {

// Expects a lead byte of well-formed UTF-8: 0xE2 gives 3, 0xF0 gives 4. Decode steps by this
// length and reads the following bytes without a bound check, so a slice must end on a whole
// character.
size_t Utf8Length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The text as the DOM parser's window holds it: UTF-16, line ends normalised when the document asks.
UString Decode(std::string_view s, bool normalize) {
  // The byte count is enough room: one to three UTF-8 bytes become one UTF-16 unit, and four bytes
  // become two.
  UString out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      // With normalize, CR LF and a lone CR both become one line feed, so CR CR LF gives two.
      // Without it each byte is kept.
      if (b == '\r' && normalize) {
        out.push_back(u'\n');
        if (p < e && *p == '\n') ++p;
      } else {
        out.push_back(b);
      }
      continue;
    }
    const size_t n = Utf8Length(b);
    // The mask keeps the lead byte's payload and each following byte adds six bits: E2 82 AC gives
    // 0x2, then 0x82, then 0x20AC.
    uint32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
    p += n;
    AppendCodePoint(out, c);
  }
  return out;
}

}  // namespace

void TElXMLTreeToDOM::AddAttribute(const TElXMLTree& tree, TElXMLDOMDocument& doc, TElXMLDOMElement& element,
                                   TElXMLTree::AttrId id) {
  const TElXMLTree::Attr& a = tree.AttrAt(id);
  const TElXMLTree::Name& name = tree.NameOf(a.name);
  auto attr = std::make_unique<TElXMLDOMAttr>(&doc, *name.prefix, *name.local, *name.ns);
  attr->Quote = (a.flags & TElXMLTree::kAttrQuoteApos) ? u'\'' : u'"';
  attr->Specified = (a.flags & TElXMLTree::kAttrSpecified) != 0;
  const bool normalize = tree.NormalizeLineEnds();
  const std::string_view raw = tree.RawValue(id);
  // An attribute with no place in the input takes its whole value as one text child and gets no
  // stream range. An empty value makes no child.
  if (a.start == TElXMLTree::kNoPos) {
    if (!raw.empty()) attr->LinkChild(new TElXMLDOMText(&doc, Decode(raw, normalize)));
    element.AppendAttribute(std::move(attr));
    return;
  }
  auto sp = [&](size_t offset) { return tree.SourcePosition(static_cast<uint32_t>(offset)); };
  const int64_t pos = sp(a.start);
  const size_t valueEnd = size_t{a.valueStart} + a.valueLength;
  // The range runs past the closing quote: with start 10, valueStart 13 and valueLength 2,
  // valueEnd is 15 and the range covers offsets 10 up to 16. Lengths are differences of mapped
  // positions because one text byte need not be one input byte.
  attr->SetStreamRange(pos, sp(valueEnd + 1) - pos);
  if (!(a.flags & TElXMLTree::kAttrHasReference)) {
    // One run of text: held inline, as the parser holds it.
    if (!raw.empty())
      attr->SetInlineValue(Decode(raw, normalize), sp(a.valueStart) - pos, sp(valueEnd) - sp(a.valueStart));
  } else {
    // Splits the literal into text and reference children. For a&lt;b the first round links text
    // "a" and reference "lt" and sets i to 5; the second links "b" and stops. Every ampersand in a
    // flagged literal must have its closing semicolon.
    size_t i = 0;
    while (i < raw.size()) {
      const size_t amp = raw.find('&', i);
      const size_t runEnd = amp == std::string_view::npos ? raw.size() : amp;
      if (runEnd > i) {
        auto t = std::make_unique<TElXMLDOMText>(&doc, Decode(raw.substr(i, runEnd - i), normalize));
        t->SetStreamRange(sp(a.valueStart + i), sp(a.valueStart + runEnd) - sp(a.valueStart + i));
        Link(*attr, std::move(t));
      }
      if (amp == std::string_view::npos) break;
      const size_t semi = raw.find(';', amp);
      auto r = std::make_unique<TElXMLDOMEntityReference>(&doc, TreeReferenceName(raw.substr(amp + 1, semi - amp - 1)));
      r->SetStreamRange(sp(a.valueStart + amp), sp(a.valueStart + semi + 1) - sp(a.valueStart + amp));
      Link(*attr, std::move(r));
      i = semi + 1;
    }
  }
  element.AppendAttribute(std::move(attr));
}

void TElXMLTreeToDOM::Build(const TElXMLTree& tree, TElXMLDOMDocument& doc) {
  doc.RemoveAllChildren();
  doc.FXMLVersion = tree.XMLVersion;
  doc.FOriginalEncoding = tree.OriginalEncoding;
  doc.FStandAlone = tree.StandAlone;
  const bool normalize = tree.NormalizeLineEnds();
  auto sp = [&](size_t offset) { return tree.SourcePosition(static_cast<uint32_t>(offset)); };
  // Parents come before their children in document order: each node finds its parent's object here.
  std::vector<TElXMLDOMNode*> made(tree.NodeCount(), nullptr);
  made[TElXMLTree::kDocumentNode] = &doc;
  using NodeId = TElXMLTree::NodeId;
  // Each node's parent, noted when its parent or previous sibling is visited (asking the store would walk the
  // siblings after every node).
  std::vector<NodeId> parentOf(tree.NodeCount(), TElXMLTree::kNoNode);
  if (tree.FirstChild(TElXMLTree::kDocumentNode) != TElXMLTree::kNoNode)
    parentOf[tree.FirstChild(TElXMLTree::kDocumentNode)] = TElXMLTree::kDocumentNode;
  for (NodeId id = tree.FirstChild(TElXMLTree::kDocumentNode); id != TElXMLTree::kNoNode;
       id = tree.NextInSubtree(id, TElXMLTree::kDocumentNode)) {
    const TElXMLTree::Node& n = tree.At(id);
    const NodeId parent = parentOf[id];
    // Noted before the switch, because some cases skip the rest of the loop body and later nodes
    // would lose their parent. If node 1 has children 2 and 3, visiting 1 sets the parent of 2,
    // and visiting 2 passes it on to 3.
    if (tree.FirstChild(id) != TElXMLTree::kNoNode) parentOf[tree.FirstChild(id)] = id;
    if (tree.NextSibling(id) != TElXMLTree::kNoNode) parentOf[tree.NextSibling(id)] = parent;
    const bool parsed = n.start != TElXMLTree::kNoPos && !(n.flags & TElXMLTree::kDataInExtra);
    std::unique_ptr<TElXMLDOMNode> node;
    switch (n.type) {
      case TElXMLNodeType::Element: {
        const TElXMLTree::Name& name = tree.NameOf(n.name);
        auto e = std::make_unique<TElXMLDOMElement>(&doc, *name.prefix, *name.local, *name.ns);
        e->ExclCanon = (n.flags & TElXMLTree::kExclCanon) != 0;
        e->DisablePrefixUpdate = (n.flags & TElXMLTree::kDisablePrefixUpdate) != 0;
        for (TElXMLTree::AttrId a = tree.FirstAttr(id); a != TElXMLTree::kNoAttr; a = tree.NextAttr(a))
          AddAttribute(tree, doc, *e, a);
        node = std::move(e);
        break;
      }
      case TElXMLNodeType::Text:
        node = std::make_unique<TElXMLDOMText>(&doc, Decode(tree.RawData(id), normalize));
        break;
      case TElXMLNodeType::CDATASection:
        node = std::make_unique<TElXMLDOMCDATASection>(&doc, Decode(tree.RawData(id), normalize));
        break;
      case TElXMLNodeType::Comment:
        node = std::make_unique<TElXMLDOMComment>(&doc, Decode(tree.RawData(id), normalize));
        break;
      case TElXMLNodeType::ProcessingInstruction:
        node = std::make_unique<TElXMLDOMProcessingInstruction>(&doc, Decode(tree.RawData(id), normalize));
        break;
      case TElXMLNodeType::EntityReference:
        node = std::make_unique<TElXMLDOMEntityReference>(&doc, *tree.NameOf(n.name).local);
        break;
      case TElXMLNodeType::DocumentType: {
        if (tree.DocType() == nullptr) continue;
        node = tree.DocType()->CloneNode(true, &doc);
        // The DOM parser places a declaration nine bytes before the end of its "<!DOCTYPE" (in any charset).
        if (parsed) {
          // For UTF-16 input whose declaration begins at byte 2, the nine characters end at byte
          // 20, so the position is 11.
          const int64_t pos = sp(size_t{n.start} + 9) - 9;
          node->SetStreamRange(pos, sp(size_t{n.start} + n.length) - pos);
        }
        // Registered and linked here, since the shared code after the switch would overwrite the
        // range just set.
        made[id] = node.get();
        Link(*made[parent], std::move(node));
        continue;
      }
      default:
        continue;
    }
    if (parsed) node->SetStreamRange(sp(n.start), sp(size_t{n.start} + n.length) - sp(n.start));
    // The plain pointer has to be taken before the move, which leaves node empty. The object is
    // linked while it still has no children; they find it through made when their turn comes.
    made[id] = node.get();
    Link(*made[parent], std::move(node));
  }
}

void TreeToDOM(const TElXMLTree& tree, TElXMLDOMDocument& document) { TElXMLTreeToDOM::Build(tree, document); }

}  // namespace zs
