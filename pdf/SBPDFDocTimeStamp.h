// The security handler of a document time stamp (ISO 32000-2 12.8.5, ETSI EN 319 142-1 B-LTA): /Type
// /DocTimeStamp, /SubFilter /ETSI.RFC3161, and as /Contents the RFC 3161 token over the digest of the byte
// ranges, like a signature's.
#pragma once

#include <cstdint>
#include <memory>

#include "common/Bytes.h"
#include "common/UString.h"
#include "pdf/SBPDFSecurityHandler.h"

namespace zs {

class TElCustomTSPClient;
class TElHashFunction;

// /Contents room of a document time stamp: a token that carries its TSA's chain (three 4096-bit certificates)
// and a few attributes fits well within it.
constexpr int32_t kPDFDocTimeStampWindow = 16384;
// Bytes of the existing /DSS streams read to find data already stored (the store is not duplicated).
constexpr int64_t kPDFMaxDSSReadBytes = 64ll << 20;

// The handler of a document time stamp: hashes the byte ranges with the client's digest and embeds the token the
// TSA returns for that digest. A failed time stamp raises EElPDFSignatureError: a B-LTA that is not would be worse
// than none.
class TElPDFDocTimeStampHandler : public TElPDFSecurityHandler {
 public:
  explicit TElPDFDocTimeStampHandler(TElCustomTSPClient& client);
  ~TElPDFDocTimeStampHandler() override;

  bool CanSign() override { return true; }
  UString GetName() override { return u"Adobe.PPKLite"; }
  void SaveSignatureProps(TElPDFDictionary& sigDict) override;
  int32_t GetEstimatedSignatureSize(bool) override { return kPDFDocTimeStampWindow; }
  void BeginHashing() override;
  void HashData(const uint8_t* buffer, size_t offset, size_t count) override;
  ByteArray EndHashing() override;
  ByteArray SignHash(const ByteArray& digest) override;

 private:
  TElCustomTSPClient& client_;
  std::unique_ptr<TElHashFunction> hash_;
};

}  // namespace zs
