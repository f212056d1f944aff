// The canonical writer. One walk over the tree (no copy, no recursion) with two namespace scopes: the declarations
// in force (for resolving prefixes) and the declarations already written by output ancestors (for leaving out what
// an ancestor has written with the same value).
#include "xml/SBXMLCanonicalizer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "xml/SBXMLCodec.h"
#include "xml/SBXMLDocument.h"
#include "xml/SBXMLEntityExpander.h"
#include "xml/SBXMLNamespaceScope.h"
#include "xml/SBXMLParser.h"
#include "xml/SBXMLWriter.h"

namespace zs {

bool IsCanonicalMethod(TElXMLCanonicalizationMethod m) {
  return m == xcmCanon || m == xcmCanonComment || m == xcmExclCanon || m == xcmExclCanonComment ||
         m == xcmCanon_v1_1 || m == xcmCanonComment_v1_1;
}
bool IsExclusiveMethod(TElXMLCanonicalizationMethod m) { return m == xcmExclCanon || m == xcmExclCanonComment; }
bool MethodWithComments(TElXMLCanonicalizationMethod m) {
  return m == xcmCanonComment || m == xcmExclCanonComment || m == xcmCanonComment_v1_1;
}

std::vector<UString> InclusivePrefixTokens(const UString& list) {
  std::vector<UString> tokens;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && XMLIsSpace(list[i])) ++i;
    size_t j = i;
    while (j < list.size() && !XMLIsSpace(list[j])) ++j;
    if (j > i) tokens.push_back(list.substr(i, j - i));
    i = j;
  }
  return tokens;
}

namespace {

void PutTextC14N(TElXMLTextBuffer& out, const char16_t* p, size_t n) {
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c > u'>' || (c >= 0x20 && c != u'&' && c != u'<' && c != u'>') || c == u'\t' || c == u'\n') continue;
    out.Put(p + run, i - run);
    run = i + 1;
    if (c == u'&') out.Put(u"&amp;", 5);
    else if (c == u'<') out.Put(u"&lt;", 4);
    else if (c == u'>') out.Put(u"&gt;", 4);
    else PutHexReference(out, c);
  }
  out.Put(p + run, n - run);
}
void PutTextC14N(TElXMLTextBuffer& out, const UString& s) { PutTextC14N(out, s.data(), s.size()); }

void PutAttrC14N(TElXMLTextBuffer& out, const char16_t* p, size_t n) {
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c >= 0x20 && c != u'&' && c != u'<' && c != u'"') continue;
    out.Put(p + run, i - run);
    run = i + 1;
    if (c == u'&') out.Put(u"&amp;", 5);
    else if (c == u'<') out.Put(u"&lt;", 4);
    else if (c == u'"') out.Put(u"&quot;", 6);
    else PutHexReference(out, c);
  }
  out.Put(p + run, n - run);
}
void PutAttrC14N(TElXMLTextBuffer& out, const UString& s) { PutAttrC14N(out, s.data(), s.size()); }

void PutQName(TElXMLTextBuffer& out, const UString& prefix, const UString& local) {
  if (!prefix.empty()) {
    out.Put(prefix);
    out.Put(u':');
  }
  out.Put(local);
}

struct OutAttr {
  const UString* prefix;
  const UString* local;
  const UString* ns;
  const TElXMLDOMAttr* node;  // null: `value` holds it (a default or inherited attribute)
  UString value;
};

class Canonicalizer {
 public:
  Canonicalizer(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options, TElXMLTextBuffer& out)
      : node_(node),
        options_(options),
        out_(out),
        doc_(*node.GetOwnerDocument()),
        declared_(doc_),
        empty_(doc_.InternName(u"")),
        xmlPrefix_(doc_.InternName(u"xml")),
        xmlNs_(doc_.InternName(kXMLNamespace)),
        comments_(MethodWithComments(options.Method)),
        exclusive_(IsExclusiveMethod(options.Method)),
        doctype_(doc_.GetDocType()) {
    if (exclusive_) {
      for (const UString& token : InclusivePrefixTokens(options.InclusivePrefixList))
        inclusive_.insert(token == u"#default" ? empty_ : doc_.InternName(token));
    }
  }

  void Run() {
    switch (node_.GetNodeType()) {
      case TElXMLNodeType::Document:
        WriteDocument(static_cast<const TElXMLDOMDocument&>(node_));
        break;
      case TElXMLNodeType::Element: {
        const TElXMLDOMNode* ref = options_.ReferenceNodeGiven ? options_.ReferenceNode : node_.GetParentNode();
        if (ref != nullptr && ref->GetNodeType() == TElXMLNodeType::Document) {
          WriteAround(static_cast<const TElXMLDOMDocument&>(*ref), static_cast<const TElXMLDOMElement&>(node_));
        } else {
          WriteApex(static_cast<const TElXMLDOMElement&>(node_), ref);
        }
        break;
      }
      default:
        WriteSubtree(node_);
        break;
    }
  }

  // Document-level comments and instructions: a line feed after those before the document element, before those
  // after it.
  void WriteTopLevel(const TElXMLDOMNode& n, bool afterElement) {
    if (n.GetNodeType() == TElXMLNodeType::Comment && !comments_) return;
    if (n.GetNodeType() != TElXMLNodeType::Comment && n.GetNodeType() != TElXMLNodeType::ProcessingInstruction)
      return;
    if (options_.Exclude && options_.Exclude(n)) return;
    if (afterElement) out_.Put(u'\n');
    WriteSubtree(n);
    if (!afterElement) out_.Put(u'\n');
  }

 private:

  void WriteDocument(const TElXMLDOMDocument& d) {
    bool seenElement = false;
    for (const TElXMLDOMNode* c = d.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (c->GetNodeType() == TElXMLNodeType::Element) {
        if (options_.Exclude && options_.Exclude(*c)) continue;
        WriteApex(static_cast<const TElXMLDOMElement&>(*c), nullptr);
        seenElement = true;
      } else {
        WriteTopLevel(*c, seenElement);
      }
    }
  }

  void WriteAround(const TElXMLDOMDocument& d, const TElXMLDOMElement& e) {
    bool seen = false;
    for (const TElXMLDOMNode* c = d.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (c == &e) {
        WriteApex(e, nullptr);
        seen = true;
      } else if (c->GetNodeType() != TElXMLNodeType::Element) {
        WriteTopLevel(*c, seen);
      }
    }
    if (!seen) WriteApex(e, nullptr);  // a copy outside the tree
  }

  // The apex of a subtree: the context of `ref` (its element ancestors and itself) counts as declared; inclusive
  // methods also write the declarations and the xml: attributes it supplies.
  void WriteApex(const TElXMLDOMElement& e, const TElXMLDOMNode* ref) {
    apexInherited_.clear();
    apexNamespaces_.clear();
    if (ref != nullptr) {
      declared_.PushAncestorsOf(ref);
      // The context's own declarations may make its namespace use explicit too.
      if (!exclusive_) {
        for (const auto& [p, u] : declared_.InScope()) apexNamespaces_.emplace_back(p, u);
        // xml:lang, xml:space and xml:base of the nearest ancestor that has them (DTD defaults count); Canonical
        // XML 1.1 inherits xml:base the same way.
        static const char16_t* const kXmlAttrs[] = {u"lang", u"space", u"base"};
        for (const char16_t* name : kXmlAttrs) {
          for (const TElXMLDOMNode* a = ref; a != nullptr; a = a->GetParentNode()) {
            if (a->GetNodeType() != TElXMLNodeType::Element) break;
            const auto* ae = static_cast<const TElXMLDOMElement*>(a);
            UString value;
            bool found = false;
            if (const TElXMLDOMAttr* at = ae->GetAttributeNodeNS(kXMLNamespace, name)) {
              value = at->GetValue();
              found = true;
            } else if (doctype_ != nullptr) {
              for (const TElXMLDefaultAttribute* d : doctype_->DefaultAttributesOf(ae->GetNodeName()))
                if (d->Name == UString(u"xml:") + name) {
                  value = d->Value;
                  found = true;
                  break;
                }
            }
            if (found) {
              apexInherited_.push_back({xmlPrefix_, doc_.InternName(name), xmlNs_, nullptr, value});
              break;
            }
          }
        }
      }
    }
    atApex_ = true;
    WriteSubtree(e);
  }

  void WriteSubtree(const TElXMLDOMNode& start) {
    const TElXMLDOMNode* n = &start;
    for (;;) {
      bool descend = false;
      if (!(options_.Exclude && n != &start && options_.Exclude(*n))) {
        switch (n->GetNodeType()) {
          case TElXMLNodeType::Element: {
            const auto& e = static_cast<const TElXMLDOMElement&>(*n);
            OpenElement(e);
            if (e.GetFirstChild() != nullptr) {
              descend = true;
            } else {
              CloseElement(e);
            }
            break;
          }
          case TElXMLNodeType::Text:
            if (n->GetParentNode() == nullptr || n->GetParentNode()->GetNodeType() != TElXMLNodeType::Document)
              PutTextC14N(out_, static_cast<const TElXMLDOMText*>(n)->GetData());
            break;
          case TElXMLNodeType::CDATASection:
            PutTextC14N(out_, static_cast<const TElXMLDOMCDATASection*>(n)->GetData());
            break;
          case TElXMLNodeType::Comment:
            if (comments_) {
              out_.Put(u"<!--", 4);
              out_.Put(static_cast<const TElXMLDOMComment*>(n)->GetData());
              out_.Put(u"-->", 3);
            }
            break;
          case TElXMLNodeType::ProcessingInstruction: {
            // The target, one space and the data (the whitespace after the target is not part of the data), as
            // every verifier writes it; the instruction's raw content would give another digest.
            const auto* pi = static_cast<const TElXMLDOMProcessingInstruction*>(n);
            out_.Put(u"<?", 2);
            out_.Put(pi->GetTarget());
            const UString data = pi->GetData();
            if (!data.empty()) {
              out_.Put(u' ');
              out_.Put(data);
            }
            out_.Put(u"?>", 2);
            break;
          }
          case TElXMLNodeType::EntityReference:
            PutReference(static_cast<const TElXMLDOMEntityReference&>(*n));
            break;
          case TElXMLNodeType::Attribute: {
            const auto& a = static_cast<const TElXMLDOMAttr&>(*n);
            out_.Put(u' ');
            PutQName(out_, a.GetPrefix(), a.GetLocalName());
            out_.Put(u"=\"", 2);
            PutAttrValue(a, a.GetOwnerElement());
            out_.Put(u'"');
            break;
          }
          case TElXMLNodeType::DocumentFragment:
            descend = n->GetFirstChild() != nullptr;  // a replacement text read as content
            break;
          default:
            break;  // document types, entities, notations are not part of a canonical form
        }
      }
      if (descend) {
        n = n->GetFirstChild();
        continue;
      }
      for (;;) {
        if (n == &start) return;
        if (n->GetNextSibling() != nullptr) {
          n = n->GetNextSibling();
          break;
        }
        n = n->GetParentNode();
        if (n->GetNodeType() == TElXMLNodeType::Element) CloseElement(static_cast<const TElXMLDOMElement&>(*n));
      }
    }
  }

  // A reference in content: a character reference gives its character; a predefined entity its character, escaped
  // as text; a declared internal entity its replacement text read as content in the reference's place (elements
  // with their DTD defaults, text escaped as text, nested references the same way), as every verifier reads it.
  void PutReference(const TElXMLDOMEntityReference& r) {
    if (r.IsCharacterReference()) {
      UString ch;
      r.Resolve(ch);
      PutTextC14N(out_, ch);
      return;
    }
    const UString& name = r.GetName();
    if (const char16_t p = XMLPredefinedEntity(name)) {
      PutTextC14N(out_, &p, 1);
      return;
    }
    const TElXMLDOMEntity& e = XMLInternalEntity(doctype_, name);
    budget_.Count(e.Value.size());
    budget_.Enter(e.GetName());
    WriteSubtree(EntityContent(e));
    budget_.Leave();
  }

  // The entity's replacement text read as content with the namespaces in force here; read once for each entity
  // and set of bindings (a text without markup needs no bindings).
  const TElXMLDOMDocumentFragment& EntityContent(const TElXMLDOMEntity& e) {
    // A text without markup is read once, whatever the bindings (the common case, and the one that nesting repeats).
    auto& plain = entityPlain_[&e];
    if (plain.first == 0) plain.first = e.Value.find(u'<') == UString::npos ? 1 : 2;
    if (plain.first == 1 && plain.second) return *plain.second;
    std::vector<std::pair<const UString*, const UString*>> bindings;
    UString key = e.GetName();
    if (plain.first == 2) {
      bindings = declared_.InScope();
      std::sort(bindings.begin(), bindings.end());
      for (const auto& [p, u] : bindings) {
        const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(u);
        for (uintptr_t v : {a, b})
          for (size_t k = 0; k < sizeof v; k += 2) key.push_back(static_cast<char16_t>(v >> (8 * k)));
      }
    }
    auto& slot = entityContent_[key];
    if (!slot) {
      auto fragment = std::make_unique<TElXMLDOMDocumentFragment>(&doc_);
      try {
        TElXMLEntityBudget guard;  // recursion is guarded by this writer's own budget
        TElXMLParser::ParseEntityContent(doc_, e.Value, *fragment, bindings, guard);
      } catch (const EXMLDOMSyntax& x) {
        throw EElXMLError(u"Entity " + e.GetName() + u" is not well-formed: " + x.Reason());
      }
      slot = std::move(fragment);
    }
    if (plain.first == 1) plain.second = slot.get();
    return *slot;
  }

  // The canonical value of an attribute: its normalized value (XML 1.0 section 3.3.3: references replaced, entities
  // expanded fully, whitespace characters read from the document as spaces, values of tokenized types collapsed),
  // escaped by the canonical rules. A value set by the program is its value already.
  void PutAttrValue(const TElXMLDOMAttr& a, const TElXMLDOMElement* owner) {
    const bool tokenized = doctype_ != nullptr && owner != nullptr && doctype_->HasTokenizedAttributes() &&
                           doctype_->IsTokenizedAttribute(owner->GetNodeName(), a.GetNodeName());
    const bool literalSpaces = !a.Specified;
    if (const UString* value = a.InlineValue()) {
      // The common case, also for very large values: nothing to replace.
      if (!tokenized && (!literalSpaces || value->find_first_of(u"\t\n\r") == UString::npos)) {
        PutAttrC14N(out_, *value);
        return;
      }
    }
    UString v;
    if (const UString* value = a.InlineValue()) {
      // Asking for the children would make the text node: the inline value is read directly.
      if (literalSpaces) AppendNormalizedLiteral(v, value->data(), value->size());
      else v = *value;
      if (tokenized) CollapseTokenizedValue(v);
      PutAttrC14N(out_, v);
      return;
    }
    for (const TElXMLDOMNode* c = a.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (c->GetNodeType() == TElXMLNodeType::Text) {
        const UString& t = static_cast<const TElXMLDOMText*>(c)->GetData();
        if (literalSpaces) AppendNormalizedLiteral(v, t.data(), t.size());
        else v += t;
      } else if (c->GetNodeType() == TElXMLNodeType::EntityReference) {
        const auto& r = static_cast<const TElXMLDOMEntityReference&>(*c);
        const UString& name = r.GetName();
        if (r.IsCharacterReference()) {
          UString ch;
          r.Resolve(ch);
          v += ch;
        } else if (const char16_t p = XMLPredefinedEntity(name)) {
          v.push_back(p);
        } else {
          const TElXMLDOMEntity& e = XMLInternalEntity(doctype_, name);
          budget_.Count(e.Value.size());
          budget_.Enter(e.GetName());
          AppendNormalizedAttributeText(v, e.Value, doctype_, budget_);
          budget_.Leave();
        }
      }
    }
    if (tokenized) CollapseTokenizedValue(v);
    PutAttrC14N(out_, v);
  }

  const UString* RenderedValue(const UString* prefix) const {
    auto it = rendered_.find(prefix);
    return it == rendered_.end() || it->second.empty() ? nullptr : it->second.back();
  }

  // Whether a declaration of `prefix` = `uri` is written on the current element.
  bool NeedsDeclaration(const UString* prefix, const UString* uri) const {
    if (prefix == xmlPrefix_) return false;  // the reserved binding is never written
    const UString* r = RenderedValue(prefix);
    if (prefix->empty() && uri->empty()) return r != nullptr && !r->empty();
    return r != uri;
  }

  void OpenElement(const TElXMLDOMElement& e) {
    const bool apex = atApex_;
    atApex_ = false;
    declared_.PushElement();
    DeclareAttributes(e, declared_);
    const auto fixups = NamespaceFixups(e, declared_);

    // Namespace declarations to write.
    std::vector<std::pair<const UString*, const UString*>> decls;
    auto consider = [&](const UString* p, const UString* u) {
      for (const auto& d : decls)
        if (d.first == p) return;
      if (NeedsDeclaration(p, u)) decls.emplace_back(p, u);
    };
    if (!exclusive_) {
      for (const auto& a : e.GetAttributes())
        if (a->IsNamespaceDeclaration()) consider(&a->DeclaredPrefix(), declared_.Resolve(&a->DeclaredPrefix()));
      for (const auto& [p, u] : fixups) consider(p, u);
      if (apex)
        for (const auto& [p, u] : apexNamespaces_) consider(p, declared_.Resolve(p));
    } else {
      // Visibly used prefixes: the element's own and its attributes'; then the listed ones, as inclusive.
      consider(&e.GetPrefix(), declared_.Resolve(&e.GetPrefix()));
      for (const auto& a : e.GetAttributes()) {
        if (a->IsNamespaceDeclaration() || a->GetPrefix().empty()) continue;
        const UString* p = &a->GetPrefix();
        if (declared_.Lookup(p) != nullptr) consider(p, declared_.Resolve(p));
      }
      for (const UString* p : inclusive_) {
        const UString* u = declared_.Lookup(p);
        if (u != nullptr) consider(p, u);
      }
    }
    std::sort(decls.begin(), decls.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });

    // Attributes: the element's own, the DTD defaults it lacks, and at the apex the inherited xml: attributes.
    std::vector<OutAttr> attrs;
    attrs.reserve(e.GetAttributes().Count());
    for (const auto& a : e.GetAttributes())
      if (!a->IsNamespaceDeclaration())
        attrs.push_back({&a->GetPrefix(), &a->GetLocalName(), &a->GetNamespaceURI(), a.get(), UString()});
    if (doctype_ != nullptr && !doctype_->DefaultAttributes().empty()) {
      for (const TElXMLDefaultAttribute* d : doctype_->DefaultAttributesOf(e.GetNodeName())) {
        if (e.GetAttributeNode(d->Name) != nullptr) continue;
        const size_t colon = d->Name.find(u':');
        const UString* p = colon == UString::npos ? empty_ : doc_.InternName(UStringView(d->Name).substr(0, colon));
        const UString* l = doc_.InternName(colon == UString::npos ? UStringView(d->Name)
                                                                  : UStringView(d->Name).substr(colon + 1));
        if (*p == u"xmlns" || (p->empty() && *l == u"xmlns")) continue;
        attrs.push_back({p, l, p->empty() ? empty_ : declared_.Resolve(p), nullptr, d->Value});
      }
    }
    if (apex)
      for (const OutAttr& inh : apexInherited_) {
        bool present = false;
        for (const OutAttr& a : attrs)
          if (a.ns == inh.ns && a.local == inh.local) present = true;
        if (!present) attrs.push_back(inh);
      }
    if (attrs.size() > 1)
      std::sort(attrs.begin(), attrs.end(), [](const OutAttr& a, const OutAttr& b) {
        if (a.ns != b.ns) {
          const int c = a.ns->compare(*b.ns);
          if (c != 0) return c < 0;
        }
        return *a.local < *b.local;
      });

    out_.Put(u'<');
    PutQName(out_, e.GetPrefix(), e.GetLocalName());
    rendered_frames_.push_back(renderedLog_.size());
    for (const auto& [p, u] : decls) {
      out_.Put(p->empty() ? u" xmlns" : u" xmlns:");
      out_.Put(*p);
      out_.Put(u"=\"", 2);
      PutAttrC14N(out_, *u);
      out_.Put(u'"');
      rendered_[p].push_back(u);
      renderedLog_.push_back(p);
    }
    for (const OutAttr& a : attrs) {
      out_.Put(u' ');
      PutQName(out_, *a.prefix, *a.local);
      out_.Put(u"=\"", 2);
      if (a.node != nullptr)
        PutAttrValue(*a.node, &e);
      else
        PutAttrC14N(out_, a.value);
      out_.Put(u'"');
    }
    out_.Put(u'>');
  }

  void CloseElement(const TElXMLDOMElement& e) {
    out_.Put(u"</", 2);
    PutQName(out_, e.GetPrefix(), e.GetLocalName());
    out_.Put(u'>');
    const size_t mark = rendered_frames_.back();
    rendered_frames_.pop_back();
    while (renderedLog_.size() > mark) {
      rendered_[renderedLog_.back()].pop_back();
      renderedLog_.pop_back();
    }
    declared_.PopElement();
  }

  const TElXMLDOMNode& node_;
  const TElXMLCanonicalOptions& options_;
  TElXMLTextBuffer& out_;
  TElXMLDOMDocument& doc_;
  TElXMLNamespaceScope declared_;
  const UString* empty_;
  const UString* xmlPrefix_;
  const UString* xmlNs_;
  bool comments_;
  bool exclusive_;
  const TElXMLDOMDocumentType* doctype_;
  std::unordered_set<const UString*> inclusive_;
  std::unordered_map<const UString*, std::vector<const UString*>> rendered_;
  std::vector<const UString*> renderedLog_;
  std::vector<size_t> rendered_frames_;
  std::vector<std::pair<const UString*, const UString*>> apexNamespaces_;
  std::vector<OutAttr> apexInherited_;
  bool atApex_ = false;
  TElXMLEntityBudget budget_;
  std::unordered_map<UString, std::unique_ptr<TElXMLDOMDocumentFragment>> entityContent_;
  // Per entity: 1 without markup (with its fragment once read), 2 with markup.
  std::unordered_map<const TElXMLDOMEntity*, std::pair<int, const TElXMLDOMDocumentFragment*>> entityPlain_;
};

TElXMLTextBuffer Utf8Buffer(const TElXMLByteSink& sink, std::string& scratch) {
  return TElXMLTextBuffer([&sink, &scratch](const char16_t* text, size_t length) {
    scratch.clear();
    TElXMLUTF8Codec().Encode(text, length, scratch);
    sink(reinterpret_cast<const uint8_t*>(scratch.data()), scratch.size());
  });
}

void Canonicalize(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options, TElXMLTextBuffer& out) {
  if (!IsCanonicalMethod(options.Method)) {
    // Minimal canonicalization and none: the node as the plain writer writes it.
    WritePlainNode(node, out);
    return;
  }
  Canonicalizer c(node, options, out);
  c.Run();
}

}  // namespace

void CanonicalizeNode(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options, const TElXMLByteSink& sink) {
  std::string scratch;
  TElXMLTextBuffer out = Utf8Buffer(sink, scratch);
  Canonicalize(node, options, out);
  out.Flush();
}

ByteArray CanonicalizeNodeToBytes(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options) {
  ByteArray bytes;
  CanonicalizeNode(node, options, [&](const uint8_t* d, size_t n) { bytes.insert(bytes.end(), d, d + n); });
  return bytes;
}

UString CanonicalizeNodeToText(const TElXMLDOMNode& node, const TElXMLCanonicalOptions& options) {
  UString text;
  TElXMLTextBuffer out([&](const char16_t* t, size_t n) { text.append(t, n); });
  Canonicalize(node, options, out);
  out.Flush();
  return text;
}

void CanonicalizeNodeList(const std::vector<const TElXMLDOMNode*>& nodes,
                          const std::vector<const TElXMLDOMNode*>& referenceNodes,
                          TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList,
                          const TElXMLNodeExcluder& exclude, const TElXMLByteSink& sink) {
  std::string scratch;
  TElXMLTextBuffer out = Utf8Buffer(sink, scratch);
  bool elementWritten = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TElXMLDOMNode* n = nodes[i];
    const TElXMLDOMNode* ref = i < referenceNodes.size() ? referenceNodes[i] : nullptr;
    const bool underDocument = ref != nullptr && ref->GetNodeType() == TElXMLNodeType::Document;
    TElXMLCanonicalOptions options;
    options.Method = method;
    options.InclusivePrefixList = inclusivePrefixList;
    options.Exclude = exclude;
    options.ReferenceNodeGiven = true;
    options.ReferenceNode = ref;
    if (n->GetNodeType() == TElXMLNodeType::Element) {
      if (underDocument && nodes.size() > 1) options.ReferenceNode = nullptr;
      Canonicalize(*n, options, out);
      elementWritten = true;
    } else if (underDocument || (n->GetParentNode() != nullptr &&
                                 n->GetParentNode()->GetNodeType() == TElXMLNodeType::Document)) {
      if (n->GetNodeType() == TElXMLNodeType::Text) continue;
      if (!IsCanonicalMethod(method)) {
        Canonicalize(*n, options, out);
        continue;
      }
      Canonicalizer c(*n, options, out);
      c.WriteTopLevel(*n, elementWritten);
    } else {
      Canonicalize(*n, options, out);
    }
  }
  out.Flush();
}

}  // namespace zs
