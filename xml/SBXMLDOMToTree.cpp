/*
 * Turns a tree of node objects into the records of a compact store by walking it once in document
 * order. Each node is converted first and then linked under the record of its parent, so children
 * find their parent's record already made. Character data and attribute values go either to a text
 * gathered during the walk or to the tree's extra buffer, and the records keep offsets and lengths
 * into the one chosen. The gathered text is handed to the tree only when the walk is over, so a
 * record's text offsets mean nothing before that last step.
 */
#include "xml/SBXMLDOMToTree.h"

#include <vector>

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLDocument.h"

namespace zs {

namespace {

using NodeId = TElXMLTree::NodeId;

void AppendUtf8(std::string& out, UStringView s) { TElXMLUTF8Codec().Encode(s.data(), s.size(), out); }

// The raw form of a reference's name in the store: "name", "#123" or "#x1F" (the node API's "$1F").
std::string ReferenceRaw(const TElXMLDOMEntityReference& r) {
  // The '$' form is tested first, so a hexadecimal name gets its "#x" and never a second '#':
  // "$1F" becomes "#x1F", a character reference "123" becomes "#123", and "amp" stays as it is.
  const UString& name = r.GetName();
  std::string raw;
  if (!name.empty() && name[0] == u'$') {
    raw = "#x";
    AppendUtf8(raw, UStringView(name).substr(1));
  } else {
    if (r.IsCharacterReference()) raw = "#";
    AppendUtf8(raw, name);
  }
  return raw;
}

// Works on one tree for one conversion: CopyChildren fills the records and text_, then Finish must
// run once, since the records hold offsets into text_.
class Builder {
 public:
  explicit Builder(TElXMLTree& tree) : tree_(tree) {}

  // Copies the children of `from` under `to`, without recursion.
  void CopyChildren(const TElXMLDOMNode& from, NodeId to) {
    // One open parent: source is the node whose children are being copied, id its record, and last
    // the child linked most recently, which AppendChild takes as the place to link after.
    struct Frame {
      const TElXMLDOMNode* source;
      NodeId id;
      NodeId last;
    };
    std::vector<Frame> stack;
    // The target may have children already, so linking goes on from its present last child; an
    // element made during the walk starts with kNoNode instead.
    stack.push_back({&from, to, tree_.LastChild(to)});
    const TElXMLDOMNode* n = from.GetFirstChild();
    while (!stack.empty()) {
      if (n == nullptr) {
        const TElXMLDOMNode* done = stack.back().source;
        stack.pop_back();
        // Leaving before the step to the next sibling keeps the walk inside `from`, whose own
        // siblings are not part of the copy.
        if (stack.empty()) break;
        n = done->GetNextSibling();
        continue;
      }
      Frame& top = stack.back();
      const NodeId id = Convert(*n);
      // A node without a record is passed over together with its subtree.
      if (id == TElXMLTree::kNoNode) {
        n = n->GetNextSibling();
        continue;
      }
      tree_.AppendChild(top.id, id, top.last);
      // Set before the push below, which may move the stack's storage and leave `top` dangling.
      top.last = id;
      // Only elements are descended into; other nodes, entity references among them, are stored
      // without their children.
      if (n->GetNodeType() == TElXMLNodeType::Element && n->GetFirstChild() != nullptr) {
        stack.push_back({n, id, TElXMLTree::kNoNode});
        n = n->GetFirstChild();
        continue;
      }
      n = n->GetNextSibling();
    }
  }

  void Finish() { tree_.SetText(std::move(text_)); }

 private:
  // The record of one node (its children are linked by the caller).
  NodeId Convert(const TElXMLDOMNode& n) {
    const bool made = n.GetPosInStream() < 0;
    switch (n.GetNodeType()) {
      case TElXMLNodeType::Element: {
        const auto& e = static_cast<const TElXMLDOMElement&>(n);
        const NodeId id = tree_.NewNode(TElXMLNodeType::Element);
        const auto name = tree_.InternName(e.GetPrefix(), e.GetLocalName(), e.GetNamespaceURI());
        // The attributes take consecutive ids from `first`, in the element's order, so the record
        // needs to keep only the first id in aux.
        const auto first = tree_.NewAttrs(static_cast<uint32_t>(e.GetAttributes().Count()));
        uint32_t k = 0;
        for (const auto& a : e.GetAttributes()) ConvertAttribute(*a, first + k++);
        TElXMLTree::Node& rec = tree_.Mutable(id);
        rec.name = name;
        rec.aux = first;
        if (e.ExclCanon) rec.flags |= TElXMLTree::kExclCanon;
        if (e.DisablePrefixUpdate) rec.flags |= TElXMLTree::kDisablePrefixUpdate;
        return id;
      }
      case TElXMLNodeType::Text:
        return Data(TElXMLNodeType::Text, "", static_cast<const TElXMLDOMText&>(n).GetData(), "", made);
      case TElXMLNodeType::CDATASection:
        return Data(TElXMLNodeType::CDATASection, "<![CDATA[", static_cast<const TElXMLDOMCDATASection&>(n).GetData(),
                    "]]>", made);
      case TElXMLNodeType::Comment:
        return Data(TElXMLNodeType::Comment, "<!--", static_cast<const TElXMLDOMComment&>(n).GetData(), "-->", made);
      case TElXMLNodeType::ProcessingInstruction:
        return Data(TElXMLNodeType::ProcessingInstruction, "<?",
                    static_cast<const TElXMLDOMProcessingInstruction&>(n).GetContent(), "?>", made);
      case TElXMLNodeType::EntityReference: {
        const auto& r = static_cast<const TElXMLDOMEntityReference&>(n);
        const std::string raw = ReferenceRaw(r);
        // A reference "lt" that was read is stored as "&lt;" with length 4; one made by the
        // program is stored as "lt" with length 2.
        const NodeId id = made ? DataBytes(TElXMLNodeType::EntityReference, "", raw, "", true)
                               : DataBytes(TElXMLNodeType::EntityReference, "&", raw, ";", false);
        if (!r.IsCharacterReference()) tree_.Mutable(id).name = tree_.InternName(u"", r.GetName(), u"");
        return id;
      }
      case TElXMLNodeType::DocumentType:
        // The record only marks the place among the document's children; the declaration's content
        // is not converted here.
        return tree_.NewNode(TElXMLNodeType::DocumentType);
      default:
        return TElXMLTree::kNoNode;  // entities and notations live in the document type object
    }
  }

  NodeId Data(TElXMLNodeType type, std::string_view open, const UString& data, std::string_view close, bool made) {
    scratch_.clear();
    AppendUtf8(scratch_, data);
    // The view passed on points into scratch_, which must stay unchanged until DataBytes has
    // copied it.
    return DataBytes(type, open, scratch_, close, made);
  }

  NodeId DataBytes(TElXMLNodeType type, std::string_view open, std::string_view data, std::string_view close,
                   bool made) {
    const NodeId id = tree_.NewNode(type);
    TElXMLTree::Node& rec = tree_.Mutable(id);
    if (made) {
      // A node of the program: its data alone, in the program's buffer.
      rec.start = tree_.AppendExtra(data);
      rec.length = static_cast<uint32_t>(data.size());
      rec.flags |= TElXMLTree::kDataInExtra;
    } else {
      rec.start = static_cast<uint32_t>(text_.size());
      text_.append(open);
      text_.append(data);
      text_.append(close);
      // The length covers the markup too: a comment holding "a" is stored as "<!--a-->" with
      // length 8, while one made by the program has length 1.
      rec.length = static_cast<uint32_t>(open.size() + data.size() + close.size());  // the markup of DataMarkup
    }
    if (data.find('\r') != std::string_view::npos) rec.flags |= TElXMLTree::kHasCR;
    return id;
  }

  void ConvertAttribute(const TElXMLDOMAttr& a, TElXMLTree::AttrId id) {
    const auto name = tree_.InternName(a.GetPrefix(), a.GetLocalName(), a.GetNamespaceURI());
    // The value: an inline run, or the children as a literal (text as it is, references as written). In a literal
    // an '&' of the text is written as the reference that stands for it.
    std::string value;
    bool hasReference = false;
    if (const UString* inlineValue = a.InlineValue()) {
      AppendUtf8(value, *inlineValue);
    } else {
      // A pass of its own, because a reference late in the value decides how an '&' in earlier
      // text is written. Text "a&b" followed by a reference "lt" gives "a&amp;b&lt;"; a specified
      // value with text alone keeps "a&b" and gets no reference flag.
      for (const TElXMLDOMNode* c = a.GetFirstChild(); c != nullptr; c = c->GetNextSibling())
        if (c->GetNodeType() == TElXMLNodeType::EntityReference) hasReference = true;
      for (const TElXMLDOMNode* c = a.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (c->GetNodeType() == TElXMLNodeType::Text) {
          scratch_.clear();
          AppendUtf8(scratch_, static_cast<const TElXMLDOMText*>(c)->GetData());
          for (char ch : scratch_) {
            if (ch == '&' && (hasReference || !a.Specified)) {
              value += "&amp;";
              hasReference = true;
            } else {
              value.push_back(ch);
            }
          }
        } else if (c->GetNodeType() == TElXMLNodeType::EntityReference) {
          value.push_back('&');
          value += ReferenceRaw(*static_cast<const TElXMLDOMEntityReference*>(c));
          value.push_back(';');
        }
      }
    }
    uint8_t flags = 0;
    if (a.Quote == u'\'') flags |= TElXMLTree::kAttrQuoteApos;
    if (hasReference || (!a.Specified && value.find('&') != std::string::npos)) flags |= TElXMLTree::kAttrHasReference;
    if (value.find_first_of("\t\n\r") != std::string::npos) flags |= TElXMLTree::kAttrHasWhitespace;
    TElXMLTree::Attr& rec = tree_.MutableAttr(id);
    rec.name = name;
    if (a.Specified) {
      flags |= TElXMLTree::kAttrSpecified | TElXMLTree::kAttrInExtra;
      rec.valueStart = tree_.AppendExtra(value);
    } else {
      // As read: the name, "=", the quote, the literal, the quote.
      const TElXMLTree::Name& n = tree_.NameOf(name);
      // For x="1" added when the text has 10 octets, start is 10, valueStart 13 and valueLength 1,
      // and the text ends at 15.
      rec.start = static_cast<uint32_t>(text_.size());
      text_ += n.local8.empty() ? n.prefix8 : n.qname8;
      text_ += '=';
      text_ += static_cast<char>(a.Quote);
      rec.valueStart = static_cast<uint32_t>(text_.size());
      text_ += value;
      text_ += static_cast<char>(a.Quote);
    }
    rec.valueLength = static_cast<uint32_t>(value.size());
    // kAttrLast is the one flag kept from the record as it was; the others are replaced by those
    // worked out here.
    rec.flags = static_cast<uint8_t>((rec.flags & TElXMLTree::kAttrLast) | flags);
  }

  TElXMLTree& tree_;
  std::string text_;
  std::string scratch_;
};

}  // namespace

void DOMToTree(const TElXMLDOMDocument& document, TElXMLTree& tree) {
  tree.XMLVersion = document.FXMLVersion;
  tree.OriginalEncoding = document.FOriginalEncoding;
  tree.StandAlone = document.FStandAlone;
  tree.SetNormalizeLineEnds(false);  // the node objects hold data decoded already
  if (const TElXMLDOMDocumentType* dt = document.GetDocType()) {
    // A copy in a document of its own: the tree may outlive the document it came from.
    auto owner = std::make_shared<TElXMLDOMDocument>();
    owner->AppendChild(dt->CloneNode(true, owner.get()));
    // Fetched before `owner` is moved into the tree; the pointer stays good because the same
    // document lives on under the tree's shared ownership.
    TElXMLDOMDocumentType* copy = owner->GetDocType();
    tree.SetDocType(std::move(owner), copy);
  }
  Builder b(tree);
  b.CopyChildren(document, TElXMLTree::kDocumentNode);
  b.Finish();
}

TElXMLTree::NodeId DOMChildrenToTree(const TElXMLDOMNode& parent, TElXMLTree& tree) {
  tree.SetNormalizeLineEnds(false);
  const NodeId fragment = tree.NewNode(TElXMLNodeType::DocumentFragment);
  // The fragment hangs under the document node and receives the children alone; the name and
  // attributes of `parent` are not carried over.
  tree.AppendChild(TElXMLTree::kDocumentNode, fragment);
  Builder b(tree);
  b.CopyChildren(parent, fragment);
  b.Finish();
  return fragment;
}

}  // namespace zs
