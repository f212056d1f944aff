#include "certificates/SBPKCS12.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBPrivateKey.h"
#include "certificates/SBX509.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBSymmetricCrypto.h"

namespace zs {

namespace {

struct TPKCS12Oids {
  ByteArray data = asn1::OIDFromText("1.2.840.113549.1.7.1");
  ByteArray encryptedData = asn1::OIDFromText("1.2.840.113549.1.7.6");
  ByteArray keyBag = asn1::OIDFromText("1.2.840.113549.1.12.10.1.1");
  ByteArray shroudedKeyBag = asn1::OIDFromText("1.2.840.113549.1.12.10.1.2");
  ByteArray certBag = asn1::OIDFromText("1.2.840.113549.1.12.10.1.3");
  ByteArray crlBag = asn1::OIDFromText("1.2.840.113549.1.12.10.1.4");
  ByteArray x509Certificate = asn1::OIDFromText("1.2.840.113549.1.9.22.1");
  // The PKCS#12 PBE schemes the loader opens (RFC 7292 appendix C); the two-key triple DES scheme (.4) and the
  // PKCS#5 v1 schemes are refused (PBES2 is opened apart, below).
  std::vector<ByteArray> pbeSchemes = {
      asn1::OIDFromText("1.2.840.113549.1.12.1.1"),  // pbeWithSHAAnd128BitRC4
      asn1::OIDFromText("1.2.840.113549.1.12.1.2"),  // pbeWithSHAAnd40BitRC4
      asn1::OIDFromText("1.2.840.113549.1.12.1.3"),  // pbeWithSHAAnd3-KeyTripleDES-CBC
      asn1::OIDFromText("1.2.840.113549.1.12.1.5"),  // pbeWithSHAAnd128BitRC2-CBC
      asn1::OIDFromText("1.2.840.113549.1.12.1.6"),  // pbewithSHAAnd40BitRC2-CBC
  };
  // PBES2 (RFC 8018) with PBKDF2, as OpenSSL 3 and Windows write today's files; decrypted by the private-key layer.
  ByteArray pbes2 = asn1::OIDFromText("1.2.840.113549.1.5.13");
};

const TPKCS12Oids& Oids() {
  static const TPKCS12Oids oids;
  return oids;
}

[[noreturn]] void Fail(int code) { throw PKCS12Error(code); }

// Wipes the listed buffers when the scope ends, on every path.
class TWipeGuard {
 public:
  explicit TWipeGuard(std::initializer_list<ByteArray*> items) : items_(items) {}
  ~TWipeGuard() {
    for (ByteArray* item : items_) SecureZero(*item);
  }
  TWipeGuard(const TWipeGuard&) = delete;
  TWipeGuard& operator=(const TWipeGuard&) = delete;

 private:
  std::vector<ByteArray*> items_;
};

// One parsed DER element together with the input it was parsed from (offsets of its elements point into it).
struct TParsed {
  const ByteArray* input = nullptr;
  std::unique_ptr<TElASN1ConstrainedTag> root;
  const TElASN1CustomTag* element() const { return root->GetField(0); }
};

// Parses one element at the start of `input`; with `exact` it must span all of it. Fails with `code`.
TParsed ParseSingle(const ByteArray& input, int code, bool exact = false) {
  TParsed parsed;
  parsed.input = &input;
  parsed.root = std::make_unique<TElASN1ConstrainedTag>();
  if (input.empty()) Fail(code);
  int64_t used = -1;
  try {
    used = parsed.root->LoadFromBufferSingle(input.data(), input.size());
  } catch (const EElEngineError&) {
    Fail(code);  // longer than the tree accepts
  }
  if (used <= 0 || parsed.root->Count() != 1) Fail(code);
  if (exact && static_cast<uint64_t>(used) != input.size()) Fail(code);
  return parsed;
}

// The exact input octets of an element (identifier, length and contents as they stand).
ByteArray ElementBytes(const TParsed& parsed, const TElASN1CustomTag& element, int code) {
  const int64_t offset = element.TagOffset(), size = element.TagSize();
  if (offset < 0 || size <= 0 || static_cast<uint64_t>(offset) > parsed.input->size() ||
      static_cast<uint64_t>(size) > parsed.input->size() - static_cast<uint64_t>(offset))
    Fail(code);
  auto begin = parsed.input->begin() + static_cast<std::ptrdiff_t>(offset);
  return ByteArray(begin, begin + static_cast<std::ptrdiff_t>(size));
}

const TElASN1ConstrainedTag* AsSequence(const TElASN1CustomTag* tag) {
  return tag != nullptr && tag->CheckType(asn1tag::Sequence, true) ? tag->AsConstrained() : nullptr;
}

bool IsOID(const TElASN1CustomTag* tag) { return tag != nullptr && tag->CheckType(asn1tag::OID, false); }
ByteArray OIDOf(const TElASN1CustomTag* tag) { return tag->AsSimple()->Content(); }

// A [0] EXPLICIT wrapper holding exactly one element; null otherwise.
const TElASN1CustomTag* ExplicitZero(const TElASN1CustomTag* tag) {
  if (tag == nullptr || !tag->CheckType(asn1tag::A0, true)) return nullptr;
  const TElASN1ConstrainedTag* wrapper = tag->AsConstrained();
  return wrapper->Count() == 1 ? wrapper->GetField(0) : nullptr;
}

// The octets of a string element with identifier `primitiveTag`: primitive, or constructed from pieces (BER, as some
// writers store large contents) whose pieces are OCTET STRINGs, joined in order. False for anything else.
bool JoinPieces(const TElASN1ConstrainedTag& constructed, int depth, size_t& pieces, ByteArray& out) {
  if (depth > kPKCS12MaxOctetStringDepth) return false;
  for (size_t i = 0; i < constructed.Count(); ++i) {
    const TElASN1CustomTag* piece = constructed.GetField(i);
    if (++pieces > kPKCS12MaxOctetStringPieces) return false;
    if (piece->CheckType(asn1tag::OctetString, false)) {
      const ByteArray content = piece->AsSimple()->Content();
      out.insert(out.end(), content.begin(), content.end());
    } else if (piece->CheckType(asn1tag::OctetString | asn1tag::kConstructedBit, true)) {
      if (!JoinPieces(*piece->AsConstrained(), depth + 1, pieces, out)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool StringOctets(const TElASN1CustomTag* tag, uint8_t primitiveTag, ByteArray& out) {
  out.clear();
  if (tag == nullptr) return false;
  if (tag->CheckType(primitiveTag, false)) {
    out = tag->AsSimple()->Content();
    return true;
  }
  if (tag->CheckType(primitiveTag | asn1tag::kConstructedBit, true)) {
    size_t pieces = 0;
    return JoinPieces(*tag->AsConstrained(), 1, pieces, out);
  }
  return false;
}

// A non-negative INTEGER that fits 32 bits; false otherwise.
bool SmallInteger(const TElASN1CustomTag* tag, uint32_t& value) {
  if (tag == nullptr || !tag->CheckType(asn1tag::Integer, false)) return false;
  const ByteArray content = tag->AsSimple()->Content();
  if (content.empty() || (content[0] & 0x80) != 0) return false;
  size_t start = 0;
  while (start + 1 < content.size() && content[start] == 0) ++start;
  if (content.size() - start > 4) return false;
  value = 0;
  for (size_t i = start; i < content.size(); ++i) value = (value << 8) | content[i];
  return true;
}

bool ConstantTimeEquals(const ByteArray& a, const ByteArray& b) {
  if (a.size() != b.size()) return false;
  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

UString PKCS12ErrorText(int code) {
  static const char16_t* const kTexts[] = {
      u"Invalid ASN.1 sequence",           // 7937
      u"No data",                          // 7938
      u"Invalid data",                     // 7939
      u"Invalid version",                  // 7940
      u"Invalid content",                  // 7941
      u"Invalid authenticated safe data",  // 7942
      u"Invalid MAC data",                 // 7943
      u"Invalid safe contents",            // 7944
      u"Invalid safe bag",                 // 7945
      u"Shrowded key bag",                 // 7946
      u"invalid PBE algorithm",            // 7947
      u"Internal error",                   // 7948
      u"Invalid PBE algorithm",            // 7949
      u"Invalid certificate bag",          // 7950
      u"Unsupported certificate type",     // 7951
      u"Invalid private key",              // 7952
      u"Invalid MAC",                      // 7953
      u"No certificates found",            // 7954
      u"Invalid password",                 // 7955
      u"Buffer too small",                 // 7956
  };
  if (code >= SB_PKCS12_ERROR_INVALID_ASN_DATA && code <= SB_PKCS12_ERROR_BUFFER_TOO_SMALL)
    return kTexts[code - SB_PKCS12_ERROR_INVALID_ASN_DATA];
  return u"PKCS#12 error #" + FromAscii(std::to_string(code));
}

EElPKCS12Error PKCS12Error(int code) { return EElPKCS12Error(PKCS12ErrorText(code), code); }

// --- Loading ---

// One load: walks the PFX, fills the message's lists and raises EElPKCS12Error with the first failure's code.
class TElPKCS12Message::Loader {
 public:
  explicit Loader(TElPKCS12Message& message) : m_(message), budget_(message.workBudget_) {
    // An empty password exists in two encodings: no password block at all, or the two zero octets of an empty
    // BMPString. Writers differ, so both are tried, the missing block first.
    if (m_.passwordEmpty_ && m_.useEmptyPasswordWorkaround_) passwordBlocks_.emplace_back();
    passwordBlocks_.push_back(m_.passwordBlock_);
  }
  ~Loader() {
    for (ByteArray& block : passwordBlocks_) SecureZero(block);
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  void Run(const uint8_t* buffer, size_t size) {
    if (buffer == nullptr || size == 0) Fail(SB_PKCS12_ERROR_NO_DATA);
    const ByteArray input(buffer, buffer + size);
    const TParsed pfxTree = ParseSingle(input, SB_PKCS12_ERROR_INVALID_ASN_DATA);

    const TElASN1ConstrainedTag* pfx = AsSequence(pfxTree.element());
    if (pfx == nullptr || pfx->Count() < 2 || pfx->Count() > 3) Fail(SB_PKCS12_ERROR_INVALID_DATA);
    uint32_t version = 0;
    if (!SmallInteger(pfx->GetField(0), version) || version != 3) Fail(SB_PKCS12_ERROR_INVALID_VERSION);

    // authSafe: ContentInfo of type data; its octets are what the MAC covers.
    const TElASN1ConstrainedTag* authSafeInfo = AsSequence(pfx->GetField(1));
    if (authSafeInfo == nullptr || authSafeInfo->Count() != 2 || !IsOID(authSafeInfo->GetField(0)) ||
        OIDOf(authSafeInfo->GetField(0)) != Oids().data)
      Fail(SB_PKCS12_ERROR_INVALID_CONTENT);
    ByteArray authSafe;
    if (!StringOctets(ExplicitZero(authSafeInfo->GetField(1)), asn1tag::OctetString, authSafe))
      Fail(SB_PKCS12_ERROR_INVALID_CONTENT);

    // The MAC's derivation is paid for before anything else runs, so that the budget left for the bags is known.
    if (pfx->Count() == 3) ChargeMac(*pfx->GetField(2));
    ReadAuthenticatedSafe(authSafe);
    if (pfx->Count() == 3) CheckMac(*pfx->GetField(2), authSafe);
    MatchKeys();
  }

 private:
  void ReadAuthenticatedSafe(const ByteArray& authSafe) {
    const TParsed tree = ParseSingle(authSafe, SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE);
    const TElASN1ConstrainedTag* contentInfos = AsSequence(tree.element());
    if (contentInfos == nullptr || contentInfos->Count() > kPKCS12MaxContentInfos)
      Fail(SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE);
    // Every encrypted ContentInfo is paid for before the first is decrypted: a file beyond the budget is refused
    // before it has cost anything.
    for (size_t i = 0; i < contentInfos->Count(); ++i) {
      const TElASN1ConstrainedTag* algorithm = EncryptedContentAlgorithm(contentInfos->GetField(i));
      if (algorithm != nullptr) Charge(*algorithm);
    }
    for (size_t i = 0; i < contentInfos->Count(); ++i) ReadContentInfo(contentInfos->GetField(i));
  }

  // The contentEncryptionAlgorithm of an encryptedData ContentInfo; null for any other (ReadContentInfo judges it).
  static const TElASN1ConstrainedTag* EncryptedContentAlgorithm(const TElASN1CustomTag* tag) {
    const TElASN1ConstrainedTag* info = AsSequence(tag);
    if (info == nullptr || info->Count() != 2 || !IsOID(info->GetField(0)) ||
        OIDOf(info->GetField(0)) != Oids().encryptedData)
      return nullptr;
    const TElASN1ConstrainedTag* encryptedData = AsSequence(ExplicitZero(info->GetField(1)));
    if (encryptedData == nullptr || encryptedData->Count() < 2) return nullptr;
    const TElASN1ConstrainedTag* encryptedInfo = AsSequence(encryptedData->GetField(1));
    if (encryptedInfo == nullptr || encryptedInfo->Count() != 3) return nullptr;
    return AsSequence(encryptedInfo->GetField(1));
  }

  // --- The work budget ---

  // The iterations that decrypting under `algorithm` may run: the iteration count times the output blocks that one
  // try derives, times the password encodings tried. The PKCS#12 derivation (SHA-1, 20 octets a block) makes key
  // and IV apart: RC4 a key of one block and no IV, RC2 one block each, 3DES a key of two blocks and an IV of one.
  // PBKDF2 makes the key alone (the IV is stored), in blocks of its PRF's size, and PBES2 takes the password as it
  // is: one try. Raises the code that the decryption itself would give for a scheme or parameters it cannot use.
  uint64_t Price(const TElASN1ConstrainedTag& algorithm) const {
    if (algorithm.Count() < 1 || !IsOID(algorithm.GetField(0))) Fail(SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM);
    const ByteArray scheme = OIDOf(algorithm.GetField(0));
    const TPKCS12Oids& o = Oids();
    const bool pbes2 = scheme == o.pbes2;
    if (!pbes2 && std::find(o.pbeSchemes.begin(), o.pbeSchemes.end(), scheme) == o.pbeSchemes.end())
      Fail(SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM);
    if (algorithm.Count() != 2) Fail(SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
    uint64_t work = 0, tries = 1;
    try {
      const ByteArray parameters = algorithm.GetField(1)->SaveToBytes();
      if (pbes2) {
        work = PBES2Work(parameters);
      } else {
        const uint64_t blocks = scheme.back() <= 2 ? 1 : scheme.back() == 3 ? 3 : 2;
        work = uint64_t{ReadPBEParameters(parameters).iterations} * blocks;
        tries = passwordBlocks_.size();
      }
    } catch (const EElPrivateKeyError& e) {
      if (e.ErrorCode() == SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION) Fail(SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM);
      Fail(SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
    } catch (const EElEngineError&) {
      Fail(SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
    }
    return work * tries;
  }

  // Takes `iterations` from what is left of the file's budget, or refuses the file with `code`.
  void Spend(uint64_t iterations, int code) {
    if (iterations > budget_) Fail(code);
    budget_ -= iterations;
  }

  void Charge(const TElASN1ConstrainedTag& algorithm) {
    Spend(Price(algorithm), SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
  }

  // MacData ::= SEQUENCE { mac, macSalt, iterations INTEGER DEFAULT 1 }: an iteration count that cannot be read is
  // left for CheckMac to refuse.
  void ChargeMac(const TElASN1CustomTag& tag) {
    const TElASN1ConstrainedTag* macData = AsSequence(&tag);
    uint32_t iterations = 1;
    if (macData != nullptr && macData->Count() == 3 && !SmallInteger(macData->GetField(2), iterations)) return;
    Spend(uint64_t{iterations} * passwordBlocks_.size(), SB_PKCS12_ERROR_INVALID_MAC_DATA);
  }

  // Before the first bag of a safe contents is opened: its key bags are counted against the file's limit, then
  // every shrouded one is paid for.
  void ChargeBags(const TElASN1ConstrainedTag& bags) {
    std::vector<const TElASN1ConstrainedTag*> shrouded;
    for (size_t i = 0; i < bags.Count(); ++i) {
      const TElASN1ConstrainedTag* bag = AsSequence(bags.GetField(i));
      if (bag == nullptr || bag->Count() < 2 || !IsOID(bag->GetField(0))) continue;  // ReadSafeBag refuses it
      const ByteArray type = OIDOf(bag->GetField(0));
      const bool isShrouded = type == Oids().shroudedKeyBag;
      if (!isShrouded && type != Oids().keyBag) continue;
      if (++keyBags_ > kPKCS12MaxKeyBags)
        Fail(isShrouded ? SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG : SB_PKCS12_ERROR_INVALID_PRIVATE_KEY);
      if (isShrouded) shrouded.push_back(bag);
    }
    for (const TElASN1ConstrainedTag* bag : shrouded) {
      const TElASN1ConstrainedTag* encrypted = AsSequence(ExplicitZero(bag->GetField(1)));
      const TElASN1ConstrainedTag* algorithm = encrypted ? AsSequence(encrypted->GetField(0)) : nullptr;
      if (algorithm == nullptr) Fail(SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG);
      Charge(*algorithm);
    }
  }

  // ContentInfo of type data (safe contents in clear) or encryptedData (safe contents under a password).
  void ReadContentInfo(const TElASN1CustomTag* tag) {
    const TElASN1ConstrainedTag* info = AsSequence(tag);
    if (info == nullptr || info->Count() < 1 || info->Count() > 2 || !IsOID(info->GetField(0)))
      Fail(SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE);
    const ByteArray type = OIDOf(info->GetField(0));
    const TElASN1CustomTag* content = ExplicitZero(info->GetField(1));
    if (type == Oids().data) {
      ByteArray safeContents;
      if (!StringOctets(content, asn1tag::OctetString, safeContents)) Fail(SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS);
      ReadSafeContents(safeContents);
      return;
    }
    if (type != Oids().encryptedData) Fail(SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS);

    // EncryptedData ::= SEQUENCE { version, EncryptedContentInfo ::= SEQUENCE { contentType,
    //   contentEncryptionAlgorithm, encryptedContent [0] IMPLICIT OCTET STRING } }
    const TElASN1ConstrainedTag* encryptedData = AsSequence(content);
    uint32_t version = 0;
    if (encryptedData == nullptr || encryptedData->Count() < 2 || !SmallInteger(encryptedData->GetField(0), version))
      Fail(SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS);
    const TElASN1ConstrainedTag* encryptedInfo = AsSequence(encryptedData->GetField(1));
    if (encryptedInfo == nullptr || encryptedInfo->Count() != 3 || !IsOID(encryptedInfo->GetField(0)))
      Fail(SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS);
    const TElASN1ConstrainedTag* algorithm = AsSequence(encryptedInfo->GetField(1));
    ByteArray ciphertext;
    if (algorithm == nullptr || !StringOctets(encryptedInfo->GetField(2), 0x80, ciphertext))
      Fail(SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS);
    ByteArray safeContents = Decrypt(*algorithm, ciphertext, /*privateKeyInfo=*/false);
    TWipeGuard guard({&safeContents});
    ReadSafeContents(safeContents);
  }

  // Decrypts with the PBE scheme named by `algorithm`, trying each password encoding in turn. A candidate plaintext
  // is accepted only when it is one whole DER SEQUENCE (and, for a key, a PrivateKeyInfo): RC4 has no padding to
  // reject a wrong key, and with two empty-password encodings the wrong one must not win by chance.
  ByteArray Decrypt(const TElASN1ConstrainedTag& algorithm, const ByteArray& ciphertext, bool privateKeyInfo) {
    if (algorithm.Count() < 1 || !IsOID(algorithm.GetField(0))) Fail(SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM);
    const ByteArray scheme = OIDOf(algorithm.GetField(0));
    if (scheme == Oids().pbes2) return DecryptPBES2(algorithm, ciphertext, privateKeyInfo);
    const auto& schemes = Oids().pbeSchemes;
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
      Fail(SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM);
    if (algorithm.Count() != 2) Fail(SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);

    TElPBEParameters parameters;
    try {
      parameters = ReadPBEParameters(algorithm.GetField(1)->SaveToBytes());
    } catch (const EElEngineError&) {
      Fail(SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
    }

    for (const ByteArray& block : passwordBlocks_) {
      ByteArray plain;
      try {
        plain = PKCS12PBEDecrypt(scheme, parameters, block, ciphertext);
      } catch (const EElPrivateKeyError& e) {
        // A wrong key shows as bad padding; a ciphertext of no whole block cannot be opened with any key.
        if (e.ErrorCode() == SB_PRIVKEY_ERROR_INVALID_PASSWORD || e.ErrorCode() == SB_PRIVKEY_ERROR_INVALID_FORMAT)
          continue;
        Fail(SB_PKCS12_ERROR_INTERNAL_ERROR);
      } catch (const EElSymmetricCryptoError&) {
        continue;
      } catch (const EElEngineError&) {
        Fail(SB_PKCS12_ERROR_INTERNAL_ERROR);
      }
      if (Plausible(plain, privateKeyInfo)) return plain;
      SecureZero(plain);
    }
    Fail(SB_PKCS12_ERROR_INVALID_PASSWORD);
  }

  // PBES2 takes the password as UTF-8 octets (RFC 9579; OpenSSL and Windows write it so), without the BMPString
  // block of the PKCS#12 derivation; an empty password is no octets at all.
  ByteArray DecryptPBES2(const TElASN1ConstrainedTag& algorithm, const ByteArray& ciphertext, bool privateKeyInfo) {
    if (algorithm.Count() != 2) Fail(SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
    ByteArray plain;
    try {
      plain = PBES2Decrypt(algorithm.GetField(1)->SaveToBytes(), m_.passwordUtf8_, ciphertext);
    } catch (const EElPrivateKeyError& e) {
      if (e.ErrorCode() == SB_PRIVKEY_ERROR_UNSUPPORTED_ENCRYPTION) Fail(SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM);
      if (e.ErrorCode() == SB_PRIVKEY_ERROR_INVALID_PARAMETERS) Fail(SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS);
      Fail(SB_PKCS12_ERROR_INVALID_PASSWORD);  // bad padding (a wrong password), or a ciphertext no key opens
    } catch (const EElSymmetricCryptoError&) {
      Fail(SB_PKCS12_ERROR_INVALID_PASSWORD);
    } catch (const EElEngineError&) {
      Fail(SB_PKCS12_ERROR_INTERNAL_ERROR);
    }
    if (Plausible(plain, privateKeyInfo)) return plain;
    SecureZero(plain);
    Fail(SB_PKCS12_ERROR_INVALID_PASSWORD);
  }

  static bool Plausible(const ByteArray& plain, bool privateKeyInfo) {
    if (plain.empty() || plain[0] != asn1tag::Sequence) return false;
    try {
      if (privateKeyInfo) {
        ReadPrivateKeyInfo(plain);  // the whole of it, or it raises
        return true;
      }
      ParseSingle(plain, SB_PKCS12_ERROR_INVALID_PASSWORD, /*exact=*/true);
      return true;
    } catch (const EElEngineError&) {
      return false;
    }
  }

  void ReadSafeContents(const ByteArray& safeContents) {
    const TParsed tree = ParseSingle(safeContents, SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS);
    const TElASN1ConstrainedTag* bags = AsSequence(tree.element());
    if (bags == nullptr || bags->Count() > kPKCS12MaxSafeBags) Fail(SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS);
    ChargeBags(*bags);
    for (size_t i = 0; i < bags->Count(); ++i) ReadSafeBag(tree, bags->GetField(i));
  }

  // SafeBag ::= SEQUENCE { bagId OID, bagValue [0] EXPLICIT ANY, bagAttributes SET OPTIONAL (ignored) }
  void ReadSafeBag(const TParsed& tree, const TElASN1CustomTag* tag) {
    const TElASN1ConstrainedTag* bag = AsSequence(tag);
    if (bag == nullptr || bag->Count() < 2 || bag->Count() > 3 || !IsOID(bag->GetField(0)))
      Fail(SB_PKCS12_ERROR_INVALID_SAFE_BAG);
    const TElASN1CustomTag* value = ExplicitZero(bag->GetField(1));
    if (value == nullptr) Fail(SB_PKCS12_ERROR_INVALID_SAFE_BAG);
    const ByteArray type = OIDOf(bag->GetField(0));
    const TPKCS12Oids& o = Oids();

    if (type == o.keyBag) {
      if (AsSequence(value) == nullptr) Fail(SB_PKCS12_ERROR_INVALID_PRIVATE_KEY);
      ByteArray keyInfo = ElementBytes(tree, *value, SB_PKCS12_ERROR_INVALID_PRIVATE_KEY);
      TWipeGuard guard({&keyInfo});
      AddPrivateKey(keyInfo);
    } else if (type == o.shroudedKeyBag) {
      // EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm AlgorithmIdentifier, encryptedData OCTET STRING }
      const TElASN1ConstrainedTag* encrypted = AsSequence(value);
      const TElASN1ConstrainedTag* algorithm = encrypted ? AsSequence(encrypted->GetField(0)) : nullptr;
      ByteArray ciphertext;
      if (encrypted == nullptr || encrypted->Count() != 2 || algorithm == nullptr ||
          !StringOctets(encrypted->GetField(1), asn1tag::OctetString, ciphertext))
        Fail(SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG);
      ByteArray keyInfo = Decrypt(*algorithm, ciphertext, /*privateKeyInfo=*/true);
      TWipeGuard guard({&keyInfo});
      AddPrivateKey(keyInfo);
    } else if (type == o.certBag) {
      // CertBag ::= SEQUENCE { certId OID, certValue [0] EXPLICIT OCTET STRING }
      const TElASN1ConstrainedTag* certBag = AsSequence(value);
      if (certBag == nullptr || certBag->Count() != 2 || !IsOID(certBag->GetField(0)))
        Fail(SB_PKCS12_ERROR_INVALID_CERTIFICATE);
      if (OIDOf(certBag->GetField(0)) != o.x509Certificate) Fail(SB_PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE);
      ByteArray encoding;
      if (!StringOctets(ExplicitZero(certBag->GetField(1)), asn1tag::OctetString, encoding))
        Fail(SB_PKCS12_ERROR_INVALID_CERTIFICATE);
      TElX509Certificate certificate;
      try {
        certificate.LoadFromBuffer(encoding);
      } catch (const EElEngineError&) {
        Fail(SB_PKCS12_ERROR_INVALID_CERTIFICATE);
      }
      m_.certificates_.Add(&certificate, true);
    } else if (type == o.crlBag) {
      m_.crls_.push_back(ElementBytes(tree, *value, SB_PKCS12_ERROR_INVALID_SAFE_BAG));
    }
    // Secret bags, nested safe-contents bags and unknown kinds carry nothing the loader uses.
  }

  // Keeps a PrivateKeyInfo; RSA and DSA keys also get their key material. A key of an algorithm the engine does not
  // sign with stays in the list without material and is matched to no certificate.
  void AddPrivateKey(const ByteArray& keyInfo) {
    TElPKCS12PrivateKey key;
    try {
      TElPrivateKeyInfo info = ReadPrivateKeyInfo(keyInfo);
      key.algorithm = info.algorithm;
      key.parameters = info.parameters;
      key.privateKeyInfo = keyInfo;
      key.keyMaterial = ParsePrivateKeyInfo(keyInfo);
    } catch (const EElPrivateKeyError& e) {
      if (e.ErrorCode() != SB_PRIVKEY_ERROR_UNSUPPORTED_ALGORITHM || key.privateKeyInfo.empty())
        Fail(SB_PKCS12_ERROR_INVALID_PRIVATE_KEY);
    } catch (const EElEngineError&) {
      Fail(SB_PKCS12_ERROR_INVALID_PRIVATE_KEY);
    }
    m_.privateKeys_.push_back(std::move(key));
  }

  // MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations INTEGER DEFAULT 1 }. The MAC is an HMAC
  // with the digest that DigestInfo names, keyed with the PKCS#12 derivation (diversifier 3) over that digest.
  void CheckMac(const TElASN1CustomTag& tag, const ByteArray& authSafe) {
    const TElASN1ConstrainedTag* macData = AsSequence(&tag);
    if (macData == nullptr || macData->Count() < 2 || macData->Count() > 3) Fail(SB_PKCS12_ERROR_INVALID_MAC_DATA);
    const TElASN1ConstrainedTag* digestInfo = AsSequence(macData->GetField(0));
    if (digestInfo == nullptr || digestInfo->Count() != 2) Fail(SB_PKCS12_ERROR_INVALID_MAC_DATA);
    const TElASN1ConstrainedTag* digestAlgorithm = AsSequence(digestInfo->GetField(0));
    if (digestAlgorithm == nullptr || digestAlgorithm->Count() < 1 || digestAlgorithm->Count() > 2 ||
        !IsOID(digestAlgorithm->GetField(0)) || !digestInfo->GetField(1)->CheckType(asn1tag::OctetString, false) ||
        !macData->GetField(1)->CheckType(asn1tag::OctetString, false))
      Fail(SB_PKCS12_ERROR_INVALID_MAC_DATA);
    uint32_t iterations = 1;
    if (macData->Count() == 3 &&
        (!SmallInteger(macData->GetField(2), iterations) || iterations == 0 || iterations > kMaxPBEIterations))
      Fail(SB_PKCS12_ERROR_INVALID_MAC_DATA);

    m_.hasMac_ = true;
    m_.digestAlgorithmOid_ = OIDOf(digestAlgorithm->GetField(0));
    m_.digest_ = digestInfo->GetField(1)->AsSimple()->Content();
    m_.salt_ = macData->GetField(1)->AsSimple()->Content();
    m_.iterations_ = iterations;
    m_.digestAlgorithm_ = GetHashAlgorithmByOID(m_.digestAlgorithmOid_);
    const size_t size = TElHashFunction::ShaFamilyDigestBytes(m_.digestAlgorithm_);
    if (size == 0 || m_.digest_.size() != size) Fail(SB_PKCS12_ERROR_INVALID_MAC);

    for (const ByteArray& block : passwordBlocks_) {
      ByteArray key = PKCS12DeriveKey(m_.digestAlgorithm_, block, m_.salt_, iterations, 3, size);
      TWipeGuard guard({&key});
      if (ConstantTimeEquals(TElHashFunction::HMAC(m_.digestAlgorithm_, key, authSafe.data(), authSafe.size()),
                             m_.digest_))
        return;
    }
    Fail(SB_PKCS12_ERROR_INVALID_MAC);
  }

  // Each certificate, in order, gets the first key whose public part is its public key.
  void MatchKeys() {
    TElMemoryCertStorage& certificates = m_.certificates_;
    const int count = certificates.Count();
    for (int i = 0; i < count; ++i) {
      TElX509Certificate* certificate = certificates.Certificates(i);
      const TElPublicKeyMaterial* publicKey = certificate->KeyMaterial();
      if (publicKey == nullptr) continue;
      for (const TElPKCS12PrivateKey& key : m_.privateKeys_) {
        if (key.keyMaterial && key.keyMaterial->Algorithm() == publicKey->Algorithm() &&
            key.keyMaterial->PublicKeyEquals(*publicKey)) {
          certificate->SetKeyMaterial(key.keyMaterial->Clone(true));
          break;
        }
      }
    }
  }

  TElPKCS12Message& m_;
  std::vector<ByteArray> passwordBlocks_;
  uint64_t budget_;     // key-derivation iterations this load may still run
  size_t keyBags_ = 0;  // key bags seen so far, shrouded or not
};

TElPKCS12Message::TElPKCS12Message() { SetPassword(UString()); }

TElPKCS12Message::~TElPKCS12Message() {
  SecureZero(passwordBlock_);
  SecureZero(passwordUtf8_);
}

void TElPKCS12Message::SetPassword(const UString& password) {
  SecureZero(passwordBlock_);
  SecureZero(passwordUtf8_);
  passwordBlock_ = PKCS12PasswordBlock(password);
  std::string utf8 = ToUtf8(password);
  passwordUtf8_ = BytesOf(utf8);
  SecureZero(utf8.data(), utf8.size());
  passwordEmpty_ = password.empty();
}

void TElPKCS12Message::ClearContents() {
  certificates_.Clear();
  privateKeys_.clear();
  crls_.clear();
  hasMac_ = false;
  digestAlgorithm_ = SB_ALGORITHM_UNKNOWN;
  digestAlgorithmOid_.clear();
  digest_.clear();
  salt_.clear();
  iterations_ = 1;
}

int TElPKCS12Message::LoadFromBuffer(const uint8_t* buffer, size_t size) {
  ClearContents();
  try {
    Loader loader(*this);
    loader.Run(buffer, size);
    return 0;
  } catch (const EElPKCS12Error& e) {
    return e.ErrorCode();
  }
}

// --- The signer's certificate out of a PFX ---

int ChoosePFXCertificate(const TElCustomCertStorage& certificates) {
  const int count = certificates.Count();
  if (count <= 1) return count == 1 ? 0 : -1;
  // A chain head issued none of the others: the end entity of a file that carries its chain.
  if (certificates.ChainCount() > 0) return certificates.Chain(0);
  for (int i = 0; i < count; ++i)
    if (certificates.Certificates(i)->PrivateKeyExists()) return i;
  const std::vector<int> byName = certificates.ChainHeadsByName();
  return byName.empty() ? 0 : byName.front();
}

int TElX509Certificate::LoadFromBufferPFX(const uint8_t* buffer, size_t size, const UString& password) {
  TElPKCS12Message message;
  message.SetPassword(password);
  const int result = message.LoadFromBuffer(buffer, size);
  if (result != 0) return result;  // this certificate stays as it was

  const TElMemoryCertStorage& certificates = message.Certificates();
  const TElX509Certificate* chosen = certificates.Certificates(ChoosePFXCertificate(certificates));
  if (chosen == nullptr) throw EElCertificateError(u"No certificate found", SB_X509_ERROR_NO_CERTIFICATE);
  LoadFromBuffer(chosen->CertificateBinary());
  if (chosen->PrivateKeyExists()) SetKeyMaterial(chosen->KeyMaterial()->Clone(true));
  return 0;
}

}  // namespace zs
