// Test data made by tests/fixtures/gen/*.sh (openssl) before the tests run.
#pragma once

#include <string>

#include "common/Bytes.h"

namespace zs::test {

// Path of a fixture file; fails the test (and returns the path anyway) when ZS_FIXTURES is not set.
std::string FixturePath(const std::string& name);
// Contents of a fixture file; fails the test when it cannot be read.
ByteArray ReadFixture(const std::string& name);
// Contents of any file, empty when it cannot be read.
ByteArray ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const ByteArray& data);

}  // namespace zs::test
