#include "certificates/SBPGPKeys.h"

#include <cstring>
#include <string_view>

#include "common/Base64.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBSymmetricCrypto.h"

namespace zs {

namespace {

constexpr uint8_t kTagSecretKey = 5;
constexpr uint8_t kTagSecretSubkey = 7;
constexpr uint8_t kAlgRSA = 1, kAlgRSASignOnly = 3, kAlgDSA = 17;

[[noreturn]] void Fail(int code) {
  switch (code) {
    case SB_PGP_ERROR_NO_SECRET_KEY: throw EElPGPError(u"No usable OpenPGP secret key", code);
    case SB_PGP_ERROR_UNSUPPORTED: throw EElPGPError(u"Unsupported OpenPGP key protection", code);
    case SB_PGP_ERROR_INVALID_PASSPHRASE: throw EElPGPError(u"Invalid passphrase", code);
    default: throw EElPGPError(u"Invalid OpenPGP data", SB_PGP_ERROR_INVALID_DATA);
  }
}

// Wipes a buffer of secret octets on every exit.
struct TWipe {
  ByteArray& bytes;
  ~TWipe() { SecureZero(bytes); }
};

class TReader {
 public:
  TReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* Pos() const { return p_; }
  uint8_t Byte() {
    if (p_ == end_) Fail(SB_PGP_ERROR_INVALID_DATA);
    return *p_++;
  }
  ByteArray Bytes(size_t n) {
    if (n > Left()) Fail(SB_PGP_ERROR_INVALID_DATA);
    ByteArray out(p_, p_ + n);
    p_ += n;
    return out;
  }
  uint32_t BigEndian(int octets) {
    uint32_t v = 0;
    for (int i = 0; i < octets; ++i) v = v << 8 | Byte();
    return v;
  }
  ByteArray MPI() {
    const uint32_t bits = BigEndian(2);
    if (bits > kPGPMaxMPIBits) Fail(SB_PGP_ERROR_INVALID_DATA);
    return Bytes((bits + 7) / 8);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

struct TPacket {
  uint8_t tag;
  const uint8_t* body;
  size_t size;
};

// Packet headers of both formats (RFC 4880 section 4.2). Partial lengths only occur in data packets, never in key
// packets, so a key file that uses them is refused.
bool NextPacket(TReader& r, TPacket& packet) {
  if (r.Left() == 0) return false;
  const uint8_t head = r.Byte();
  if ((head & 0x80) == 0) Fail(SB_PGP_ERROR_INVALID_DATA);
  size_t length = 0;
  if (head & 0x40) {
    packet.tag = head & 0x3F;
    const uint8_t first = r.Byte();
    if (first < 192)
      length = first;
    else if (first < 224)
      length = ((first - 192u) << 8) + r.Byte() + 192u;
    else if (first == 255)
      length = r.BigEndian(4);
    else
      Fail(SB_PGP_ERROR_INVALID_DATA);
  } else {
    packet.tag = (head >> 2) & 0x0F;
    switch (head & 3) {
      case 0: length = r.BigEndian(1); break;
      case 1: length = r.BigEndian(2); break;
      case 2: length = r.BigEndian(4); break;
      default: length = r.Left(); break;  // indeterminate: to the end
    }
  }
  if (length > r.Left()) Fail(SB_PGP_ERROR_INVALID_DATA);
  packet.body = r.Pos();
  packet.size = length;
  r.Bytes(length);
  return true;
}

uint32_t CRC24(const ByteArray& data) {
  uint32_t crc = 0xB704CE;
  for (uint8_t b : data) {
    crc ^= static_cast<uint32_t>(b) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// ASCII armour (RFC 4880 section 6.2): the header lines end at the first empty line; the Base64 body ends at the
// checksum line ("=" and four characters) or the end marker.
bool Dearmour(const uint8_t* data, size_t size, ByteArray& out) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kBegin = "-----BEGIN PGP PRIVATE KEY BLOCK-----";
  const size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return false;
  size_t pos = text.find('\n', begin);
  if (pos == std::string_view::npos) Fail(SB_PGP_ERROR_INVALID_DATA);
  ++pos;
  auto nextLine = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    line = text.substr(pos, eol - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    pos = eol + 1;
    return true;
  };
  std::string_view line;
  bool sawBlank = false;
  while (nextLine(line)) {
    if (line.empty()) {
      sawBlank = true;
      break;
    }
    if (line.find(':') == std::string_view::npos) {  // no header block at all: the body starts here
      pos -= line.size() + 1;
      sawBlank = true;
      break;
    }
  }
  if (!sawBlank) Fail(SB_PGP_ERROR_INVALID_DATA);
  std::string body;
  std::string_view checksum;
  bool ended = false;
  while (nextLine(line)) {
    if (line.rfind("-----END PGP PRIVATE KEY BLOCK-----", 0) == 0) {
      ended = true;
      break;
    }
    if (!line.empty() && line[0] == '=' && line.size() == 5) {
      checksum = line.substr(1);
      continue;
    }
    body += line;
  }
  if (!ended || !TryBase64Decode(body, out)) Fail(SB_PGP_ERROR_INVALID_DATA);
  if (!checksum.empty()) {
    ByteArray crc;
    if (!TryBase64Decode(checksum, crc) || crc.size() != 3) Fail(SB_PGP_ERROR_INVALID_DATA);
    const uint32_t expected = static_cast<uint32_t>(crc[0]) << 16 | static_cast<uint32_t>(crc[1]) << 8 | crc[2];
    if (CRC24(out) != expected) Fail(SB_PGP_ERROR_INVALID_DATA);
  }
  return true;
}

int HashOfS2K(uint8_t id) {
  switch (id) {
    case 1: return SB_ALGORITHM_DGST_MD5;
    case 2: return SB_ALGORITHM_DGST_SHA1;
    case 3: return SB_ALGORITHM_DGST_RIPEMD160;
    case 8: return SB_ALGORITHM_DGST_SHA256;
    case 9: return SB_ALGORITHM_DGST_SHA384;
    case 10: return SB_ALGORITHM_DGST_SHA512;
    case 11: return SB_ALGORITHM_DGST_SHA224;
    default: Fail(SB_PGP_ERROR_UNSUPPORTED);
  }
}

struct TCipher {
  TSBSymmetricAlgorithm algorithm;
  size_t keySize;
};

TCipher CipherOf(uint8_t id) {
  switch (id) {
    case 2: return {TSBSymmetricAlgorithm::TripleDES, 24};
    case 3: return {TSBSymmetricAlgorithm::CAST5, 16};
    case 7: return {TSBSymmetricAlgorithm::AES128, 16};
    case 8: return {TSBSymmetricAlgorithm::AES192, 24};
    case 9: return {TSBSymmetricAlgorithm::AES256, 32};
    default: Fail(SB_PGP_ERROR_UNSUPPORTED);
  }
}

// String-to-key (RFC 4880 section 3.7.1): as many hash contexts as the key needs, the i-th preloaded with i zero
// octets, each hashing salt and passphrase repeated up to `count` octets (at least once whole).
ByteArray DeriveKey(int hash, const ByteArray& salt, const ByteArray& pass, uint32_t count, size_t keySize) {
  ByteArray material = salt;
  material.insert(material.end(), pass.begin(), pass.end());
  TWipe wipeMaterial{material};
  const size_t total = std::max<size_t>(count, material.size());
  ByteArray key;
  for (size_t round = 0; key.size() < keySize; ++round) {
    TElHashFunction h(hash);
    const ByteArray zeros(round, 0);
    h.Update(zeros);
    size_t left = total;
    while (left > 0 && !material.empty()) {
      const size_t n = std::min(left, material.size());
      h.Update(material.data(), n);
      left -= n;
    }
    const ByteArray digest = h.Finish();
    key.insert(key.end(), digest.begin(), digest.end());
  }
  key.resize(keySize);
  return key;
}

struct TParsedKey {
  uint8_t algorithm = 0;
  std::vector<ByteArray> publicMPIs;
  ByteArray publicBody;  // version .. last public MPI, for the fingerprint
};

void ReadPublicPart(TReader& r, TParsedKey& key) {
  const uint8_t* start = r.Pos();
  if (r.Byte() != 4) Fail(SB_PGP_ERROR_NO_SECRET_KEY);  // only version 4 keys
  r.BigEndian(4);                                         // creation time
  key.algorithm = r.Byte();
  int count = 0;
  if (key.algorithm == kAlgRSA || key.algorithm == kAlgRSASignOnly)
    count = 2;
  else if (key.algorithm == kAlgDSA)
    count = 4;
  else
    Fail(SB_PGP_ERROR_NO_SECRET_KEY);
  for (int i = 0; i < count; ++i) key.publicMPIs.push_back(r.MPI());
  key.publicBody.assign(start, r.Pos());
}

ByteArray Fingerprint(const ByteArray& publicBody) {
  ByteArray framed{0x99, static_cast<uint8_t>(publicBody.size() >> 8), static_cast<uint8_t>(publicBody.size())};
  framed.insert(framed.end(), publicBody.begin(), publicBody.end());
  return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, framed);
}

TElPGPSecretKey ReadSecretKeyPacket(const TPacket& packet, const ByteArray& passphrase) {
  TReader r(packet.body, packet.size);
  TParsedKey key;
  ReadPublicPart(r, key);

  const uint8_t usage = r.Byte();
  ByteArray secret;
  TWipe wipeSecret{secret};
  bool sha1Check = false;
  if (usage == 0) {
    secret = r.Bytes(r.Left());
  } else if (usage == 254 || usage == 255) {
    sha1Check = usage == 254;
    const TCipher cipher = CipherOf(r.Byte());
    const uint8_t s2kType = r.Byte();
    const int hash = HashOfS2K(r.Byte());
    ByteArray salt;
    uint32_t count = 0;
    if (s2kType == 1 || s2kType == 3) salt = r.Bytes(8);
    if (s2kType == 3) {
      const uint8_t c = r.Byte();
      count = (16u + (c & 15u)) << ((c >> 4) + 6);
      if (count > kPGPMaxS2KCount) Fail(SB_PGP_ERROR_UNSUPPORTED);
    } else if (s2kType != 0 && s2kType != 1) {
      Fail(SB_PGP_ERROR_UNSUPPORTED);  // GnuPG's stub keys (type 101) among them: the secret is elsewhere
    }
    const ByteArray iv = r.Bytes(CipherBlockSize(cipher.algorithm));
    ByteArray k = DeriveKey(hash, salt, passphrase, count, cipher.keySize);
    TWipe wipeKey{k};
    secret = DecryptCFB(cipher.algorithm, k, iv, r.Bytes(r.Left()));
  } else {
    Fail(SB_PGP_ERROR_UNSUPPORTED);  // the legacy IDEA/MD5 protection
  }

  // The checksum guards the secret integers; a wrong passphrase gives garbage that fails it.
  const size_t checkSize = sha1Check ? 20 : 2;
  if (secret.size() < checkSize) Fail(usage == 0 ? SB_PGP_ERROR_INVALID_DATA : SB_PGP_ERROR_INVALID_PASSPHRASE);
  const size_t mpiSize = secret.size() - checkSize;
  bool checksumOk;
  if (sha1Check) {
    const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, secret.data(), mpiSize);
    checksumOk = std::memcmp(digest.data(), secret.data() + mpiSize, 20) == 0;
  } else {
    uint32_t sum = 0;
    for (size_t i = 0; i < mpiSize; ++i) sum += secret[i];
    checksumOk = (sum & 0xFFFF) == (static_cast<uint32_t>(secret[mpiSize]) << 8 | secret[mpiSize + 1]);
  }
  if (!checksumOk) Fail(usage == 0 ? SB_PGP_ERROR_INVALID_DATA : SB_PGP_ERROR_INVALID_PASSPHRASE);

  TReader s(secret.data(), mpiSize);
  TElPGPSecretKey out;
  const ByteArray fp = Fingerprint(key.publicBody);
  out.fingerprint = fp;
  out.keyID.assign(fp.end() - 8, fp.end());
  try {
    if (key.algorithm == kAlgDSA) {
      ByteArray x = s.MPI();
      TWipe wipeX{x};
      auto dsa = std::make_unique<TElDSAKeyMaterial>();
      dsa->LoadSecret(key.publicMPIs[0], key.publicMPIs[1], key.publicMPIs[2], key.publicMPIs[3], x);
      out.algorithm = SB_ALGORITHM_PK_DSA;
      out.keyMaterial = std::move(dsa);
    } else {
      TElRSAPrivateComponents c;
      c.modulus = key.publicMPIs[0];
      c.publicExponent = key.publicMPIs[1];
      c.privateExponent = s.MPI();
      c.prime1 = s.MPI();
      c.prime2 = s.MPI();
      s.MPI();  // u = p^-1 mod q; the key object derives its own coefficient
      auto rsa = std::make_unique<TElRSAKeyMaterial>();
      try {
        rsa->LoadSecret(c);
      } catch (...) {
        SecureZero(c.privateExponent);
        SecureZero(c.prime1);
        SecureZero(c.prime2);
        throw;
      }
      SecureZero(c.privateExponent);
      SecureZero(c.prime1);
      SecureZero(c.prime2);
      out.algorithm = SB_ALGORITHM_PK_RSA;
      out.keyMaterial = std::move(rsa);
    }
  } catch (const EElPGPError&) {
    throw;
  } catch (const EElEngineError&) {
    Fail(SB_PGP_ERROR_INVALID_DATA);  // integers that form no key
  }
  return out;
}

[[noreturn]] void FailPacket(const char16_t* why) {
  throw EElPGPError(UString(u"Invalid OpenPGP key packet: ") + why, SB_PGP_ERROR_INVALID_DATA);
}

}  // namespace

TElPGPPublicKey ReadPGPPublicKeyPacket(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) FailPacket(u"it is empty");
  if (size > kPGPMaxKeyDataSize) FailPacket(u"it is too large");
  if ((data[0] & 0x80) == 0) FailPacket(u"it does not start with a packet header");
  TReader r(data, size);
  TPacket packet{};
  try {
    NextPacket(r, packet);
  } catch (const EElPGPError&) {
    FailPacket(u"its length runs past the data");
  }
  constexpr uint8_t kTagPublicKey = 6, kTagPublicSubkey = 14;
  if (packet.tag != kTagPublicKey && packet.tag != kTagPublicSubkey && packet.tag != kTagSecretKey &&
      packet.tag != kTagSecretSubkey)
    FailPacket(u"it holds no key");
  TReader body(packet.body, packet.size);
  TParsedKey key;
  try {
    if (packet.size == 0 || packet.body[0] != 4) FailPacket(u"only version 4 keys are read");
    if (packet.size < 6 || (packet.body[5] != kAlgRSA && packet.body[5] != kAlgRSASignOnly && packet.body[5] != kAlgDSA))
      FailPacket(u"the key is neither RSA nor DSA");
    ReadPublicPart(body, key);
  } catch (const EElPGPError& e) {
    if (ExceptionMessage(e).rfind(u"Invalid OpenPGP key packet", 0) == 0) throw;
    FailPacket(u"a key integer is too large or runs past the packet");
  }
  for (const ByteArray& m : key.publicMPIs)
    if (m.empty() || m.front() == 0) FailPacket(u"a key integer is zero or not minimally encoded");
  TElPGPPublicKey out;
  out.algorithm = key.algorithm == kAlgDSA ? SB_ALGORITHM_PK_DSA : SB_ALGORITHM_PK_RSA;
  out.mpis = std::move(key.publicMPIs);
  const ByteArray fp = Fingerprint(key.publicBody);
  out.keyID.assign(fp.end() - 8, fp.end());
  return out;
}

TElPGPSecretKey ReadPGPSecretKey(const uint8_t* data, size_t size, const UString& passphrase) {
  if (data == nullptr || size == 0 || size > kPGPMaxKeyDataSize) Fail(SB_PGP_ERROR_INVALID_DATA);
  ByteArray binary;
  const uint8_t* p = data;
  size_t n = size;
  if ((data[0] & 0x80) == 0 && Dearmour(data, size, binary)) {
    p = binary.data();
    n = binary.size();
  }
  std::string utf8 = ToUtf8(passphrase);
  ByteArray pass(utf8.begin(), utf8.end());
  SecureZero(utf8.data(), utf8.size());
  TWipe wipePass{pass};

  TReader r(p, n);
  TPacket packet{};
  int firstError = 0;
  // The primary key first; subkeys only when it is of another kind (an EdDSA primary with an RSA subkey).
  for (uint8_t wanted : {kTagSecretKey, kTagSecretSubkey}) {
    TReader walk = r;
    while (NextPacket(walk, packet)) {
      if (packet.tag != wanted) continue;
      try {
        return ReadSecretKeyPacket(packet, pass);
      } catch (const EElPGPError& e) {
        if (e.ErrorCode() != SB_PGP_ERROR_NO_SECRET_KEY && firstError == 0) firstError = e.ErrorCode();
      }
    }
  }
  Fail(firstError != 0 ? firstError : SB_PGP_ERROR_NO_SECRET_KEY);
}

}  // namespace zs
