// Base64 coding and the "is this Base64 text" test of certificate loading.
#include <gtest/gtest.h>

#include "common/Base64.h"

namespace zs {
namespace {

TEST(Base64, EncodeDecodeRfc4648Vectors) {
  const char* vectors[][2] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(Base64Encode(BytesOf(v[0])), v[1]);
    EXPECT_EQ(Base64Decode(v[1]), BytesOf(v[0]));
  }
  ByteArray all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all, 64, "\r\n")), all);
  const std::string wrapped = Base64Encode(all, 64);
  EXPECT_EQ(wrapped.substr(64, 1), "\n");
  EXPECT_NE(wrapped.back(), '\n');
}

TEST(Base64, DecodeTolerance) {
  struct Case {
    const char* text;
    bool ok;
    const char* hex;
  } cases[] = {
      {"Zm9v\r\nYmFy", true, "666F6F626172"},
      {" Zm9v\tYmE= \n", true, "666F6F6261"},
      {"Zm8", true, "666F"},       // padding may be left out
      {"Zg", true, "66"},
      {"Z", false, ""},            // one sextet is no encoding
      {"Zm9v!", false, ""},        // a foreign character
      {"Zg==Zg==", false, ""},     // data after the padding
      {"Zg=", false, ""},          // incomplete padding
      {"Z===", false, ""},
      {"=", false, ""},
      {"Zm9v-_", false, ""},       // the URL alphabet is not this one
  };
  for (const Case& c : cases) {
    ByteArray out;
    EXPECT_EQ(TryBase64Decode(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ToHex(out), c.hex) << c.text;
    }
  }
  try {
    Base64Decode("@@@@");
    FAIL();
  } catch (const EElBase64Error& e) {
    EXPECT_EQ(e.Message(), u"Invalid Base64 data");
  }
}

TEST(Base64, CertificateTextDetection) {
  auto bytes = [](std::string_view s) { return BytesOf(s); };
  auto utf16 = [](std::string_view s) {
    ByteArray out;
    for (char c : s) out.push_back(static_cast<uint8_t>(c)), out.push_back(0);
    return out;
  };
  struct Case {
    ByteArray data;
    bool isText;
    const char* decoded;
  } cases[] = {
      {bytes("Zm9vYmFy"), true, "666F6F626172"},
      {bytes("Zm9v\r\nYmFy\r\n"), true, "666F6F626172"},
      {bytes(std::string("Zm9vYmFy\0\0\0", 11)), true, "666F6F626172"},  // ended by zero octets
      {utf16("Zm9vYmFy\r\n"), true, "666F6F626172"},
      {bytes("Zm9v YmFy"), false, nullptr},  // a blank is not allowed in a certificate file
      {bytes("-----BEGIN"), false, nullptr},
      {FromHex("3082010A"), false, nullptr},
      {bytes("\r\n"), false, nullptr},
      {ByteArray{}, false, nullptr},
      {bytes("Zm9vY"), true, nullptr},  // looks like Base64 but does not decode
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBase64Text(c.data.data(), c.data.size()), c.isText) << ToHex(c.data);
    ByteArray out;
    EXPECT_EQ(DecodeBase64Text(c.data.data(), c.data.size(), out), c.decoded != nullptr) << ToHex(c.data);
    if (c.decoded) {
      EXPECT_EQ(ToHex(out), c.decoded);
    }
  }
}

}  // namespace
}  // namespace zs
