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
#include "platform/Platform.h"
#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCore.h"
#include "xml/SBXMLTransform.h"

namespace zs::cli {

namespace {

// Standard output as a stream for the writer, so a large document is written in pieces.
class StdoutStream : public TStream {
 public:
  size_t Read(void*, size_t) override { throw EElStreamError(u"Standard output is not readable"); }
  void Write(const void* buffer, size_t count) override {
    if (std::fwrite(buffer, 1, count, stdout) != count) throw EElStreamError(u"Cannot write to standard output");
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  int64_t Size() override { return 0; }
};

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

}  // namespace

int RunC14n(const Args& args) {
  Options options;
  if (!options.Parse(args, {"method", "prefixes", "encoding"}, {"enveloped"}) || options.Positional().size() != 1) {
    std::fprintf(stderr,
                 "usage: zelvarsign c14n FILE [--method c14n|c14n-comments|c14n11|c14n11-comments|exc|exc-comments|"
                 "none]\n                       [--prefixes \"a b\"] [--encoding NAME] [--enveloped]\n");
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
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the octets as they are: no CR added before LF
#endif
  try {
    TElXMLDOMDocument document;
    // --encoding names the charset of an input that neither a byte-order mark nor its declaration identifies.
    document.LoadFromFile(ArgText(options.Positional()[0]), ArgText(options.Get("encoding").value_or("")), true);
    auto write = [](const uint8_t* data, size_t size) {
      if (std::fwrite(data, 1, size, stdout) != size) throw EElEngineError(u"Cannot write to standard output");
    };
    if (options.Has("enveloped")) {
      // What an enveloped reference to the whole document digests: the document without its XML-DSig signatures.
      if (document.GetDocumentElement() == nullptr) throw EElEngineError(u"The document has no element");
      if (!prefixes.empty()) {
        auto c14n = std::make_unique<TElXMLC14NTransform>(method);
        c14n->InclusiveNamespacesPrefixList = prefixes;
        TElXMLTransformChain chain;
        chain.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
        chain.Add(std::move(c14n));
        chain.TransformData(document.GetDocumentElement(), method, nullptr, write);
      } else {
        TElXMLTransformChain chain;
        chain.Add(std::make_unique<TElXMLEnvelopedSignatureTransform>());
        chain.TransformData(document.GetDocumentElement(), method, nullptr, write);
      }
    } else if (method == xcmNone) {
      StdoutStream out;
      document.SaveToStream(out, xcmNone);
    } else {
      TElXMLCanonicalOptions c14n;
      c14n.Method = method;
      c14n.InclusivePrefixList = prefixes;
      CanonicalizeNode(document, c14n, write);
    }
    if (std::fflush(stdout) != 0) throw EElEngineError(u"Cannot write to standard output");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelvarsign c14n: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace zs::cli
