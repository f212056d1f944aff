// Times the phases of the XML road on one file: load, plain save, inclusive canonicalization, release, and the
// compact tree's load (tparse). Prints "PHASE SECONDS MB/s" lines; scripts/bench_xml.sh reports them next to the
// whole-program comparison. With a second argument "tparse" only the tree is loaded (for its peak memory).
#include <chrono>
#include <cstdio>
#include <string>

#include "xml/SBXMLCanonicalizer.h"
#include "xml/SBXMLCore.h"
#include "xml/SBXMLTreeParser.h"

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
  doc.reset();
  const auto t4 = Clock::now();
  std::printf("load %.3f %.1f\nsave %.3f %.1f\nc14n %.3f %.1f\nrelease %.3f %.1f\n", seconds(t0, t1),
              mb / seconds(t0, t1), seconds(t1, t2), mb / seconds(t1, t2), seconds(t2, t3), mb / seconds(t2, t3),
              seconds(t3, t4), mb / seconds(t3, t4));
  return n == 0 || treeLoad() == 0;
}
