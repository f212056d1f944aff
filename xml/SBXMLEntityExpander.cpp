/*
 * Turns attribute text into its normalized value and keeps entity expansion within bounds.
 * AppendNormalizedAttributeText and CheckAttributeText share one recursive walker, which tries
 * character references first, then the predefined names, then declared entities, and calls itself
 * on an entity's replacement text. One TElXMLEntityBudget goes through the whole recursion and
 * carries both the running total and the stack of open entities. AppendNormalizedLiteral and
 * CollapseTokenizedValue are single passes that do not look for references.
 */
#include "xml/SBXMLEntityExpander.h"

namespace zs {

namespace {
// Entities inside entities: deeper than this is refused (the recursion guard alone would allow one level per
// declared entity, and the canonical writer expands nested entities by recursion).
constexpr size_t kXMLMaxEntityDepth = 40;

// Appends to `out` when given; checks only (nothing is built) without.
void NormalizeAttributeText(UString* out, const UString& text, const TElXMLDOMDocumentType* doctype,
                            TElXMLEntityBudget& budget);
}  // namespace

// Surrogates 0xD800 to 0xDFFF and the values 0xFFFE and 0xFFFF give false, as does zero.
bool XMLIsChar(uint32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// Above 0xFFFF the value is split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
// upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
void AppendCodePoint(UString& out, uint32_t c) {
  if (c > 0xFFFF) {
    out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// The total only grows; Leave gives nothing back, so many small expansions side by side are
// bounded as well as nested ones. Reaching the limit exactly still passes.
void TElXMLEntityBudget::Count(size_t units) {
  used_ += units;
  if (used_ > kXMLMaxEntityExpansion) throw EElXMLError(u"Entity expansion limit exceeded");
}

bool TElXMLEntityBudget::Expanding(const UString& name) const {
  // Names are the entities' own (the first declaration of a name is the entity of that name), so the same name is
  // the same string.
  for (const UString* s : stack_)
    if (s == &name) return true;
  return false;
}

// Both checks come before the push, so a refused entity is not on the stack. Forty entities may be
// open at once; one more raises.
void TElXMLEntityBudget::Enter(const UString& name) {
  if (Expanding(name)) throw EElXMLError(u"Recursive entity reference: " + name);
  if (stack_.size() >= kXMLMaxEntityDepth) throw EElXMLError(u"Entity references nested too deeply: " + name);
  stack_.push_back(&name);
}

// A null doctype is treated like one that declares nothing.
const TElXMLDOMEntity& XMLInternalEntity(const TElXMLDOMDocumentType* doctype, const UString& name) {
  const TElXMLDOMEntity* e = doctype ? doctype->FindEntity(name) : nullptr;
  if (e == nullptr) throw EElXMLError(u"Entity not declared: " + name);
  if (e->IsExternal) throw EElXMLError(u"External entity is not read: " + name);
  return *e;
}

char16_t XMLPredefinedEntity(const UString& name) {
  if (name == u"amp") return u'&';
  if (name == u"lt") return u'<';
  if (name == u"gt") return u'>';
  if (name == u"quot") return u'"';
  if (name == u"apos") return u'\'';
  return 0;
}

void AppendNormalizedAttributeText(UString& out, const UString& text, const TElXMLDOMDocumentType* doctype,
                                   TElXMLEntityBudget& budget) {
  NormalizeAttributeText(&out, text, doctype, budget);
}

void CheckAttributeText(const UString& text, const TElXMLDOMDocumentType* doctype, TElXMLEntityBudget& budget) {
  NormalizeAttributeText(nullptr, text, doctype, budget);
}

namespace {
void NormalizeAttributeText(UString* out, const UString& text, const TElXMLDOMDocumentType* doctype,
                            TElXMLEntityBudget& budget) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'<') throw EElXMLError(u"'<' in an attribute value");
    if (c == u'\t' || c == u'\n' || c == u'\r') {
      if (out) out->push_back(u' ');
      continue;
    }
    if (c != u'&') {
      if (out) out->push_back(c);
      continue;
    }
    const size_t semi = text.find(u';', i);
    if (semi == UString::npos || semi == i + 1) throw EElXMLError(u"Malformed reference in an attribute value");
    const UString name = text.substr(i + 1, semi - i - 1);
    // The loop's own ++i then steps past the semicolon.
    i = semi;
    if (name[0] == u'#') {
      const bool hex = name.size() > 1 && name[1] == u'x';
      const size_t from = hex ? 2 : 1;
      uint32_t v = 0;
      if (name.size() <= from) throw EElXMLError(u"Malformed reference in an attribute value");
      for (size_t k = from; k < name.size(); ++k) {
        const char16_t d = name[k];
        uint32_t digit;
        if (d >= u'0' && d <= u'9') digit = d - u'0';
        else if (hex && d >= u'a' && d <= u'f') digit = d - u'a' + 10;
        else if (hex && d >= u'A' && d <= u'F') digit = d - u'A' + 10;
        else throw EElXMLError(u"Malformed reference in an attribute value");
        v = v * (hex ? 16 : 10) + digit;
        // Holding an oversized value at 0x110000 keeps a long run of digits from wrapping round to
        // a valid character; XMLIsChar refuses it below.
        if (v > 0x10FFFF) v = 0x110000;
      }
      if (!XMLIsChar(v)) throw EElXMLError(u"Invalid character reference: &" + name + u";");
      // Appended as it is: "&#10;" stays a line feed, while a literal line feed became a space
      // above.
      if (out) AppendCodePoint(*out, v);
      continue;
    }
    if (const char16_t p = XMLPredefinedEntity(name)) {
      if (out) out->push_back(p);
      continue;
    }
    const TElXMLDOMEntity& e = XMLInternalEntity(doctype, name);
    // Each use is charged before it is expanded: a 10-unit entity referenced three times costs 30,
    // plus whatever its nested references add.
    budget.Count(e.Value.size());
    // The declaration's own name is passed because the local `name` is a new string at every level
    // and would not match by address.
    budget.Enter(e.GetName());
    NormalizeAttributeText(out, e.Value, doctype, budget);
    budget.Leave();
  }
}
}  // namespace

// CR LF is taken as a pair here, whereas NormalizeAttributeText gives a space for each of the two.
void AppendNormalizedLiteral(UString& out, const char16_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c == u'\r') {
      out.push_back(u' ');
      if (i + 1 < length && text[i + 1] == u'\n') ++i;
    } else if (c == u'\t' || c == u'\n') {
      out.push_back(u' ');
    } else {
      out.push_back(c);
    }
  }
}

// Works in place: k never overtakes the reading position, since a space is written only after one
// was read. In "  a  b " the leading spaces are ignored while k is 0, the middle run becomes one
// space before b, and the last stays pending and is cut by the resize to 3.
void CollapseTokenizedValue(UString& value) {
  size_t k = 0;
  bool pendingSpace = false;
  for (const char16_t c : value) {
    if (c == u' ') {
      pendingSpace = k > 0;
      continue;
    }
    if (pendingSpace) value[k++] = u' ';
    pendingSpace = false;
    value[k++] = c;
  }
  value.resize(k);
}

}  // namespace zs
