// The differential check of the compact tree's loader against the DOM parser: one input read by both roads must
// give the same error (class, message, position) or the same document (written plainly and in the canonical forms
// byte for byte, and node by node with names, namespaces, values and input positions). Shared by the unit tests
// and the fuzz target.
#pragma once

#include <string>
#include <vector>

#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCore.h"
#include "xml/SBXMLTreeParser.h"
#include "xml/SBXMLTreeToDOM.h"

namespace zs::test {

// Reads one input twice, with the DOM parser and with the compact tree's loader, and reports the
// first disagreement as text, where an empty string means agreement. DiffTreeLoad drives the
// check: it compares the two load errors first, and if both loads succeed it turns the tree into a
// second DOM document. WrittenForm then serialises both documents for comparison, and DiffDomTrees
// walks them in step to find what the output cannot show, such as input positions. Engine errors
// become strings through DescribeError, so failures compare like ordinary results.
inline std::string DescribeError(const EElEngineError& e) {
  return std::string(e.ClassName()) + ": " + ToUtf8(e.Message());
}

// The outcome of writing the document with `method`: its bytes, or the error.
inline std::string WrittenForm(TElXMLDOMDocument& doc, TElXMLCanonicalizationMethod method) {
  // A failure to write is a result too: two documents that fail with the same class and message
  // count as equal, while an error against real bytes shows up as a difference.
  try {
    const ByteArray b = doc.SaveToBuffer(method);
    return std::string(b.begin(), b.end());
  } catch (const EElEngineError& e) {
    return "error " + DescribeError(e);
  }
}

// The first difference between two DOM trees read from the same input ("" when none).
inline std::string DiffDomTrees(const TElXMLDOMDocument& a, const TElXMLDOMDocument& b) {
  auto str = [](const UString& s) { return ToUtf8(s); };
  // Compares two nodes by themselves, with their attributes when they are elements; child nodes
  // are left to the walk below. Empty means equal.
  auto same = [&](const TElXMLDOMNode& x, const TElXMLDOMNode& y) -> std::string {
    // Name and position come from x, so a report points into the first tree even when the odd
    // value is in y.
    auto where = [&] { return " at node " + str(x.GetNodeName()) + " pos " + std::to_string(x.GetPosInStream()); };
    // Must come first: the casts below pick the class from x's type and apply it to y as well.
    if (x.GetNodeType() != y.GetNodeType()) return "node type" + where();
    if (x.GetNodeName() != y.GetNodeName() || x.GetPrefix() != y.GetPrefix() || x.GetLocalName() != y.GetLocalName() ||
        x.GetNamespaceURI() != y.GetNamespaceURI())
      return "name " + str(y.GetNodeName()) + " {" + str(y.GetNamespaceURI()) + "}" + where();
    // With x at 10 and y at 12, both of length 5 and named r, the text reads "range 12+5 vs 5 at
    // node r pos 10".
    if (x.GetPosInStream() != y.GetPosInStream() || x.GetLenInStream() != y.GetLenInStream())
      return "range " + std::to_string(y.GetPosInStream()) + "+" + std::to_string(y.GetLenInStream()) + " vs " +
             std::to_string(x.GetLenInStream()) + where();
    switch (x.GetNodeType()) {
      case TElXMLNodeType::Text:
      case TElXMLNodeType::CDATASection:
      case TElXMLNodeType::Comment:
        if (static_cast<const TElXMLDOMCharacterData&>(x).GetData() !=
            static_cast<const TElXMLDOMCharacterData&>(y).GetData())
          return "data" + where();
        break;
      case TElXMLNodeType::ProcessingInstruction:
        if (static_cast<const TElXMLDOMProcessingInstruction&>(x).GetContent() !=
            static_cast<const TElXMLDOMProcessingInstruction&>(y).GetContent())
          return "content" + where();
        break;
      case TElXMLNodeType::DocumentType: {
        const auto& p = static_cast<const TElXMLDOMDocumentType&>(x);
        const auto& q = static_cast<const TElXMLDOMDocumentType&>(y);
        // The entity counts must match before the loop below indexes both lists with one i.
        // Notations and default attributes are compared by count alone.
        if (p.PublicId != q.PublicId || p.SystemId != q.SystemId || p.InternalSubset != q.InternalSubset ||
            p.HasInternalSubset != q.HasInternalSubset || p.Entities().size() != q.Entities().size() ||
            p.Notations().size() != q.Notations().size() ||
            p.DefaultAttributes().size() != q.DefaultAttributes().size())
          return "document type" + where();
        for (size_t i = 0; i < p.Entities().size(); ++i)
          if (p.Entities()[i]->GetName() != q.Entities()[i]->GetName() ||
              p.Entities()[i]->Value != q.Entities()[i]->Value ||
              p.Entities()[i]->IsExternal != q.Entities()[i]->IsExternal)
            return "entity " + str(p.Entities()[i]->GetName());
        break;
      }
      case TElXMLNodeType::Element: {
        const auto& p = static_cast<const TElXMLDOMElement&>(x).GetAttributes();
        const auto& q = static_cast<const TElXMLDOMElement&>(y).GetAttributes();
        if (p.Count() != q.Count()) return "attribute count" + where();
        // Attributes are paired by index, so the same attributes in another order are a
        // difference.
        for (size_t i = 0; i < p.Count(); ++i) {
          const TElXMLDOMAttr& u = *p.Item(i);
          const TElXMLDOMAttr& v = *q.Item(i);
          const std::string at = " of attribute " + str(u.GetNodeName()) + where();
          if (u.GetNodeName() != v.GetNodeName() || u.GetPrefix() != v.GetPrefix() ||
              u.GetLocalName() != v.GetLocalName() || u.GetNamespaceURI() != v.GetNamespaceURI() ||
              u.IsNamespaceDeclaration() != v.IsNamespaceDeclaration())
            return "name" + at;
          // The label is "quote" also when only Specified differs.
          if (u.Quote != v.Quote || u.Specified != v.Specified) return "quote" + at;
          if (u.GetPosInStream() != v.GetPosInStream() || u.GetLenInStream() != v.GetLenInStream()) return "range" + at;
          // Either both attributes hold an inline value or neither does; once that is settled, a
          // non-null u value means v's can be dereferenced too.
          if ((u.InlineValue() == nullptr) != (v.InlineValue() == nullptr) ||
              (u.InlineValue() && *u.InlineValue() != *v.InlineValue()))
            return "inline value" + at;
          if (u.GetValue() != v.GetValue()) return "value" + at;
          // The walk below follows child nodes of the tree and does not enter attributes, so the
          // nodes that make up an attribute's value are compared here.
          const auto uc = u.GetChildNodes(), vc = v.GetChildNodes();
          if (uc.size() != vc.size()) return "value children" + at;
          for (size_t k = 0; k < uc.size(); ++k)
            if (uc[k]->GetNodeType() != vc[k]->GetNodeType() || uc[k]->GetNodeValue() != vc[k]->GetNodeValue() ||
                uc[k]->GetPosInStream() != vc[k]->GetPosInStream() ||
                uc[k]->GetLenInStream() != vc[k]->GetLenInStream())
              return "value child " + std::to_string(k) + at;
        }
        break;
      }
      default:
        if (x.GetNodeValue() != y.GetNodeValue()) return "value" + where();
        break;
    }
    return {};
  };
  // The document nodes are not passed to the node comparison, so their own properties are checked
  // here.
  if (a.FXMLVersion != b.FXMLVersion || a.FOriginalEncoding != b.FOriginalEncoding || a.FStandAlone != b.FStandAlone)
    return "document properties";
  // Both trees walked in document order together.
  const TElXMLDOMNode* x = a.GetFirstChild();
  const TElXMLDOMNode* y = b.GetFirstChild();
  // The "or" lets an empty document against a filled one enter the loop and be reported as "node
  // count". Later rounds start with both pointers set, because each step is checked on both sides
  // before it is taken.
  while (x != nullptr || y != nullptr) {
    if (x == nullptr || y == nullptr) return "node count";
    if (std::string d = same(*x, *y); !d.empty()) return d;
    // Both nodes must have children or both lack them, otherwise the descent below would leave y
    // null.
    if ((x->GetFirstChild() == nullptr) != (y->GetFirstChild() == nullptr))
      return "children of " + str(x->GetNodeName()) + " pos " + std::to_string(x->GetPosInStream());
    if (x->GetFirstChild() != nullptr) {
      x = x->GetFirstChild();
      y = y->GetFirstChild();
      continue;
    }
    // Climbs from a last sibling until a node with a next sibling turns up. For a root r holding
    // only a and b, the walk goes r, a, b, then climbs from b to r and on to the document, which
    // ends it.
    while (x != nullptr && x->GetNextSibling() == nullptr) {
      if (y->GetNextSibling() != nullptr) return "siblings after " + str(x->GetNodeName());
      x = x->GetParentNode();
      y = y->GetParentNode();
      // Both sides go down and up together, so y stands at its own document when x reaches this
      // one.
      if (x == &a) x = nullptr;
    }
    if (x == nullptr) break;
    // Here x has a next sibling, so y needs one as well; the test inside the climb covers the
    // opposite case.
    if (y->GetNextSibling() == nullptr) return "siblings after " + str(x->GetNodeName());
    x = x->GetNextSibling();
    y = y->GetNextSibling();
  }
  return {};
}

// Reads `input` with the DOM parser and with the tree's loader (then TreeToDOM); "" when both agree.
inline std::string DiffTreeLoad(const std::string& input, const UString& defaultEncoding = UString(),
                                bool normalize = true) {
  TElXMLDOMDocument old;
  std::string oldError, newError;
  // Each load has its own try block, so a refusal by the DOM parser still lets the tree loader run
  // and be compared.
  try {
    old.LoadFromBuffer(ByteArray(input.begin(), input.end()), defaultEncoding, normalize);
  } catch (const EElEngineError& e) {
    oldError = DescribeError(e);
  }
  TElXMLTree tree;
  try {
    TReadOnlyMemoryStream in(input.data(), input.size());
    LoadTree(in, defaultEncoding, normalize, tree);
  } catch (const EElEngineError& e) {
    newError = DescribeError(e);
  }
  // DescribeError puts ": " in its text, so an empty string can only mean that the load succeeded.
  // If one side alone fails, the strings differ and its partner shows as empty brackets; if both
  // fail alike, the partly loaded documents are not compared.
  if (!oldError.empty() || !newError.empty()) {
    if (oldError != newError) return "errors differ: DOM parser [" + oldError + "] tree loader [" + newError + "]";
    return {};
  }
  TElXMLDOMDocument dom;
  // Outside the try blocks: an error raised by the conversion goes to the caller instead of being
  // compared.
  TreeToDOM(tree, dom);
  for (auto m : {xcmNone, xcmCanon, xcmCanonComment, xcmExclCanon}) {
    // The DOM parser's form is p and is printed above the dashes, the tree loader's below.
    const std::string p = WrittenForm(old, m), q = WrittenForm(dom, m);
    if (p != q) return "written form " + std::to_string(int(m)) + " differs:\n" + p + "\n----\n" + q;
  }
  return DiffDomTrees(old, dom);
}

}  // namespace zs::test
