// Readers for the cryptography fixtures of tests/fixtures/gen/15-crypto.sh.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBPublicKeyMaterial.h"
#include "support/Fixtures.h"

namespace zs::test {

// The lines of a text fixture, each split at blanks.
inline std::vector<std::vector<std::string>> FixtureRecords(const std::string& name) {
  const ByteArray bytes = ReadFixture(name);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> record;
    for (std::string f; fields >> f;) record.push_back(f);
    if (!record.empty()) out.push_back(record);
  }
  return out;
}

// A hex field of the fixtures ("-" = empty).
inline ByteArray HexField(const std::string& field) { return field == "-" ? ByteArray{} : FromHex(field); }

// "name=HEX" lines.
inline std::map<std::string, ByteArray> FixtureComponents(const std::string& name) {
  std::map<std::string, ByteArray> out;
  for (const auto& record : FixtureRecords(name)) {
    const auto eq = record[0].find('=');
    if (eq != std::string::npos) out[record[0].substr(0, eq)] = FromHex(record[0].substr(eq + 1));
  }
  return out;
}

inline TElRSAPrivateComponents RSAComponents(int bits) {
  auto c = FixtureComponents("crypto-rsa" + std::to_string(bits) + ".txt");
  return {c["n"], c["e"], c["d"], c["p"], c["q"], c["dp"], c["dq"], c["qinv"]};
}

// The digest constant of a fixture's digest name ("SHA256").
inline int DigestByName(const std::string& name) {
  if (name == "MD5") return SB_ALGORITHM_DGST_MD5;
  if (name == "SHA1") return SB_ALGORITHM_DGST_SHA1;
  if (name == "SHA224") return SB_ALGORITHM_DGST_SHA224;
  if (name == "SHA256") return SB_ALGORITHM_DGST_SHA256;
  if (name == "SHA384") return SB_ALGORITHM_DGST_SHA384;
  if (name == "SHA512") return SB_ALGORITHM_DGST_SHA512;
  return SB_ALGORITHM_UNKNOWN;
}

}  // namespace zs::test
