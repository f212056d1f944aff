// The formatter of the signature builder: it decides, through the caller's two handlers, what whitespace goes
// around each element the builder writes and how element texts are laid out. Whatever it adds is part of the
// tree, so whitespace inside SignedInfo is signed.
#pragma once

#include <functional>
#include <memory>

#include "common/UString.h"
#include "xml/SBXMLDocument.h"

namespace zs {

enum TSBXMLTextType : uint8_t { ttNormal = 0, ttBase64 = 1 };

class TElXMLCustomFormatter;
class TElXMLCustomElement;

using TSBXMLFormatElementEvent =
    std::function<void(TElXMLCustomFormatter& sender, TElXMLDOMElement& element, int level, const UString& path,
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
  virtual std::unique_ptr<TElXMLDOMElement> SaveToXML(TElXMLDOMDocument& document, TElXMLCustomFormatter* formatter) = 0;
  // The element this model wrote last (it lives as long as the document does).
  TElXMLDOMElement* FXMLElement = nullptr;
};

// A model made of a function (the inner levels of key values, the Transforms of a reference).
class TElXMLFunctionElement : public TElXMLCustomElement {
 public:
  using Builder = std::function<std::unique_ptr<TElXMLDOMElement>(TElXMLDOMDocument&, TElXMLCustomFormatter*)>;
  explicit TElXMLFunctionElement(Builder build) : build_(std::move(build)) {}
  std::unique_ptr<TElXMLDOMElement> SaveToXML(TElXMLDOMDocument& document, TElXMLCustomFormatter* formatter) override {
    auto e = build_(document, formatter);
    FXMLElement = e.get();
    return e;
  }

 private:
  Builder build_;
};

class TElXMLCustomFormatter {
 public:
  virtual ~TElXMLCustomFormatter() = default;
  virtual TElXMLDOMElement* AppendElement(TElXMLDOMElement& parent, std::unique_ptr<TElXMLDOMElement> child) = 0;
  virtual TElXMLDOMElement* AppendElement(TElXMLDOMElement& parent, TElXMLCustomElement& child,
                                          TElXMLDOMDocument& document) = 0;
  virtual TElXMLDOMElement* AppendElementWithText(TElXMLDOMElement& parent, std::unique_ptr<TElXMLDOMElement> child,
                                                  TSBXMLTextType textType, const UString& text) = 0;
  virtual void AppendText(TElXMLDOMElement& parent, const UString& text, TSBXMLTextType textType) = 0;
  virtual TElXMLDOMElement* InsertBefore(TElXMLDOMElement& parent, TElXMLDOMNode* refChild, TElXMLDOMDocument& document,
                                         TElXMLCustomElement& child) = 0;
  virtual void Clear() = 0;
  virtual void Push(const TElXMLDOMElement* element) = 0;
  virtual void Pop() = 0;
  // A model written one level deeper without a parent (the root of a signature, a part written again); the
  // start-tag whitespace is dropped, the end-tag whitespace goes inside the element.
  virtual std::unique_ptr<TElXMLDOMElement> WriteElement(TElXMLCustomElement& child, TElXMLDOMDocument& document) = 0;
};

class TElXMLFormatter : public TElXMLCustomFormatter {
 public:
  TElXMLFormatter(TSBXMLFormatElementEvent onFormatElement, TSBXMLFormatTextEvent onFormatText)
      : onFormatElement_(std::move(onFormatElement)), onFormatText_(std::move(onFormatText)) {}

  TElXMLDOMElement* AppendElement(TElXMLDOMElement& parent, std::unique_ptr<TElXMLDOMElement> child) override;
  TElXMLDOMElement* AppendElement(TElXMLDOMElement& parent, TElXMLCustomElement& child,
                                  TElXMLDOMDocument& document) override;
  TElXMLDOMElement* AppendElementWithText(TElXMLDOMElement& parent, std::unique_ptr<TElXMLDOMElement> child,
                                          TSBXMLTextType textType, const UString& text) override;
  void AppendText(TElXMLDOMElement& parent, const UString& text, TSBXMLTextType textType) override;
  TElXMLDOMElement* InsertBefore(TElXMLDOMElement& parent, TElXMLDOMNode* refChild, TElXMLDOMDocument& document,
                                 TElXMLCustomElement& child) override;
  void Clear() override;
  void Push(const TElXMLDOMElement* element) override;
  void Pop() override;
  std::unique_ptr<TElXMLDOMElement> WriteElement(TElXMLCustomElement& child, TElXMLDOMDocument& document) override;

  int Level() const { return level_; }
  const UString& Path() const { return path_; }

  // The name of an element in a path ("ds:" and the local name for XML-DSig elements, ...).
  static UString PathName(const TElXMLDOMElement& element);

 private:
  // Runs the model one level deeper and asks the element handler; restores level and path.
  std::unique_ptr<TElXMLDOMElement> WriteModel(TElXMLCustomElement& child, TElXMLDOMDocument& document,
                                               const TElXMLDOMElement* parent, UString& startWS, UString& endWS);

  TSBXMLFormatElementEvent onFormatElement_;
  TSBXMLFormatTextEvent onFormatText_;
  int level_ = 0;
  UString path_;
};

// The model-side helpers: through the formatter when there is one, directly otherwise.
TElXMLDOMElement* XMLAppend(TElXMLCustomFormatter* formatter, TElXMLDOMElement& parent,
                            std::unique_ptr<TElXMLDOMElement> child);
TElXMLDOMElement* XMLAppend(TElXMLCustomFormatter* formatter, TElXMLDOMElement& parent, TElXMLCustomElement& child,
                            TElXMLDOMDocument& document);
TElXMLDOMElement* XMLAppendWithText(TElXMLCustomFormatter* formatter, TElXMLDOMElement& parent,
                                    std::unique_ptr<TElXMLDOMElement> child, TSBXMLTextType textType,
                                    const UString& text);
TElXMLDOMElement* XMLAppendNested(TElXMLCustomFormatter* formatter, TElXMLDOMElement& parent,
                                  TElXMLDOMDocument& document, TElXMLFunctionElement::Builder build);

// A new element in `namespaceURI` with `prefix` (none when empty) that keeps its prefix when inserted.
std::unique_ptr<TElXMLDOMElement> NewXMLElement(TElXMLDOMDocument& document, const UString& namespaceURI,
                                                const UString& prefix, const UString& localName);

}  // namespace zs
