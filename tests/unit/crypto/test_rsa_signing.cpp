/*
 * Tests RSA signing and the loading, comparing and copying of RSA and DSA keys, with openssl as
 * the outside reference. PKCS#1 v1.5 signatures are compared octet by octet with fixtures, while
 * PSS signatures, which carry a random salt, are handed to the openssl program for verification.
 * Most signatures go through SignDigest, which sets up the signing object, asks for the size with
 * a null buffer, signs and cuts the buffer to the real length. Key material checks its components
 * when it is loaded and holds no secret after a refusal. Each test loads its own keys, so none
 * depends on another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CryptoTestSupport.h"
#include "crypto/SBCryptoProv.h"
#include "crypto/SBCryptoProvBuiltIn.h"
#include "crypto/SBHashFunction.h"
#include "crypto/SBPublicKeyCrypto.h"

namespace zs {
namespace {

using test::FixturePath;
using test::ReadFixture;
using test::RSAComponents;

// A fixture must exist for the size asked for; the tests use 1024, 2048, 3072 and 4096.
std::unique_ptr<TElRSAKeyMaterial> LoadKey(int bits) {
  auto key = std::make_unique<TElRSAKeyMaterial>();
  key->LoadSecret(RSAComponents(bits));
  return key;
}

// The message signer's road: prefix on, identifier and constant of the digest, PKCS#1, input is the digest.
ByteArray SignDigest(TElPublicKeyMaterial& key, int digestAlg, const ByteArray& digest) {
  TElRSAPublicKeyCrypto crypto;
  // The signing object is given the address of the key, so the key has to outlive its use.
  crypto.SetKeyMaterial(&key);
  crypto.SetUseAlgorithmPrefix(true);
  crypto.SetHashFuncOID(GetOIDByHashAlgorithm(digestAlg));
  crypto.SetHashAlgorithm(digestAlg);
  crypto.SetCryptoType(rsapktPKCS1);
  crypto.SetInputIsHash(true);
  size_t size = 0;
  // With a null buffer only the size is set; the second call then takes that size as the capacity.
  crypto.SignDetached(digest.data(), digest.size(), nullptr, size);
  ByteArray out(size);
  crypto.SignDetached(digest.data(), digest.size(), out.data(), size);
  // The second call has replaced size with the length written, which may be less than the
  // capacity.
  out.resize(size);
  return out;
}

// Requires both the exception type and the exact text. An exception of an unrelated type passes
// through this helper and fails the calling test.
template <typename Call>
void ExpectPKCError(Call&& call, const std::u16string& message) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const EElPublicKeyCryptoError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

#ifndef _WIN32
// openssl pkeyutl as the independent verifier (the peer the signatures are made for).
class OpenSSLVerifier {
 public:
  // The address of the object in the directory name keeps two verifiers living in one process
  // apart.
  OpenSSLVerifier() {
    dir_ = std::filesystem::temp_directory_path() /
           ("zs-crypto-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  ~OpenSSLVerifier() { std::filesystem::remove_all(dir_); }
  // Takes the digest, not the message. Both files are overwritten on each call, so one verifier
  // can check many signatures in turn but not at the same time.
  bool Verify(int bits, const ByteArray& digest, const ByteArray& signature, const std::string& options) {
    const std::string d = (dir_ / "digest").string(), s = (dir_ / "sig").string();
    test::WriteFileBytes(d, digest);
    test::WriteFileBytes(s, signature);
    const std::string cmd = "openssl pkeyutl -verify -pubin -inkey '" +
                            FixturePath("crypto-rsa" + std::to_string(bits) + ".pub.pem") + "' -in '" + d +
                            "' -sigfile '" + s + "' " + options + " >/dev/null 2>&1";
    // Only exit status 0 counts as verified. A missing openssl program also gives false, so a
    // false result means something only next to a successful check with the same key.
    return std::system(cmd.c_str()) == 0;
  }

 private:
  std::filesystem::path dir_;
};
#endif

// PKCS#1 v1.5 is deterministic: the signature is exactly openssl's, for every key size and digest.
TEST(RSASigning, EqualsOpenSSLSignatures) {
  const ByteArray data = ReadFixture("crypto-data-abc");
  const struct {
    int alg;
    const char* name;
  } digests[] = {{SB_ALGORITHM_DGST_SHA1, "sha1"}, {SB_ALGORITHM_DGST_SHA256, "sha256"},
                 {SB_ALGORITHM_DGST_SHA512, "sha512"}};
  for (int bits : {1024, 2048, 3072, 4096}) {
    auto key = LoadKey(bits);
    EXPECT_EQ(key->Bits(), static_cast<size_t>(bits));
    for (const auto& d : digests) {
      SCOPED_TRACE(std::to_string(bits) + " " + d.name);
      const ByteArray signature = SignDigest(*key, d.alg, TElHashFunction::Hash(d.alg, data));
      // The signature is as long as the modulus: 1024 bits give 128 octets, 4096 bits give 512.
      EXPECT_EQ(signature.size(), static_cast<size_t>(bits / 8));
      EXPECT_EQ(signature, ReadFixture("crypto-rsa" + std::to_string(bits) + ".sig-" + d.name));
    }
  }
}

TEST(RSASigning, SizeQueryAndBuffers) {
  auto key = LoadKey(2048);
  TElRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(key.get());
  crypto.SetInputIsHash(true);
  // Only the constant is set, neither the identifier nor the prefix flag or padding type, so the
  // last check of this test also pins those defaults.
  crypto.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA512);
  const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA512, BytesOf("x"));

  size_t size = 0;
  crypto.SignDetached(digest.data(), digest.size(), nullptr, size);
  EXPECT_EQ(size, 256u);
  // A buffer that is too small is refused and nothing is written.
  ByteArray small(255, 0xEE);
  // The size argument tells SignDetached the capacity: 255, one octet less than the 2048-bit key
  // needs.
  size_t smallSize = small.size();
  ExpectPKCError([&] { crypto.SignDetached(digest.data(), digest.size(), small.data(), smallSize); },
                 u"Output buffer is too small");
  // The fill value 0xEE is still everywhere, so the size is tested before anything is written.
  EXPECT_EQ(small, ByteArray(255, 0xEE));
  // A bigger buffer than needed gets the signature and its length.
  ByteArray big(300);
  size_t bigSize = big.size();
  crypto.SignDetached(digest.data(), digest.size(), big.data(), bigSize);
  // In with a capacity of 300, out with the 256 octets written.
  EXPECT_EQ(bigSize, 256u);
  // Without a digest identifier set, the one of HashAlgorithm goes into the DigestInfo.
  big.resize(bigSize);
  // The two signatures can be compared directly because this padding has no random part.
  EXPECT_EQ(big, SignDigest(*key, SB_ALGORITHM_DGST_SHA512, digest));
}

TEST(RSASigning, DigestInfoPrefix) {
  const ByteArray digest(32, 0xAB);
  const ByteArray info = MakeDigestInfo(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256), digest.data(), 32);
  // The 19 octets before the digest are 2 for the outer header, 15 for the algorithm identifier
  // with its NULL, and 2 for the octet string header. The outer length 0x31 is 49 = 15 + 2 + 32.
  EXPECT_EQ(ToHex(ByteArray(info.begin(), info.begin() + 19)), "3031300D060960864801650304020105000420");
  EXPECT_EQ(info.size(), 19u + 32u);
  const ByteArray sha1 = MakeDigestInfo(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA1), digest.data(), 20);
  // The SHA-1 identifier is shorter: an outer length of 0x21 = 33 = 11 + 2 + 20.
  EXPECT_EQ(ToHex(ByteArray(sha1.begin(), sha1.begin() + 15)), "3021300906052B0E03021A05000414");
  // Beyond 127 octets the lengths take the long DER form rather than a wrapped single octet.
  const ByteArray longInput(200, 1);
  // MakeDigestInfo does not compare the input length with the digest named, which makes this case
  // possible. The content is 11 + 3 + 200 = 214 octets, so the length is written as 81 D6.
  const ByteArray big = MakeDigestInfo(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA1), longInput.data(), 200);
  EXPECT_EQ(ToHex(ByteArray(big.begin(), big.begin() + 3)), "3081D6");
}

// The integer of about one signature in 256 has a zero top octet; it still fills the modulus length.
TEST(RSASigning, ShortSignatureIsLeftPadded) {
  auto key = LoadKey(1024);
  ByteArray signature, digest;
  // The inputs are the four octets of a counter and the padding has no random part, so a given
  // platform finds the same signature on every run.
  for (uint32_t i = 0; i < 4096; ++i) {
    digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, &i, sizeof i);
    signature = SignDigest(*key, SB_ALGORITHM_DGST_SHA256, digest);
    if (signature[0] == 0) break;
  }
  ASSERT_EQ(signature.size(), 128u);
  // Tells a hit from a loop that ran out, in which case signature is merely the last one tried.
  ASSERT_EQ(signature[0], 0);
#ifndef _WIN32
  OpenSSLVerifier verifier;
  EXPECT_TRUE(verifier.Verify(1024, digest, signature, "-pkeyopt digest:sha256"));
#endif
}

TEST(RSASigning, VerifiedByOpenSSL) {
#ifdef _WIN32
  // The verifier class above is not compiled on Windows, so the test body has to stay in the other
  // branch.
  GTEST_SKIP() << "openssl runs natively only";
#else
  OpenSSLVerifier verifier;
  auto key = LoadKey(2048);
  const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA512, BytesOf("ZelvarSigner"));
  const ByteArray signature = SignDigest(*key, SB_ALGORITHM_DGST_SHA512, digest);
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_TRUE(verifier.Verify(2048, digest, signature, "-pkeyopt digest:sha512"));
  ByteArray tampered = signature;
  // One flipped bit is enough. The success just before shows that openssl does run, so the failure
  // expected next is a real refusal.
  tampered[100] ^= 1;
  EXPECT_FALSE(verifier.Verify(2048, digest, tampered, "-pkeyopt digest:sha512"));

  // PSS with MGF1 over the same digest, as the XML signer will ask for it.
  for (uint32_t salt : {0u, 20u, 32u}) {
    TElRSAPublicKeyCrypto crypto;
    crypto.SetKeyMaterial(key.get());
    crypto.SetCryptoType(rsapktPSS);
    crypto.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    // The signing object gets the message itself, whereas openssl expects a digest, which is
    // therefore computed separately below.
    crypto.SetInputIsHash(false);  // hashed here
    crypto.SetSaltSize(salt);
    const ByteArray message = BytesOf("PSS message");
    const ByteArray pss = crypto.SignDetached(message);
    const ByteArray pssDigest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, message);
    // A salt size of 0 stands for the digest length and not for an empty salt, so openssl has to
    // be told 32 for SHA-256.
    const std::string saltLen = std::to_string(salt == 0 ? 32 : salt);
    EXPECT_TRUE(verifier.Verify(2048, pssDigest, pss,
                                "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:" +
                                    saltLen))
        << salt;
  }
#endif
}

TEST(RSASigning, Refusals) {
  auto key = LoadKey(2048);
  const ByteArray digest(32, 7);
  // Clone(false) leaves the secret behind, giving a key of the right type that cannot sign.
  auto publicOnly = key->Clone(false);
  EXPECT_FALSE(publicOnly->IsSecret());
  ExpectPKCError([&] { SignDigest(*publicOnly, SB_ALGORITHM_DGST_SHA256, digest); }, u"Secret key not found");
  {
    TElRSAPublicKeyCrypto crypto;  // no key material at all
    size_t size = 0;
    // The missing key is already reported by the size query, before any buffer exists.
    ExpectPKCError([&] { crypto.SignDetached(digest.data(), digest.size(), nullptr, size); },
                   u"Secret key not found");
  }
  {
    // A DSA key with its secret is no RSA key.
    auto c = test::FixtureComponents("crypto-dsa1024.txt");
    TElDSAKeyMaterial dsa;
    dsa.LoadSecret(c["p"], c["q"], c["g"], c["y"], c["x"]);
    // Makes sure that the refusal below is about the kind of key and not about a missing secret,
    // which has a message of its own.
    ASSERT_TRUE(dsa.IsSecret());
    ExpectPKCError([&] { SignDigest(dsa, SB_ALGORITHM_DGST_SHA256, digest); }, u"Bad key material");
  }
  // A digest of the wrong length for the named algorithm is refused by the provider instead of being signed.
  EXPECT_THROW(SignDigest(*key, SB_ALGORITHM_DGST_SHA256, ByteArray(20, 1)), EElCryptoProviderError);
  // OAEP is no signature scheme.
  TElRSAPublicKeyCrypto oaep;
  oaep.SetKeyMaterial(key.get());
  // The setter accepts the type; the error comes only when a signature is asked for, and from the
  // provider.
  oaep.SetCryptoType(rsapktOAEP);
  oaep.SetInputIsHash(true);
  EXPECT_THROW(oaep.SignDetached(digest), EElCryptoProviderError);
}

TEST(RSASigning, WithoutPrefixAndSSL3) {
  auto key = LoadKey(1024);
  // The caller wraps the digest itself: the same signature as with the prefix.
  const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, ReadFixture("crypto-data-abc"));
  const ByteArray info = MakeDigestInfo(GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA1), digest.data(), digest.size());
  TElRSAPublicKeyCrypto crypto;
  crypto.SetKeyMaterial(key.get());
  // Without the prefix the input goes into the padding as it is, so the caller has to supply the
  // complete DigestInfo, here 15 + 20 octets.
  crypto.SetUseAlgorithmPrefix(false);
  crypto.SetInputIsHash(true);
  EXPECT_EQ(crypto.SignDetached(info), ReadFixture("crypto-rsa1024.sig-sha1"));
  // The flag is turned on to show that SSL3 ignores it: a second wrapping would give a different
  // signature.
  crypto.SetUseAlgorithmPrefix(true);
  crypto.SetCryptoType(rsapktSSL3);  // never wraps
  EXPECT_EQ(crypto.SignDetached(info), ReadFixture("crypto-rsa1024.sig-sha1"));
}

TEST(RSAKeyMaterial, LoadAndCompare) {
  const TElRSAPrivateComponents c = RSAComponents(2048);
  TElRSAKeyMaterial pub;
  ByteArray paddedN = c.modulus;
  // Counted as they stand, the two zero octets would make the key 2064 bits long.
  paddedN.insert(paddedN.begin(), {0, 0});
  pub.LoadPublic(paddedN, c.publicExponent);
  EXPECT_FALSE(pub.IsSecret());
  EXPECT_EQ(pub.Bits(), 2048u);
  EXPECT_EQ(pub.Modulus(), c.modulus);  // leading zeros do not count

  auto secret = LoadKey(2048);
  // The comparison looks at the public parts only, so a secret key equals its public half in both
  // directions.
  EXPECT_TRUE(secret->PublicKeyEquals(pub));
  EXPECT_TRUE(pub.PublicKeyEquals(*secret));
  EXPECT_EQ(secret->Algorithm(), SB_ALGORITHM_PK_RSA);
  EXPECT_FALSE(secret->PublicKeyEquals(*LoadKey(1024)));

  // A copy with the secret signs with the same provider key; ClearSecret drops it from the original only.
  auto copy = secret->Clone(true);
  // Both copies point to one provider key object; the private key is not duplicated.
  EXPECT_EQ(copy->ProviderKey(), secret->ProviderKey());
  secret->ClearSecret();
  EXPECT_FALSE(secret->IsSecret());
  ASSERT_TRUE(copy->IsSecret());
  const ByteArray digest(32, 3);
  EXPECT_EQ(SignDigest(*copy, SB_ALGORITHM_DGST_SHA256, digest).size(), 256u);
  TElRSAKeyMaterial assigned;
  // Clone returns the general key type, while Assign needs an RSA key. Casting to a reference
  // throws if the type is wrong.
  assigned.Assign(dynamic_cast<const TElRSAKeyMaterial&>(*copy));
  EXPECT_TRUE(assigned.IsSecret());
  EXPECT_EQ(assigned.ProviderKey(), copy->ProviderKey());

  // The primes in either order (libgcrypt wants p < q) give the same key and signatures.
  TElRSAPrivateComponents swapped = c;
  std::swap(swapped.prime1, swapped.prime2);
  // Each exponent is the private exponent reduced by its own prime minus one, so it must move
  // along with that prime.
  std::swap(swapped.exponent1, swapped.exponent2);
  // The coefficient is the inverse of the second prime modulo the first, so the old value is wrong
  // once they are exchanged.
  swapped.coefficient.clear();  // recomputed, not trusted
  TElRSAKeyMaterial other;
  other.LoadSecret(swapped);
  EXPECT_EQ(SignDigest(other, SB_ALGORITHM_DGST_SHA256, digest), SignDigest(*copy, SB_ALGORITHM_DGST_SHA256, digest));
}

TEST(RSAKeyMaterial, BadComponents) {
  const TElRSAPrivateComponents good = RSAComponents(1024);
  const TElRSAPrivateComponents other = RSAComponents(2048);
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture anything and receive the second key
    // as an argument.
    void (*spoil)(TElRSAPrivateComponents&, const TElRSAPrivateComponents&);
  } cases[] = {
      {"empty", [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents&) { c = {}; }},
      {"modulus of another key", [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents& o) { c.modulus = o.modulus; }},
      {"private exponent off by two",
       [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents&) { c.privateExponent.back() ^= 2; }},
      {"public exponent even",
       [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents&) { c.publicExponent = {0x01, 0x00, 0x00}; }},
      {"prime of another key", [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents& o) { c.prime1 = o.prime1; }},
      {"missing prime", [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents&) { c.prime2.clear(); }},
      {"too small", [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents&) {
         c = {FromHex("CA1F"), FromHex("03"), FromHex("0857"), FromHex("DF"), FromHex("E7"), {}, {}, {}};
       }},
      {"too large", [](TElRSAPrivateComponents& c, const TElRSAPrivateComponents&) {
         // One octet above the limit. The octets are 0xFF, so none of them can be dropped as a
         // leading zero.
         c.modulus = ByteArray(kMaxRSAKeyBits / 8 + 1, 0xFF);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case spoils a fresh copy, so exactly one kind of damage is present at a time.
    TElRSAPrivateComponents c = good;
    tc.spoil(c, other);
    TElRSAKeyMaterial key;
    ExpectPKCError([&] { key.LoadSecret(c); }, u"Bad key material");
    // A refused load must not leave a half-filled key that claims to be able to sign.
    EXPECT_FALSE(key.IsSecret());
  }
}

TEST(DSAKeyMaterial, LoadAndCompare) {
  auto c = test::FixtureComponents("crypto-dsa1024.txt");
  TElDSAKeyMaterial secret;
  secret.LoadSecret(c["p"], c["q"], c["g"], c["y"], c["x"]);
  EXPECT_TRUE(secret.IsSecret());
  EXPECT_EQ(secret.Bits(), 1024u);
  TElDSAKeyMaterial pub;
  ByteArray paddedY = c["y"];
  // As with the RSA modulus, a leading zero octet must not make the public value a different one.
  paddedY.insert(paddedY.begin(), 0);
  pub.LoadPublic(c["p"], c["q"], c["g"], paddedY);
  EXPECT_FALSE(pub.IsSecret());
  EXPECT_TRUE(pub.PublicKeyEquals(secret));
  // The flag decides whether the private value goes into the copy.
  EXPECT_FALSE(secret.Clone(false)->IsSecret());
  EXPECT_TRUE(secret.Clone(true)->IsSecret());

  // A private value that does not belong to y, or one not below q, is no key.
  ByteArray x = c["x"];
  // Changing the lowest bit gives another private value, which no longer produces the stored y.
  x.back() ^= 1;
  TElDSAKeyMaterial bad;
  ExpectPKCError([&] { bad.LoadSecret(c["p"], c["q"], c["g"], c["y"], x); }, u"Bad key material");
  // The prime p serves as a private value far above q.
  ExpectPKCError([&] { bad.LoadSecret(c["p"], c["q"], c["g"], c["y"], c["p"]); }, u"Bad key material");
  // An empty private value is an error here and does not turn the call into a public-only load.
  ExpectPKCError([&] { bad.LoadSecret(c["p"], c["q"], c["g"], c["y"], {}); }, u"Bad key material");
}

}  // namespace
}  // namespace zs
