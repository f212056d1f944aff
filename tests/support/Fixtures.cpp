/*
 * Resolves fixture names against the directory in ZS_FIXTURES and moves whole files between disk
 * and memory in binary mode. ReadFixture goes through FixturePath, so an unset variable is
 * reported there before the open is tried; ReadFileBytes and WriteFileBytes report nothing to the
 * test framework and leave the outcome to the caller.
 */
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zs::test {

std::string FixturePath(const std::string& name) {
  const char* dir = std::getenv("ZS_FIXTURES");
  if (dir == nullptr || *dir == '\0') {
    ADD_FAILURE() << "ZS_FIXTURES is not set; run the tests through ctest";
    return name;
  }
  return std::string(dir) + "/" + name;
}

ByteArray ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

ByteArray ReadFixture(const std::string& name) {
  const std::string path = FixturePath(name);
  std::ifstream f(path, std::ios::binary);
  // A fixture that opens but is empty passes this check and returns no bytes without a failure.
  if (!f) {
    ADD_FAILURE() << "fixture missing: " << path;
    return {};
  }
  return ByteArray(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const ByteArray& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

}  // namespace zs::test
