// zelvarsign c14n: the canonical form of a whole XML document (or, with "none", the document as the writer saves it)
// on standard output, as the XML tools print it. It runs the signature engine's own reader and writers, the road that
// the XML signing takes, so their output can be compared byte for byte with other implementations.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/Commands.h"
#include "common/ElErrors.h"
#include "common/Stream.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "xml/SBXMLTransform.h"
#include "xml/SBXMLTreeDocument.h"
#include "xml/SBXMLTreeIO.h"

namespace zs::cli {

namespace {

struct MethodName {
  const char* name;
  TElXMLCanonicalizationMethod method;
};

constexpr MethodName kMethods[] = {
    {"c14n", xcmCanon},           {"c14n-comments", xcmCanonComment},
    {"c14n11", xcmCanon_v1_1},    {"c14n11-comments", xcmCanonComment_v1_1},
    {"exc", xcmExclCanon},        {"exc-comments", xcmExclCanonComment},
    {"none", xcmNone},
};

// A path or text of the command line as the engine's text: the ANSI code page on Windows, UTF-8 elsewhere.
UString ArgText(const std::string& arg) {
#ifdef _WIN32
  return platform::AnsiToUtf16(arg);
#else
  return FromUtf8(arg);
#endif
}

// The Signature element an enveloped signature of sign-xml sits in: the last XML-DSig Signature child of the
// document element (sign-xml appends its signature there). Null when there is none.
TElXMLNodeRef LastEnvelopedSignature(TElXMLNodeRef root) {
  TElXMLNodeRef found = nullptr;
  for (TElXMLNodeRef c = root.GetFirstChild(); c != nullptr; c = c->GetNextSibling())
    if (c->GetNodeType() == TElXMLNodeType::Element && c->GetLocalName() == u"Signature" &&
        c->GetNamespaceURI() == kXMLDSigNamespace)
      found = c;
  return found;
}

// A write-only stream that hands what it is given to a sink (the document's writer writes to streams).
class TSinkStream : public TStream {
 public:
  explicit TSinkStream(const TElXMLByteSink& sink) : sink_(sink) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void* buffer, size_t count) override { sink_(static_cast<const uint8_t*>(buffer), count); }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  int64_t Size() override { return 0; }

 private:
  const TElXMLByteSink& sink_;
};

}  // namespace

int RunC14n(const Args& args) {
  Options options;
  if (!options.Parse(args, {"method", "prefixes", "encoding"}, {"enveloped", "parallel"}) ||
      options.Positional().size() != 1) {
    std::fprintf(stderr,
                 "usage: zelvarsign c14n FILE [--method c14n|c14n-comments|c14n11|c14n11-comments|exc|exc-comments|"
                 "none]\n                       [--prefixes \"a b\"] [--encoding NAME] [--enveloped [--parallel]]\n");
    return 2;
  }
  TElXMLCanonicalizationMethod method = xcmCanon;
  if (const auto m = options.Get("method")) {
    bool found = false;
    for (const MethodName& k : kMethods)
      if (*m == k.name) {
        method = k.method;
        found = true;
      }
    if (!found) {
      std::fprintf(stderr, "zelvarsign c14n: unknown method '%s'\n", m->c_str());
      return 2;
    }
  }
  const UString prefixes = ArgText(options.Get("prefixes").value_or(""));
  if (!prefixes.empty() && !IsExclusiveMethod(method)) {
    std::fprintf(stderr, "zelvarsign c14n: --prefixes needs --method exc or exc-comments\n");
    return 2;
  }
  if (options.Has("parallel") && !options.Has("enveloped")) {
    std::fprintf(stderr, "zelvarsign c14n: --parallel goes with --enveloped\n");
    return 2;
  }
  const UString path = ArgText(options.Positional()[0]);
  // Only a regular file has an end: a FIFO or device could feed the reader forever or never write at all.
  if (!platform::FileExists(path)) {
    std::fprintf(stderr, "zelvarsign c14n: not a regular file: %s\n", options.Positional()[0].c_str());
    return 1;
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the octets as they are: no CR added before LF
#endif
  // A canonical form is made twice: first into nothing, to know that it can be made whole, then onto standard output
  // in pieces. A failure leaves standard output empty, and the output is never held whole (it is as large as the
  // document).
  bool writeFailed = false;
  const TElXMLByteSink count = [](const uint8_t*, size_t) {};
  const TElXMLByteSink print = [&writeFailed](const uint8_t* data, size_t size) {
    if (!writeFailed && std::fwrite(data, 1, size, stdout) != size) writeFailed = true;
  };
  try {
    TElXMLDocument document;
    // --encoding names the charset of an input that neither a byte-order mark nor its declaration identifies.
    document.LoadFromFile(path, ArgText(options.Get("encoding").value_or("")), true);
    TElXMLNodeRef root = document.GetDocumentElement();
    const auto produce = [&](const TElXMLByteSink& sink) {
      if (options.Has("enveloped")) {
        // What sign-xml's enveloped reference to the whole document digests: the document without the Signature the
        // reference sits in (the last Signature child of the document element; none for a document not yet signed,
        // which is what a new signature digests) and, with --parallel, without every XML-DSig Signature.
        if (root == nullptr) throw EElEngineError(u"The document has no element");
        TElXMLTransformChain chain;
        if (options.Has("parallel")) chain.Add(TElXMLXPathFilter2Transform::SubtractSignatures());
        auto enveloped = std::make_unique<TElXMLEnvelopedSignatureTransform>();
        enveloped->FStrictMode = true;
        enveloped->SetOwnTransformElement(LastEnvelopedSignature(root));
        chain.Add(std::move(enveloped));
        if (!prefixes.empty()) {
          auto c14n = std::make_unique<TElXMLC14NTransform>(method);
          c14n->InclusiveNamespacesPrefixList = prefixes;
          chain.Add(std::move(c14n));
        }
        chain.TransformData(root, method, nullptr, sink);
      } else if (method == xcmNone) {
        TSinkStream out(sink);
        document.SaveToStream(out, xcmNone);
      } else {
        TElXMLTreeCanonicalOptions c14n;
        c14n.Method = method;
        c14n.InclusivePrefixList = prefixes;
        CanonicalizeXMLTreeNode(document.Tree(), TElXMLTree::kDocumentNode, c14n, sink);
      }
    };
    // The plain form in UTF-8 cannot fail once the document is read (nothing is replaced or left out): one pass.
    if (method != xcmNone || options.Has("enveloped")) produce(count);
    produce(print);
  } catch (const std::exception& e) {
    // The tree is gone here; what an allocation failure leaves is said in words, not as "std::bad_alloc".
    std::fprintf(stderr, "zelvarsign c14n: %s\n", IsOutOfMemory(e) ? ToUtf8(kDocumentTooLargeText).c_str() : e.what());
    return 1;
  }
  if (writeFailed || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "zelvarsign c14n: Cannot write to standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace zs::cli
