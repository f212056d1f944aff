/*
 * Writes a node of the compact tree to a byte output in canonical form, inclusive or exclusive,
 * with or without comments. The walk opens and closes elements around two namespace scopes: one
 * holds what the source declares at the current place, the other what the output has already
 * declared, and the difference decides which declarations are written. Context above the starting
 * element is loaded first, so it must be in place before the walk begins. Entity references are
 * expanded by parsing their text into small trees of their own and walking those with the same
 * scopes. The entry points choose between this writer and the plain one, and a node list shares
 * one output across its nodes.
 */
#include "xml/SBXMLTreeCanonicalizer.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "xml/SBXMLDOMToTree.h"
#include "xml/SBXMLDocument.h"
#include "xml/SBXMLEntityExpander.h"
#include "xml/SBXMLParser.h"
#include "xml/SBXMLTreeData.h"
#include "xml/SBXMLTreeEscape.h"
#include "xml/SBXMLTreeScope.h"
#include "xml/SBXMLTreeWriter.h"

namespace zs {

namespace {

using NodeId = TElXMLTree::NodeId;
using AttrId = TElXMLTree::AttrId;
// Lookup gives this for a prefix that has no binding, which is different from a prefix bound to
// the empty string.
constexpr uint32_t kNone = TElXMLTreeStrings::kNone;

// Byte classes for the tables below. Once the scan has stopped, PutText and PutAttrText look at
// the byte itself, so kEscape and kCR are not told apart there.
enum : uint8_t { kCopy = 0, kEscape = 1, kCR = 2 };

// Which bytes interrupt a plain copy, for element text and for attribute values. Text escapes '>'
// and lets TAB and LF through; attribute values escape the double quote and write TAB and LF as
// references, but leave '>' alone.
struct ByteTables {
  TElXMLByteClasses text{}, attr{};
  ByteTables() {
    // The control range is filled first because the lines below overwrite single entries of it for
    // text.
    for (int c = 0; c < 0x20; ++c) text[c] = attr[c] = kEscape;
    text['\t'] = text['\n'] = kCopy;
    text['\r'] = kCR;
    text['&'] = text['<'] = text['>'] = kEscape;
    attr['&'] = attr['<'] = attr['"'] = kEscape;
  }
};
const ByteTables kTables;

// Drops leading and trailing spaces and turns inner runs into one, in place. "  a   b " becomes "a
// b": k is 1 after 'a', the run sets pendingSpace, 'b' writes the space and itself (k is 3), and
// the last space stays pending and is cut by the resize. Writing cannot overtake reading, since a
// space is put back only after one was skipped. A TAB or LF that came from a character reference
// is not a space here and stays.
void CollapseTokenized(std::string& value) {
  size_t k = 0;
  bool pendingSpace = false;
  for (const char c : value) {
    if (c == ' ') {
      pendingSpace = k > 0;
      continue;
    }
    if (pendingSpace) value[k++] = ' ';
    pendingSpace = false;
    value[k++] = c;
  }
  value.resize(k);
}

// A literal's text as attribute-value normalization reads it: TAB, LF, CR as a space, CR LF as one space.
void AppendNormalizedLiteral(std::string& out, std::string_view s) {
  // "a", CR, LF, TAB, "b" gives "a", two spaces, "b": the pair counts once and the TAB once.
  // Callers pass just the text between references, so a CR written as a character reference does
  // not come through here.
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') {
      out.push_back(' ');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
}

// The character of one of the five built-in names, or 0, which callers take as "look it up in the
// document type". Because this is asked first, a declaration of the same name in the document type
// is not consulted.
char PredefinedEntity(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return 0;
}

// One attribute of the start tag being written. The views own nothing: they point into the tree's
// names, strings_, defaults_ or apexValues_, which must stay unchanged until the tag is out.
struct OutAttr {
  std::string_view prefix, local;
  uint32_t ns;
  std::string_view ns8;
  std::string_view qname;  // own attributes: " qname=\""
  AttrId attr;             // kNoAttr: `value` holds it (a default or inherited attribute)
  std::string_view value;
};

// A default attribute split once and kept for later elements of the same name. It holds the
// prefix's id and not a namespace, because the same prefix can be bound differently at each place
// the element occurs.
struct DefaultInfo {
  UString name16;
  std::string prefix, local, value;
  uint32_t prefixId;
};

// Writer for one starting node. The tree and the options are held by reference and must outlive
// it, while scopes, caches and the entity budget last as long as the writer does.
class TreeCanonicalizer {
 public:
  TreeCanonicalizer(const TElXMLTree& tree, const TElXMLTreeCanonicalOptions& options, TElXMLTreeOutput& out)
      : tree_(tree),
        options_(options),
        out_(out),
        names_(strings_),
        declared_(strings_),
        rendered_(strings_),
        comments_(MethodWithComments(options.Method)),
        exclusive_(IsExclusiveMethod(options.Method)),
        doctype_(tree.DocType()) {
    xmlPrefix_ = strings_.XmlPrefix();
    xmlNs_ = strings_.XmlNamespace();
    // The prefix list matters to the exclusive methods alone; inclusive ones write the
    // declarations anyway.
    if (exclusive_) {
      for (const UString& token : InclusivePrefixTokens(options.InclusivePrefixList)) {
        std::string t8;
        AppendUtf8(t8, token);
        // "#default" in the list stands for the default namespace, which the scopes know as the
        // empty prefix.
        const uint32_t id = token == u"#default" ? TElXMLTreeStrings::kEmpty : strings_.Intern(t8);
        if (std::find(inclusive_.begin(), inclusive_.end(), id) == inclusive_.end()) inclusive_.push_back(id);
      }
    }
    // One slot for each name in kXmlAttrs. apexInherited_ holds views into these strings, so the
    // vector must not grow past its reserve: moving a short string would leave its view dangling.
    apexValues_.reserve(3);
  }

  // Document-level comments and instructions: a line feed after those before the document element, before those
  // after it.
  void WriteTopLevel(NodeId n, bool afterElement) {
    const TElXMLNodeType type = tree_.Type(n);
    if (type == TElXMLNodeType::Comment && !comments_) return;
    if (type != TElXMLNodeType::Comment && type != TElXMLNodeType::ProcessingInstruction) return;
    // Tested before the line feed is put, so an excluded node leaves no blank line behind.
    if (Excluded(tree_, n)) return;
    if (afterElement) out_.Put('\n');
    WriteSubtree(tree_, n);
    if (!afterElement) out_.Put('\n');
  }

  // Picks the walk by node type. An element gets context from its surroundings; the other kinds
  // are written as they stand, without inherited declarations.
  void Run(NodeId node) {
    switch (tree_.Type(node)) {
      case TElXMLNodeType::Document:
        WriteDocument();
        break;
      case TElXMLNodeType::Element: {
        // ReferenceNodeGiven separates "no context wanted" (given, but kNoNode) from "not stated",
        // where the parent supplies the context.
        const NodeId ref = options_.ReferenceNodeGiven ? options_.ReferenceNode : tree_.Parent(node);
        if (ref != TElXMLTree::kNoNode && tree_.Type(ref) == TElXMLNodeType::Document)
          WriteAround(ref, node);
        else
          WriteApex(node, ref);
        break;
      }
      default:
        WriteSubtree(tree_, node);
        break;
    }
  }

 private:
  // The tree is passed along with the id because the walk may be inside an entity's own tree,
  // where the same number means another node. An unset predicate excludes nothing.
  bool Excluded(const TElXMLTree& t, NodeId n) const { return options_.Exclude && options_.Exclude(t, n); }

  void WriteDocument() {
    bool seenElement = false;
    for (NodeId c = tree_.FirstChild(TElXMLTree::kDocumentNode); c != TElXMLTree::kNoNode; c = tree_.NextSibling(c)) {
      if (tree_.Type(c) == TElXMLNodeType::Element) {
        // An excluded element does not count as seen, so comments after it still get their line
        // feed behind them and not in front.
        if (Excluded(tree_, c)) continue;
        WriteApex(c, TElXMLTree::kNoNode);
        seenElement = true;
      } else {
        WriteTopLevel(c, seenElement);
      }
    }
  }

  // Writes e together with the comments and instructions beside it, as for a whole document. Other
  // elements under `doc` are passed over.
  void WriteAround(NodeId doc, NodeId e) {
    bool seen = false;
    for (NodeId c = tree_.FirstChild(doc); c != TElXMLTree::kNoNode; c = tree_.NextSibling(c)) {
      if (c == e) {
        WriteApex(e, TElXMLTree::kNoNode);
        seen = true;
      } else if (tree_.Type(c) != TElXMLNodeType::Element) {
        WriteTopLevel(c, seen);
      }
    }
    // The caller may name a document that e is not a child of; e is then written after that
    // document's comments and instructions.
    if (!seen) WriteApex(e, TElXMLTree::kNoNode);
  }

  // Declares what `node` and the elements above it declare. The chain is collected from the inside
  // out and pushed in reverse, so that the nearest declaration of a prefix ends on top. These
  // levels are not popped: they stay beneath everything written afterwards.
  void PushAncestorsOf(NodeId node) {
    std::vector<NodeId> chain;
    for (NodeId a = node; a != TElXMLTree::kNoNode; a = tree_.Parent(a))
      if (tree_.Type(a) == TElXMLNodeType::Element) chain.push_back(a);
    for (size_t i = chain.size(); i-- > 0;) {
      declared_.Push();
      DeclareAttributes(tree_, chain[i]);
    }
  }

  // The apex of a subtree: the context of `ref` counts as declared; inclusive methods also write the declarations
  // and the xml: attributes it supplies.
  void WriteApex(NodeId e, NodeId ref) {
    apexInherited_.clear();
    apexNamespaces_.clear();
    apexValues_.clear();
    if (ref != TElXMLTree::kNoNode) {
      PushAncestorsOf(ref);
      // Exclusive methods need just the bindings in declared_, from which OpenElement takes the
      // prefixes in use.
      if (!exclusive_) {
        declared_.InScope(apexNamespaces_);
        static const char* const kXmlAttrs[] = {"lang", "space", "base"};
        for (const char* name : kXmlAttrs) {
          // Climbs from the reference node outwards and stops at the first element that supplies
          // the attribute, so the nearest value wins.
          for (NodeId a = ref; a != TElXMLTree::kNoNode; a = tree_.Parent(a)) {
            if (tree_.Type(a) != TElXMLNodeType::Element) break;
            bool found = false;
            std::string value;
            for (AttrId at = tree_.FirstAttr(a); at != TElXMLTree::kNoAttr; at = tree_.NextAttr(at)) {
              const TElXMLTreeNameInfo& info = names_.Info(tree_, tree_.AttrAt(at).name);
              if (info.ns == xmlNs_ && tree_.NameOf(tree_.AttrAt(at).name).local8 == name) {
                TreeAttrTextContent(tree_, at, value);
                found = true;
                break;
              }
            }
            // A default from the document type counts at the ancestor it applies to, before the
            // search goes higher. With <a xml:lang="en"><b> and a declared default of "fr" for b,
            // a search from b gives "fr".
            if (!found && doctype_ != nullptr) {
              for (const DefaultInfo& d : DefaultsOf(tree_, a))
                if (d.prefix == "xml" && d.local == name && d.name16.find(u':') == 3) {
                  value = d.value;
                  found = true;
                  break;
                }
            }
            if (found) {
              // The value is stored first, and the attribute then views the stored string, since
              // the local one ends with this block.
              apexValues_.push_back(std::move(value));
              apexInherited_.push_back({"xml", name, xmlNs_, strings_.Str(xmlNs_), {}, TElXMLTree::kNoAttr,
                                        apexValues_.back()});
              break;
            }
          }
        }
      }
    }
    // Set last, right before the walk: the first OpenElement takes the flag, and that is e,
    // because the walk does not ask the exclusion for its start.
    atApex_ = true;
    WriteSubtree(tree_, e);
  }

  // Writes `start` and what lies below it in document order, with a loop in place of recursion, so
  // deep nesting costs no stack. Only an entity reference calls it again, for the entity's tree.
  void WriteSubtree(const TElXMLTree& t, NodeId start) {
    NodeId n = start;
    // Text directly under a document is not written: whether a text's parent is one follows from the depth of the
    // walk (asking the store for the parent of a child that is not the last walks its siblings).
    const NodeId startParent = t.Parent(start);
    const bool startUnderDocument = startParent != TElXMLTree::kNoNode && t.Type(startParent) == TElXMLNodeType::Document;
    const bool startIsDocument = t.Type(start) == TElXMLNodeType::Document;
    size_t depth = 0;
    for (;;) {
      bool descend = false;
      // An excluded node is skipped with all its content, as descend stays false. The start itself
      // is exempt: whoever asked for it has already decided.
      if (!(n != start && Excluded(t, n))) {
        switch (t.Type(n)) {
          case TElXMLNodeType::Element:
            OpenElement(t, n);
            // Canonical form has no empty-element tag, so a childless element becomes <a></a>.
            // Closing it here also pops the scopes OpenElement pushed.
            if (t.FirstChild(n) != TElXMLTree::kNoNode) descend = true;
            else CloseElement(t, n);
            break;
          case TElXMLNodeType::Text: {
            const bool underDocument = depth == 0 ? startUnderDocument : depth == 1 && startIsDocument;
            if (!underDocument) PutText(t.RawData(n), TreeNormalizesNode(t, n));
            break;
          }
          // A CDATA section loses its markup and is written as escaped text: a section holding a<b
          // comes out as a&lt;b.
          case TElXMLNodeType::CDATASection:
            PutText(t.RawData(n), TreeNormalizesNode(t, n));
            break;
          case TElXMLNodeType::Comment:
            if (comments_) {
              out_.Put("<!--");
              out_.Put(TreeNodeData(t, n, scratch_));
              out_.Put("-->");
            }
            break;
          case TElXMLNodeType::ProcessingInstruction: {
            // The target, one space and the data (the whitespace after the target is not part of the data).
            const std::string_view content = TreeNodeData(t, n, scratch_);
            size_t i = 0;
            while (i < content.size() && content[i] != ' ' && content[i] != '\t' && content[i] != '\n' &&
                   content[i] != '\r')
              ++i;
            const std::string_view target = content.substr(0, i);
            while (i < content.size() &&
                   (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r'))
              ++i;
            out_.Put("<?");
            out_.Put(target);
            // Without data there is no space either: "a" gives <?a?>, while "a", two spaces, "b c"
            // gives <?a b c?>.
            if (i < content.size()) {
              out_.Put(' ');
              out_.Put(content.substr(i));
            }
            out_.Put("?>");
            break;
          }
          case TElXMLNodeType::EntityReference:
            PutReference(t, n);
            break;
          // A fragment has no markup of its own; its children are written in its place. Entity
          // trees start at one.
          case TElXMLNodeType::DocumentFragment:
            descend = t.FirstChild(n) != TElXMLTree::kNoNode;
            break;
          default:
            break;
        }
      }
      if (descend) {
        n = t.FirstChild(n);
        ++depth;
        continue;
      }
      for (;;) {
        // Tested before the siblings, so the walk does not run on past `start`. For <a><b/></a>
        // started at a: b has no next sibling, the climb reaches a and closes it, and the next
        // turn ends here.
        if (n == start) return;
        if (t.NextSibling(n) != TElXMLTree::kNoNode) {
          n = t.NextSibling(n);
          break;
        }
        n = t.Parent(n);  // from its last child: one step
        --depth;
        if (t.Type(n) == TElXMLNodeType::Element) CloseElement(t, n);
      }
    }
  }

  // Copies text with its special bytes replaced. [run, i) is the stretch not yet written: for
  // "a<b" it puts "a", then "&lt;", moves run to 2, and the "b" goes out after the loop.
  void PutText(std::string_view s, bool normalize) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t run = 0, i = 0;
    // A quick test on eight bytes at a time. It may report harmless ones such as TAB, but it has
    // to cover every byte the table marks, or that byte would be copied unescaped.
    auto maybe = [](uint64_t x) { return (AnyBelowSpace(x) | AnyEqual(x, '&') | AnyEqual(x, '<') | AnyEqual(x, '>')) != 0; };
    for (;;) {
      i = TreeSkipPlainBytes(p, i, n, kTables.text, maybe);
      if (i == n) break;
      const unsigned char c = p[i];
      out_.Put(std::string_view(s.data() + run, i - run));
      // With `normalize` a CR is a line end of the input, and CR LF or a lone CR becomes one LF.
      // Otherwise it is data and falls through to the hex reference below.
      if (c == '\r' && normalize) {
        out_.Put('\n');
        i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
        run = i;
        continue;
      }
      if (c == '&') out_.Put("&amp;");
      else if (c == '<') out_.Put("&lt;");
      else if (c == '>') out_.Put("&gt;");
      else out_.PutHexReference(c);
      ++i;
      run = i;
    }
    out_.Put(std::string_view(s.data() + run, n - run));
  }

  // Like PutText, for attribute values and namespace URIs. TAB, LF and CR go out as references
  // because a parser reading the output would turn the bare characters into spaces.
  void PutAttrText(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t run = 0, i = 0;
    auto maybe = [](uint64_t x) { return (AnyBelowSpace(x) | AnyEqual(x, '&') | AnyEqual(x, '<') | AnyEqual(x, '"')) != 0; };
    for (;;) {
      i = TreeSkipPlainBytes(p, i, n, kTables.attr, maybe);
      if (i == n) break;
      const unsigned char c = p[i];
      out_.Put(std::string_view(s.data() + run, i - run));
      if (c == '&') out_.Put("&amp;");
      else if (c == '<') out_.Put("&lt;");
      else if (c == '"') out_.Put("&quot;");
      else out_.PutHexReference(c);
      ++i;
      run = i;
    }
    out_.Put(std::string_view(s.data() + run, n - run));
  }

  // A reference in content: a character reference gives its character; a predefined entity its character, escaped
  // as text; a declared internal entity its replacement text read as content in the reference's place.
  void PutReference(const TElXMLTree& t, NodeId n) {
    const std::string_view raw = t.RawData(n);
    if (TreeIsCharacterReference(raw)) {
      std::string ch;
      AppendResolvedCodePoint(ch, TreeCharacterReferenceValue(raw));
      // No line end handling: a CR that was written as a reference is data, and has to come out as
      // a reference again.
      PutText(ch, false);
      return;
    }
    if (const char p = PredefinedEntity(raw)) {
      PutText(std::string_view(&p, 1), false);
      return;
    }
    const TElXMLDOMEntity& e = XMLInternalEntity(doctype_, FromUtf8(raw));
    // The size is counted before the text is expanded. The entity stays entered until its content
    // is written, so references met inside it are checked while it is still open.
    budget_.Count(e.Value.size());
    budget_.Enter(e.GetName());
    const auto [content, fragment] = EntityContent(e);
    // The entity's tree is walked with the scopes of this place, so its elements do not repeat
    // declarations the output already has.
    WriteSubtree(*content, fragment);
    budget_.Leave();
  }

  // Parsed replacement text and the node its content hangs from; the id is valid in this tree
  // alone.
  struct EntityTree {
    std::unique_ptr<TElXMLTree> tree;
    NodeId fragment = TElXMLTree::kNoNode;
  };

  // The entity's replacement text read as content with the namespaces in force here; read once for each entity and
  // set of bindings (a text without markup needs no bindings).
  std::pair<const TElXMLTree*, NodeId> EntityContent(const TElXMLDOMEntity& e) {
    auto& plain = entityPlain_[&e];
    // States of plain.first: 0 is not looked at yet, 1 is text without '<', 2 is text with '<',
    // whose elements may depend on the bindings in force.
    if (plain.first == 0) plain.first = e.Value.find(u'<') == UString::npos ? 1 : 2;
    // Repeated references to a text without markup end here, with one lookup by address and no key
    // to build.
    if (plain.first == 1 && plain.second != nullptr) return {plain.second->tree.get(), plain.second->fragment};
    std::vector<std::pair<uint32_t, uint32_t>> bindings;
    std::string key;
    AppendUtf8(key, e.GetName());
    if (plain.first == 2) {
      declared_.InScope(bindings);
      // Each binding adds a zero byte and two 4-byte ids to the key, so two bindings add 18 bytes.
      // The same entity under other bindings gets another key and is parsed again. The same
      // bindings in another order would cost an extra parse, not a wrong result.
      for (const auto& [p, u] : bindings) {
        key.push_back('\0');
        key.append(reinterpret_cast<const char*>(&p), sizeof p);
        key.append(reinterpret_cast<const char*>(&u), sizeof u);
      }
    }
    auto& slot = entityContent_[key];
    if (!slot.tree) {
      TElXMLDOMDocument& doc = *doctype_->GetOwnerDocument();
      // The parser takes strings interned in the owner document, so this writer's ids are
      // translated back to text first.
      std::vector<std::pair<const UString*, const UString*>> bindings16;
      for (const auto& [p, u] : bindings)
        bindings16.emplace_back(doc.InternName(FromUtf8(strings_.Str(p))), doc.InternName(FromUtf8(strings_.Str(u))));
      TElXMLDOMDocumentFragment fragment(&doc);
      try {
        TElXMLEntityBudget guard;  // recursion is guarded by this writer's own budget
        TElXMLParser::ParseEntityContent(doc, e.Value, fragment, bindings16, guard);
      } catch (const EXMLDOMSyntax& x) {
        throw EElXMLError(u"Entity " + e.GetName() + u" is not well-formed: " + x.Reason());
      }
      slot.tree = std::make_unique<TElXMLTree>();
      slot.fragment = DOMChildrenToTree(fragment, *slot.tree);
    }
    if (plain.first == 1) plain.second = &slot;
    return {slot.tree.get(), slot.fragment};
  }

  // The canonical value of an attribute: its normalized value (references replaced, entities expanded fully,
  // whitespace characters read from the document as spaces, values of tokenized types collapsed), escaped by the
  // canonical rules. A value set by the program is its value already.
  void PutAttrValue(const TElXMLTree& t, AttrId a, NodeId owner) {
    const TElXMLTree::Attr& rec = t.AttrAt(a);
    const std::string_view raw = t.RawValue(a);
    const bool tokenized = doctype_ != nullptr && doctype_->HasTokenizedAttributes() &&
                           doctype_->IsTokenizedAttribute(FromUtf8(t.NameOf(t.At(owner).name).qname8),
                                                          FromUtf8(t.NameOf(rec.name).qname8));
    const bool literalSpaces = !(rec.flags & TElXMLTree::kAttrSpecified);
    const bool normalize = TreeNormalizesAttr(t, a);
    const bool references = TreeAttrHasReferences(t, a) && raw.find('&') != std::string_view::npos;
    if (!references && !tokenized) {
      const bool spaces = raw.find_first_of("\t\n\r") != std::string_view::npos;
      // The fast path also takes a program's value that holds TAB or LF, since PutAttrText writes
      // those as references. Such a value goes the long way just when it holds a CR and line ends
      // are to be normalised.
      if (!spaces || (!literalSpaces && !(normalize && raw.find('\r') != std::string_view::npos))) {
        PutAttrText(raw);  // the common case, also for very large values: nothing to replace
        return;
      }
    }
    std::string& v = value_;
    v.clear();
    size_t i = 0;
    // i may equal the size: after "a&amp;" it is 6, and the last turn appends an empty piece and
    // stops. Without a ';' the rest counts as the name and i becomes size + 1, which ends the loop
    // before substr could throw.
    while (i <= raw.size()) {
      const size_t amp = references ? raw.find('&', i) : std::string_view::npos;
      const std::string_view text = raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
      if (literalSpaces) AppendNormalizedLiteral(v, text);
      else if (normalize) AppendLineEndsNormalized(v, text);
      else v.append(text);
      if (amp == std::string_view::npos) break;
      const size_t semi = raw.find(';', amp);
      const size_t end = semi == std::string_view::npos ? raw.size() : semi;
      const std::string_view name = raw.substr(amp + 1, end - amp - 1);
      i = end + 1;
      if (TreeIsCharacterReference(name)) {
        // Appended as it is, past the whitespace handling: a TAB typed in the literal became a
        // space above, while one written as &#9; stays a TAB and leaves as a reference.
        AppendResolvedCodePoint(v, TreeCharacterReferenceValue(name));
      } else if (const char p = PredefinedEntity(name)) {
        v.push_back(p);
      } else {
        const TElXMLDOMEntity& e = XMLInternalEntity(doctype_, FromUtf8(name));
        budget_.Count(e.Value.size());
        budget_.Enter(e.GetName());
        UString expanded;
        // References nested in the entity's text are expanded in this call, against the same
        // budget.
        AppendNormalizedAttributeText(expanded, e.Value, doctype_, budget_);
        AppendUtf8(v, expanded);
        budget_.Leave();
      }
    }
    // Done after all replacements, so spaces that came from references or entities are collapsed
    // as well.
    if (tokenized) CollapseTokenized(v);
    PutAttrText(v);
  }

  // The default attributes the document type declares for the element's name.
  const std::vector<DefaultInfo>& DefaultsOf(const TElXMLTree& t, NodeId e) {
    // Callers check doctype_ first. The list is built once for a qualified name, and the returned
    // reference survives later additions because the map does not move its values.
    const std::string& qname = t.NameOf(t.At(e).name).qname8;
    auto it = defaults_.find(qname);
    if (it != defaults_.end()) return it->second;
    std::vector<DefaultInfo> list;
    for (const TElXMLDefaultAttribute* d : doctype_->DefaultAttributesOf(FromUtf8(qname))) {
      DefaultInfo info;
      info.name16 = d->Name;
      // "xml:lang" splits into prefix "xml" and local "lang"; a name without a colon leaves the
      // prefix empty.
      const size_t colon = d->Name.find(u':');
      if (colon == UString::npos) {
        AppendUtf8(info.local, d->Name);
      } else {
        AppendUtf8(info.prefix, UStringView(d->Name).substr(0, colon));
        AppendUtf8(info.local, UStringView(d->Name).substr(colon + 1));
      }
      AppendUtf8(info.value, d->Value);
      info.prefixId = strings_.Intern(info.prefix);
      list.push_back(std::move(info));
    }
    return defaults_.emplace(qname, std::move(list)).first->second;
  }

  // Whether the element has an attribute of that qualified name (as the node API's lookup by name finds it).
  static bool HasNamedAttribute(const TElXMLTree& t, NodeId e, const DefaultInfo& d) {
    const bool colon = d.name16.find(u':') != UString::npos;
    for (AttrId a = t.FirstAttr(e); a != TElXMLTree::kNoAttr; a = t.NextAttr(a)) {
      const TElXMLTree::Name& n = t.NameOf(t.AttrAt(a).name);
      if (n.prefix8 == d.prefix && n.local8 == d.local) return true;
      // A default named "xmlns" has no prefix and the local name "xmlns", while the tree may hold
      // that declaration as prefix "xmlns" with an empty local name. Both spellings count as
      // present.
      if (!colon && d.local == "xmlns" && n.prefix8 == "xmlns" && n.local8.empty()) return true;
    }
    return false;
  }

  // Adds the declarations of e to the level of declared_ that the caller has just pushed.
  void DeclareAttributes(const TElXMLTree& t, NodeId e) {
    DeclareTreeAttributes(t, e, names_, strings_, declared_, attrText_);
  }

  // Runs after DeclareAttributes, with e's own level on top of declared_. The result is pairs of
  // prefix and namespace, which OpenElement treats as further declarations.
  void Fixups(const TElXMLTree& t, NodeId e) { CollectTreeFixups(t, e, names_, declared_, fixups_); }

  // Whether a declaration of `prefix` = `uri` is written on the current element.
  bool NeedsDeclaration(uint32_t prefix, uint32_t uri) const {
    if (prefix == xmlPrefix_) return false;  // the reserved binding is never written
    const uint32_t r = rendered_.Lookup(prefix);
    // xmlns="" is written just to cancel a default the output has in force. Inside a written <a
    // xmlns="u"> a child in no namespace needs it; at the top, where nothing is rendered, it is
    // left out.
    if (prefix == TElXMLTreeStrings::kEmpty && uri == TElXMLTreeStrings::kEmpty)
      return r != kNone && r != TElXMLTreeStrings::kEmpty;
    return r != uri;
  }

  // Queues a declaration unless its prefix is queued already, so the first caller for a prefix
  // wins and a start tag cannot declare it twice.
  void Consider(uint32_t p, uint32_t u) {
    for (const auto& d : decls_)
      if (d.first == p) return;
    if (NeedsDeclaration(p, u)) decls_.emplace_back(p, u);
  }

  // Writes the start tag: scopes first, then the declarations to write, then the attributes, both
  // sorted before output. CloseElement must follow once for the same element, as each scope gains
  // a level here.
  void OpenElement(const TElXMLTree& t, NodeId e) {
    const bool apex = atApex_;
    // Cleared at once, so that descendants and entity content do not receive the inherited context
    // again.
    atApex_ = false;
    declared_.Push();
    DeclareAttributes(t, e);
    Fixups(t, e);
    // A copy, since names_.Info is called again for the attributes before ei.open is written.
    const TElXMLTreeNameInfo ei = names_.Info(t, t.At(e).name);

    decls_.clear();
    if (!exclusive_) {
      for (AttrId a = t.FirstAttr(e); a != TElXMLTree::kNoAttr; a = t.NextAttr(a)) {
        const TElXMLTreeNameInfo& info = names_.Info(t, t.AttrAt(a).name);
        if (info.declaration) {
          const uint32_t p = info.declared;
          Consider(p, declared_.Resolve(p));
        }
      }
      for (const auto& [p, u] : fixups_) Consider(p, u);
      // Context bindings are resolved anew through declared_, where e's own level is now on top: a
      // prefix that e redeclares gets e's namespace.
      if (apex)
        for (const auto& [p, u] : apexNamespaces_) Consider(p, declared_.Resolve(p));
    } else {
      // Exclusive methods write a declaration where its prefix is used: <a xmlns:p="u" xmlns:q="v"
      // p:x="1"> keeps p and drops q.
      Consider(ei.prefix, declared_.Resolve(ei.prefix));
      for (AttrId a = t.FirstAttr(e); a != TElXMLTree::kNoAttr; a = t.NextAttr(a)) {
        const TElXMLTreeNameInfo& info = names_.Info(t, t.AttrAt(a).name);
        // An attribute without a prefix is in no namespace, so it does not make the default
        // declaration necessary.
        if (info.declaration || info.prefix == 0) continue;
        const uint32_t p = info.prefix;
        if (declared_.Lookup(p) != kNone) Consider(p, declared_.Resolve(p));
      }
      // Listed prefixes are written even when unused, as soon as they are in scope and the output
      // has no equal binding.
      for (const uint32_t p : inclusive_) {
        const uint32_t u = declared_.Lookup(p);
        if (u != kNone) Consider(p, u);
      }
    }
    // Sorted by prefix. The default declaration has the empty one and so comes first.
    if (decls_.size() > 1)
      std::sort(decls_.begin(), decls_.end(),
                [this](const auto& a, const auto& b) { return Utf16Less(strings_.Str(a.first), strings_.Str(b.first)); });

    attrs_.clear();
    for (AttrId a = t.FirstAttr(e); a != TElXMLTree::kNoAttr; a = t.NextAttr(a)) {
      const TElXMLTreeNameInfo& info = names_.Info(t, t.AttrAt(a).name);
      if (info.declaration) continue;
      const TElXMLTree::Name& n = t.NameOf(t.AttrAt(a).name);
      attrs_.push_back({n.prefix8, n.local8, info.ns, info.ns8, info.canonicalAttrLead, a, {}});
    }
    if (doctype_ != nullptr && !doctype_->DefaultAttributes().empty()) {
      for (const DefaultInfo& d : DefaultsOf(t, e)) {
        // An attribute the element has itself overrides the declared default.
        if (HasNamedAttribute(t, e, d)) continue;
        // A defaulted xmlns is a namespace declaration and has no place among the attributes.
        if (d.prefix == "xmlns" || (d.prefix.empty() && d.local == "xmlns")) continue;
        // An unprefixed attribute does not take the default namespace. The prefix is resolved
        // here, per element, because the cached default does not know its place.
        const uint32_t ns = d.prefix.empty() ? TElXMLTreeStrings::kEmpty : declared_.Resolve(d.prefixId);
        attrs_.push_back({d.prefix, d.local, ns, strings_.Str(ns), {}, TElXMLTree::kNoAttr, d.value});
      }
    }
    // Inherited xml: attributes come last, after own and default ones, and one that is already
    // present by namespace and local name is dropped.
    if (apex)
      for (const OutAttr& inh : apexInherited_) {
        bool present = false;
        for (const OutAttr& a : attrs_)
          if (a.ns == inh.ns && a.local == inh.local) present = true;
        if (!present) attrs_.push_back(inh);
      }
    if (attrs_.size() > 1)
      std::sort(attrs_.begin(), attrs_.end(), [](const OutAttr& a, const OutAttr& b) {
        // Namespace first, then local name. The empty namespace sorts lowest, so b, p:a and a come
        // out as a, b, p:a.
        if (a.ns != b.ns) return Utf16Less(a.ns8, b.ns8);
        return Utf16Less(a.local, b.local);
      });

    out_.Put(ei.open);
    // Pushed after decls_ was chosen, because that choice compares with what the ancestors wrote.
    // Declaring each pair in the new level keeps children from writing it again.
    rendered_.Push();
    for (const auto& [p, u] : decls_) {
      out_.Put(p == TElXMLTreeStrings::kEmpty ? std::string_view(" xmlns") : std::string_view(" xmlns:"));
      out_.Put(strings_.Str(p));
      out_.Put("=\"");
      PutAttrText(strings_.Str(u));
      out_.Put('"');
      rendered_.Declare(p, u);
    }
    for (const OutAttr& a : attrs_) {
      // For the element's own attributes the qname view already holds the space, the name and the
      // opening quote; the others are put together piece by piece.
      if (a.attr != TElXMLTree::kNoAttr) {
        out_.Put(a.qname);
      } else {
        out_.Put(' ');
        if (!a.prefix.empty()) {
          out_.Put(a.prefix);
          out_.Put(':');
        }
        out_.Put(a.local);
        out_.Put("=\"");
      }
      if (a.attr != TElXMLTree::kNoAttr) PutAttrValue(t, a.attr, e);
      else PutAttrText(a.value);
      out_.Put('"');
    }
    out_.Put('>');
  }

  // Ends what OpenElement began. Both scopes lose one level, so the bindings of the parent are in
  // force again for the next sibling.
  void CloseElement(const TElXMLTree& t, NodeId e) {
    out_.Put(names_.Info(t, t.At(e).name).close);
    rendered_.Pop();
    declared_.Pop();
  }

  const TElXMLTree& tree_;
  const TElXMLTreeCanonicalOptions& options_;
  TElXMLTreeOutput& out_;
  // Must stay above names_ and the two scopes: members are built in this order, and those three
  // are constructed from it.
  TElXMLTreeStrings strings_;
  TElXMLTreeNames names_;
  // Bindings the source has in force at the current element, including the context above the
  // starting node.
  TElXMLTreeNamespaceScope declared_;
  // Bindings already written to the output on open elements. It lacks the context of the starting
  // node until that is written.
  TElXMLTreeNamespaceScope rendered_;
  bool comments_;
  bool exclusive_;
  const TElXMLDOMDocumentType* doctype_;
  uint32_t xmlPrefix_ = 0, xmlNs_ = 0;
  std::vector<uint32_t> inclusive_;
  std::vector<std::pair<uint32_t, uint32_t>> apexNamespaces_;
  std::vector<OutAttr> apexInherited_;
  std::vector<std::string> apexValues_;
  bool atApex_ = false;
  // One budget for the whole run, shared by references in text and in attribute values.
  TElXMLEntityBudget budget_;
  std::vector<std::pair<uint32_t, uint32_t>> fixups_, decls_;
  std::vector<OutAttr> attrs_;
  // Buffers reused from call to call. What they hold is valid until the next use, so views into
  // them must be written out first.
  std::string value_, attrText_, scratch_;
  std::unordered_map<std::string, std::vector<DefaultInfo>> defaults_;
  std::unordered_map<std::string, EntityTree> entityContent_;
  // The pointers lead to values of entityContent_, which keep their address when that map grows.
  // Nothing is erased from it while the writer lives.
  std::unordered_map<const TElXMLDOMEntity*, std::pair<int, EntityTree*>> entityPlain_;
};

}  // namespace

// A method that is not canonical goes to the plain writer with default settings. The output is not
// flushed here, so several calls can share one.
void CanonicalizeTree(const TElXMLTree& tree, NodeId node, const TElXMLTreeCanonicalOptions& options,
                      TElXMLTreeOutput& out) {
  if (!IsCanonicalMethod(options.Method)) {
    WriteTree(tree, node, TElXMLTreeWriteOptions(), out);
    return;
  }
  TreeCanonicalizer(tree, options, out).Run(node);
}

// Owns the output for a single node, and the flush hands the last buffered bytes to the sink.
void CanonicalizeTree(const TElXMLTree& tree, NodeId node, const TElXMLTreeCanonicalOptions& options,
                      const TElXMLByteSink& sink) {
  TElXMLTreeOutput out(sink);
  CanonicalizeTree(tree, node, options, out);
  out.Flush();
}

// Writes the nodes in list order into one output. Each gets its own writer, so bindings written
// for one node do not count for the next, and elementWritten alone carries over, to place the line
// feeds at document level.
void CanonicalizeTreeNodeList(const TElXMLTree& tree, const std::vector<NodeId>& nodes,
                              const std::vector<NodeId>& referenceNodes, TElXMLCanonicalizationMethod method,
                              const UString& inclusivePrefixList, const TElXMLTreeExcluder& exclude,
                              const TElXMLByteSink& sink) {
  TElXMLTreeOutput out(sink);
  bool elementWritten = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeId n = nodes[i];
    // A reference list shorter than the node list leaves the remaining nodes without context; they
    // do not fall back to their parents, since ReferenceNodeGiven is set below.
    const NodeId ref = i < referenceNodes.size() ? referenceNodes[i] : TElXMLTree::kNoNode;
    const bool underDocument = ref != TElXMLTree::kNoNode && tree.Type(ref) == TElXMLNodeType::Document;
    TElXMLTreeCanonicalOptions options;
    options.Method = method;
    options.InclusivePrefixList = inclusivePrefixList;
    options.Exclude = exclude;
    options.ReferenceNodeGiven = true;
    options.ReferenceNode = ref;
    const NodeId parent = tree.Parent(n);
    if (tree.Type(n) == TElXMLNodeType::Element) {
      // With a document as reference, Run would also write the comments and instructions around
      // the element. In a longer list those are nodes in their own right and would come out twice,
      // so the reference is cleared; a list of one element keeps it.
      if (underDocument && nodes.size() > 1) options.ReferenceNode = TElXMLTree::kNoNode;
      CanonicalizeTree(tree, n, options, out);
      elementWritten = true;
    } else if (underDocument || (parent != TElXMLTree::kNoNode && tree.Type(parent) == TElXMLNodeType::Document)) {
      // Text directly under a document is not part of the canonical form.
      if (tree.Type(n) == TElXMLNodeType::Text) continue;
      if (!IsCanonicalMethod(method)) {
        CanonicalizeTree(tree, n, options, out);
        continue;
      }
      // Goes straight to WriteTopLevel, since Run would write the node without its line feed.
      TreeCanonicalizer(tree, options, out).WriteTopLevel(n, elementWritten);
    } else {
      CanonicalizeTree(tree, n, options, out);
    }
  }
  out.Flush();
}

}  // namespace zs
