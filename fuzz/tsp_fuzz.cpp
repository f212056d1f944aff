// Fuzz target: TimeStampResp processing. Whatever a server sends, the client must answer with a result code:
// never a crash, a hang, an exception or an unbounded allocation. The input goes through the whole exchange
// (reply reading, token verification, TSTInfo, the checks against the request).
#include <cstddef>
#include <cstdint>

#include "cms/SBTSPClient.h"
#include "crypto/SBAlgorithmIdentifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zs;
  TElFileTSPClient client;
  client.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  // The seeds' requests used this nonce and digest, so the fuzzer also reaches the checks after the signature.
  client.TSPInfo().SetNonce(FromHex("3B5C7E9102B4D6F8"));
  // Low bits of the first octet pick options, so the paths behind them are fuzzed too.
  if (size > 0) {
    client.IncludeCertificates = (data[0] & 1) == 0;
    client.Options = (data[0] >> 1) & 0x07;
  }
  client.OnTimestampNeeded = [&](TElCustomTSPClient&, TStream&, TStream& reply, bool& succeeded) {
    reply.Write(data, size);
    succeeded = true;
  };
  TSBPKIStatus status;
  int failure;
  ByteArray token;
  (void)client.Timestamp(FromHex("73144128EE86266DA4CC8BAB9C2787C614DF607F97336B7D8381635B7A21B817"), status,
                         failure, token);
  return 0;
}
