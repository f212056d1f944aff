// The three plug-in queries through the library's C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zelvarsigner.h"

namespace {

// Calls one query and returns its short string: a length byte, then the characters. The buffer
// holds 257 bytes, so even a length of 255 leaves one 0xCC byte behind the text to reveal an
// overrun.
std::string Query(void(ZS_STDCALL* fn)(unsigned char*, int32_t), int32_t maxLen) {
  unsigned char buf[257];
  std::memset(buf, 0xCC, sizeof buf);
  fn(buf, maxLen);
  const size_t n = buf[0];
  EXPECT_LE(n, static_cast<size_t>(static_cast<uint32_t>(maxLen) & 0xFF));
  EXPECT_EQ(buf[n + 1], 0xCC) << "wrote past the short string";
  return std::string(reinterpret_cast<const char*>(buf + 1), n);
}

TEST(PluginQueries, NameIsTheModuleFileName) {
#if defined(_WIN32)
  EXPECT_EQ(Query(&GetZelvarPluginName, 255), "ZelvarSigner.dll");
#else
  EXPECT_EQ(Query(&GetZelvarPluginName, 255), "libzelvarsigner.so");
#endif
  EXPECT_EQ(Query(&GetZelvarPluginName, 3).size(), 3u);
}

// Only the low byte of the limit counts: 256 + 5 leaves 5 and gives "8.703", 256 leaves 0 and
// gives nothing, -1 leaves 255 and gives the full text.
TEST(PluginQueries, VersionHonoursMaxLenModulo256) {
  const struct {
    int32_t maxLen;
    const char* expected;
  } cases[] = {
      {255, "8.703.23.703"}, {12, "8.703.23.703"}, {5, "8.703"}, {0, ""},
      {256, ""},             {256 + 5, "8.703"},   {-1, "8.703.23.703"},
  };
  for (const auto& c : cases) EXPECT_EQ(Query(&GetZelvarPluginVersion, c.maxLen), c.expected) << c.maxLen;
}

TEST(PluginQueries, InfoIsEmpty) { EXPECT_EQ(Query(&GetZelvarPluginInfo, 255), ""); }

}  // namespace
