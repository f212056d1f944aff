// Times the phases of the XML road on one file: load, plain save, inclusive canonicalization, release, and the
// compact store's writers on the same document (converted into a store first: "tconvert"): plain save ("twrite")
// and the same canonicalization ("tc14n"); and the store's own loader ("tparse"; with a second argument "tparse"
// only that, for its peak memory). Prints "PHASE SECONDS MB/s" lines; scripts/bench_xml.sh reports them
// next to the whole-program comparison.
#include <chrono>
#include <cstdio>
#include <string>

#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCore.h"
#include "xml/SBXMLDOMToTree.h"
#include "xml/SBXMLTreeCanonicalizer.h"
#include "xml/SBXMLTreeParser.h"
#include "xml/SBXMLTreeWriter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zs_xml_bench FILE\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  zs::TFileStream in(zs::FromUtf8(argv[1]), zs::TFileMode::Read);
  const double mb = static_cast<double>(in.Size()) / 1048576.0;
  // The compact tree: read and parsed in place.
  auto treeLoad = [&] {
    zs::TFileStream file(zs::FromUtf8(argv[1]), zs::TFileMode::Read);
    auto tree = std::make_unique<zs::TElXMLTree>();
    const auto a = Clock::now();
    zs::LoadTree(file, zs::UString(), true, *tree);
    const auto b = Clock::now();
    std::printf("tparse %.3f %.1f\n", seconds(a, b), mb / seconds(a, b));
    return tree->NodeCount();
  };
  if (argc > 2 && std::string(argv[2]) == "tparse") return treeLoad() == 0;
  auto doc = std::make_unique<zs::TElXMLDOMDocument>();
  const auto t0 = Clock::now();
  doc->LoadFromStream(in);
  const auto t1 = Clock::now();
  size_t n = 0;
  struct Null : zs::TStream {
    size_t* n;
    size_t Read(void*, size_t) override { return 0; }
    void Write(const void*, size_t c) override { *n += c; }
    int64_t Seek(int64_t, zs::TSeekOrigin) override { return 0; }
    int64_t Size() override { return 0; }
  } out;
  out.n = &n;
  doc->SaveToStream(out, zs::xcmNone);
  const auto t2 = Clock::now();
  zs::TElXMLCanonicalOptions o;
  o.Method = zs::xcmCanonComment;
  zs::CanonicalizeNode(*doc, o, [&](const uint8_t*, size_t k) { n += k; });
  const auto t3 = Clock::now();
  const size_t oldBytes = n;
  auto tree = std::make_unique<zs::TElXMLTree>();
  zs::DOMToTree(*doc, *tree);
  const auto t4 = Clock::now();
  doc.reset();
  size_t m = 0;
  const auto t5 = Clock::now();
  zs::SaveTree(*tree, zs::xcmNone, zs::UString(), [&](const uint8_t*, size_t k) { m += k; });
  const auto t6 = Clock::now();
  zs::TElXMLTreeCanonicalOptions to;
  to.Method = zs::xcmCanonComment;
  zs::CanonicalizeTree(*tree, zs::TElXMLTree::kDocumentNode, to, [&](const uint8_t*, size_t k) { m += k; });
  const auto t7 = Clock::now();
  std::printf("load %.3f %.1f\nsave %.3f %.1f\nc14n %.3f %.1f\nrelease %.3f %.1f\n", seconds(t0, t1),
              mb / seconds(t0, t1), seconds(t1, t2), mb / seconds(t1, t2), seconds(t2, t3), mb / seconds(t2, t3),
              seconds(t4, t5), mb / seconds(t4, t5));
  std::printf("tconvert %.3f %.1f\ntwrite %.3f %.1f\ntc14n %.3f %.1f\n", seconds(t3, t4),
              mb / seconds(t3, t4), seconds(t5, t6), mb / seconds(t5, t6), seconds(t6, t7), mb / seconds(t6, t7));
  // The store's writers write what the node-object writers wrote.
  if (m != oldBytes) std::fprintf(stderr, "store writers: %zu bytes, node-object writers: %zu\n", m, oldBytes);
  return n == 0 || m != oldBytes || treeLoad() == 0;
}
