#include "xml/SBXMLWriter.h"

#include "xml/SBXMLNamespaceScope.h"

namespace zs {

void PutHexReference(TElXMLTextBuffer& out, uint32_t code) {
  char16_t tmp[16];
  int n = 0;
  do {
    const uint32_t d = code & 0xF;
    tmp[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10);
    code >>= 4;
  } while (code != 0);
  out.Put(u"&#x", 3);
  while (n > 0) out.Put(tmp[--n]);
  out.Put(u';');
}

namespace {

void PutTextEscaped(TElXMLTextBuffer& out, const UString& s) {
  const char16_t* p = s.data();
  const size_t n = s.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c > u'>' || (c >= 0x20 && c != u'&' && c != u'<' && c != u'>') || c == u'\t' || c == u'\n' || c == u'\r')
      continue;
    out.Put(p + run, i - run);
    run = i + 1;
    if (c == u'&') out.Put(u"&amp;", 5);
    else if (c == u'<') out.Put(u"&lt;", 4);
    else if (c == u'>') out.Put(u"&gt;", 4);
    else PutHexReference(out, c);
  }
  out.Put(p + run, n - run);
}

void PutAttrEscaped(TElXMLTextBuffer& out, const UString& s, char16_t quote, bool specified) {
  const char16_t* p = s.data();
  const size_t n = s.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c >= 0x20 && c != u'&' && c != u'<' && c != u'"' && !(c == u'\'' && quote == u'\'')) continue;
    if (c == u'\r' && !specified) continue;
    out.Put(p + run, i - run);
    run = i + 1;
    if (c == u'&') out.Put(u"&amp;", 5);
    else if (c == u'<') out.Put(u"&lt;", 4);
    else if (c == u'"') out.Put(u"&quot;", 6);
    else if (c == u'\'') out.Put(u"&apos;", 6);
    else PutHexReference(out, c);
  }
  out.Put(p + run, n - run);
}

void PutReference(TElXMLTextBuffer& out, const TElXMLDOMEntityReference& r) {
  const UString& name = r.GetName();
  out.Put(u'&');
  if (!name.empty() && name[0] == u'$') {
    out.Put(u"#x", 2);
    out.Put(name.data() + 1, name.size() - 1);
  } else {
    if (r.IsCharacterReference()) out.Put(u'#');
    out.Put(name);
  }
  out.Put(u';');
}

void PutQName(TElXMLTextBuffer& out, const UString& prefix, const UString& local) {
  if (!prefix.empty()) {
    out.Put(prefix);
    if (!local.empty()) out.Put(u':');
  }
  out.Put(local);
}

void PutAttribute(TElXMLTextBuffer& out, const TElXMLDOMAttr& a) {
  out.Put(u' ');
  PutQName(out, a.GetPrefix(), a.GetLocalName());
  out.Put(u'=');
  out.Put(a.Quote);
  if (const UString* value = a.InlineValue()) {
    PutAttrEscaped(out, *value, a.Quote, a.Specified);
    out.Put(a.Quote);
    return;
  }
  for (const TElXMLDOMNode* c = a.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    if (c->GetNodeType() == TElXMLNodeType::Text)
      PutAttrEscaped(out, static_cast<const TElXMLDOMText*>(c)->GetData(), a.Quote, a.Specified);
    else if (c->GetNodeType() == TElXMLNodeType::EntityReference)
      PutReference(out, *static_cast<const TElXMLDOMEntityReference*>(c));
  }
  out.Put(a.Quote);
}

void PutDoctype(TElXMLTextBuffer& out, const TElXMLDOMDocumentType& dt) {
  out.Put(u"<!DOCTYPE ", 10);
  out.Put(dt.GetName());
  if (!dt.PublicId.empty()) {
    out.Put(u" PUBLIC \"");
    out.Put(dt.PublicId);
    out.Put(u"\" \"");
    out.Put(dt.SystemId);
    out.Put(u'"');
  } else if (!dt.SystemId.empty()) {
    out.Put(u" SYSTEM \"");
    out.Put(dt.SystemId);
    out.Put(u'"');
  }
  if (dt.HasInternalSubset) {
    out.Put(u" [", 2);
    out.Put(dt.InternalSubset);
    out.Put(u']');
  }
  out.Put(u'>');
}

}  // namespace

UString PlainDeclaration(const TElXMLDOMDocument& document, const UString& codecName) {
  UString version = document.FXMLVersion;
  if (version.empty()) {
    if (codecName == u"utf-8") return UString();
    version = u"1.0";
  }
  UString d = u"<?xml version=\"" + version + u"\" encoding=\"" + codecName + u"\"";
  if (document.FStandAlone == 0 || document.FStandAlone == 1)
    d += document.FStandAlone == 1 ? u" standalone=\"yes\"" : u" standalone=\"no\"";
  d += u"?>";
  return d;
}

void WritePlainNode(const TElXMLDOMNode& start, TElXMLTextBuffer& out, bool contentOnly) {
  TElXMLDOMDocument& doc = *start.GetOwnerDocument();
  TElXMLNamespaceScope scope(doc);
  const bool isContainer = start.GetNodeType() == TElXMLNodeType::Document ||
                           start.GetNodeType() == TElXMLNodeType::DocumentFragment || contentOnly;
  if (start.GetParentNode() != nullptr) scope.PushAncestorsOf(start.GetParentNode());
  if (contentOnly && start.GetNodeType() == TElXMLNodeType::Element) {
    scope.PushElement();
    DeclareAttributes(static_cast<const TElXMLDOMElement&>(start), scope);
    NamespaceFixups(static_cast<const TElXMLDOMElement&>(start), scope);
  }
  const TElXMLDOMNode* n = isContainer ? start.GetFirstChild() : &start;
  if (n == nullptr) return;
  for (;;) {
    bool descend = false;
    switch (n->GetNodeType()) {
      case TElXMLNodeType::Element: {
        const auto& e = static_cast<const TElXMLDOMElement&>(*n);
        scope.PushElement();
        DeclareAttributes(e, scope);
        const auto fixups = NamespaceFixups(e, scope);
        out.Put(u'<');
        PutQName(out, e.GetPrefix(), e.GetLocalName());
        for (const auto& a : e.GetAttributes()) PutAttribute(out, *a);
        for (const auto& [prefix, uri] : fixups) {
          out.Put(prefix->empty() ? u" xmlns" : u" xmlns:");
          out.Put(*prefix);
          out.Put(u"=\"", 2);
          PutAttrEscaped(out, *uri, u'"', true);
          out.Put(u'"');
        }
        if (e.GetFirstChild() == nullptr) {
          out.Put(u"/>", 2);
          scope.PopElement();
        } else {
          out.Put(u'>');
          descend = true;
        }
        break;
      }
      case TElXMLNodeType::Text:
        PutTextEscaped(out, static_cast<const TElXMLDOMText*>(n)->GetData());
        break;
      case TElXMLNodeType::CDATASection:
        out.Put(u"<![CDATA[", 9);
        out.Put(static_cast<const TElXMLDOMCDATASection*>(n)->GetData());
        out.Put(u"]]>", 3);
        break;
      case TElXMLNodeType::Comment:
        out.Put(u"<!--", 4);
        out.Put(static_cast<const TElXMLDOMComment*>(n)->GetData());
        out.Put(u"-->", 3);
        break;
      case TElXMLNodeType::ProcessingInstruction:
        out.Put(u"<?", 2);
        out.Put(static_cast<const TElXMLDOMProcessingInstruction*>(n)->GetContent());
        out.Put(u"?>", 2);
        break;
      case TElXMLNodeType::EntityReference:
        PutReference(out, *static_cast<const TElXMLDOMEntityReference*>(n));
        break;
      case TElXMLNodeType::DocumentType:
        PutDoctype(out, *static_cast<const TElXMLDOMDocumentType*>(n));
        break;
      case TElXMLNodeType::Attribute:
        PutAttribute(out, *static_cast<const TElXMLDOMAttr*>(n));
        break;
      default:
        break;
    }
    if (descend) {
      n = n->GetFirstChild();
      continue;
    }
    // Close finished elements while climbing to the next sibling.
    for (;;) {
      if (n == &start) return;
      if (isContainer && n->GetParentNode() == &start && n->GetNextSibling() == nullptr) return;
      if (n->GetNextSibling() != nullptr) {
        n = n->GetNextSibling();
        break;
      }
      n = n->GetParentNode();
      const auto& e = static_cast<const TElXMLDOMElement&>(*n);
      out.Put(u"</", 2);
      PutQName(out, e.GetPrefix(), e.GetLocalName());
      out.Put(u'>');
      scope.PopElement();
    }
  }
}

}  // namespace zs
