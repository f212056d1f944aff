// Times the phases of the XML road on one file: load, plain save, inclusive canonicalization with comments and
// release, first of the signing road's document (the compact store), then of the node classes' document (the
// reference implementation, "dom-" lines), each released before the next is read; the two must write the same
// number of bytes. With a second argument "tparse" only the store is loaded (a "tparse" line), for its peak memory.
// Prints "PHASE SECONDS MB/s" lines; scripts/bench_xml.sh reports them next to the whole-program comparison.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCore.h"
#include "xml/SBXMLTreeDocument.h"
#include "xml/SBXMLTreeIO.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what is written.
struct TNullStream : zs::TStream {
  size_t* n;
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t c) override { *n += c; }
  int64_t Seek(int64_t, zs::TSeekOrigin) override { return 0; }
  int64_t Size() override { return 0; }
};

void Print(const std::string& prefix, const Clock::time_point (&t)[5], double mb) {
  auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  const char* names[] = {"load", "save", "c14n", "release"};
  for (int i = 0; i < 4; ++i)
    std::printf("%s%s %.3f %.1f\n", prefix.c_str(), names[i], seconds(t[i], t[i + 1]), mb / seconds(t[i], t[i + 1]));
}

// Phases of document type D: `canonicalize(doc, sink)` writes the inclusive form with comments.
template <class D, class Canonicalize>
size_t Phases(const char* path, double mb, const std::string& prefix, Canonicalize canonicalize) {
  zs::TFileStream in(zs::FromUtf8(path), zs::TFileMode::Read);
  size_t n = 0;
  TNullStream out;
  out.n = &n;
  Clock::time_point t[5];
  auto doc = std::make_unique<D>();
  t[0] = Clock::now();
  doc->LoadFromStream(in);
  t[1] = Clock::now();
  doc->SaveToStream(out, zs::xcmNone);
  t[2] = Clock::now();
  canonicalize(*doc, [&](const uint8_t*, size_t k) { n += k; });
  t[3] = Clock::now();
  doc.reset();
  t[4] = Clock::now();
  Print(prefix, t, mb);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zs_xml_bench FILE\n");
    return 2;
  }
  double mb = 0;
  {
    zs::TFileStream in(zs::FromUtf8(argv[1]), zs::TFileMode::Read);
    mb = static_cast<double>(in.Size()) / 1048576.0;
  }
  if (argc > 2 && std::string(argv[2]) == "tparse") {
    zs::TFileStream in(zs::FromUtf8(argv[1]), zs::TFileMode::Read);
    zs::TElXMLDocument doc;
    const auto a = Clock::now();
    doc.LoadFromStream(in);
    const auto b = Clock::now();
    const double s = std::chrono::duration<double>(b - a).count();
    std::printf("tparse %.3f %.1f\n", s, mb / s);
    return doc.Tree().NodeCount() == 0;
  }
  const size_t tree =
      Phases<zs::TElXMLDocument>(argv[1], mb, "", [](zs::TElXMLDocument& d, const zs::TElXMLByteSink& s) {
        zs::TElXMLTreeCanonicalOptions o;
        o.Method = zs::xcmCanonComment;
        zs::CanonicalizeXMLTreeNode(d.Tree(), zs::TElXMLTree::kDocumentNode, o, s);
      });
  const size_t dom =
      Phases<zs::TElXMLDOMDocument>(argv[1], mb, "dom-", [](zs::TElXMLDOMDocument& d, const zs::TElXMLByteSink& s) {
        zs::TElXMLCanonicalOptions o;
        o.Method = zs::xcmCanonComment;
        zs::CanonicalizeNode(d, o, s);
      });
  // The store's writers write what the node classes' writers wrote.
  if (tree != dom) std::fprintf(stderr, "store: %zu bytes written, node classes: %zu\n", tree, dom);
  return tree == 0 || tree != dom;
}
