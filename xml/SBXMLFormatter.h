// The formatter of the signature builder: it decides, through the caller's two handlers, what whitespace goes
// around each element the builder writes and how element texts are laid out. Whatever it adds is part of the
// tree, so whitespace inside SignedInfo is signed.
#pragma once

#include <functional>
#include <memory>

#include "common/UString.h"
#include "xml/SBXMLTreeDocument.h"

namespace zs {

enum TSBXMLTextType : uint8_t { ttNormal = 0, ttBase64 = 1 };

class TElXMLCustomFormatter;
class TElXMLCustomElement;

using TSBXMLFormatElementEvent =
    std::function<void(TElXMLCustomFormatter& sender, TElXMLNodeRef element, int level, const UString& path,
                       UString& startTagWhitespace, UString& endTagWhitespace)>;
using TSBXMLFormatTextEvent = std::function<void(TElXMLCustomFormatter& sender, UString& text, TSBXMLTextType textType,
                                                 int level, const UString& path)>;

// A model that writes itself into a document: the signature, its parts, key items.
class TElXMLCustomElement {
 public:
  virtual ~TElXMLCustomElement() = default;
  virtual void Clear() {}
  // The new element (not yet inserted). With a formatter the model appends its children through it; without one
  // directly.
  virtual TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) = 0;
  // The element this model wrote last (it lives as long as the document does).
  TElXMLNodeRef FXMLElement = nullptr;
};

// A model made of a function (the inner levels of key values, the Transforms of a reference).
class TElXMLFunctionElement : public TElXMLCustomElement {
 public:
  using Builder = std::function<TElXMLNodeRef(TElXMLNodeRef, TElXMLCustomFormatter*)>;
  explicit TElXMLFunctionElement(Builder build) : build_(std::move(build)) {}
  TElXMLNodeRef SaveToXML(TElXMLNodeRef document, TElXMLCustomFormatter* formatter) override {
    auto e = build_(document, formatter);
    FXMLElement = e;
    return e;
  }

 private:
  Builder build_;
};

class TElXMLCustomFormatter {
 public:
  virtual ~TElXMLCustomFormatter() = default;
  virtual TElXMLNodeRef AppendElement(TElXMLNodeRef parent, TElXMLNodeRef child) = 0;
  virtual TElXMLNodeRef AppendElement(TElXMLNodeRef parent, TElXMLCustomElement& child, TElXMLNodeRef document) = 0;
  virtual TElXMLNodeRef AppendElementWithText(TElXMLNodeRef parent, TElXMLNodeRef child, TSBXMLTextType textType,
                                              const UString& text) = 0;
  virtual void AppendText(TElXMLNodeRef parent, const UString& text, TSBXMLTextType textType) = 0;
  virtual TElXMLNodeRef InsertBefore(TElXMLNodeRef parent, TElXMLNodeRef refChild, TElXMLNodeRef document,
                                     TElXMLCustomElement& child) = 0;
  virtual void Clear() = 0;
  virtual void Push(TElXMLNodeRef element) = 0;
  virtual void Pop() = 0;
  // A model written one level deeper without a parent (the root of a signature, a part written again); the
  // start-tag whitespace is dropped, the end-tag whitespace goes inside the element.
  virtual TElXMLNodeRef WriteElement(TElXMLCustomElement& child, TElXMLNodeRef document) = 0;
};

class TElXMLFormatter : public TElXMLCustomFormatter {
 public:
  TElXMLFormatter(TSBXMLFormatElementEvent onFormatElement, TSBXMLFormatTextEvent onFormatText)
      : onFormatElement_(std::move(onFormatElement)), onFormatText_(std::move(onFormatText)) {}

  TElXMLNodeRef AppendElement(TElXMLNodeRef parent, TElXMLNodeRef child) override;
  TElXMLNodeRef AppendElement(TElXMLNodeRef parent, TElXMLCustomElement& child, TElXMLNodeRef document) override;
  TElXMLNodeRef AppendElementWithText(TElXMLNodeRef parent, TElXMLNodeRef child, TSBXMLTextType textType,
                                      const UString& text) override;
  void AppendText(TElXMLNodeRef parent, const UString& text, TSBXMLTextType textType) override;
  TElXMLNodeRef InsertBefore(TElXMLNodeRef parent, TElXMLNodeRef refChild, TElXMLNodeRef document,
                             TElXMLCustomElement& child) override;
  void Clear() override;
  void Push(TElXMLNodeRef element) override;
  void Pop() override;
  TElXMLNodeRef WriteElement(TElXMLCustomElement& child, TElXMLNodeRef document) override;

  int Level() const { return level_; }
  const UString& Path() const { return path_; }

  // The name of an element in a path ("ds:" and the local name for XML-DSig elements, ...).
  static UString PathName(TElXMLNodeRef element);

 private:
  // Runs the model one level deeper and asks the element handler; restores level and path.
  TElXMLNodeRef WriteModel(TElXMLCustomElement& child, TElXMLNodeRef document, TElXMLNodeRef parent, UString& startWS,
                           UString& endWS);

  TSBXMLFormatElementEvent onFormatElement_;
  TSBXMLFormatTextEvent onFormatText_;
  int level_ = 0;
  UString path_;
};

// The model-side helpers: through the formatter when there is one, directly otherwise.
TElXMLNodeRef XMLAppend(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLNodeRef child);
TElXMLNodeRef XMLAppend(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLCustomElement& child,
                        TElXMLNodeRef document);
TElXMLNodeRef XMLAppendWithText(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLNodeRef child,
                                TSBXMLTextType textType, const UString& text);
TElXMLNodeRef XMLAppendNested(TElXMLCustomFormatter* formatter, TElXMLNodeRef parent, TElXMLNodeRef document,
                              TElXMLFunctionElement::Builder build);

// A new element in `namespaceURI` with `prefix` (none when empty) that keeps its prefix when inserted.
TElXMLNodeRef NewXMLElement(TElXMLNodeRef document, const UString& namespaceURI, const UString& prefix,
                            const UString& localName);

}  // namespace zs
