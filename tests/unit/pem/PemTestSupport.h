// Small helpers shared by the PEM and private-key tests.
#pragma once

#include <string>

#include "common/Bytes.h"
#include "common/UString.h"
#include "support/Fixtures.h"

namespace zs::test {

inline ByteArray AsBytes(const std::string& text) { return ByteArray(text.begin(), text.end()); }

// The pass phrase of a fixture file: its first line (UTF-8), as openssl's "-passout file:" read it.
inline UString FixturePassPhrase(const std::string& name) {
  ByteArray bytes = ReadFixture(name);
  std::string line(bytes.begin(), bytes.end());
  line = line.substr(0, line.find_first_of("\r\n"));
  return FromUtf8(line);
}

}  // namespace zs::test
