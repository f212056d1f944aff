// The message signer: every SignedData it writes verifies (with our own verifier everywhere, and natively with
// `openssl cms -verify`), the two-call size protocol holds, and every result code it documents comes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "certificates/SBASN1Writers.h"
#include "certificates/SBCustomCertStorage.h"
#include "certificates/SBX509.h"
#include "cms/SBCMSVerify.h"
#include "cms/SBMessages.h"
#include "cms/SBPKCS7.h"
#include "cms/SBTSPClient.h"
#include "common/DateTime.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "crypto/SBECKey.h"
#include "crypto/SBHashFunction.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using test::FixturePath;
using test::ReadFixture;

// A certificate with its private key, from the PEM fixtures of 10-pki.sh.
std::unique_ptr<TElX509Certificate> SignerCertificate(const std::string& name) {
  // The certificate and its key lie in separate PEM files. They are joined into one buffer so that
  // a single LoadFromBufferPEM call finds both and the certificate comes out with its private key
  // attached.
  ByteArray pem = ReadFixture("pki-" + name + ".crt");
  const ByteArray key = ReadFixture("pki-" + name + ".key");
  pem.insert(pem.end(), key.begin(), key.end());
  auto cert = std::make_unique<TElX509Certificate>();
  // ASSERT_ macros need a function returning void, so a failed load is only recorded here and the
  // certificate is returned anyway.
  EXPECT_EQ(cert->LoadFromBufferPEM(pem.data(), pem.size(), UString()), 0) << name;
  EXPECT_TRUE(cert->PrivateKeyExists()) << name;
  return cert;
}

// The flag is true for certificates that are meant to sign. The tests add certificates loaded
// without a key with false.
std::unique_ptr<TElMemoryCertStorage> StorageWith(const std::string& name) {
  auto storage = std::make_unique<TElMemoryCertStorage>();
  auto cert = SignerCertificate(name);
  storage->Add(cert.get(), true);
  return storage;
}

// The two calls of the size protocol; `estimate` receives the size the query answered.
int SignTwoCalls(TElMessageSigner& signer, const ByteArray& in, bool detached, ByteArray& out,
                 size_t* estimate = nullptr) {
  // With a null output and size 0 the first call can only answer how much room is needed. The
  // buffer is then made exactly that large, so every test using this helper also checks that the
  // estimate suffices.
  size_t size = 0;
  const int query = signer.Sign(in.data(), in.size(), nullptr, size, detached);
  EXPECT_EQ(query, SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  if (estimate) *estimate = size;
  out.assign(size, 0);
  // `size` goes in as the capacity and comes back as the length written, so the capacity is kept
  // aside for the comparison below.
  const size_t offered = size;
  const int r = signer.Sign(in.data(), in.size(), out.data(), size, detached);
  // The buffer is trimmed on success only. After a failure it keeps its full estimated size and
  // the code is passed on to the caller.
  if (r == 0) {
    EXPECT_LE(size, offered);
    out.resize(size);
  }
  return r;
}

// Our own verifier over a reloaded signature.
int VerifyOurselves(const ByteArray& signature, const ByteArray& content) {
  // A loader code is returned as it is, so a zero result means that the message both parsed and
  // verified.
  TElPKCS7Message m;
  if (const int r = m.LoadFromBuffer(signature); r != 0) return r;
  const ByteArray encapsulated = m.SignedData().Content();
  // A signature that carries content is verified over that content, and `content` is then not
  // looked at. It serves detached signatures and messages whose content is empty.
  return VerifySignedData(m.SignedData(), encapsulated.empty() ? content : encapsulated);
}

#ifndef _WIN32
// Unique per process and call: several builds run these tests side by side.
std::string TempFile(const std::string& name) {
  // The process id keeps parallel test programs apart, and the counter separates calls within one
  // process.
  static int counter = 0;
  return testing::TempDir() + "zs-cms-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + name;
}

// `openssl cms -verify` over the signature (DER) with the document as detached content when `detached`.
// `trustChain`: check the certificate path to the test root instead of -noverify.
bool OpensslVerifies(const ByteArray& signature, const ByteArray& document, bool detached, bool trustChain = false) {
  const std::string sig = TempFile("sig.p7s"), doc = TempFile("doc.bin"), out = TempFile("out.bin");
  EXPECT_TRUE(test::WriteFileBytes(sig, signature));
  EXPECT_TRUE(test::WriteFileBytes(doc, document));
  // The -binary switch stops openssl from translating line ends as it would for MIME text. The
  // test documents hold arbitrary bytes, which have to be digested and written out unchanged.
  std::string cmd = "openssl cms -verify -binary -inform DER -in '" + sig + "' -out '" + out + "'";
  if (detached) cmd += " -content '" + doc + "'";
  // -noverify skips only the check of the signer's certificate chain; the signature over the
  // content is still verified.
  cmd += trustChain ? " -CAfile '" + FixturePath("pki-root.crt") + "'" : " -noverify";
  cmd += " >/dev/null 2>&1";
  // The exit status alone does not show which content was verified. Comparing the file openssl
  // wrote with the document covers that, which matters most for enveloping signatures, where the
  // content comes out of the message. A failed start of openssl also counts as not verified.
  const bool verified = std::system(cmd.c_str()) == 0 && test::ReadFileBytes(out) == document;
  std::remove(sig.c_str());
  std::remove(doc.c_str());
  std::remove(out.c_str());
  return verified;
}
#endif

// Byte i is i * 13 + 1 modulo 256: 1, 14, 27 and so on, with i = 20 giving 261 - 256 = 5. As 13 is
// odd, all 256 values occur before the pattern repeats, and equal sizes always give equal
// documents.
ByteArray Document(size_t size) {
  ByteArray d(size);
  for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(i * 13 + 1);
  return d;
}

// ---- signatures that verify ----

TEST(MessageSigner, SignaturesVerifyForEveryKeyDigestAndForm) {
  // Four keys, five digests, two forms and two attribute settings make 80 signatures, each checked
  // by both verifiers where openssl is run.
  const int digests[] = {SB_ALGORITHM_DGST_MD5, SB_ALGORITHM_DGST_SHA1, SB_ALGORITHM_DGST_SHA256,
                         SB_ALGORITHM_DGST_SHA384, SB_ALGORITHM_DGST_SHA512};
  const ByteArray document = Document(3000);
  for (const char* key : {"signer1024", "signer2048", "signer3072", "signer4096"}) {
    // The storage is loaded once for each key and shared, while the signer is new for each
    // combination, so options and attributes of one round cannot reach the next.
    auto storage = StorageWith(key);
    for (int digest : digests) {
      for (bool detached : {true, false}) {
        for (bool attributes : {false, true}) {
          SCOPED_TRACE(std::string(key) + " digest " + std::to_string(digest) +
                       (detached ? " detached" : " enveloping") + (attributes ? " with attributes" : ""));
          TElMessageSigner signer;
          signer.CertStorage = storage.get();
          signer.HashAlgorithm = digest;
          if (attributes) {
            signer.AuthenticatedAttributes().Add(pkcs7oid::ContentType, asn1::WriteOID(pkcs7oid::Data));
            // The option is added with |= because the default set has to stay: it is what puts the
            // message digest among the signed attributes.
            signer.SigningOptions |= soInsertSigningTime;
          }
          ByteArray out;
          size_t estimate = 0;
          ASSERT_EQ(SignTwoCalls(signer, document, detached, out, &estimate), 0);
          EXPECT_LE(out.size(), estimate);
          // DataHash is the digest of the document in every combination, even when the signature
          // itself is made over the signed attributes.
          EXPECT_EQ(signer.DataHash(), TElHashFunction::Hash(digest, document.data(), document.size()));
          EXPECT_EQ(VerifyOurselves(out, document), 0);
#ifndef _WIN32
          EXPECT_TRUE(OpensslVerifies(out, document, detached));
#endif
        }
      }
    }
  }
}

#ifndef _WIN32
TEST(MessageSigner, SignatureChainsToTheTestRoot) {
  // The intermediate travels in the signature (it has no key, so it does not sign); openssl trusts only the root.
  auto storage = StorageWith("signer2048");
  TElX509Certificate intermediate;
  intermediate.LoadFromBuffer(ReadFixture("pki-intermediate.der"));
  storage->Add(&intermediate, false);
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  signer.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  ByteArray out;
  const ByteArray document = Document(100);
  ASSERT_EQ(SignTwoCalls(signer, document, true, out), 0);
  // openssl is given only the root, so the path from the signer can be completed only with the
  // intermediate taken from the message. If the signer wrote just its own certificate, this would
  // fail.
  EXPECT_TRUE(OpensslVerifies(out, document, true, /*trustChain=*/true));
}
#endif

TEST(MessageSigner, DefaultDetachedSignatureHasNoSignedAttributes) {
  auto storage = StorageWith("signer2048");
  auto cert = SignerCertificate("signer2048");
  // Only the storage is set. Everything asserted below is therefore the default behaviour: SHA-1,
  // indefinite lengths, PKCS#1 v1.5 and no signed attributes. A change of a default shows up here.
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  const ByteArray document = Document(500);
  ByteArray out;
  ASSERT_EQ(SignTwoCalls(signer, document, true, out), 0);

  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(out), 0);
  EXPECT_TRUE(m.UseUndefSize);
  const TElPKCS7SignedData& sd = m.SignedData();
  EXPECT_EQ(sd.Version, 1);
  EXPECT_FALSE(sd.HasContent());
  ASSERT_EQ(sd.Certificates().Count(), 1);
  EXPECT_TRUE(sd.Certificates().Certificates(0)->SameCertificate(*cert));
  ASSERT_EQ(sd.SignerCount(), 1u);
  const TElPKCS7Signer& s = *sd.Signers(0);
  // The default options insert a message digest only where signed attributes exist already. With
  // none from the caller the list stays empty and the signature covers the content digest
  // directly.
  EXPECT_EQ(s.AuthenticatedAttributes.Count(), 0u);
  EXPECT_EQ(s.UnauthenticatedAttributes.Count(), 0u);
  EXPECT_EQ(s.DigestAlgorithm, GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA1));
  EXPECT_EQ(s.DigestEncryptionAlgorithm, pkcs7oid::RSAEncryption);
  // The RSA identifier carries an explicit ASN.1 NULL, 05 00, and not absent parameters.
  EXPECT_EQ(s.DigestEncryptionAlgorithmParams, ByteArray({0x05, 0x00}));
  EXPECT_EQ(s.Issuer.SerialNumber, cert->SerialNumber());
  EXPECT_EQ(s.Issuer.IssuerBinary, cert->IssuerNameBinary());
  // The signature is PKCS#1 v1.5 over the DigestInfo of the content digest itself.
  const auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(cert->KeyMaterial());
  // The cast gives null for a key that is not RSA, and the assertion stops the test before the
  // pointer is used.
  ASSERT_NE(rsa, nullptr);
  // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
  EXPECT_EQ(s.EncryptedDigest.size(), 256u);
  EXPECT_EQ(RSAVerifyPKCS1(rsa->Modulus(), rsa->PublicExponent(), SB_ALGORITHM_DGST_SHA1,
                           TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, document.data(), document.size()),
                           s.EncryptedDigest),
            0);
}

TEST(MessageSigner, EmptyDetachedSignatureSkeleton) {
  auto storage = StorageWith("signer1024");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  ByteArray out;
  ASSERT_EQ(SignTwoCalls(signer, {}, true, out), 0);
  const ByteArray head = {0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01,
                          0x07, 0x02, 0xA0, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01, 0x31};
  // The slices below step head.size() bytes from the front and 6 back from the end, so the output
  // has to be longer than both together before they are taken.
  ASSERT_GT(out.size(), head.size() + 6);
  EXPECT_EQ(ByteArray(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  // The encapsulated content holds its type and is closed at once by 00 00, so a detached
  // signature has no content field there, not even an empty one. The pattern is searched for
  // because the digest algorithms in front of it have no fixed length in this test.
  const ByteArray encap = {0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                           0xF7, 0x0D, 0x01, 0x07, 0x01, 0x00, 0x00, 0xA0};
  EXPECT_NE(std::search(out.begin(), out.end(), encap.begin(), encap.end()), out.end());
  // Each 80 length octet in the head opens an indefinite element that needs its own 00 00 at the
  // end. Three are still open when the message ends, which gives six zero bytes.
  EXPECT_EQ(ByteArray(out.end() - 6, out.end()), ByteArray(6, 0x00));
  EXPECT_EQ(VerifyOurselves(out, {}), 0);
#ifndef _WIN32
  EXPECT_TRUE(OpensslVerifies(out, {}, true));
#endif
}

TEST(MessageSigner, DefiniteFormAndBareSignedData) {
  auto storage = StorageWith("signer2048");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  signer.UseUndefSize = false;
  // More than 65535 bytes of content force a length of three octets, so the octet after the outer
  // tag is 0x80 + 3 = 0x83. In the indefinite form it would be 0x80.
  const ByteArray document = Document(70000);
  ByteArray out;
  ASSERT_EQ(SignTwoCalls(signer, document, false, out), 0);
  EXPECT_EQ(out[1], 0x83);  // definite long form
  EXPECT_EQ(VerifyOurselves(out, document), 0);
#ifndef _WIN32
  EXPECT_TRUE(OpensslVerifies(out, document, false));
#endif

  signer.SigningOptions |= soNoOuterContentInfo;
  ASSERT_EQ(SignTwoCalls(signer, document, true, out), 0);
  TElPKCS7Message bare;
  // Without the outer ContentInfo the bytes do not say what they contain. The reader has to be
  // told both that the wrapper is absent and which type to expect, and before loading; for this
  // reason VerifyOurselves cannot be used here.
  bare.NoOuterContentInfo = true;
  bare.SetContentType(ctSignedData);
  ASSERT_EQ(bare.LoadFromBuffer(out), 0);
  EXPECT_EQ(VerifySignedData(bare.SignedData(), document), 0);
}

TEST(MessageSigner, StreamSigningMatchesBufferSigning) {
  auto storage = StorageWith("signer2048");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  signer.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  const ByteArray document = Document(100000);
  TMemoryStream in(document), out;
  // The stream form needs no size query, as the output stream grows with what is written.
  ASSERT_EQ(signer.Sign(in, out, false), 0);
  EXPECT_EQ(VerifyOurselves(out.Data(), document), 0);
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(out.Data()), 0);
  // The content read back must equal the document, so nothing was lost or repeated on the way
  // through the stream.
  EXPECT_EQ(m.SignedData().Content(), document);
}

// ---- attributes ----

TEST(MessageSigner, ContentTypeThenInsertedMessageDigest) {
  auto storage = StorageWith("signer2048");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  signer.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  // Only the content type comes from the caller. The signer has to add the message digest behind
  // it, since the checks below depend on that order as well as on the presence of both.
  signer.AuthenticatedAttributes().Add(pkcs7oid::ContentType, asn1::WriteOID(pkcs7oid::Data));
  const ByteArray document = Document(10);
  ByteArray out;
  ASSERT_EQ(SignTwoCalls(signer, document, true, out), 0);
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(out), 0);
  const TElPKCS7Attributes& a = m.SignedData().Signers(0)->AuthenticatedAttributes;
  ASSERT_EQ(a.Count(), 2u);
  EXPECT_EQ(a.Attribute(0), pkcs7oid::ContentType);
  EXPECT_EQ(a.Attribute(1), pkcs7oid::MessageDigest);
  EXPECT_EQ(a.Values(1), std::vector<ByteArray>{asn1::WriteOctetString(signer.DataHash())});
  // The caller's list is not changed by signing.
  EXPECT_EQ(signer.AuthenticatedAttributes().Count(), 1u);
}

TEST(MessageSigner, CallerMessageDigestIsSignedUnchangedWithoutOptions) {
  auto storage = StorageWith("signer2048");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  // With the options cleared nothing is inserted or replaced. The caller's value is 20 bytes of
  // 0x11 and not the digest of the document, so the test looks only at the stored attribute and
  // does not verify the signature.
  signer.SigningOptions = 0;
  const ByteArray callerValue = asn1::WriteOctetString(ByteArray(20, 0x11));
  signer.AuthenticatedAttributes().Add(pkcs7oid::MessageDigest, callerValue);
  ByteArray out;
  ASSERT_EQ(SignTwoCalls(signer, Document(10), true, out), 0);
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(out), 0);
  const TElPKCS7Attributes& a = m.SignedData().Signers(0)->AuthenticatedAttributes;
  ASSERT_EQ(a.Count(), 1u);
  EXPECT_EQ(a.Values(0).front(), callerValue);
}

TEST(MessageSigner, SigningTimeEncodings) {
  auto storage = StorageWith("signer1024");
  struct Case {
    double time;
    bool generalizedOption;
    // The first octet tells the two time types apart: 17 is UTCTime with 13 characters (0D), 18 is
    // GeneralizedTime with 15 (0F), the difference being the two extra digits of the year.
    std::string expected;  // the encoded value
  } cases[] = {
      {EncodeDateTime(2026, 12, 21, 8, 30, 5), false, "170D3236313232313038333030355A"},
      {EncodeDateTime(2026, 12, 21, 8, 30, 5), true, "180F32303236313232313038333030355A"},
      // A two-digit year cannot say 2050: GeneralizedTime from there on.
      {EncodeDateTime(2051, 1, 2, 3, 4, 5), false, "180F32303531303130323033303430355A"},
  };
  for (const auto& c : cases) {
    TElMessageSigner signer;
    signer.CertStorage = storage.get();
    // The options are assigned as a whole, so soUseGeneralizedTimeFormat is present only in the
    // row that asks for it.
    signer.SigningOptions = soInsertMessageDigests | soInsertSigningTime;
    if (c.generalizedOption) signer.SigningOptions |= soUseGeneralizedTimeFormat;
    signer.SigningTime = c.time;
    ByteArray out;
    ASSERT_EQ(SignTwoCalls(signer, Document(10), true, out), 0);
    TElPKCS7Message m;
    ASSERT_EQ(m.LoadFromBuffer(out), 0);
    const TElPKCS7Attributes& a = m.SignedData().Signers(0)->AuthenticatedAttributes;
    const int at = a.FindAttribute(pkcs7oid::SigningTime);
    // FindAttribute gives a negative index when nothing matches. This has to be ruled out before
    // the cast to size_t, which would turn it into a huge index.
    ASSERT_GE(at, 0);
    EXPECT_EQ(ToHex(a.Values(static_cast<size_t>(at)).front()), c.expected);
    // Signed attributes always carry contentType and messageDigest.
    EXPECT_GE(a.FindAttribute(pkcs7oid::ContentType), 0);
    EXPECT_GE(a.FindAttribute(pkcs7oid::MessageDigest), 0);
    EXPECT_EQ(VerifyOurselves(out, Document(10)), 0);
  }
}

// ---- codes ----

TEST(MessageSigner, SizeQueryDoesNothingElse) {
  auto storage = StorageWith("signer2048");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  signer.ExtraSpace = 1000;
  size_t size = 0;
  const ByteArray document = Document(5000);
  EXPECT_EQ(signer.Sign(document.data(), document.size(), nullptr, size, false), SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  // The enveloping estimate has to cover the 5000 bytes of content and the 1000 of ExtraSpace,
  // with the certificate and signature on top.
  EXPECT_GT(size, document.size() + 1000);
  // An empty DataHash shows that the query answered without digesting the document.
  EXPECT_TRUE(signer.DataHash().empty());
  size_t detachedSize = 0;
  EXPECT_EQ(signer.Sign(document.data(), document.size(), nullptr, detachedSize, true),
            SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  // A detached signature leaves the document out, so its estimate is smaller.
  EXPECT_LT(detachedSize, size);
  // A buffer one byte short of the estimate is answered the same way.
  ByteArray out(size - 1);
  // `size` still holds the enveloping estimate, because the detached query wrote to its own
  // variable. A real but too small buffer is refused like a null one, and the size needed is
  // written back, so the caller can enlarge the buffer and try again.
  size_t shortSize = out.size();
  EXPECT_EQ(signer.Sign(document.data(), document.size(), out.data(), shortSize, false),
            SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortSize, size);
}

TEST(MessageSigner, ResultCodes) {
  // These storages are declared before the table because its lambdas capture them by reference and
  // hand their addresses to the signers.
  auto withKey = StorageWith("signer2048");
  TElMemoryCertStorage withoutKey;
  TElX509Certificate publicOnly;
  publicOnly.LoadFromBuffer(ReadFixture("pki-signer2048.der"));
  withoutKey.Add(&publicOnly, false);
  TElMemoryCertStorage empty;
  auto dsa = StorageWith("dsa");
  const ByteArray document = Document(10);

  struct Case {
    const char* name;
    std::function<void(TElMessageSigner&)> setup;
    bool detached;
    int code;
  } cases[] = {
      {"no storage", [](TElMessageSigner& s) { s.CertStorage = nullptr; }, true, SB_MESSAGE_ERROR_NO_CERTIFICATE},
      {"empty storage", [&](TElMessageSigner& s) { s.CertStorage = &empty; }, true, SB_MESSAGE_ERROR_NO_CERTIFICATE},
      {"no private key", [&](TElMessageSigner& s) { s.CertStorage = &withoutKey; }, true,
       SB_MESSAGE_ERROR_NO_CERTIFICATE},
      {"MAC without recipients", [](TElMessageSigner& s) { s.SignatureType = mstMAC; }, true,
       SB_MESSAGE_ERROR_NO_CERTIFICATE},
      {"signature type out of range",
       [](TElMessageSigner& s) { s.SignatureType = static_cast<TSBMessageSignatureType>(7); }, true,
       SB_MESSAGE_ERROR_UNSUPPORTED_SIGNATURE_TYPE},
      {"unsupported digest", [](TElMessageSigner& s) { s.HashAlgorithm = 12345; }, true,
       SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED},
      {"input is hash, enveloping", [](TElMessageSigner& s) { s.InputIsHash = true; }, false,
       SB_MESSAGE_ERROR_INPUT_IS_HASH_NOT_DETACHED},
      {"DSA key", [&](TElMessageSigner& s) { s.CertStorage = dsa.get(); }, true, SB_MESSAGE_ERROR_DSA_SIGNING_FAILED},
  };
  for (const auto& c : cases) {
    TElMessageSigner signer;
    // Every case starts from a storage that can sign, and setup then spoils one setting, so the
    // code returned belongs to that setting alone.
    signer.CertStorage = withKey.get();
    c.setup(signer);
    // The buffer is far larger than a signature over 10 bytes needs; otherwise the answer could be
    // that it is too small, which would hide the code being tested.
    ByteArray out(100000);
    size_t size = out.size();
    EXPECT_EQ(signer.Sign(document.data(), document.size(), out.data(), size, c.detached), c.code) << c.name;
  }

  // The signers of the loop are gone by now, so the error text needs a signer of its own that
  // fails in the same way.
  TElMessageSigner unsupported;
  unsupported.CertStorage = withKey.get();
  unsupported.HashAlgorithm = 12345;
  ByteArray out(100000);
  size_t size = out.size();
  ASSERT_EQ(unsupported.Sign(document.data(), document.size(), out.data(), size, true),
            SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED);
  EXPECT_EQ(ToUtf8(unsupported.ErrorInfo()), "Unsupported algorithm: 12345");
}

TEST(MessageSigner, InputIsHashSignsTheGivenDigest) {
  auto storage = StorageWith("signer2048");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  signer.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  signer.InputIsHash = true;
  const ByteArray document = Document(4000);
  const ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, document.data(), document.size());
  ByteArray out;
  // The input is the 32-byte digest in place of the document. Only the detached form is possible,
  // since the signer never sees the content it would have to enclose.
  ASSERT_EQ(SignTwoCalls(signer, digest, true, out), 0);
  EXPECT_EQ(signer.DataHash(), digest);
  // Verification runs over the full 4000-byte document. It would fail if the signer had hashed the
  // given digest once more.
  EXPECT_EQ(VerifyOurselves(out, document), 0);
#ifndef _WIN32
  EXPECT_TRUE(OpensslVerifies(out, document, true));
#endif
}

TEST(MessageSigner, EverySignerOfTheStorageSigns) {
  TElMemoryCertStorage storage;
  auto a = SignerCertificate("signer2048");
  auto b = SignerCertificate("signer1024");
  TElX509Certificate ca;
  ca.LoadFromBuffer(ReadFixture("pki-intermediate.der"));
  storage.Add(a.get(), true);
  // The intermediate has no private key. It is placed between the two signers so that a
  // certificate that cannot sign is passed over without ending the search.
  storage.Add(&ca, false);
  storage.Add(b.get(), true);
  TElMessageSigner signer;
  signer.CertStorage = &storage;
  signer.HashAlgorithm = SB_ALGORITHM_DGST_SHA384;
  const ByteArray document = Document(200);
  ByteArray out;
  ASSERT_EQ(SignTwoCalls(signer, document, true, out), 0);
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(out), 0);
  // All three certificates are written into the message, but only the two with keys produce a
  // SignerInfo.
  EXPECT_EQ(m.SignedData().Certificates().Count(), 3);
  EXPECT_EQ(m.SignedData().SignerCount(), 2u);
  EXPECT_EQ(VerifyOurselves(out, document), 0);
#ifndef _WIN32
  EXPECT_TRUE(OpensslVerifies(out, document, true));
#endif
}

// ---- time stamps ----

// A TSP client that answers from a script: the code, and a token (any SignedData serves the signer).
class ScriptedTSPClient : public TElCustomTSPClient {
 public:
  int Timestamp(const ByteArray& hashedData, TSBPKIStatus& serverResult, int& failureInfo,
                ByteArray& replyCMS) override {
    // The request is recorded before the outcome is chosen, so failed attempts count too.
    requests.push_back(hashedData);
    // The server status is granted even when `result` is an error. A scripted failure therefore
    // reaches the signer through the return code, with an empty reply.
    serverResult = psGranted;
    failureInfo = 0;
    replyCMS = result == 0 ? token : ByteArray();
    return result;
  }
  int result = 0;
  ByteArray token;
  std::vector<ByteArray> requests;
};

TEST(MessageSigner, TimeStampsEverySigner) {
  auto storage = StorageWith("signer2048");
  ScriptedTSPClient tsp;
  tsp.HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  tsp.token = ReadFixture("cms-tstinfo-type.p7s");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  signer.TSPClient = &tsp;
  const ByteArray document = Document(300);

  size_t size = 0;
  ASSERT_EQ(signer.Sign(document.data(), document.size(), nullptr, size, true), SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(tsp.requests.empty());  // the size query contacts no server
  ByteArray out(size);
  ASSERT_EQ(signer.Sign(document.data(), document.size(), out.data(), size, true), 0);
  out.resize(size);
  // One signer means one request, and the size query before it added none.
  ASSERT_EQ(tsp.requests.size(), 1u);

  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(out), 0);
  const TElPKCS7Signer& s = *m.SignedData().Signers(0);
  // The time stamp is requested for the hash of the signature value, not of the document, using
  // the client's HashAlgorithm and not the signer's.
  EXPECT_EQ(tsp.requests[0],
            TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, s.EncryptedDigest.data(), s.EncryptedDigest.size()));
  ASSERT_EQ(s.UnauthenticatedAttributes.Count(), 1u);
  EXPECT_EQ(s.UnauthenticatedAttributes.Attribute(0), pkcs7oid::TimeStampToken);
  // The token is stored byte for byte. It is an unsigned attribute, so adding it after signing
  // leaves the signature valid, which the openssl check confirms.
  EXPECT_EQ(s.UnauthenticatedAttributes.Values(0), std::vector<ByteArray>{tsp.token});
#ifndef _WIN32
  EXPECT_TRUE(OpensslVerifies(out, document, true));
#endif

  // A failure is the signing result, unless told to ignore it.
  tsp.result = SB_TSP_ERROR_ABORTED;
  // `out` was trimmed to the previous signature, so it is enlarged again with room to spare before
  // each further call.
  size = out.size() + 10000;
  out.resize(size);
  EXPECT_EQ(signer.Sign(document.data(), document.size(), out.data(), size, true), SB_TSP_ERROR_ABORTED);
  signer.SigningOptions |= soIgnoreTimestampFailure;
  size = out.size();
  ASSERT_EQ(signer.Sign(document.data(), document.size(), out.data(), size, true), 0);
  out.resize(size);
  ASSERT_EQ(m.LoadFromBuffer(out), 0);
  // With the failure ignored the signature is complete but carries no time stamp.
  EXPECT_EQ(m.SignedData().Signers(0)->UnauthenticatedAttributes.Count(), 0u);

  tsp.result = 0;
  tsp.HashAlgorithm = 12345;
  size = out.size() + 10000;
  out.resize(size);
  // Plain assignment drops soIgnoreTimestampFailure from the step before. The client answers
  // successfully again, so the unsupported hash is the only thing left to report.
  signer.SigningOptions = soInsertMessageDigests;
  EXPECT_EQ(signer.Sign(document.data(), document.size(), out.data(), size, true),
            SB_MESSAGE_ERROR_TIMESTAMP_HASH_UNSUPPORTED);
}

TEST(MessageSigner, TimestampAnExistingSignature) {
  const ByteArray existing = ReadFixture("cms-detached-attrs.p7s");
  ScriptedTSPClient tsp;
  tsp.token = ReadFixture("cms-tstinfo-type.p7s");
  TElMessageSigner signer;
  size_t size = 0;
  // The missing client is reported before the size is considered; otherwise this null output would
  // be answered as a buffer that is too small.
  EXPECT_EQ(signer.Timestamp(existing.data(), existing.size(), nullptr, size), SB_MESSAGE_ERROR_NO_TSP_CLIENT);

  signer.TSPClient = &tsp;
  EXPECT_EQ(signer.Timestamp(existing.data(), existing.size(), nullptr, size), SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, existing.size() + 8192);
  EXPECT_TRUE(tsp.requests.empty());
  ByteArray out(size);
  ASSERT_EQ(signer.Timestamp(existing.data(), existing.size(), out.data(), size), 0);
  out.resize(size);

  TElPKCS7Message before, after;
  ASSERT_EQ(before.LoadFromBuffer(existing), 0);
  ASSERT_EQ(after.LoadFromBuffer(out), 0);
  const TElPKCS7Signer& s = *after.SignedData().Signers(0);
  ASSERT_EQ(s.UnauthenticatedAttributes.Count(), 1u);
  EXPECT_EQ(s.UnauthenticatedAttributes.Values(0).front(), tsp.token);
  // The signature covers the encoded signed attributes, so they have to pass through unchanged.
  // Encoding them anew in another form would break it.
  EXPECT_EQ(s.AuthenticatedAttributesPlain, before.SignedData().Signers(0)->AuthenticatedAttributesPlain);
  EXPECT_EQ(after.SignedData().EncodedCertificates(), before.SignedData().EncodedCertificates());
  // This client's HashAlgorithm was left alone, so the request shows its default, SHA-1.
  EXPECT_EQ(tsp.requests.at(0),
            TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, s.EncryptedDigest.data(), s.EncryptedDigest.size()));
#ifndef _WIN32
  EXPECT_TRUE(OpensslVerifies(out, ReadFixture("cms-doc.bin"), true));
#endif

  // Input that is not CMS gives the loader's code; CMS that is not SignedData gives 8203.
  const ByteArray junk = {0x04, 0x80, 0x00, 0x00};
  size = 100000;
  out.assign(size, 0);
  EXPECT_EQ(signer.Timestamp(junk.data(), junk.size(), out.data(), size), SB_PKCS7_ERROR_INVALID_ASN_DATA);
  // This is a well-formed ContentInfo, but its type is plain data. It loads and is refused only
  // when the signed data is looked for.
  const ByteArray data =
      asn1::WriteSequence({asn1::WriteOID(pkcs7oid::Data), asn1::WriteA0(asn1::WriteOctetString({1}))});
  size = out.size();
  EXPECT_EQ(signer.Timestamp(data.data(), data.size(), out.data(), size), SB_MESSAGE_ERROR_NO_SIGNED_DATA);
}

}  // namespace
}  // namespace zs

namespace zs {
namespace {

// An EC signer of 47-cms-ec.sh (certificate and key PEM).
std::unique_ptr<TElMemoryCertStorage> ECStorage(int curve) {
  // The PEM files are joined as in SignerCertificate. `curve` only selects the fixture by the
  // number in its name.
  ByteArray pem = ReadFixture("cms-ec" + std::to_string(curve) + ".crt");
  const ByteArray key = ReadFixture("cms-ec" + std::to_string(curve) + ".key");
  pem.insert(pem.end(), key.begin(), key.end());
  TElX509Certificate cert;
  EXPECT_EQ(cert.LoadFromBufferPEM(pem.data(), pem.size(), UString()), 0) << curve;
  auto storage = std::make_unique<TElMemoryCertStorage>();
  storage->Add(&cert, true);
  return storage;
}

// ECDSA on the three curves and RSASSA-PSS, each with the digests a signer may choose, with and without signed
// attributes: our verifier and openssl accept every signature, and the algorithm identifier is the one RFC 5758
// (no parameters) or RFC 4056 (RSASSA-PSS-params naming the signer's digest) prescribes.
TEST(MessageSigner, ECDSAAndPSSSignaturesVerify) {
  struct Case {
    const char* name;
    // A function and not a ready storage, so the keys are loaded when their row is reached.
    std::function<std::unique_ptr<TElMemoryCertStorage>()> storage;
    bool pss;
    int digest;
    // For ECDSA the identifier depends on the digest and not on the curve: P-256 and P-521 share
    // one with SHA-512. For PSS it is always the same, and the digest is found in the parameters.
    const char* signatureOid;
  } cases[] = {
      {"P-256 SHA-256", [] { return ECStorage(256); }, false, SB_ALGORITHM_DGST_SHA256, "1.2.840.10045.4.3.2"},
      {"P-256 SHA-512", [] { return ECStorage(256); }, false, SB_ALGORITHM_DGST_SHA512, "1.2.840.10045.4.3.4"},
      {"P-384 SHA-384", [] { return ECStorage(384); }, false, SB_ALGORITHM_DGST_SHA384, "1.2.840.10045.4.3.3"},
      {"P-384 SHA-1", [] { return ECStorage(384); }, false, SB_ALGORITHM_DGST_SHA1, "1.2.840.10045.4.1"},
      {"P-521 SHA-512", [] { return ECStorage(521); }, false, SB_ALGORITHM_DGST_SHA512, "1.2.840.10045.4.3.4"},
      {"P-521 SHA-256", [] { return ECStorage(521); }, false, SB_ALGORITHM_DGST_SHA256, "1.2.840.10045.4.3.2"},
      {"PSS SHA-256", [] { return StorageWith("signer2048"); }, true, SB_ALGORITHM_DGST_SHA256,
       "1.2.840.113549.1.1.10"},
      {"PSS SHA-512 4096", [] { return StorageWith("signer4096"); }, true, SB_ALGORITHM_DGST_SHA512,
       "1.2.840.113549.1.1.10"},
      {"PSS SHA-1", [] { return StorageWith("signer1024"); }, true, SB_ALGORITHM_DGST_SHA1, "1.2.840.113549.1.1.10"},
  };
  const ByteArray document = Document(2000);
  for (const auto& c : cases) {
    auto storage = c.storage();
    for (bool attributes : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (attributes ? " with attributes" : ""));
      TElMessageSigner signer;
      signer.CertStorage = storage.get();
      signer.HashAlgorithm = c.digest;
      signer.UsePSS = c.pss;
      if (attributes) {
        signer.SigningOptions |= soInsertSigningTime;
        signer.InsertSigningCertificateV2 = true;
      }
      ByteArray out;
      size_t estimate = 0;
      ASSERT_EQ(SignTwoCalls(signer, document, true, out, &estimate), 0) << ToUtf8(signer.ErrorInfo());
      // The DER form of an ECDSA signature varies in length from one signing to the next, because
      // leading zeros are dropped and a high bit adds an octet. The estimate has to allow for the
      // longest.
      EXPECT_LE(out.size(), estimate);
      EXPECT_EQ(VerifyOurselves(out, document), 0);
      TElPKCS7Message m;
      ASSERT_EQ(m.LoadFromBuffer(out), 0);
      const TElPKCS7Signer& s = *m.SignedData().Signers(0);
      EXPECT_EQ(OIDToString(s.DigestEncryptionAlgorithm), c.signatureOid);
      if (c.pss) {
        TElRSAPSSParameters pss;
        ASSERT_TRUE(ReadRSAPSSParameters(s.DigestEncryptionAlgorithmParams, pss));
        EXPECT_EQ(pss.HashAlgorithm, c.digest);
      } else {
        EXPECT_TRUE(s.DigestEncryptionAlgorithmParams.empty()) << "ECDSA identifiers have no parameters";
      }
#ifndef _WIN32
      EXPECT_TRUE(OpensslVerifies(out, document, true));
      ByteArray tampered = document;
      // One flipped bit must make openssl refuse the same signature. This shows that the positive
      // checks really depend on the content.
      tampered[100] ^= 1;
      EXPECT_FALSE(OpensslVerifies(out, tampered, true));
#endif
    }
  }
}

// signing-certificate-v2 (RFC 5035) names the signer's certificate: the SHA-256 of its DER (default algorithm, so
// no identifier), its issuer as a directoryName and its serial number; a caller's own value is replaced.
TEST(MessageSigner, SigningCertificateV2NamesTheSigner) {
  auto storage = ECStorage(384);
  // The reference points into the storage, which has to live as long as it is used below.
  const TElX509Certificate& cert = *storage->Certificates(0);
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  // The signer uses SHA-384 while the attribute hashes the certificate with SHA-256, so a mix-up
  // of the two digests would show in the comparison.
  signer.HashAlgorithm = SB_ALGORITHM_DGST_SHA384;
  signer.InsertSigningCertificateV2 = true;
  const ByteArray oid = OIDFromString("1.2.840.113549.1.9.16.2.47");
  // An empty sequence is planted under the same OID. The single value found later must be the
  // signer's own, neither this one nor both side by side.
  signer.AuthenticatedAttributes().Add(oid, asn1::WriteSequence({}));
  ByteArray out;
  ASSERT_EQ(SignTwoCalls(signer, Document(10), true, out), 0);
  TElPKCS7Message m;
  ASSERT_EQ(m.LoadFromBuffer(out), 0);
  const TElPKCS7Attributes& a = m.SignedData().Signers(0)->AuthenticatedAttributes;
  EXPECT_GE(a.FindAttribute(pkcs7oid::ContentType), 0);
  EXPECT_GE(a.FindAttribute(pkcs7oid::MessageDigest), 0);
  const int at = a.FindAttribute(oid);
  ASSERT_GE(at, 0);
  ASSERT_EQ(a.Values(static_cast<size_t>(at)).size(), 1u);
  const ByteArray& der = cert.CertificateBinary();
  // Built from the inside out: the certificate hash, then the issuer and serial number, wrapped as
  // one entry of a list that is itself the only field of the attribute value. The issuer gets the
  // explicit tag A4 because a Name is a CHOICE and cannot be tagged implicitly.
  const ByteArray expected = asn1::WriteSequence({asn1::WriteSequence({asn1::WriteSequence(
      {asn1::WriteOctetString(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, der.data(), der.size())),
       asn1::WriteSequence({asn1::WriteSequence({asn1::WriteExplicit(0xA4, cert.IssuerNameBinary())}),
                            asn1::WriteInteger(cert.SerialNumber())})})})});
  EXPECT_EQ(ToHex(a.Values(static_cast<size_t>(at)).front()), ToHex(expected));
#ifndef _WIN32
  EXPECT_TRUE(OpensslVerifies(out, Document(10), true));  // openssl 3 checks the ESS certificate hash too
#endif
}

// A key kind the CMS signer cannot sign with says so in the error text (the PDF and detached roads show it).
TEST(MessageSigner, UnsupportedKeyKindIsNamed) {
  auto storage = StorageWith("dsa");
  TElMessageSigner signer;
  signer.CertStorage = storage.get();
  ByteArray out;
  size_t size = 0;
  // The size query succeeds even with this key, because it only estimates; the refusal comes with
  // the real call. The temporary document lives until the end of the statement, long enough for
  // the pointer passed to Sign.
  ASSERT_EQ(signer.Sign(Document(10).data(), 10, nullptr, size, true), SB_MESSAGE_ERROR_BUFFER_TOO_SMALL);
  out.assign(size, 0);
  EXPECT_EQ(signer.Sign(Document(10).data(), 10, out.data(), size, true), SB_MESSAGE_ERROR_DSA_SIGNING_FAILED);
  EXPECT_EQ(ToUtf8(signer.ErrorInfo()), "The certificate's key kind (DSA) is not supported for this signature");
}

// r || s of a fixed-size signer (CNG, PKCS #11) to the DER ECDSA-Sig-Value: leading zeros go, a high bit gets its
// sign octet, and a value that cannot be r || s gives nothing.
TEST(ECDSARawSignature, ConvertsToDer) {
  // The input is cut into two equal halves. 80FF gives r = 80 and s = FF, and each gets a leading
  // 00 to stay positive, so the sequence holds 8 bytes. 00010002 loses its padding and yields the
  // same DER as 0102. Refused are empty input, an odd length, and a zero in either half, as in
  // 00000102 and 01020000.
  const struct {
    const char* raw;
    const char* der;  // "" = refused
  } cases[] = {
      {"0102", "3006020101020102"},
      {"80FF", "300802020080020200FF"},
      {"00010002", "3006020101020102"},
      {"0000800001FF", "300802020080020201FF"},
      {"", ""},
      {"010203", ""},
      {"00000102", ""},
      {"01020000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // A refusal is an empty array, which ToHex turns into the empty text of those rows.
    EXPECT_EQ(ToHex(EncodeECDSASignatureFromRaw(FromHex(c.raw))), c.der);
  }
}

}  // namespace
}  // namespace zs
