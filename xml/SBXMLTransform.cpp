// Canonicalization URIs, the transform chain, the enveloped-signature and canonicalization transforms.
#include "xml/SBXMLTransform.h"

#include <array>

namespace zs {

// ---- method URIs -----------------------------------------------------------------------------------------------

TElVersionURI::TElVersionURI(UString defaultURI, std::vector<UString> olderURIs)
    : default_(std::move(defaultURI)), older_(std::move(olderURIs)) {}

// Builds the commented variant of a method's URIs, the older ones in the same order. A trailing
// "#" is dropped first, so a base ending in "xml-exc-c14n#" gives "xml-exc-c14n#WithComments" and
// not a doubled "#".
TElVersionURI TElVersionURI::WithAnchor(const TElVersionURI& base, const UString& anchor) {
  auto join = [&](UString uri) {
    if (!uri.empty() && uri.back() == u'#') uri.pop_back();
    return uri + anchor;
  };
  std::vector<UString> older;
  for (const UString& u : base.older_) older.push_back(join(u));
  return TElVersionURI(join(base.default_), std::move(older));
}

// Compares whole strings exactly: a difference in case or a trailing slash makes another URI.
bool TElVersionURI::Matches(const UString& uri) const {
  if (uri == default_) return true;
  for (const UString& u : older_)
    if (uri == u) return true;
  return false;
}

namespace {

// Member order matters. Initializers run in declaration order, and each commented variant is built
// from the member before it, so a base must stay above its variant.
struct MethodURIs {
  TElVersionURI canon{u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
                      {u"http://www.w3.org/TR/2001/PR-xml-c14n-20010119",
                       u"http://www.w3.org/TR/2000/CR-xml-c14n-20001026",
                       u"http://www.w3.org/TR/2000/WD-xml-c14n-20001011"}};
  TElVersionURI canonComment = TElVersionURI::WithAnchor(canon, u"#WithComments");
  TElVersionURI excl{u"http://www.w3.org/2001/10/xml-exc-c14n#",
                     {u"http://www.w3.org/2001/10/xml-exc-c14n", u"http://www.w3.org/TR/2002/REC-xml-exc-c14n-20020718/",
                      u"http://www.w3.org/TR/2002/PR-xml-exc-c14n-20020524/"}};
  TElVersionURI exclComment = TElVersionURI::WithAnchor(excl, u"#WithComments");
  TElVersionURI minimal{u"http://www.w3.org/2000/09/xmldsig#minimal"};
  TElVersionURI canon11{u"http://www.w3.org/2006/12/xml-c14n11",
                        {u"http://www.w3.org/TR/2008/PR-xml-c14n11-20080129/",
                         u"http://www.w3.org/TR/2007/CR-xml-c14n11-20070621/"}};
  TElVersionURI canon11Comment = TElVersionURI::WithAnchor(canon11, u"#WithComments");
};

// Built on first use, so code that runs during static initialization can ask for a URI too.
const MethodURIs& URIs() {
  static const MethodURIs uris;
  return uris;
}

[[noreturn]] void BadMethod() { throw EElXMLTransformError(u"Bad canonicalization method."); }
[[noreturn]] void BadTransform() { throw EElXMLTransformError(u"Bad transform algorithm."); }

TElXMLTree::NodeId IdOf(TElXMLNodeRef node) { return node ? node.Id() : TElXMLTree::kNoNode; }

// The sink keeps a reference to `out`, which therefore has to outlive it.
TElXMLByteSink AppendingSink(ByteArray& out) {
  return [&out](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); };
}

// A node list of one store (a transform's result: its nodes and references are of the store it read from).
void WriteNodeList(const std::vector<TElXMLNodeRef>& nodes, const std::vector<TElXMLNodeRef>& referenceNodes,
                   TElXMLCanonicalizationMethod method, const UString& inclusivePrefixList,
                   const TElXMLTreeExcluder& exclude, const TElXMLByteSink& sink) {
  // An empty list writes no octets, and front() below needs at least one node.
  if (nodes.empty()) return;
  std::vector<TElXMLTree::NodeId> ids, refs;
  ids.reserve(nodes.size());
  refs.reserve(referenceNodes.size());
  for (TElXMLNodeRef n : nodes) ids.push_back(n.Id());
  for (TElXMLNodeRef r : referenceNodes) refs.push_back(IdOf(r));
  CanonicalizeXMLTreeNodeList(*nodes.front().Tree(), ids, refs, method, inclusivePrefixList, exclude, sink);
}

}  // namespace

// A value without URIs, xcmNone among them, raises instead of giving an empty URI.
const TElVersionURI& CanonicalizationMethodURIs(TElXMLCanonicalizationMethod method) {
  const MethodURIs& u = URIs();
  switch (method) {
    case xcmCanon: return u.canon;
    case xcmCanonComment: return u.canonComment;
    case xcmExclCanon: return u.excl;
    case xcmExclCanonComment: return u.exclComment;
    case xcmMinCanon: return u.minimal;
    case xcmCanon_v1_1: return u.canon11;
    case xcmCanonComment_v1_1: return u.canon11Comment;
    default: BadMethod();
  }
}

UString CanonicalizationMethodToURI(TElXMLCanonicalizationMethod method) {
  return CanonicalizationMethodURIs(method).DefaultURI();
}

// An empty URI means Canonical XML 1.0; an unknown one raises. Older draft URIs map to the same
// method as the final one, so going back through CanonicalizationMethodToURI can give a different
// string. The transforms therefore keep the URI they read.
TElXMLCanonicalizationMethod CanonicalizationMethodFromURI(const UString& uri) {
  if (uri.empty()) return xcmCanon;
  const MethodURIs& u = URIs();
  if (u.canon.Matches(uri)) return xcmCanon;
  if (u.canonComment.Matches(uri)) return xcmCanonComment;
  if (u.canon11.Matches(uri)) return xcmCanon_v1_1;
  if (u.canon11Comment.Matches(uri)) return xcmCanonComment_v1_1;
  if (u.minimal.Matches(uri)) return xcmMinCanon;
  if (u.excl.Matches(uri)) return xcmExclCanon;
  if (u.exclComment.Matches(uri)) return xcmExclCanonComment;
  BadMethod();
}

// ---- TElXMLTransform -------------------------------------------------------------------------------------------

TElXMLTransform::~TElXMLTransform() = default;

void TElXMLTransform::Clear() { ResetResults(); }

// The node references may point into FOwnedDocument, so they are dropped before it is released. A
// caller whose input may live in that document has to move it aside first, as the node filters do.
void TElXMLTransform::ResetResults() {
  FTransformedData.clear();
  FTransformedNode = nullptr;
  FReferenceNode = nullptr;
  FTransformedNodes.clear();
  FReferenceNodes.clear();
  FOwnedDocument.reset();
}

bool TElXMLTransform::IsTransformAlgorithmSupported(const UString& uri) const {
  return uri == GetDefaultTransformAlgorithmURI();
}

bool TElXMLTransform::IsSame(const TElXMLTransform& other) const {
  return GetDefaultTransformAlgorithmURI() == other.GetDefaultTransformAlgorithmURI() &&
         FTransformAlgorithmURI == other.FTransformAlgorithmURI;
}

// The algorithm is checked before anything is stored, so an unsupported one raises and leaves the
// URI as it was. Derived classes call this first and read their own content after it.
void TElXMLTransform::LoadFromXML(TElXMLNodeRef element) {
  const UString uri = element.GetAttribute(u"Algorithm");
  if (!IsTransformAlgorithmSupported(uri)) BadTransform();
  FTransformAlgorithmURI = uri;
}

TElXMLNodeRef TElXMLTransform::SaveToXML(TElXMLNodeRef document, const UString& prefix) const {
  auto e = document.CreateElementNS(kXMLDSigNamespace, prefix.empty() ? UString(u"Transform") : prefix + u":Transform");
  e->SetAttribute(u"Algorithm", FTransformAlgorithmURI.empty() ? GetDefaultTransformAlgorithmURI()
                                                                : FTransformAlgorithmURI);
  return e;
}

// ---- node filters ----------------------------------------------------------------------------------------------

TElXMLNodeRef TElXMLNodeFilterTransform::TransformNode(TElXMLNodeRef node) const {
  // Copies the subtree without the nodes the filter excludes. The top node itself is not put to
  // the filter; that decision belongs to the caller.
  if (ExcludesByIdentity()) {
    // The transform tells nodes apart by identity (the strict enveloped transform knows its own Signature
    // element), which a copy does not have: copied node by node, asking Excludes of the originals.
    TElXMLNodeRef copy = node.CloneNode(false);
    // A stack of pairs, original and copy, whose children are still to be copied. Subtrees are
    // filled in stack order, but siblings are appended as they are met, so the copy keeps document
    // order. Deep input does not use up the call stack.
    std::vector<std::pair<TElXMLNodeRef, TElXMLNodeRef>> work{{node, copy}};
    while (!work.empty()) {
      auto [src, dst] = work.back();
      work.pop_back();
      for (TElXMLNodeRef c = src->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        // An excluded child is neither copied nor pushed, so its whole subtree is left out with
        // it.
        if (Excludes(c)) continue;
        TElXMLNodeRef cc = dst->AppendChild(c->CloneNode(false));
        if (c->HasChildNodes()) work.emplace_back(c, cc);
      }
    }
    return copy;
  }
  // A deep copy, then the left-out nodes unlinked from it (the copy is small work next to canonicalization).
  TElXMLNodeRef copy = node.CloneNode(true);
  // Unlinking waits until the walk is over, because the walk moves along the parent and sibling
  // links that RemoveChild would cut. An excluded node is not entered, so no collected node lies
  // inside another one and each still has its parent when it is removed.
  std::vector<TElXMLNodeRef> doomed;
  TElXMLNodeRef n = copy->GetFirstChild();
  while (n != nullptr) {
    if (Excludes(n)) {
      doomed.push_back(n);
    } else if (n->GetFirstChild() != nullptr) {
      n = n->GetFirstChild();
      continue;
    }
    // Climbs until an ancestor has a next sibling. In a(b(c), d) with a as the copy's root, the
    // walk goes from c up to b and on to d; from d it reaches a and ends.
    while (n != nullptr && n->GetNextSibling() == nullptr) {
      n = n->GetParentNode();
      if (n == copy) n = nullptr;
    }
    if (n != nullptr) n = n->GetNextSibling();
  }
  for (TElXMLNodeRef d : doomed) d->GetParentNode()->RemoveChild(d);
  return copy;
}

// Lets a filter start from octets: they are parsed and the document is kept, because the results
// are nodes in its store. A parse failure is raised again as a transform error with the parser's
// message attached.
TSBTransformedDataType TElXMLNodeFilterTransform::TransformData(const ByteArray& data) {
  ResetResults();
  auto doc = std::make_unique<TElXMLDocument>();
  try {
    doc->LoadFromBuffer(data);
  } catch (const EElEngineError& e) {
    throw EElXMLTransformError(BinaryDataError() + u" (" + e.Message() + u")");
  }
  TElXMLNodeRef root = doc->GetDocumentElement();
  FOwnedDocument = std::move(doc);
  // Without a document element there is nothing to filter, and the result is binary and empty.
  if (root == nullptr) return tdtBinary;
  // The root is passed without a reference node, so the overload below takes it as the whole
  // document and also handles comments and processing instructions beside the root.
  return TransformData(root, nullptr);
}

TSBTransformedDataType TElXMLNodeFilterTransform::TransformData(TElXMLNodeRef node, TElXMLNodeRef referenceNode) {
  // The copies go into the input's store, which may be the document this transform parsed: it stays.
  std::unique_ptr<TElXMLDocument> keep = std::move(FOwnedDocument);
  ResetResults();
  FOwnedDocument = std::move(keep);
  if (node == nullptr) return tdtNodes;
  TElXMLNodeRef parent = node->GetParentNode();
  // A child of the document given without a reference stands for the whole document: all top-level
  // nodes are filtered and the result is a list. With a reference given, the same node is taken
  // alone.
  if (parent != nullptr && parent->GetNodeType() == TElXMLNodeType::Document && referenceNode == nullptr) {
    for (TElXMLNodeRef c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      if (Excludes(c)) continue;
      FTransformedNodes.push_back(TransformNode(c));
      // The copy is unlinked, so its original parent is recorded as the reference. The two lists
      // must stay the same length and order.
      FReferenceNodes.push_back(parent);
    }
    return tdtNodes;
  }
  FTransformedNode = TransformNode(node);
  // A reference from an earlier transform wins over the parent, since the node may already be an
  // unlinked copy.
  FReferenceNode = referenceNode != nullptr ? referenceNode : parent;
  return tdtNode;
}

TSBTransformedDataType TElXMLNodeFilterTransform::TransformData(const std::vector<TElXMLNodeRef>& nodes,
                                                                const std::vector<TElXMLNodeRef>& referenceNodes) {
  // The inputs may live in the document this transform parsed, and so do their copies: it stays.
  std::unique_ptr<TElXMLDocument> keep = std::move(FOwnedDocument);
  ResetResults();
  FOwnedDocument = std::move(keep);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (Excludes(nodes[i])) continue;
    FTransformedNodes.push_back(TransformNode(nodes[i]));
    // A reference list shorter than the node list is filled up with nulls, which keeps the two
    // result lists parallel.
    FReferenceNodes.push_back(i < referenceNodes.size() ? referenceNodes[i] : nullptr);
  }
  return tdtNodes;
}

// ---- enveloped signature ---------------------------------------------------------------------------------------

TElXMLEnvelopedSignatureTransform::TElXMLEnvelopedSignatureTransform() {
  FTransformAlgorithmURI = kEnvelopedSignatureURI;
  FTransformProperties = tpConcatenate | tpC14NCommutative;
}

// The strict flag and the own Transform element go along, otherwise a chain run on clones would
// filter differently. Results are not copied.
std::unique_ptr<TElXMLTransform> TElXMLEnvelopedSignatureTransform::Clone() const {
  auto t = std::make_unique<TElXMLEnvelopedSignatureTransform>();
  t->FTransformAlgorithmURI = FTransformAlgorithmURI;
  t->FStrictMode = FStrictMode;
  t->ownTransformElement_ = ownTransformElement_;
  return t;
}

void TElXMLEnvelopedSignatureTransform::LoadFromXML(TElXMLNodeRef element) {
  TElXMLTransform::LoadFromXML(element);
  // Points into the loaded document, which has to live as long as strict filtering is used. A
  // transform made in code has no such element, so in strict mode it excludes nothing.
  ownTransformElement_ = element;
}

// Both the local name and the namespace have to match, so an application's own Signature element
// stays in. Outside strict mode any XML-DSig signature at any depth is excluded. In strict mode a
// second signature standing beside this one stays in the digested data.
bool TElXMLEnvelopedSignatureTransform::Excludes(TElXMLNodeRef node) const {
  if (node.GetNodeType() != TElXMLNodeType::Element || node.GetLocalName() != u"Signature" ||
      node.GetNamespaceURI() != kXMLDSigNamespace)
    return false;
  if (!FStrictMode) return true;
  // Strict: only the signature that holds this transform's own Transform element.
  for (TElXMLNodeRef n = ownTransformElement_; n != nullptr; n = n->GetParentNode())
    if (n == node) return true;
  return false;
}

// ---- XPath Filter 2.0 ------------------------------------------------------------------------------------------

namespace {

constexpr char16_t kFilter2Prefix[] = u"dsig-xpath";

[[noreturn]] void UnsupportedXPath(const UString& what) {
  throw EElXMLTransformError(u"XPath Filter 2.0: unsupported " + what);
}

bool IsXPathSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

UString TrimXPath(UStringView s) {
  size_t b = 0, e = s.size();
  while (b < e && IsXPathSpace(s[b])) ++b;
  while (e > b && IsXPathSpace(s[e - 1])) --e;
  return UString(s.substr(b, e - b));
}

// Looser than the XML rule: anything from 0x80 up is accepted. The colon is not, so a name with
// two colons fails in IsNCName.
bool IsNameChar(char16_t c) {
  return c == u'_' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
         (c >= u'A' && c <= u'Z') || c >= 0x80;
}

// "ds" and "_a" pass; "1a", "-a", "a:b" and the empty string do not.
bool IsNCName(const UString& s) {
  if (s.empty() || (s[0] >= u'0' && s[0] <= u'9') || s[0] == u'-' || s[0] == u'.') return false;
  for (char16_t c : s)
    if (!IsNameChar(c)) return false;
  return true;
}

// The prefixes an expression of the supported form uses, in order of first use.
std::vector<UString> PrefixesOf(const UString& expression) {
  std::vector<UString> out;
  size_t start = 0;
  while (start <= expression.size()) {
    size_t bar = expression.find(u'|', start);
    if (bar == UString::npos) bar = expression.size();
    const UString path = TrimXPath(UStringView(expression).substr(start, bar - start));
    const size_t colon = path.find(u':');
    if (path.size() > 2 && colon != UString::npos) {
      // Skips the two slashes: in "//ds:Signature" the colon is at 4, so two characters from
      // position 2 give "ds". Nothing is validated here; AddStep rejects malformed paths.
      UString p = path.substr(2, colon - 2);
      bool seen = false;
      for (const UString& q : out) seen = seen || q == p;
      if (!seen) out.push_back(std::move(p));
    }
    start = bar + 1;
  }
  return out;
}

}  // namespace

TElXMLXPathFilter2Transform::TElXMLXPathFilter2Transform() {
  FTransformAlgorithmURI = kXPathFilter2URI;
  FTransformProperties = tpConcatenate | tpC14NCommutative;
}

// Selects the same elements as the enveloped-signature transform outside strict mode: every
// XML-DSig Signature at any depth. It goes through AddStep because Excludes reads the parsed tests
// and not the step text.
std::unique_ptr<TElXMLXPathFilter2Transform> TElXMLXPathFilter2Transform::SubtractSignatures() {
  auto t = std::make_unique<TElXMLXPathFilter2Transform>();
  TElXPathFilter2Step step;
  step.Filter = TElXPathFilter2Step::Subtract;
  step.Expression = u"//ds:Signature";
  step.Namespaces.emplace_back(u"ds", kXMLDSigNamespace);
  t->AddStep(step);
  return t;
}

std::unique_ptr<TElXMLTransform> TElXMLXPathFilter2Transform::Clone() const {
  auto t = std::make_unique<TElXMLXPathFilter2Transform>();
  t->FTransformAlgorithmURI = FTransformAlgorithmURI;
  t->steps_ = steps_;
  t->tests_ = tests_;
  return t;
}

// tests_ is derived from steps_, so the two are always emptied together.
void TElXMLXPathFilter2Transform::Clear() {
  TElXMLTransform::Clear();
  steps_.clear();
  tests_.clear();
}

// Compares the steps as text and in order: "//a|//b" and "//b|//a" count as different although
// they select the same elements.
bool TElXMLXPathFilter2Transform::IsSame(const TElXMLTransform& other) const {
  const auto* o = dynamic_cast<const TElXMLXPathFilter2Transform*>(&other);
  if (o == nullptr || !TElXMLTransform::IsSame(other) || o->steps_.size() != steps_.size()) return false;
  for (size_t i = 0; i < steps_.size(); ++i)
    if (steps_[i].Filter != o->steps_[i].Filter || steps_[i].Expression != o->steps_[i].Expression ||
        steps_[i].Namespaces != o->steps_[i].Namespaces)
      return false;
  return true;
}

// Parses the expression into name tests. With x declared, "//x:* | //Item" gives two: any element
// in x's namespace, and Item in no namespace. Deeper paths, predicates and functions raise, as
// does a filter other than subtract, so an unsupported step can't be ignored silently and change
// what is digested.
void TElXMLXPathFilter2Transform::AddStep(const TElXPathFilter2Step& step) {
  if (step.Filter != TElXPathFilter2Step::Subtract)
    UnsupportedXPath(u"filter (only \"subtract\" is supported): " +
                     UString(step.Filter == TElXPathFilter2Step::Intersect ? u"intersect" : u"union"));
  // A union of "//name" paths.
  std::vector<TNameTest> tests;
  size_t start = 0;
  const UString& x = step.Expression;
  for (;;) {
    size_t bar = x.find(u'|', start);
    const bool last = bar == UString::npos;
    if (last) bar = x.size();
    const UString path = TrimXPath(UStringView(x).substr(start, bar - start));
    // Fewer than three characters means no name after the slashes. An empty alternative ends here
    // too, so "//a|" raises.
    if (path.size() < 3 || path.compare(0, 2, u"//") != 0) UnsupportedXPath(u"expression: " + x);
    const UString name = path.substr(2);
    TNameTest test;
    const size_t colon = name.find(u':');
    UString local = colon == UString::npos ? name : name.substr(colon + 1);
    if (colon != UString::npos) {
      const UString prefix = name.substr(0, colon);
      if (!IsNCName(prefix)) UnsupportedXPath(u"expression: " + x);
      bool found = false;
      // The search does not stop at the first hit, so if a prefix is listed twice the last URI
      // counts.
      for (const auto& [p, uri] : step.Namespaces)
        if (p == prefix) {
          test.AnyNamespace = false;
          test.NamespaceURI = uri;
          found = true;
        }
      if (!found) throw EElXMLTransformError(u"XPath Filter 2.0: undeclared prefix '" + prefix + u"' in " + x);
    } else if (local != u"*") {
      // An unprefixed name test selects elements in no namespace (XPath 1.0).
      test.AnyNamespace = false;
    }
    // An empty LocalName stands for any name. It can only come from "*", because an empty name as
    // in "//ds:" fails IsNCName.
    if (local == u"*")
      local.clear();
    else if (!IsNCName(local))
      UnsupportedXPath(u"expression: " + x);
    test.LocalName = std::move(local);
    tests.push_back(std::move(test));
    if (last) break;
    start = bar + 1;
  }
  // Reached only when the whole expression was accepted; the tests were gathered in a local list,
  // so a raise above leaves steps_ and tests_ untouched.
  steps_.push_back(step);
  for (TNameTest& t : tests) tests_.push_back(std::move(t));
}

void TElXMLXPathFilter2Transform::LoadFromXML(TElXMLNodeRef element) {
  TElXMLTransform::LoadFromXML(element);
  steps_.clear();
  tests_.clear();
  for (TElXMLNodeRef c = element.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    // Text, comments and other non-element children are passed over; a foreign element raises
    // instead of being skipped.
    if (c->GetNodeType() != TElXMLNodeType::Element) continue;
    if (c->GetLocalName() != u"XPath" || c->GetNamespaceURI() != kXPathFilter2URI)
      UnsupportedXPath(u"element: " + c->GetNodeName());
    const TElXMLNodeRef e = c;
    TElXPathFilter2Step step;
    // All three filter names are read, so that intersect and union get AddStep's message about
    // unsupported filters and only an unknown value is reported as a bad attribute.
    const UString filter = e.GetAttribute(u"Filter");
    if (filter == u"subtract")
      step.Filter = TElXPathFilter2Step::Subtract;
    else if (filter == u"intersect")
      step.Filter = TElXPathFilter2Step::Intersect;
    else if (filter == u"union")
      step.Filter = TElXPathFilter2Step::Union;
    else
      throw EElXMLTransformError(u"XPath Filter 2.0: bad Filter attribute '" + filter + u"'");
    step.Expression = TrimXPath(e.GetTextContent());
    // The expression's prefixes mean what the XPath element's scope declares.
    for (const UString& p : PrefixesOf(step.Expression)) {
      UString uri;
      // A prefix that does not resolve is left out here, and AddStep then raises for it as
      // undeclared.
      if (e.LookupNamespace(p, uri)) step.Namespaces.emplace_back(p, uri);
    }
    AddStep(step);
  }
  if (steps_.empty()) throw EElXMLTransformError(u"XPath Filter 2.0: no XPath element");
}

TElXMLNodeRef TElXMLXPathFilter2Transform::SaveToXML(TElXMLNodeRef document, const UString& prefix) const {
  auto e = TElXMLTransform::SaveToXML(document, prefix);
  for (const TElXPathFilter2Step& step : steps_) {
    auto x = document.CreateElementNS(kXPathFilter2URI, UString(kFilter2Prefix) + u":XPath");
    x->SetAttribute(UString(u"xmlns:") + kFilter2Prefix, kXPathFilter2URI);
    // The prefixes used in the expression are declared on the XPath element itself, so they
    // resolve the same way wherever the signature is placed.
    for (const auto& [p, uri] : step.Namespaces) x->SetAttribute(u"xmlns:" + p, uri);
    x->SetAttribute(u"Filter", step.Filter == TElXPathFilter2Step::Subtract    ? u"subtract"
                               : step.Filter == TElXPathFilter2Step::Intersect ? u"intersect"
                                                                               : u"union");
    x->AppendChild(document.CreateTextNode(step.Expression));
    x->SetDisablePrefixUpdate(true);
    e->AppendChild(x);
  }
  return e;
}

bool TElXMLXPathFilter2Transform::Excludes(TElXMLNodeRef node) const {
  // Only subtract steps: a node is left out when it or an ancestor is selected, which the writers and
  // TransformNode apply by leaving out each selected element with its subtree.
  if (node.GetNodeType() != TElXMLNodeType::Element) return false;
  // One matching test is enough, whichever step it came from: subtracting A and then B leaves out
  // whatever is in either, so the order of the steps does not matter.
  for (const TNameTest& t : tests_) {
    if (!t.AnyNamespace && node.GetNamespaceURI() != t.NamespaceURI) continue;
    if (!t.LocalName.empty() && node.GetLocalName() != t.LocalName) continue;
    return true;
  }
  return false;
}

// ---- canonicalization as a transform ---------------------------------------------------------------------------

TElXMLC14NTransform::TElXMLC14NTransform(TElXMLCanonicalizationMethod method) : Method(method) {
  // Raises for a method without a URI, so a transform can't be built with xcmNone.
  FTransformAlgorithmURI = CanonicalizationMethodToURI(method);
}

std::unique_ptr<TElXMLTransform> TElXMLC14NTransform::Clone() const {
  auto t = std::make_unique<TElXMLC14NTransform>(Method);
  t->InclusiveNamespacesPrefixList = InclusiveNamespacesPrefixList;
  // The constructor set the method's default URI; the stored one may be an older form and has to
  // be written back unchanged.
  t->FTransformAlgorithmURI = FTransformAlgorithmURI;
  return t;
}

UString TElXMLC14NTransform::GetDefaultTransformAlgorithmURI() const { return CanonicalizationMethodToURI(Method); }

// CanonicalizationMethodFromURI raises for an unknown URI, which becomes false here, and takes an
// empty one as Canonical XML 1.0. A Transform without an Algorithm must not pass on that default,
// so empty is refused.
bool TElXMLC14NTransform::IsTransformAlgorithmSupported(const UString& uri) const {
  try {
    return CanonicalizationMethodFromURI(uri) != xcmNone && !uri.empty();
  } catch (const EElXMLError&) {
    return false;
  }
}

void TElXMLC14NTransform::LoadFromXML(TElXMLNodeRef element) {
  TElXMLTransform::LoadFromXML(element);
  // The base class has accepted the URI, so this does not raise. Method follows the URI, while the
  // exact text read stays in FTransformAlgorithmURI.
  Method = CanonicalizationMethodFromURI(FTransformAlgorithmURI);
  // Without this a second load would keep the prefixes of the first when the new element has none.
  InclusiveNamespacesPrefixList.clear();
  for (TElXMLNodeRef c = element.GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetNodeType() == TElXMLNodeType::Element && c->GetLocalName() == u"InclusiveNamespaces")
      InclusiveNamespacesPrefixList = c->GetAttribute(u"PrefixList");
}

TElXMLNodeRef TElXMLC14NTransform::SaveToXML(TElXMLNodeRef document, const UString& prefix) const {
  auto e = TElXMLTransform::SaveToXML(document, prefix);
  // The list has a meaning only in exclusive canonicalization, so for other methods it is not
  // written.
  if (IsExclusiveMethod(Method) && !InclusiveNamespacesPrefixList.empty()) {
    auto inc = document.CreateElementNS(u"http://www.w3.org/2001/10/xml-exc-c14n#", u"ec:InclusiveNamespaces");
    inc->SetAttribute(u"xmlns:ec", u"http://www.w3.org/2001/10/xml-exc-c14n#");
    inc->SetAttribute(u"PrefixList", InclusiveNamespacesPrefixList);
    e->AppendChild(inc);
  }
  return e;
}

// The parsed document can be local, because the result is octets and nothing refers to its nodes
// afterwards.
TSBTransformedDataType TElXMLC14NTransform::TransformData(const ByteArray& data) {
  ResetResults();
  TElXMLDocument doc;
  doc.LoadFromBuffer(data);
  FTransformedData = CanonicalizeXMLNodeToBytes(doc.Node(), Method, InclusiveNamespacesPrefixList);
  return tdtBinary;
}

TSBTransformedDataType TElXMLC14NTransform::TransformData(TElXMLNodeRef node, TElXMLNodeRef referenceNode) {
  ByteArray out;
  TElXMLTreeCanonicalOptions options;
  options.Method = Method;
  options.InclusivePrefixList = InclusiveNamespacesPrefixList;
  options.ReferenceNode = IdOf(referenceNode);
  options.ReferenceNodeGiven = referenceNode != nullptr;
  CanonicalizeXMLTreeNode(*node.Tree(), node.Id(), options, AppendingSink(out));
  // The reset sits between reading the input and storing the result, since it also empties
  // FTransformedData.
  ResetResults();
  FTransformedData = std::move(out);
  return tdtBinary;
}

TSBTransformedDataType TElXMLC14NTransform::TransformData(const std::vector<TElXMLNodeRef>& nodes,
                                                          const std::vector<TElXMLNodeRef>& referenceNodes) {
  ByteArray out;
  WriteNodeList(nodes, referenceNodes, Method, InclusiveNamespacesPrefixList, nullptr, AppendingSink(out));
  ResetResults();
  FTransformedData = std::move(out);
  return tdtBinary;
}

ByteArray CanonicalizeXMLNodeToBytes(TElXMLNodeRef node, TElXMLCanonicalizationMethod method,
                                     const UString& inclusivePrefixList) {
  ByteArray out;
  TElXMLTreeCanonicalOptions options;
  options.Method = method;
  options.InclusivePrefixList = inclusivePrefixList;
  CanonicalizeXMLTreeNode(*node.Tree(), node.Id(), options, AppendingSink(out));
  return out;
}

// ---- the chain -------------------------------------------------------------------------------------------------

TElXMLTransformChain::TElXMLTransformChain() = default;
TElXMLTransformChain::~TElXMLTransformChain() = default;

void TElXMLTransformChain::Add(std::unique_ptr<TElXMLTransform> transform) {
  transforms_.push_back(std::move(transform));
}

// Running a chain leaves results inside its transforms, so the general road works on a clone and
// the original stays reusable.
std::unique_ptr<TElXMLTransformChain> TElXMLTransformChain::Clone() const {
  auto c = std::make_unique<TElXMLTransformChain>();
  c->FilterWhileWriting = FilterWhileWriting;
  for (const auto& t : transforms_) c->Add(t->Clone());
  return c;
}

std::unique_ptr<TElXMLTransform> CreateXMLTransform(const UString& algorithmURI) {
  if (algorithmURI == kEnvelopedSignatureURI) return std::make_unique<TElXMLEnvelopedSignatureTransform>();
  if (algorithmURI == kXPathFilter2URI) return std::make_unique<TElXMLXPathFilter2Transform>();
  TElXMLCanonicalizationMethod m;
  try {
    m = CanonicalizationMethodFromURI(algorithmURI);
  } catch (const EElXMLError&) {
    // Replaces the canonicalization message with the transform one, since the caller asked for a
    // transform.
    BadTransform();
  }
  // An empty URI would otherwise pass as Canonical XML 1.0. Minimal canonicalization has a URI but
  // is not offered as a transform.
  if (algorithmURI.empty() || m == xcmMinCanon) BadTransform();
  auto t = std::make_unique<TElXMLC14NTransform>(m);
  t->FTransformAlgorithmURI = algorithmURI;
  return t;
}

// The Transform elements are taken in document order, which is the order they run in. One that
// fails raises and leaves those before it in the chain.
void TElXMLTransformChain::LoadFromXML(TElXMLNodeRef transformsElement) {
  transforms_.clear();
  for (TElXMLNodeRef c = transformsElement.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    if (c->GetNodeType() != TElXMLNodeType::Element || c->GetLocalName() != u"Transform") continue;
    const TElXMLNodeRef e = c;
    std::unique_ptr<TElXMLTransform> t = CreateXMLTransform(e.GetAttribute(u"Algorithm"));
    t->LoadFromXML(e);
    transforms_.push_back(std::move(t));
  }
}

TElXMLNodeRef TElXMLTransformChain::SaveToXML(TElXMLNodeRef document, const UString& prefix) const {
  auto e = document.CreateElementNS(kXMLDSigNamespace, prefix.empty() ? UString(u"Transforms") : prefix + u":Transforms");
  for (const auto& t : transforms_) e->AppendChild(t->SaveToXML(document, prefix));
  return e;
}

namespace {

// What flows between the transforms of a chain: a node, a node list or octets, as the last transform left it.
struct TElXMLChainData {
  // Says which of the fields below holds the current data: Node with Ref, Nodes with Refs, or
  // Data.
  TSBTransformedDataType Kind = tdtNode;
  TElXMLNodeRef Node = nullptr;
  TElXMLNodeRef Ref = nullptr;
  std::vector<TElXMLNodeRef> Nodes, Refs;
  ByteArray Data;
};

// Each transform's result feeds the next.
void RunTransforms(const std::vector<std::unique_ptr<TElXMLTransform>>& transforms, TElXMLChainData& d) {
  // The result kind of one transform picks the overload of the next. Octets through a node filter
  // and then a canonicalization go from tdtBinary to tdtNodes, as the filter parses them, and back
  // to tdtBinary.
  for (const auto& t : transforms) {
    if (d.Kind == tdtNode)
      d.Kind = t->TransformData(d.Node, d.Ref);
    else if (d.Kind == tdtNodes)
      d.Kind = t->TransformData(d.Nodes, d.Refs);
    else
      d.Kind = t->TransformData(d.Data);
    // All five fields are replaced, so nothing of an earlier kind lingers. Nodes may belong to a
    // document that the transform owns, so the transforms have to outlive the chain data.
    d.Node = t->TransformedNode();
    d.Ref = t->ReferenceNode();
    d.Nodes = t->TransformedNodes();
    d.Refs = t->ReferenceNodes();
    d.Data = t->TransformedData();
  }
}

// The chain's octets: binary results as they are, nodes in the canonical form of the method.
void WriteChainResult(const TElXMLChainData& d, TElXMLCanonicalizationMethod method, const TElXMLByteSink& sink) {
  if (d.Kind == tdtBinary) {
    // Called even when there are no octets, so a sink must accept a size of zero.
    sink(d.Data.data(), d.Data.size());
  } else if (d.Kind == tdtNode) {
    TElXMLTreeCanonicalOptions options;
    options.Method = method;
    options.ReferenceNode = IdOf(d.Ref);
    // The node may be an unlinked copy with no parent to look at, so the reference is marked as
    // given even when it is null.
    options.ReferenceNodeGiven = true;
    CanonicalizeXMLTreeNode(*d.Node.Tree(), d.Node.Id(), options, sink);
  } else {
    WriteNodeList(d.Nodes, d.Refs, method, UString(), nullptr, sink);
  }
}

}  // namespace

// Takes one of three roads. An empty chain, or one of node filters alone, writes straight from the
// document; filters followed by one canonicalization do so too; any other chain runs transform by
// transform on a clone. The target must not be null, as its store is read at once.
void TElXMLTransformChain::TransformData(TElXMLNodeRef target, TElXMLCanonicalizationMethod method,
                                         TElXMLNodeRef referenceNode, const TElXMLByteSink& sink) {
  // A chain of node filters alone (enveloped signature, XPath Filter 2.0: the signing road): the target is written
  // directly with the left-out nodes skipped, without copying the document.
  bool onlyEnveloped = !transforms_.empty();
  for (const auto& t : transforms_)
    if (dynamic_cast<const TElXMLNodeFilterTransform*>(t.get()) == nullptr) onlyEnveloped = false;
  // With FilterWhileWriting off, only an empty chain is still written directly.
  onlyEnveloped = onlyEnveloped && FilterWhileWriting;
  if (transforms_.empty() || onlyEnveloped) {
    TElXMLTree& tree = *target.Tree();
    TElXMLTreeExcluder exclude;
    if (onlyEnveloped) {
      std::vector<const TElXMLNodeFilterTransform*> ts;
      // The loop above has checked the type of each transform, which is what makes the static_cast
      // valid.
      for (const auto& t : transforms_) ts.push_back(static_cast<const TElXMLNodeFilterTransform*>(t.get()));
      // Asked of the document's nodes and of those of an entity's replacement text, each with its own store; the
      // transforms only read the node (the reference type wants a mutable store).
      exclude = [ts](const TElXMLTree& store, TElXMLTree::NodeId id) {
        const TElXMLNodeRef n(const_cast<TElXMLTree*>(&store), id);
        for (const auto* t : ts)
          if (t->Excludes(n)) return true;
        return false;
      };
    }
    // The same rule as in the node filters: a child of the document without a reference stands for
    // all top-level nodes. An empty chain does not take this branch and writes the target alone.
    TElXMLNodeRef parent = target->GetParentNode();
    if (onlyEnveloped && parent != nullptr && parent->GetNodeType() == TElXMLNodeType::Document &&
        referenceNode == nullptr) {
      // The whole list of the document's children, each with the document as its reference.
      std::vector<TElXMLNodeRef> nodes, refs;
      for (TElXMLNodeRef c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (exclude(tree, c.Id())) continue;
        nodes.push_back(c);
        refs.push_back(parent);
      }
      WriteNodeList(nodes, refs, method, UString(), exclude, sink);
      return;
    }
    TElXMLTreeCanonicalOptions options;
    options.Method = method;
    options.ReferenceNode = IdOf(referenceNode);
    options.ReferenceNodeGiven = referenceNode != nullptr;
    options.Exclude = exclude;
    // A target that is itself excluded gives no octets, and the sink is never called. With an
    // empty chain `exclude` holds no function and the test is skipped.
    if (exclude && exclude(tree, target.Id())) return;
    CanonicalizeXMLTreeNode(tree, target.Id(), options, sink);
    return;
  }
  // When the chain does not fit, false comes back before anything has reached the sink, so the
  // general road can start afresh.
  if (FilterWhileWriting && WriteFiltersThenCanonicalization(target, referenceNode, sink)) return;
  // The general road: each transform's result feeds the next.
  std::unique_ptr<TElXMLTransformChain> chain = Clone();
  TElXMLChainData d;
  d.Node = target;
  d.Ref = referenceNode;
  // The clone lives to the end of the method, which keeps documents parsed on the way alive until
  // their nodes are written.
  RunTransforms(chain->transforms_, d);
  WriteChainResult(d, method, sink);
}

bool TElXMLTransformChain::WriteFiltersThenCanonicalization(TElXMLNodeRef target, TElXMLNodeRef referenceNode,
                                                            const TElXMLByteSink& sink) const {
  // Node filters, then one canonicalization (what most signatures of other tools carry: enveloped signature, then
  // c14n or exc-c14n). The general road would copy the document for each filter and write the last copy; the same
  // octets come from the originals with the filters asked while writing, as the copies apply them: the first filter
  // judges the originals; a later one sees copies, which a filter telling nodes apart by identity (the strict
  // enveloped transform) never matches; the target itself is never left out (only the document's children are
  // judged, when the chain starts at the document element); the writer's excluder is not asked of the nodes of an
  // entity's replacement text, which no copy holds.
  if (transforms_.size() < 2 || target.GetNodeType() == TElXMLNodeType::Document) return false;
  const auto* c14n = dynamic_cast<const TElXMLC14NTransform*>(transforms_.back().get());
  if (c14n == nullptr) return false;
  std::vector<std::pair<const TElXMLNodeFilterTransform*, bool>> filters;  // (filter, judges by identity)
  // Stops before the last transform, already known to be a canonicalization. Enveloped signature
  // then exclusive c14n fits; c14n, enveloped signature, c14n fails at index 0 and goes the
  // general road.
  for (size_t i = 0; i + 1 < transforms_.size(); ++i) {
    const auto* f = dynamic_cast<const TElXMLNodeFilterTransform*>(transforms_[i].get());
    if (f == nullptr) return false;
    filters.emplace_back(f, f->JudgesByIdentity());
  }
  TElXMLTree& tree = *target.Tree();
  // With the identity flags (false, true) only the first filter is asked; with (true, false) both
  // are.
  auto excludedAsCopied = [&filters](TElXMLNodeRef n) {
    for (size_t i = 0; i < filters.size(); ++i)
      if ((i == 0 || !filters[i].second) && filters[i].first->Excludes(n)) return true;
    return false;
  };
  const TElXMLNodeRef parent = target.GetParentNode();
  if (parent != nullptr && parent.GetNodeType() == TElXMLNodeType::Document && referenceNode == nullptr) {
    std::vector<TElXMLNodeRef> nodes, refs;
    for (TElXMLNodeRef c = parent.GetFirstChild(); c != nullptr; c = c.GetNextSibling()) {
      if (excludedAsCopied(c)) continue;
      nodes.push_back(c);
      refs.push_back(parent);
    }
    // Node ids are numbers within one store, so the store is compared before the id is used with
    // `tree`.
    const TElXMLTreeExcluder exclude = [&](const TElXMLTree& store, TElXMLTree::NodeId id) {
      return &store == &tree && excludedAsCopied(TElXMLNodeRef(&tree, id));
    };
    // Method and prefix list come from the chain's own canonicalization. The caller's method plays
    // no part, as on the general road, where the result is already binary.
    WriteNodeList(nodes, refs, c14n->Method, c14n->InclusiveNamespacesPrefixList, exclude, sink);
    return true;
  }
  // Falls back to the parent just as the node filters do, so both roads give the canonicalizer the
  // same reference.
  const TElXMLNodeRef ref = referenceNode != nullptr ? referenceNode : parent;
  TElXMLTreeCanonicalOptions options;
  options.Method = c14n->Method;
  options.InclusivePrefixList = c14n->InclusiveNamespacesPrefixList;
  options.ReferenceNode = IdOf(ref);
  options.ReferenceNodeGiven = ref != nullptr;
  options.Exclude = [&](const TElXMLTree& store, TElXMLTree::NodeId id) {
    return &store == &tree && id != target.Id() && excludedAsCopied(TElXMLNodeRef(&tree, id));
  };
  CanonicalizeXMLTreeNode(tree, target.Id(), options, sink);
  return true;
}

ByteArray TElXMLTransformChain::TransformData(TElXMLNodeRef target, TElXMLCanonicalizationMethod method,
                                              TElXMLNodeRef referenceNode) {
  ByteArray out;
  TransformData(target, method, referenceNode, [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
  return out;
}

// A list always takes the general road. Each target's parent is its reference; with no transforms
// the nodes go straight to canonicalization by `method`.
ByteArray TElXMLTransformChain::TransformData(const std::vector<TElXMLNodeRef>& targets,
                                              TElXMLCanonicalizationMethod method) {
  ByteArray out;
  auto sink = [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); };
  std::unique_ptr<TElXMLTransformChain> chain = Clone();
  TElXMLChainData d;
  d.Kind = tdtNodes;
  d.Nodes = targets;
  for (TElXMLNodeRef t : targets) d.Refs.push_back(t->GetParentNode());
  RunTransforms(chain->transforms_, d);
  WriteChainResult(d, method, sink);
  return out;
}

ByteArray TElXMLTransformChain::TransformData(const ByteArray& data, TElXMLCanonicalizationMethod method) {
  if (transforms_.empty()) {
    TElXMLDocument doc;
    doc.LoadFromBuffer(data);
    return CanonicalizeXMLNodeToBytes(doc.Node(), method);
  }
  std::unique_ptr<TElXMLTransformChain> chain = Clone();
  TElXMLChainData d;
  // Starting as octets makes the first transform parse them. `method` matters only if the chain
  // ends in nodes, for example after a lone enveloped-signature transform.
  d.Kind = tdtBinary;
  d.Data = data;
  RunTransforms(chain->transforms_, d);
  ByteArray out;
  WriteChainResult(d, method, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

}  // namespace zs
