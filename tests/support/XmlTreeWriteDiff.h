// The differential check of the compact store's writers: a document loaded by the node-object parser is converted
// into a store, and every output of the store's writers must be the node-object writers' output byte for byte (or
// the same error class and message). Shared by the unit tests and the fuzz target; returns a description of the
// first difference, empty when there is none.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCore.h"
#include "xml/SBXMLDOMToTree.h"
#include "xml/SBXMLTree.h"
#include "xml/SBXMLTreeCanonicalizer.h"
#include "xml/SBXMLTreeWriter.h"

namespace zs::test {

// What a writer gave: its bytes, or its error as "Class: message".
struct TreeOutcome {
  std::string bytes;
  std::string error;
  bool operator==(const TreeOutcome& o) const { return bytes == o.bytes && error == o.error; }
};

template <class F>
TreeOutcome RunWriter(F&& f) {
  TreeOutcome r;
  try {
    f(r.bytes);
  } catch (const EElEngineError& e) {
    r.bytes.clear();
    r.error = std::string(e.ClassName()) + ": " + ToUtf8(e.Message());
  }
  return r;
}

inline std::string Shown(const TreeOutcome& o) {
  if (!o.error.empty()) return "error " + o.error;
  return "\"" + (o.bytes.size() > 400 ? o.bytes.substr(0, 400) + "..." : o.bytes) + "\"";
}

// Node objects and records of the same tree, in document order.
inline std::vector<std::pair<TElXMLDOMNode*, TElXMLTree::NodeId>> PairNodes(TElXMLDOMDocument& doc,
                                                                            const TElXMLTree& tree) {
  std::vector<std::pair<TElXMLDOMNode*, TElXMLTree::NodeId>> out;
  TElXMLDOMNode* d = doc.GetFirstChild();
  TElXMLTree::NodeId t = tree.FirstChild(TElXMLTree::kDocumentNode);
  while (d != nullptr && t != TElXMLTree::kNoNode) {
    out.emplace_back(d, t);
    if (d->GetNodeType() == TElXMLNodeType::Element && d->GetFirstChild() != nullptr) {
      d = d->GetFirstChild();
      t = tree.FirstChild(t);
      continue;
    }
    while (d != nullptr && d->GetNextSibling() == nullptr) {
      d = d->GetParentNode();
      t = tree.Parent(t);
      if (d == &doc) d = nullptr;
    }
    if (d != nullptr) {
      d = d->GetNextSibling();
      t = tree.NextSibling(t);
    }
  }
  return out;
}

inline bool IsDsigSignature(const UString& ns, const UString& local) {
  return local == u"Signature" && ns == kXMLDSigNamespace;
}

constexpr TElXMLCanonicalizationMethod kAllTreeMethods[] = {xcmNone,      xcmCanon,      xcmCanonComment,
                                                           xcmExclCanon, xcmExclCanonComment, xcmMinCanon,
                                                           xcmCanon_v1_1, xcmCanonComment_v1_1};

struct TreeDiffScope {
  bool charsets = true;   // the document also in other charsets
  size_t maxNodes = 48;   // subtrees compared (spread over the document)
};

// Compares every output for `doc` with the outputs for `tree` (made from `doc`, or from the same input).
inline std::string DiffTreeWriters(TElXMLDOMDocument& doc, const TElXMLTree& tree, const TreeDiffScope& scope = {}) {
  std::string diff;
  auto check = [&](const std::string& what, const TreeOutcome& oldOut, const TreeOutcome& newOut) {
    if (diff.empty() && !(oldOut == newOut))
      diff = what + ": old " + Shown(oldOut) + " new " + Shown(newOut);
  };
  // The document: SaveToBuffer in every method and a few charsets.
  std::vector<UString> charsets{UString()};
  if (scope.charsets) charsets = {UString(), u"utf-16", u"utf-16be", u"windows-1250", u"us-ascii", u"iso-8859-2"};
  for (const auto m : kAllTreeMethods)
    for (const UString& cs : charsets) {
      const bool plain = m == xcmNone || m == xcmMinCanon;
      if (!plain && !(cs.empty() || cs == u"utf-16" || cs == u"windows-1250")) continue;
      const auto a = RunWriter([&](std::string& s) {
        const ByteArray b = doc.SaveToBuffer(m, cs);
        s.assign(b.begin(), b.end());
      });
      const auto b = RunWriter([&](std::string& s) {
        SaveTree(tree, m, cs, [&](const uint8_t* d, size_t n) { s.append(reinterpret_cast<const char*>(d), n); });
      });
      check("document method " + std::to_string(m) + " charset '" + ToUtf8(cs) + "'", a, b);
    }
  // The enveloped-signature road: the document without its signatures.
  TElXMLCanonicalOptions oldExcl;
  oldExcl.Exclude = [](const TElXMLDOMNode& n) {
    return n.GetNodeType() == TElXMLNodeType::Element &&
           (IsDsigSignature(n.GetNamespaceURI(), n.GetLocalName()) || n.GetLocalName() == u"b");
  };
  TElXMLTreeCanonicalOptions newExcl;
  newExcl.Exclude = [](const TElXMLTree& t, TElXMLTree::NodeId id) {
    if (t.Type(id) != TElXMLNodeType::Element) return false;
    const TElXMLTree::Name& n = t.NameOf(t.At(id).name);
    return IsDsigSignature(*n.ns, *n.local) || *n.local == u"b";
  };
  auto oldRun = [](const TElXMLDOMNode& n, const TElXMLCanonicalOptions& o) {
    return RunWriter([&](std::string& s) {
      CanonicalizeNode(n, o, [&](const uint8_t* d, size_t k) { s.append(reinterpret_cast<const char*>(d), k); });
    });
  };
  auto newRun = [&](TElXMLTree::NodeId id, const TElXMLTreeCanonicalOptions& o) {
    return RunWriter([&](std::string& s) {
      CanonicalizeTree(tree, id, o, [&](const uint8_t* d, size_t k) { s.append(reinterpret_cast<const char*>(d), k); });
    });
  };
  for (const auto m : kAllTreeMethods) {
    oldExcl.Method = newExcl.Method = m;
    check("document without signatures, method " + std::to_string(m), oldRun(doc, oldExcl),
          newRun(TElXMLTree::kDocumentNode, newExcl));
  }
  // The enveloped-signature transform's node list: the document's children with the document as their reference
  // (and, as a list of one, the document element alone).
  {
    std::vector<const TElXMLDOMNode*> oldNodes, oldRefs;
    std::vector<TElXMLTree::NodeId> newNodes, newRefs;
    TElXMLTree::NodeId t = tree.FirstChild(TElXMLTree::kDocumentNode);
    for (const TElXMLDOMNode* c = doc.GetFirstChild(); c != nullptr && t != TElXMLTree::kNoNode;
         c = c->GetNextSibling(), t = tree.NextSibling(t)) {
      oldNodes.push_back(c);
      oldRefs.push_back(&doc);
      newNodes.push_back(t);
      newRefs.push_back(TElXMLTree::kDocumentNode);
    }
    auto lists = [&](const std::string& what, const std::vector<const TElXMLDOMNode*>& on,
                     const std::vector<const TElXMLDOMNode*>& orefs, const std::vector<TElXMLTree::NodeId>& nn,
                     const std::vector<TElXMLTree::NodeId>& nrefs) {
      for (const auto m : kAllTreeMethods)
        for (bool excluding : {false, true}) {
          const UString prefixes = m == xcmExclCanon ? u"#default p" : u"";
          check(what + " method " + std::to_string(m) + (excluding ? " excluding" : ""),
                RunWriter([&](std::string& s) {
                  CanonicalizeNodeList(on, orefs, m, prefixes, excluding ? oldExcl.Exclude : TElXMLNodeExcluder(),
                                       [&](const uint8_t* d, size_t k) { s.append(reinterpret_cast<const char*>(d), k); });
                }),
                RunWriter([&](std::string& s) {
                  CanonicalizeTreeNodeList(tree, nn, nrefs, m, prefixes,
                                           excluding ? newExcl.Exclude : TElXMLTreeExcluder(),
                                           [&](const uint8_t* d, size_t k) { s.append(reinterpret_cast<const char*>(d), k); });
                }));
        }
    };
    lists("node list of the document's children", oldNodes, oldRefs, newNodes, newRefs);
    if (doc.GetDocumentElement() != nullptr)
      lists("node list of the document element", {doc.GetDocumentElement()}, {&doc}, {tree.DocumentElement()},
            {TElXMLTree::kDocumentNode});
  }
  if (!diff.empty()) return diff;

  // Subtrees: every kind of node, spread over the document, in every method with the context variants.
  const auto pairs = PairNodes(doc, tree);
  const size_t step = pairs.size() <= scope.maxNodes ? 1 : pairs.size() / scope.maxNodes + 1;
  TElXMLDOMElement* docElement = doc.GetDocumentElement();
  const TElXMLTree::NodeId treeDocElement = tree.DocumentElement();
  for (size_t k = 0; k < pairs.size() && diff.empty(); k += step) {
    TElXMLDOMNode* const dn = pairs[k].first;
    const TElXMLTree::NodeId tn = pairs[k].second;
    const std::string where = "node " + std::to_string(k) + " (type " + std::to_string(int(dn->GetNodeType())) + ")";
    check(where + " outer text", RunWriter([&](std::string& s) { s = ToUtf8(dn->GetOuterXML()); }),
          RunWriter([&](std::string& s) {
            WriteTree(tree, tn, {}, [&](const uint8_t* d, size_t n) { s.append(reinterpret_cast<const char*>(d), n); });
          }));
    if (dn->GetNodeType() == TElXMLNodeType::Element) {
      check(where + " inner text",
            RunWriter([&](std::string& s) { s = ToUtf8(static_cast<TElXMLDOMElement*>(dn)->GetInnerXML()); }),
            RunWriter([&](std::string& s) {
              TElXMLTreeWriteOptions o;
              o.ContentOnly = true;
              WriteTree(tree, tn, o, [&](const uint8_t* d, size_t n) { s.append(reinterpret_cast<const char*>(d), n); });
            }));
    }
    for (const auto m : kAllTreeMethods) {
      // 0: the parent as context; 1: no context; 2: the document element as context; 3: a prefix list and the
      // excluder.
      for (int variant = 0; variant < 4; ++variant) {
        TElXMLCanonicalOptions o;
        TElXMLTreeCanonicalOptions t;
        o.Method = t.Method = m;
        if (variant == 1) o.ReferenceNodeGiven = t.ReferenceNodeGiven = true;
        if (variant == 2 && docElement != nullptr) {
          o.ReferenceNodeGiven = t.ReferenceNodeGiven = true;
          o.ReferenceNode = docElement;
          t.ReferenceNode = treeDocElement;
        }
        if (variant == 3) {
          o.InclusivePrefixList = t.InclusivePrefixList = u" #default p  x ds #default u ";
          o.Exclude = oldExcl.Exclude;
          t.Exclude = newExcl.Exclude;
        }
        check(where + " method " + std::to_string(m) + " variant " + std::to_string(variant), oldRun(*dn, o),
              newRun(tn, t));
      }
    }
  }
  return diff;
}

// Loads `bytes` (false when the parser refuses them) and compares the writers; for an input with carriage returns
// also the tree read without normalisation and normalised by the store (the parser's road).
inline bool LoadForTreeDiff(const std::string& bytes, TElXMLDOMDocument& doc, bool normalize = true) {
  try {
    doc.LoadFromBuffer(ByteArray(bytes.begin(), bytes.end()), UString(), normalize);
    return true;
  } catch (const EElEngineError&) {
    return false;
  }
}

inline std::string DiffTreeWritersForInput(const std::string& bytes, const TreeDiffScope& scope = {}) {
  auto doc = std::make_shared<TElXMLDOMDocument>();
  if (!LoadForTreeDiff(bytes, *doc)) return std::string();
  TElXMLTree tree;
  DOMToTree(*doc, tree);
  std::string diff = DiffTreeWriters(*doc, tree, scope);
  if (!diff.empty() || bytes.find('\r') == std::string::npos) return diff;
  // The line ends left to the store: the raw document's data with the normalised document's type.
  TElXMLDOMDocument raw;
  if (!LoadForTreeDiff(bytes, raw, false)) return std::string();
  // A namespace name with a carriage return is interned raw here, where a loader interns it normalised: such an
  // input says nothing about the store's normalisation.
  TElXMLTree rawTree;
  DOMToTree(raw, rawTree);
  for (const auto& [n, id] : PairNodes(raw, rawTree)) {
    if (n->GetNodeType() != TElXMLNodeType::Element) continue;
    const auto* e = static_cast<const TElXMLDOMElement*>(n);
    if (e->GetNamespaceURI().find(u'\r') != UString::npos) return std::string();
    for (const auto& a : e->GetAttributes())
      if (a->GetNamespaceURI().find(u'\r') != UString::npos) return std::string();
  }
  rawTree.SetNormalizeLineEnds(true);
  rawTree.SetDocType(doc, doc->GetDocType());
  diff = DiffTreeWriters(*doc, rawTree, scope);
  return diff.empty() ? diff : "line ends normalised by the store: " + diff;
}

// Changes `doc` as the signer changes a document, at an element that `seed` picks: a value set (escaped the
// canonical way), a signature element with and without its declaration, text with markup characters, an element
// whose prefix is resolved on insertion, an attribute whose prefix needs a declaration written. False when the
// document has no element.
inline bool EditLikeTheSigner(TElXMLDOMDocument& doc, unsigned seed) {
  TElXMLDOMElement* root = doc.GetDocumentElement();
  if (root == nullptr) return false;
  std::vector<TElXMLDOMElement*> elements;
  FindElementInSubtree(*root, [&](TElXMLDOMElement& e) {
    elements.push_back(&e);
    return false;
  });
  TElXMLDOMElement* target = elements[seed % elements.size()];
  target->SetAttribute(u"Id", u"id\r\t&<\"'x");
  auto sig = doc.CreateElementNS(kXMLDSigNamespace, u"ds:Signature");
  if (seed & 1) sig->SetAttributeNS(kXMLNSNamespace, u"xmlns:ds", kXMLDSigNamespace);
  sig->AppendChild(doc.CreateElementNS(kXMLDSigNamespace, u"ds:SignedInfo"))->SetText(u"a<b&c\r\n");
  if ((seed & 2) && target->GetFirstChild() != nullptr) target->InsertBefore(std::move(sig), target->GetFirstChild());
  else target->AppendChild(std::move(sig));
  target->AppendChild(doc.CreateElementNS(target->GetNamespaceURI(), u"made"))->SetAttribute(u"k", u"\tv");
  target->SetAttributeNS(u"urn:fuzz:q", u"q:v", u"1");
  return true;
}

}  // namespace zs::test
