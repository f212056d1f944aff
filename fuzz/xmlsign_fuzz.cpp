// The XML signing road (ZSigner_SignXML's engine function) over arbitrary documents with a fixed HMAC key and
// both placements: every input ends with a result code (10000 or a documented failure), nothing escapes, and
// nothing is written outside the fuzzer's own temporary folder; a failed call leaves no output and no temporary.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "xml/SBSign_XML.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zs-xmlsign-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::FILE* key = std::fopen((d / "hmac.key").c_str(), "wb");
    std::fwrite("zelvar fuzz key 0123456789abcdef", 1, 32, key);
    std::fclose(key);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = Folder();
  const fs::path doc = dir / "doc.xml", out = dir / "out.xml";
  {
    std::FILE* f = std::fopen(doc.c_str(), "wb");
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  fs::remove(out);
  TXMLSignProcParams params;
  std::memset(&params, 0, sizeof params);
  std::strcpy(params.DocName, doc.c_str());
  std::strcpy(params.SaveToName, out.c_str());
  params.CertificateSettings.CertSource = ZS_ssFile;
  std::strcpy(params.CertificateSettings.CertFileName, (dir / "hmac.key").c_str());
  TZS_XMLSignSettings settings;
  std::memset(&settings, 0, sizeof settings);
  // The first byte picks placement, canonicalization and digest, so the fuzzer reaches them all.
  const uint8_t pick = size > 0 ? data[0] : 0;
  settings.SignatureType = (pick & 1) ? 1 : 2;
  settings.CanonicalizationMethod = static_cast<uint8_t>(1 + ((pick >> 1) % 7));
  settings.SignatureMethodType = 1;
  settings.MACMethod = 3;
  settings.DigestMethod = static_cast<uint8_t>((pick >> 4) % 13);
  TResultInfo result{};
  const bool ok = zs::SignXML(params, settings, result);
  if (ok != (result.ResultID == 10000)) __builtin_trap();
  if (!ok && result.ResultID != 11002 && result.ResultID != 11008 && result.ResultID != 10009) __builtin_trap();
  if (ok != fs::exists(out)) __builtin_trap();
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".zs-") != std::string::npos) __builtin_trap();
  return 0;
}
