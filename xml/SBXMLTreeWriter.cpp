/*
 * Serialises a compact tree as XML text. PlainWriter walks the nodes in a loop, keeping a
 * namespace scope in step with the open elements so that each start tag can carry the declarations
 * it lacks. Text and attribute values are scanned by byte class: plain runs are copied whole and
 * only special bytes are replaced. SaveTree picks the canonical or the plain road, and for a
 * charset with gaps runs the plain writer once with its output discarded before anything reaches
 * the sink.
 */
#include "xml/SBXMLTreeWriter.h"

#include <vector>

#include "xml/SBXMLNodes.h"
#include "xml/SBXMLTreeCanonicalizer.h"
#include "xml/SBXMLTreeData.h"
#include "xml/SBXMLTreeEscape.h"
#include "xml/SBXMLTreeScope.h"

namespace zs {

namespace {

using NodeId = TElXMLTree::NodeId;
using AttrId = TElXMLTree::AttrId;

// Byte classes: 0 copies; the others say what to look at.
enum : uint8_t { kCopy = 0, kEscape = 1, kCR = 2, kWide = 3, kSpace = 4, kAmp = 5 };

// Serves a single Run: the scopes pushed for the ancestors of the start node are not popped at the
// end, so WriteTree makes a new writer each time.
class PlainWriter {
 public:
  PlainWriter(const TElXMLTree& tree, const TElXMLTreeWriteOptions& options, TElXMLTreeOutput& out)
      : tree_(tree), charset_(options.Charset), out_(out), names_(strings_), scope_(strings_) {
    // Sets the default class first and then the exceptions, so the order of these assignments
    // matters. Tab and line feed are plain in text but special in attribute values, and '>' is
    // escaped in text only.
    text_.fill(kCopy);
    attr_.fill(kCopy);
    for (int c = 0; c < 0x20; ++c) text_[c] = attr_[c] = kEscape;
    text_['\t'] = text_['\n'] = kCopy;
    text_['\r'] = kCR;
    text_['&'] = text_['<'] = text_['>'] = kEscape;
    attr_['\t'] = attr_['\n'] = attr_['\r'] = kSpace;
    attr_['&'] = kAmp;
    attr_['<'] = attr_['"'] = kEscape;
    // Without a charset, bytes from 0x80 up stay plain and multi-byte characters are copied with
    // their run.
    if (charset_ != nullptr)
      for (int c = 0x80; c < 0x100; ++c) text_[c] = attr_[c] = kWide;
    // Copied last, so that it takes over the finished table. Values in apostrophes therefore have
    // both quote characters escaped.
    attrApos_ = attr_;
    attrApos_['\''] = kEscape;
  }

  void Run(NodeId start, bool contentOnly) {
    const TElXMLNodeType type = tree_.Type(start);
    const bool container =
        type == TElXMLNodeType::Document || type == TElXMLNodeType::DocumentFragment || contentOnly;
    // Puts the declarations above the start node in scope, so that its fixups are judged as they
    // would be inside the whole document.
    if (tree_.Parent(start) != TElXMLTree::kNoNode) PushAncestorsOf(tree_.Parent(start));
    // The element's tags are not written, but its children must see its namespaces, so its scope
    // is set up as OpenElement would do it.
    if (contentOnly && type == TElXMLNodeType::Element) {
      scope_.Push();
      DeclareAttributes(start);
      Fixups(start);
    }
    NodeId n = container ? tree_.FirstChild(start) : start;
    if (n == TElXMLTree::kNoNode) return;
    for (;;) {
      bool descend = false;
      switch (tree_.Type(n)) {
        case TElXMLNodeType::Element:
          descend = OpenElement(n);
          break;
        case TElXMLNodeType::Text:
          PutText(tree_.RawData(n), TreeNormalizesNode(tree_, n));
          break;
        case TElXMLNodeType::CDATASection:
          PutMarked(n, "<![CDATA[", "]]>", u"a CDATA section");
          break;
        case TElXMLNodeType::Comment:
          PutMarked(n, "<!--", "-->", u"a comment");
          break;
        case TElXMLNodeType::ProcessingInstruction:
          PutMarked(n, "<?", "?>", u"a processing instruction");
          break;
        case TElXMLNodeType::EntityReference: {
          // The raw data is the bare name; the ampersand and semicolon are added here.
          const std::string_view raw = tree_.RawData(n);
          TreeCheckWritable(charset_, raw, u"an entity reference");
          out_.Put('&');
          out_.Put(raw);
          out_.Put(';');
          break;
        }
        case TElXMLNodeType::DocumentType:
          PutDoctype();
          break;
        default:
          break;
      }
      if (descend) {
        n = tree_.FirstChild(n);
        continue;
      }
      // Climbs until a next sibling is found, closing each element it leaves. For a document
      // holding a with an only child b, b has no sibling, so the end tag of a is written, and the
      // walk ends because a is the document's last child. The pop pairs with the push that
      // OpenElement left behind when it returned true.
      for (;;) {
        // Tested before the sibling, so the siblings of the start node are not written. When the
        // start is an element with children, its end tag has already been written by the time the
        // climb gets here.
        if (n == start) return;
        const NodeId next = tree_.NextSibling(n);
        if (container && next == TElXMLTree::kNoNode && tree_.Parent(n) == start) return;  // a last child: one step
        if (next != TElXMLTree::kNoNode) {
          n = next;
          break;
        }
        n = tree_.Parent(n);
        out_.Put(names_.Info(tree_, tree_.At(n).name).close);
        scope_.Pop();
      }
    }
  }

 private:
  void PushAncestorsOf(NodeId node) {
    std::vector<NodeId> chain;
    for (NodeId a = node; a != TElXMLTree::kNoNode; a = tree_.Parent(a))
      if (tree_.Type(a) == TElXMLNodeType::Element) chain.push_back(a);
    // The chain was gathered from the inside out, so it is pushed in reverse: outer elements
    // first, letting inner declarations of the same prefix hide them.
    for (size_t i = chain.size(); i-- > 0;) {
      scope_.Push();
      DeclareAttributes(chain[i]);
    }
  }

  void DeclareAttributes(NodeId e) { DeclareTreeAttributes(tree_, e, names_, strings_, scope_, value_); }

  // Declarations the element's namespace use needs: its own prefix, then each prefixed attribute's.
  void Fixups(NodeId e) { CollectTreeFixups(tree_, e, names_, scope_, fixups_); }

  bool OpenElement(NodeId e) {
    // The element's own declarations go into the new scope before Fixups looks for missing ones;
    // otherwise a prefix declared on this very element would be declared twice.
    scope_.Push();
    DeclareAttributes(e);
    Fixups(e);
    const TElXMLTreeNameInfo& info = names_.Info(tree_, tree_.At(e).name);
    TreeCheckWritable(charset_, info.qname, u"a name");
    out_.Put(info.open);
    for (AttrId a = tree_.FirstAttr(e); a != TElXMLTree::kNoAttr; a = tree_.NextAttr(a)) PutAttribute(a);
    // Each pair holds string numbers for a prefix and its namespace. Prefix p with urn:x gives
    // xmlns:p="urn:x", and the empty prefix gives xmlns="urn:x".
    for (const auto& [p, u] : fixups_) {
      const std::string_view prefix = strings_.Str(p);
      out_.Put(prefix.empty() ? std::string_view(" xmlns") : std::string_view(" xmlns:"));
      TreeCheckWritable(charset_, prefix, u"a name");
      out_.Put(prefix);
      out_.Put("=\"");
      // Passed as a value set by the program and without references, so white space other than a
      // blank and any ampersand in the namespace name are escaped.
      PutAttrValue(strings_.Str(u), '"', true, false, false);
      out_.Put('"');
    }
    if (tree_.FirstChild(e) == TElXMLTree::kNoNode) {
      out_.Put("/>");
      // No end tag will follow, so the scope is closed here; returning false keeps Run from
      // descending and popping it again.
      scope_.Pop();
      return false;
    }
    out_.Put('>');
    return true;
  }

  void PutAttribute(AttrId a) {
    const TElXMLTree::Attr& rec = tree_.AttrAt(a);
    const TElXMLTreeNameInfo& info = names_.Info(tree_, rec.name);
    const char quote = (rec.flags & TElXMLTree::kAttrQuoteApos) ? '\'' : '"';
    const bool specified = (rec.flags & TElXMLTree::kAttrSpecified) != 0;
    const bool normalize = TreeNormalizesAttr(tree_, a);
    const bool references = TreeAttrHasReferences(tree_, a);
    TreeCheckWritable(charset_, info.qname, u"a name");
    // The lead brings everything before the opening quote, as nothing else here writes the blank,
    // the name or the equals sign.
    out_.Put(info.attrLead);
    out_.Put(quote);
    PutAttrValue(tree_.RawValue(a), quote, specified, normalize, references);
    out_.Put(quote);
  }

  // An attribute value. One read from the input (not `specified`) keeps its literal tab, line feed and carriage
  // return; a value set by the program is escaped the canonical way. References of a literal are written as read.
  void PutAttrValue(std::string_view s, char quote, bool specified, bool normalize, bool references) {
    const TElXMLByteClasses& cls = quote == '\'' ? attrApos_ : attr_;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const bool wide = charset_ != nullptr;
    const bool apos = quote == '\'';
    // Tests eight bytes at a time. It may report a word that turns out to be plain, but must
    // report every word holding a byte the table marks, so a new class in the tables needs its
    // test here as well.
    auto maybe = [wide, apos](uint64_t x) {
      return ((wide ? x & kHighs : 0) | AnyBelowSpace(x) | AnyEqual(x, '&') | AnyEqual(x, '<') |
              AnyEqual(x, '"') | (apos ? AnyEqual(x, '\'') : 0)) != 0;
    };
    // Bytes from run up to i are accepted but not yet written. Each replacement first writes that
    // run, then moves run past the replaced bytes.
    size_t run = 0, i = 0;
    for (;;) {
      i = TreeSkipPlainBytes(p, i, n, cls, maybe);
      if (i == n) break;
      const unsigned char c = p[i];
      switch (cls[c]) {
        case kSpace:
          if (!specified) {
            if (c == '\r' && normalize) {
              out_.Put(std::string_view(s.data() + run, i - run));
              out_.Put('\n');
              // With normalize, a, CR, LF, b becomes a, LF, b: the pair is skipped as one, and the
              // bound check covers a CR at the very end.
              i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
              run = i;
            } else {
              ++i;
            }
            continue;
          }
          break;
        case kWide:
          if (PutUnencodable(s, i, run)) continue;
          continue;
        case kAmp:
          // The scan jumps past the reference and leaves it in the run, so x&lt;y comes out
          // unchanged; without the flag it becomes x&amp;lt;y. The name is checked because it
          // cannot itself be replaced by a character reference.
          if (references) {
            const size_t semi = s.find(';', i);
            const size_t end = semi == std::string_view::npos ? n : semi + 1;
            TreeCheckWritable(charset_, s.substr(i + 1, end - i - 1), u"an entity reference");
            i = end;
            continue;  // written as read, with the run
          }
          break;
        default:
          break;
      }
      // Only single-byte characters get here, as the wide class has left the loop body earlier, so
      // one step forward is enough.
      out_.Put(std::string_view(s.data() + run, i - run));
      if (c == '&') out_.Put("&amp;");
      else if (c == '<') out_.Put("&lt;");
      else if (c == '"') out_.Put("&quot;");
      else if (c == '\'') out_.Put("&apos;");
      else out_.PutHexReference(c);
      ++i;
      run = i;
    }
    out_.Put(std::string_view(s.data() + run, n - run));
  }

  // A character at s[i] that the charset may lack: written as a reference (true) after the run before it.
  bool PutUnencodable(std::string_view s, size_t& i, size_t& run) {
    size_t len;
    const uint32_t cp = TreeDecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i, len);
    // An encodable character just stays in the pending run. Otherwise, for a followed by é (C3 A9)
    // with run 0 and i 1, "a" is written, then a reference to 0xE9, and both indexes become 3.
    if (charset_->CanEncode(cp)) {
      i += len;
      return false;
    }
    out_.Put(std::string_view(s.data() + run, i - run));
    out_.PutHexReference(cp);
    i += len;
    run = i;
    return true;
  }

  void PutText(std::string_view s, bool normalize) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const bool wide = charset_ != nullptr;
    // As in PutAttrValue, this test has to cover each class of the text table. Tab and line feed
    // are reported too, and the table then lets them pass.
    auto maybe = [wide](uint64_t x) {
      return ((wide ? x & kHighs : 0) | AnyBelowSpace(x) | AnyEqual(x, '&') | AnyEqual(x, '<') | AnyEqual(x, '>')) != 0;
    };
    size_t run = 0, i = 0;
    for (;;) {
      i = TreeSkipPlainBytes(p, i, n, text_, maybe);
      if (i == n) break;
      const unsigned char c = p[i];
      const uint8_t k = text_[c];
      if (k == kCR) {
        if (normalize) {
          out_.Put(std::string_view(s.data() + run, i - run));
          out_.Put('\n');
          i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
          run = i;
        } else {
          ++i;
        }
        continue;
      }
      if (k == kWide) {
        PutUnencodable(s, i, run);
        continue;
      }
      // An ampersand is escaped without looking for a reference, because references in content are
      // nodes of their own that Run writes.
      out_.Put(std::string_view(s.data() + run, i - run));
      if (c == '&') out_.Put("&amp;");
      else if (c == '<') out_.Put("&lt;");
      else if (c == '>') out_.Put("&gt;");
      else out_.PutHexReference(c);
      ++i;
      run = i;
    }
    out_.Put(std::string_view(s.data() + run, n - run));
  }

  void PutMarked(NodeId n, std::string_view open, std::string_view close, const char16_t* where) {
    // Nothing can be escaped inside these constructs, so the whole data is checked before the
    // opening mark is written. The scratch buffer is shared, so the data is used up before the
    // next call.
    const std::string_view data = TreeNodeData(tree_, n, scratch_);
    TreeCheckWritable(charset_, data, where);
    out_.Put(open);
    out_.Put(data);
    out_.Put(close);
  }

  void PutDoctype() {
    const TElXMLDOMDocumentType* dt = tree_.DocType();
    if (dt == nullptr) return;
    std::string name, publicId, systemId, subset;
    AppendUtf8(name, dt->GetName());
    AppendUtf8(publicId, dt->PublicId);
    AppendUtf8(systemId, dt->SystemId);
    AppendUtf8(subset, dt->InternalSubset);
    // All parts are checked before the first byte is written. The subset counts only when the
    // declaration has one.
    TreeCheckWritable(charset_, name, u"the document type");
    TreeCheckWritable(charset_, publicId, u"the document type");
    TreeCheckWritable(charset_, systemId, u"the document type");
    if (dt->HasInternalSubset) TreeCheckWritable(charset_, subset, u"the document type");
    out_.Put("<!DOCTYPE ");
    out_.Put(name);
    // A public identifier is followed by the system identifier even when that is empty, whereas a
    // system identifier alone gets its own keyword.
    if (!publicId.empty()) {
      out_.Put(" PUBLIC \"");
      out_.Put(publicId);
      out_.Put("\" \"");
      out_.Put(systemId);
      out_.Put('"');
    } else if (!systemId.empty()) {
      out_.Put(" SYSTEM \"");
      out_.Put(systemId);
      out_.Put('"');
    }
    // Asks the flag, not the length, so an empty subset survives: name r with system identifier
    // r.dtd gives <!DOCTYPE r SYSTEM "r.dtd" []>.
    if (dt->HasInternalSubset) {
      out_.Put(" [");
      out_.Put(subset);
      out_.Put(']');
    }
    out_.Put('>');
  }

  const TElXMLTree& tree_;
  const TElXMLCodec* charset_;
  TElXMLTreeOutput& out_;
  // Declared before names_ and scope_, whose constructors receive it: members are constructed in
  // this order and destroyed in reverse.
  TElXMLTreeStrings strings_;
  TElXMLTreeNames names_;
  TElXMLTreeNamespaceScope scope_;
  TElXMLByteClasses text_{}, attr_{}, attrApos_{};
  // Holds the result for the current element only; OpenElement writes it out before the next
  // element is opened.
  std::vector<std::pair<uint32_t, uint32_t>> fixups_;
  std::string value_, scratch_;
};

}  // namespace

void WriteTree(const TElXMLTree& tree, NodeId node, const TElXMLTreeWriteOptions& options, TElXMLTreeOutput& out) {
  PlainWriter(tree, options, out).Run(node, options.ContentOnly);
}

void WriteTree(const TElXMLTree& tree, NodeId node, const TElXMLTreeWriteOptions& options,
               const TElXMLByteSink& sink) {
  TElXMLTreeOutput out(sink);
  WriteTree(tree, node, options, out);
  // The overload that takes an output leaves flushing to its caller; here the output is local, so
  // what it still holds must go to the sink now.
  out.Flush();
}

std::string TreePlainDeclaration(const TElXMLTree& tree, const UString& codecName) {
  UString version = tree.XMLVersion;
  // Without a version, UTF-8 output needs no declaration, but another charset has to be named. An
  // empty version with iso-8859-1 gives <?xml version="1.0" encoding="iso-8859-1"?>.
  if (version.empty()) {
    if (codecName == u"utf-8") return std::string();
    version = u"1.0";
  }
  UString d = u"<?xml version=\"" + version + u"\" encoding=\"" + codecName + u"\"";
  // Values other than 0 and 1 mean that no standalone part is written.
  if (tree.StandAlone == 0 || tree.StandAlone == 1)
    d += tree.StandAlone == 1 ? u" standalone=\"yes\"" : u" standalone=\"no\"";
  d += u"?>";
  std::string out;
  AppendUtf8(out, d);
  return out;
}

void SaveTree(const TElXMLTree& tree, TElXMLCanonicalizationMethod method, const UString& charset,
              const TElXMLByteSink& sink, bool writeBOM) {
  std::unique_ptr<TElXMLCodec> codec = CreateXMLOutputCodec(charset);
  const UString name = codec->Name();
  // The canonical road returns early: it writes neither a byte-order mark nor a declaration,
  // whatever writeBOM says.
  if (IsCanonicalMethod(method)) {
    if ((method == xcmCanon_v1_1 || method == xcmCanonComment_v1_1) && name != u"utf-8" && name != u"utf-16" &&
        name != u"utf-16BE")
      throw EElXMLError(u"Canonical form must be encoded in UTF-8");
    TElXMLTreeCanonicalOptions options;
    options.Method = method;
    TElXMLTreeOutput out(sink, codec.get());
    CanonicalizeTree(tree, TElXMLTree::kDocumentNode, options, out);
    out.Flush();
    return;
  }
  // A charset that lacks characters: a first pass that writes nothing finds a character that cannot be written
  // before the sink gets a byte.
  TElXMLTreeWriteOptions options;
  options.Charset = codec->EncodesEverything() ? nullptr : codec.get();
  if (options.Charset != nullptr) {
    TElXMLTreeOutput none(sink, nullptr, true);
    WriteTree(tree, TElXMLTree::kDocumentNode, options, none);
  }
  // The mark goes straight to the sink, so this must come before the output below passes on its
  // first piece.
  if (writeBOM) {
    const ByteArray bom = codec->BOM();
    if (!bom.empty()) sink(bom.data(), bom.size());
  }
  // The writer produces UTF-8 and this output converts it with the codec; options.Charset only
  // decides what becomes a reference or raises an error.
  TElXMLTreeOutput out(sink, codec.get());
  out.Put(TreePlainDeclaration(tree, name));
  WriteTree(tree, TElXMLTree::kDocumentNode, options, out);
  out.Flush();
}

}  // namespace zs
