// The chunk reader and the file stream under it: every read is checked, and a stream that ends early, grows, or
// fails to read is an error, never a shorter file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ChunkReader.h"
#include "common/Stream.h"

namespace zs {
namespace {

// A stream that claims `claimed` bytes and delivers `delivered` (a file truncated or extended while it is read),
// or fails on the read that would go past `failAt`.
class ChangingStream : public TStream {
 public:
  ChangingStream(int64_t claimed, int64_t delivered, int64_t failAt = -1)
      : claimed_(claimed), delivered_(delivered), failAt_(failAt) {}
  size_t Read(void* buffer, size_t count) override {
    if (failAt_ >= 0 && pos_ + static_cast<int64_t>(count) > failAt_) throw EElStreamError(u"Cannot read file");
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), delivered_ - pos_));
    std::memset(buffer, 'x', n);
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  void Write(const void*, size_t) override {}
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos_ = origin == TSeekOrigin::Begin ? offset : origin == TSeekOrigin::Current ? pos_ + offset : claimed_ + offset;
    return pos_;
  }
  int64_t Size() override { return claimed_; }

 private:
  int64_t claimed_, delivered_, failAt_;
  int64_t pos_ = 0;
};

TEST(ChunkReader, ReadsEverythingInChunksAndRefusesChangedStreams) {
  const struct {
    const char* name;
    int64_t claimed, delivered, failAt;
    size_t chunk;
    bool ok;
    std::vector<size_t> chunks;  // sizes when ok
  } cases[] = {
      {"empty", 0, 0, -1, 4, true, {}},
      {"exact chunks", 8, 8, -1, 4, true, {4, 4}},
      {"last chunk short", 10, 10, -1, 4, true, {4, 4, 2}},
      {"ends early (truncated)", 10, 6, -1, 4, false, {}},
      {"ends at once (truncated to 0)", 10, 0, -1, 4, false, {}},
      {"grows while read", 8, 9, -1, 4, false, {}},
      {"read error", 10, 10, 5, 4, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangingStream stream(c.claimed, c.delivered, c.failAt);
    TChunkReader reader(stream, TChunkReader::kToEnd, c.chunk);
    EXPECT_EQ(reader.Count(), c.claimed);
    std::vector<size_t> seen;
    const auto readAll = [&] { reader.ForEach([&](const uint8_t*, size_t n) { seen.push_back(n); }); };
    if (c.ok) {
      EXPECT_NO_THROW(readAll());
      EXPECT_EQ(seen, c.chunks);
      EXPECT_EQ(reader.Done(), c.claimed);
    } else {
      EXPECT_THROW(readAll(), EElStreamError);
    }
  }
}

TEST(ChunkReader, ACountedRangeMayBeFollowedByMore) {
  TMemoryStream stream(ByteArray{1, 2, 3, 4, 5, 6, 7});
  stream.SetPosition(2);
  TChunkReader reader(stream, 3, 2);
  ByteArray seen;
  reader.ForEach([&](const uint8_t* d, size_t n) { seen.insert(seen.end(), d, d + n); });
  EXPECT_EQ(seen, (ByteArray{3, 4, 5}));
  TChunkReader tooLong(stream, 10, 2);
  stream.SetPosition(5);
  EXPECT_THROW(tooLong.ForEach([](const uint8_t*, size_t) {}), EElStreamError);
}

// A sparse copy skips zeros instead of writing them and still gives the same bytes: zeros at the start, between data
// and at the very end (which must still count in the file's size), over several chunks.
TEST(FileStream, SparseCopyKeepsEveryByte) {
  const std::string path = ::testing::TempDir() + "zs-sparse-copy.bin";
  for (const size_t size : {size_t{0}, size_t{5}, size_t{1} << 16, size_t{300000}}) {
    for (const bool dataAtEnd : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (dataAtEnd ? " data at the end" : " zeros at the end"));
      ByteArray data(size, 0);
      if (size > 100000) std::memset(data.data() + 70000, 'a', 1000);
      if (size && dataAtEnd) data.back() = 'z';
      TMemoryStream source(data);
      {
        TFileStream out(FromUtf8(path), TFileMode::Create);
        EXPECT_EQ(out.CopySparseFrom(source), static_cast<int64_t>(size));
        EXPECT_EQ(out.Position(), static_cast<int64_t>(size));
        out.Close();
      }
      TFileStream in(FromUtf8(path), TFileMode::Read);
      ByteArray back(size + 1);
      EXPECT_EQ(in.Read(back.data(), back.size()), size);
      back.resize(size);
      EXPECT_EQ(back, data);
    }
  }
  std::remove(path.c_str());
}

#if !defined(_WIN32)
// /proc/self/mem cannot be read at offset 0 (EIO): the file stream must say so instead of reporting an empty file.
TEST(FileStream, AReadErrorIsAnErrorNotTheEnd) {
  TFileStream mem(u"/proc/self/mem", TFileMode::Read);
  uint8_t buffer[16];
  EXPECT_THROW(mem.Read(buffer, sizeof buffer), EElStreamError);
}
#endif

}  // namespace
}  // namespace zs
