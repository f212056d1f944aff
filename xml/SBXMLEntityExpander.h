// Entity expansion shared by the parser (checking a document's entities while it is read, normalizing declared
// default values) and the canonical writer (writing what a reference stands for): attribute-value normalization
// after XML 1.0 section 3.3.3, the character rules of XML 1.0, and the bounds on expansion (a limit on what all
// expansions of one run add, a recursion guard and a depth limit).
#pragma once

#include <cstdint>
#include <vector>

#include "xml/SBXMLDefs.h"
#include "xml/SBXMLNodes.h"

namespace zs {

// True for a code point that XML 1.0's Char production allows.
bool XMLIsChar(uint32_t c);
// Appends `c` as UTF-16.
void AppendCodePoint(UString& out, uint32_t c);

// Counts what expansions add and guards against an entity that refers to itself, for one parse or one canonical
// form. Raises EElXMLError: "Entity expansion limit exceeded", "Recursive entity reference: NAME",
// "Entity references nested too deeply: NAME".
class TElXMLEntityBudget {
 public:
  void Count(size_t units);
  // `name` must be the entity's own name (TElXMLDOMEntity::GetName of the declaration in force): it is compared by
  // address.
  void Enter(const UString& name);
  void Leave() { stack_.pop_back(); }
  bool Expanding(const UString& name) const;

 private:
  size_t used_ = 0;
  std::vector<const UString*> stack_;
};

// The internal general entity `name` of `doctype`; raises EElXMLError "Entity not declared: NAME" or "External
// entity is not read: NAME".
const TElXMLDOMEntity& XMLInternalEntity(const TElXMLDOMDocumentType* doctype, const UString& name);

// The predefined entities: their character, or 0 for another name.
char16_t XMLPredefinedEntity(const UString& name);

// Attribute-value normalization of text that may hold references (a declared default literal or an entity's
// replacement text): character references give their character, entity references are expanded fully (each
// counted on `budget`), a literal TAB, LF or CR becomes a space, "<" raises "'<' in an attribute value".
void AppendNormalizedAttributeText(UString& out, const UString& text, const TElXMLDOMDocumentType* doctype,
                                   TElXMLEntityBudget& budget);
// The same checks and counting without building the value (the parser's check of an entity used in attributes).
void CheckAttributeText(const UString& text, const TElXMLDOMDocumentType* doctype, TElXMLEntityBudget& budget);
// Normalization of attribute text as read from the document (its references are nodes of their own): a literal
// TAB, LF or CR becomes a space, CR LF one space.
void AppendNormalizedLiteral(UString& out, const char16_t* text, size_t length);
// The further normalization of attributes declared with a type other than CDATA: leading and trailing spaces
// removed, runs of spaces made one.
void CollapseTokenizedValue(UString& value);

}  // namespace zs
