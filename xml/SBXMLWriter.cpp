/*
 * Turns a DOM subtree into UTF-16 text in one document-order walk. WritePlainNode drives it: on
 * each element it opens a namespace scope, writes the start tag with the declarations still
 * needed, then either descends or closes the element. Character data goes through the escaping
 * helpers, which copy unchanged stretches in one piece and write a reference for what the charset
 * lacks; where no reference can stand, CheckWritable throws instead. Nothing here flushes the
 * TElXMLTextBuffer and its destructor does not either, so the caller must call Flush at the end or
 * lose the tail.
 */
#include "xml/SBXMLWriter.h"

#include <cstdio>

#include "xml/SBXMLNamespaceScope.h"

namespace zs {

// The digits come out lowest first and are stored in that order, then written backwards: 0x20AC
// stores C, A, 0, 2 and gives "&#x20AC;". The do-while makes code 0 yield one digit, and a 32-bit
// code needs at most eight, so tmp cannot overflow.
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

// The code point at p[i] (a surrogate pair counts as one, `units` says how many units it took).
uint32_t CodePointAt(const char16_t* p, size_t n, size_t i, size_t& units) {
  const char16_t c = p[i];
  units = 1;
  // Both halves must be present and in range: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600. A lone surrogate, or a high one at the end of the string, falls through and is
  // returned as its own value with one unit.
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
    units = 2;
    return 0x10000u + ((static_cast<uint32_t>(c) - 0xD800u) << 10) + (p[i + 1] - 0xDC00u);
  }
  return c;
}

// Four digits are the minimum, not the limit: 0xE9 becomes "U+00E9" and 0x1F600 becomes "U+1F600".
UString CodePointName(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return FromAscii(buf);
}

// Where XML has no character reference, a character the output charset lacks cannot be written: the call fails
// (the signing road then writes nothing) rather than putting '?' where the signed text had the character.
void CheckWritable(const TElXMLCodec* charset, UStringView s, const char16_t* where) {
  // A null charset means the output has no limit on characters, so nothing is checked.
  if (charset == nullptr) return;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] < 0x80) continue;
    size_t units;
    const uint32_t cp = CodePointAt(s.data(), s.size(), i, units);
    if (!charset->CanEncode(cp))
      throw EElXMLEncodingError(u"The character " + CodePointName(cp) + u" cannot be written in " + where +
                                u": the charset " + charset->Name() + u" lacks it and XML allows no reference there");
    // Steps over the second half of a surrogate pair; the loop's own increment accounts for the
    // first.
    i += units - 1;
  }
}

// True (with the run before it flushed and the reference written) for a character the charset lacks.
bool PutUnencodable(TElXMLTextBuffer& out, const TElXMLCodec* charset, const char16_t* p, size_t n, size_t& i,
                    size_t& run) {
  if (charset == nullptr || p[i] < 0x80) return false;
  size_t units;
  const uint32_t cp = CodePointAt(p, n, i, units);
  if (charset->CanEncode(cp)) return false;
  out.Put(p + run, i - run);
  PutHexReference(out, cp);
  i += units - 1;
  run = i + 1;
  return true;
}

// `run` is the start of the text not yet written. Each escaped character first flushes p[run..i),
// then moves run past itself, and the last Put writes what is left. For "a<b", "a" goes out at i =
// 1, then "&lt;", then "b" after the loop.
void PutTextEscaped(TElXMLTextBuffer& out, const UString& s, const TElXMLCodec* charset) {
  const char16_t* p = s.data();
  const size_t n = s.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = p[i];
    // '>' is the highest character with an escape of its own, so anything above it can only matter
    // to the charset.
    if (c > u'>') {
      PutUnencodable(out, charset, p, n, i, run);
      continue;
    }
    if ((c >= 0x20 && c != u'&' && c != u'<' && c != u'>') || c == u'\t' || c == u'\n' || c == u'\r') continue;
    out.Put(p + run, i - run);
    run = i + 1;
    if (c == u'&') out.Put(u"&amp;", 5);
    else if (c == u'<') out.Put(u"&lt;", 4);
    else if (c == u'>') out.Put(u"&gt;", 4);
    else PutHexReference(out, c);
  }
  out.Put(p + run, n - run);
}

// An attribute value. One read from the input (not `specified`) keeps its literal tab, line feed and carriage
// return: a parser turns each into a space again, as it did when it read the original, whereas a reference would
// give the character itself and change the value's meaning. A value set by the program is escaped the canonical way.
void PutAttrEscaped(TElXMLTextBuffer& out, const UString& s, char16_t quote, bool specified,
                    const TElXMLCodec* charset) {
  const char16_t* p = s.data();
  const size_t n = s.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c >= 0x80) {
      PutUnencodable(out, charset, p, n, i, run);
      continue;
    }
    // A double quote is escaped whichever quote delimits the value, an apostrophe only when it is
    // the delimiter itself. '>' may stand as it is in an attribute value, unlike in
    // PutTextEscaped.
    if (c >= 0x20 && c != u'&' && c != u'<' && c != u'"' && !(c == u'\'' && quote == u'\'')) continue;
    if (!specified && (c == u'\r' || c == u'\t' || c == u'\n')) continue;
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

// The stored name tells the form of the reference. A leading '$' marks hexadecimal, so "$20AC" is
// written "&#x20AC;"; a character reference named "65" becomes "&#65;"; a plain name such as "amp"
// becomes "&amp;".
void PutReference(TElXMLTextBuffer& out, const TElXMLDOMEntityReference& r, const TElXMLCodec* charset) {
  const UString& name = r.GetName();
  CheckWritable(charset, name, u"an entity reference");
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

// The colon is written only between two non-empty parts, so a prefix "xmlns" with an empty local
// name comes out as "xmlns" and not "xmlns:".
void PutQName(TElXMLTextBuffer& out, const UString& prefix, const UString& local, const TElXMLCodec* charset) {
  CheckWritable(charset, prefix, u"a name");
  CheckWritable(charset, local, u"a name");
  if (!prefix.empty()) {
    out.Put(prefix);
    if (!local.empty()) out.Put(u':');
  }
  out.Put(local);
}

void PutAttribute(TElXMLTextBuffer& out, const TElXMLDOMAttr& a, const TElXMLCodec* charset) {
  out.Put(u' ');
  PutQName(out, a.GetPrefix(), a.GetLocalName(), charset);
  out.Put(u'=');
  out.Put(a.Quote);
  // A value is held either inline as one string or as child nodes. The children are needed where
  // references stand between pieces of text; each piece is escaped by the same rules, and child
  // nodes of other kinds are skipped.
  if (const UString* value = a.InlineValue()) {
    PutAttrEscaped(out, *value, a.Quote, a.Specified, charset);
    out.Put(a.Quote);
    return;
  }
  for (const TElXMLDOMNode* c = a.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    if (c->GetNodeType() == TElXMLNodeType::Text)
      PutAttrEscaped(out, static_cast<const TElXMLDOMText*>(c)->GetData(), a.Quote, a.Specified, charset);
    else if (c->GetNodeType() == TElXMLNodeType::EntityReference)
      PutReference(out, *static_cast<const TElXMLDOMEntityReference*>(c), charset);
  }
  out.Put(a.Quote);
}

void PutDoctype(TElXMLTextBuffer& out, const TElXMLDOMDocumentType& dt, const TElXMLCodec* charset) {
  // Every part is checked before the first character is put, so a failure leaves no half-written
  // DOCTYPE in the buffer.
  CheckWritable(charset, dt.GetName(), u"the document type");
  CheckWritable(charset, dt.PublicId, u"the document type");
  CheckWritable(charset, dt.SystemId, u"the document type");
  if (dt.HasInternalSubset) CheckWritable(charset, dt.InternalSubset, u"the document type");
  out.Put(u"<!DOCTYPE ", 10);
  out.Put(dt.GetName());
  // A public identifier is followed by the system identifier even when that is empty, giving two
  // quoted strings. SYSTEM is used only when there is no public identifier.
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
  // The flag decides, not the text: an internal subset that was present but empty is still written
  // as " []".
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
    // A parser takes a document without a declaration for UTF-8, so none is needed here. With
    // another codec the encoding has to be stated, and a declaration cannot go without a version,
    // hence "1.0". The comparison is exact, so the codec name must be in lower case.
    if (codecName == u"utf-8") return UString();
    version = u"1.0";
  }
  UString d = u"<?xml version=\"" + version + u"\" encoding=\"" + codecName + u"\"";
  // Any value other than 0 and 1 leaves the standalone part out.
  if (document.FStandAlone == 0 || document.FStandAlone == 1)
    d += document.FStandAlone == 1 ? u" standalone=\"yes\"" : u" standalone=\"no\"";
  d += u"?>";
  return d;
}

void WritePlainNode(const TElXMLDOMNode& start, TElXMLTextBuffer& out, bool contentOnly,
                    const TElXMLCodec* charset) {
  TElXMLDOMDocument& doc = *start.GetOwnerDocument();
  TElXMLNamespaceScope scope(doc);
  const bool isContainer = start.GetNodeType() == TElXMLNodeType::Document ||
                           start.GetNodeType() == TElXMLNodeType::DocumentFragment || contentOnly;
  // The ancestors' bindings go into the scope first, so the fixups of a subtree are worked out
  // against what it inherits from its place in the document.
  if (start.GetParentNode() != nullptr) scope.PushAncestorsOf(start.GetParentNode());
  // The start element's tag is not written here, yet its children live under its declarations, so
  // its scope is opened all the same. The list of fixups is dropped because there is no tag to put
  // them in.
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
        // The element's own attributes must be declared before this call, so that only bindings
        // they do not supply are added to the tag.
        const auto fixups = NamespaceFixups(e, scope);
        out.Put(u'<');
        PutQName(out, e.GetPrefix(), e.GetLocalName(), charset);
        for (const auto& a : e.GetAttributes()) PutAttribute(out, *a, charset);
        for (const auto& [prefix, uri] : fixups) {
          out.Put(prefix->empty() ? u" xmlns" : u" xmlns:");
          CheckWritable(charset, *prefix, u"a name");
          out.Put(*prefix);
          out.Put(u"=\"", 2);
          PutAttrEscaped(out, *uri, u'"', true, charset);
          out.Put(u'"');
        }
        // An element without children is finished here and must close its scope itself; the climb
        // below pops only elements it descended into.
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
        PutTextEscaped(out, static_cast<const TElXMLDOMText*>(n)->GetData(), charset);
        break;
      case TElXMLNodeType::CDATASection:
        CheckWritable(charset, static_cast<const TElXMLDOMCDATASection*>(n)->GetData(), u"a CDATA section");
        out.Put(u"<![CDATA[", 9);
        out.Put(static_cast<const TElXMLDOMCDATASection*>(n)->GetData());
        out.Put(u"]]>", 3);
        break;
      case TElXMLNodeType::Comment:
        CheckWritable(charset, static_cast<const TElXMLDOMComment*>(n)->GetData(), u"a comment");
        out.Put(u"<!--", 4);
        out.Put(static_cast<const TElXMLDOMComment*>(n)->GetData());
        out.Put(u"-->", 3);
        break;
      case TElXMLNodeType::ProcessingInstruction:
        CheckWritable(charset, static_cast<const TElXMLDOMProcessingInstruction*>(n)->GetContent(),
                      u"a processing instruction");
        out.Put(u"<?", 2);
        out.Put(static_cast<const TElXMLDOMProcessingInstruction*>(n)->GetContent());
        out.Put(u"?>", 2);
        break;
      case TElXMLNodeType::EntityReference:
        PutReference(out, *static_cast<const TElXMLDOMEntityReference*>(n), charset);
        break;
      case TElXMLNodeType::DocumentType:
        PutDoctype(out, *static_cast<const TElXMLDOMDocumentType*>(n), charset);
        break;
      // Reached when an attribute is itself the start node, since the element case writes its
      // attributes directly. The leading space of PutAttribute is then part of the output.
      case TElXMLNodeType::Attribute:
        PutAttribute(out, *static_cast<const TElXMLDOMAttr*>(n), charset);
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
      // This test comes before the sibling test, so the walk ends at the start node even if
      // siblings follow it. With a start element holding one text node, the climb writes the end
      // tag, sets n to the start and returns here.
      if (n == &start) return;
      // For a container the last direct child ends the walk. Climbing further would write an end
      // tag for a node whose start tag was never written.
      if (isContainer && n->GetParentNode() == &start && n->GetNextSibling() == nullptr) return;
      if (n->GetNextSibling() != nullptr) {
        n = n->GetNextSibling();
        break;
      }
      n = n->GetParentNode();
      // The cast holds because only elements set `descend`, and the test above stops the climb
      // below a container start.
      const auto& e = static_cast<const TElXMLDOMElement&>(*n);
      out.Put(u"</", 2);
      PutQName(out, e.GetPrefix(), e.GetLocalName(), nullptr);  // checked at the start tag
      out.Put(u'>');
      scope.PopElement();
    }
  }
}

}  // namespace zs
