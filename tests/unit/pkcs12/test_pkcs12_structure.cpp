// The PFX structure, one fault at a time: hand-built files (no MAC, so no password is involved unless a bag is
// encrypted) that each break one rule, with the code that rule gives; BER forms that real writers produce; and the
// choice of the signer's certificate.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "certificates/SBASN1Writers.h"
#include "certificates/SBPKCS12.h"
#include "certificates/SBX509.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using asn1::WriteA0;
using asn1::WriteNull;
using asn1::WriteInteger;
using asn1::WriteOctetString;
using asn1::WriteSequence;

// Gives the complete OBJECT IDENTIFIER element, tag and length included, so the result can stand
// directly among the parts of a WriteSequence or Cat.
ByteArray Oid(const char* dotted) { return asn1::WriteOID(asn1::OIDFromText(dotted)); }
// Joins parts that are already encoded and adds no header of its own. The indefinite-length forms
// need this, because their contents must be followed by an end marker instead of being counted by
// a length.
ByteArray Cat(std::initializer_list<ByteArray> parts) {
  ByteArray out;
  for (const ByteArray& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The two content types are used at different depths: kData marks the authSafe, each clear safe
// and the inner content of an encrypted one, while kEncryptedData marks only a ContentInfo whose
// safe contents are encrypted.
constexpr const char* kData = "1.2.840.113549.1.7.1";
constexpr const char* kEncryptedData = "1.2.840.113549.1.7.6";
// Bag types share one arc and differ in the last number. Key, shrouded key and certificate bags
// are read by the loader; CRL and secret bags are there to show that it passes over them.
constexpr const char* kKeyBag = "1.2.840.113549.1.12.10.1.1";
constexpr const char* kShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr const char* kCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr const char* kCrlBag = "1.2.840.113549.1.12.10.1.4";
constexpr const char* kSecretBag = "1.2.840.113549.1.12.10.1.5";
// Certificate types inside a certificate bag. Only the X.509 one is expected to load; the other
// provokes the unsupported type code with an otherwise good certificate.
constexpr const char* kX509 = "1.2.840.113549.1.9.22.1";
constexpr const char* kSdsi = "1.2.840.113549.1.9.22.2";
// RC4 is the scheme for cases that must get past the choice of algorithm. As a stream cipher it
// accepts ciphertext of any length and has no padding, so a failure comes from what the decrypted
// octets are and not from their count.
constexpr const char* kRC4 = "1.2.840.113549.1.12.1.1";
constexpr const char* kTwoKey3DES = "1.2.840.113549.1.12.1.4";
constexpr const char* kPBES2 = "1.2.840.113549.1.5.13";

// A ContentInfo of type data: the content goes into an OCTET STRING inside an explicit [0]. The
// same shape serves twice in a file, around the whole authenticated safe and around each clear
// safe contents in it.
ByteArray DataInfo(const ByteArray& content) { return WriteSequence({Oid(kData), WriteA0(WriteOctetString(content))}); }
// Wraps the octets as they are, without checking that they form an authenticated safe, so a case
// can put broken content under a sound outer layer. There is no third element, hence no MacData
// and no integrity check that could fail first.
ByteArray Pfx(const ByteArray& authSafe) { return WriteSequence({WriteInteger(3u), DataInfo(authSafe)}); }
// A PFX of one clear ContentInfo holding these bags.
ByteArray PfxOfBags(std::initializer_list<ByteArray> bags) {
  // From the inside out: the bags form the SafeContents SEQUENCE, DataInfo makes it a ContentInfo,
  // the next SEQUENCE is the authenticated safe with that single entry, and Pfx adds version and
  // authSafe. The bags are copied into a vector because their number is not fixed here.
  return Pfx(WriteSequence({DataInfo(WriteSequence(std::vector<ByteArray>(bags)))}));
}
// A bag without the optional attributes. The value must be one complete element, since [0] is
// explicit; cases that need attributes or a malformed value write the SEQUENCE by hand.
ByteArray Bag(const char* type, const ByteArray& value) { return WriteSequence({Oid(type), WriteA0(value)}); }
// The certificate octets are not looked at here, so this also builds the bag whose certificate
// does not parse.
ByteArray CertBag(const ByteArray& certificate) {
  return Bag(kCertBag, WriteSequence({Oid(kX509), WriteA0(WriteOctetString(certificate))}));
}
// Parameters in the shape of the PKCS#12 schemes: an 8-octet salt and an iteration count. The
// scheme is free, which lets a case pair kPBES2 with parameters that do not belong to it, and an
// iteration count of 0 can be written as well.
ByteArray PbeAlgorithm(const char* scheme, uint32_t iterations) {
  return WriteSequence({Oid(scheme), WriteSequence({WriteOctetString(BytesOf("saltsalt")), WriteInteger(iterations)})});
}
// Nothing is encrypted here: the ciphertext is any octets the case wants the loader to try. The
// inner SEQUENCE is an EncryptedPrivateKeyInfo, algorithm first.
ByteArray ShroudedBag(const ByteArray& algorithm, const ByteArray& ciphertext) {
  return Bag(kShroudedKeyBag, WriteSequence({algorithm, WriteOctetString(ciphertext)}));
}
ByteArray EncryptedInfo(const ByteArray& algorithm, const ByteArray& ciphertext) {
  // Tag 0x80 is an implicit [0]: it replaces the OCTET STRING tag of the encrypted content.
  // WriteA0 would be wrong here, as it wraps a complete element in a constructed tag.
  const ByteArray encryptedContentInfo =
      WriteSequence({Oid(kData), algorithm, asn1::WritePrimitive(0x80, ciphertext)});
  // The leading 0 is the version of EncryptedData, separate from the version 3 of the PFX around
  // it.
  return WriteSequence({Oid(kEncryptedData), WriteA0(WriteSequence({WriteInteger(0u), encryptedContentInfo}))});
}

// BER as Windows and Java writers produce it: indefinite lengths and OCTET STRINGs in pieces.
ByteArray Indefinite(uint8_t tag, const ByteArray& contents) { return Cat({{tag, 0x80}, contents, {0x00, 0x00}}); }
// Cuts the content into OCTET STRINGs of at most pieceSize octets, which must be above 0 or the
// loop would not advance. For example, 250 octets in pieces of 100 give 100, 100 and 50. Empty
// content gives no pieces, only the outer header and its end marker.
ByteArray Pieces(const ByteArray& content, size_t pieceSize) {
  ByteArray pieces;
  for (size_t at = 0; at < content.size(); at += pieceSize) {
    const size_t n = std::min(pieceSize, content.size() - at);
    pieces = Cat({pieces, WriteOctetString(ByteArray(content.begin() + at, content.begin() + at + n))});
  }
  // 0x24 is the OCTET STRING tag 0x04 with the constructed bit 0x20 set, which tells a reader that
  // the value is the joined contents of the pieces.
  return Indefinite(0x24, pieces);
}

// One file and the result of loading it. The name only labels a failure; a code of 0 means that
// the file must load.
struct StructureCase {
  const char* name;
  ByteArray pfx;
  int code;
};

// Uses a new message for each file, so nothing from one case can influence the result of the next.
int Load(const ByteArray& pfx, const UString& password = u"") {
  TElPKCS12Message message;
  message.SetPassword(password);
  return message.LoadFromBuffer(pfx);
}

TEST(PFXStructure, EachBrokenRuleGivesItsCode) {
  // A real certificate keeps the surrounding parts valid, so that the fault a case plants is what
  // decides the code.
  const ByteArray certificate = test::ReadFixture("pfx-signer.der");
  const ByteArray goodSafe = WriteSequence({DataInfo(WriteSequence({CertBag(certificate)}))});
  const ByteArray goodInfo = DataInfo(goodSafe);
  // A SHA-1 DigestInfo with 20 zero octets. The length is right for SHA-1, so the case of the MAC
  // that does not match gets as far as the comparison, while the wrong-size case brings its own
  // 2-octet digest.
  const ByteArray macDigest = WriteSequence({WriteSequence({Oid("1.3.14.3.2.26"), WriteNull()}),
                                             WriteOctetString(ByteArray(20, 0))});

  // The faults run roughly from the outer structure inwards, then to MacData. In the "not DER"
  // case 0x84 announces four length octets and one follows; in the next, the SEQUENCE claims 5
  // octets and holds 3. The 64 zero octets under RC4 decrypt to plain key stream, which is no
  // private key, and that is reported as a wrong password. The last two MAC cases leave out the
  // iteration count, which is optional and defaults to 1.
  const std::vector<StructureCase> cases = {
      {"empty input", {}, SB_PKCS12_ERROR_NO_DATA},
      {"not DER", {0x30, 0x84, 0xFF}, SB_PKCS12_ERROR_INVALID_ASN_DATA},
      {"length beyond the input", {0x30, 0x05, 0x02, 0x01, 0x03}, SB_PKCS12_ERROR_INVALID_ASN_DATA},
      {"no SEQUENCE", WriteInteger(3u), SB_PKCS12_ERROR_INVALID_DATA},
      {"one element", WriteSequence({WriteInteger(3u)}), SB_PKCS12_ERROR_INVALID_DATA},
      {"four elements", WriteSequence({WriteInteger(3u), goodInfo, goodInfo, goodInfo}), SB_PKCS12_ERROR_INVALID_DATA},
      {"version 2", WriteSequence({WriteInteger(2u), goodInfo}), SB_PKCS12_ERROR_INVALID_VERSION},
      {"version not INTEGER", WriteSequence({WriteOctetString({3}), goodInfo}), SB_PKCS12_ERROR_INVALID_VERSION},
      {"authSafe signedData",
       WriteSequence({WriteInteger(3u), WriteSequence({Oid("1.2.840.113549.1.7.2"), WriteA0(WriteOctetString(goodSafe))})}),
       SB_PKCS12_ERROR_INVALID_CONTENT},
      {"authSafe content not OCTET STRING",
       WriteSequence({WriteInteger(3u), WriteSequence({Oid(kData), WriteA0(WriteInteger(1u))})}),
       SB_PKCS12_ERROR_INVALID_CONTENT},
      {"authenticated safe not DER", Pfx({0x30, 0x10}), SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE},
      {"authenticated safe not SEQUENCE", Pfx(WriteInteger(1u)), SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE},
      {"ContentInfo not SEQUENCE", Pfx(WriteSequence({WriteInteger(1u)})), SB_PKCS12_ERROR_INVALID_AUTHENTICATED_SAFE},
      {"ContentInfo envelopedData",
       Pfx(WriteSequence({WriteSequence({Oid("1.2.840.113549.1.7.3"), WriteA0(WriteSequence({}))})})),
       SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS},
      {"data ContentInfo without content", Pfx(WriteSequence({WriteSequence({Oid(kData)})})),
       SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS},
      {"safe contents not SEQUENCE", Pfx(WriteSequence({DataInfo(WriteInteger(5u))})),
       SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS},
      {"encryptedData without content",
       Pfx(WriteSequence({WriteSequence({Oid(kEncryptedData), WriteA0(WriteSequence({WriteInteger(0u)}))})})),
       SB_PKCS12_ERROR_INVALID_SAFE_CONTENTS},
      {"bag of one element", PfxOfBags({WriteSequence({Oid(kCertBag)})}), SB_PKCS12_ERROR_INVALID_SAFE_BAG},
      {"bag value of two elements",
       PfxOfBags({WriteSequence({Oid(kKeyBag), asn1::WriteConstructed(0xA0, {WriteNull(), WriteNull()})})}),
       SB_PKCS12_ERROR_INVALID_SAFE_BAG},
      {"bag value not [0]", PfxOfBags({WriteSequence({Oid(kKeyBag), WriteSequence({})})}),
       SB_PKCS12_ERROR_INVALID_SAFE_BAG},
      {"key bag not a PrivateKeyInfo", PfxOfBags({Bag(kKeyBag, WriteSequence({WriteInteger(1u)}))}),
       SB_PKCS12_ERROR_INVALID_PRIVATE_KEY},
      {"shrouded key bag of one element", PfxOfBags({Bag(kShroudedKeyBag, WriteSequence({WriteInteger(1u)}))}),
       SB_PKCS12_ERROR_INVALID_SHROUDED_KEY_BAG},
      // PBES2 is opened, but only with PBES2-params: here the parameters are those of the PKCS#12 schemes.
      {"shrouded key bag under PBES2 with PBE parameters",
       PfxOfBags({ShroudedBag(PbeAlgorithm(kPBES2, 2048), ByteArray(16, 0))}), SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS},
      // A key derivation other than PBKDF2 (here scrypt) is a scheme the loader does not know.
      {"shrouded key bag under PBES2 with scrypt",
       PfxOfBags({ShroudedBag(WriteSequence({Oid(kPBES2),
                                             WriteSequence({WriteSequence({Oid("1.3.6.1.4.1.11591.4.11"),
                                                                           WriteSequence({WriteOctetString(BytesOf("salt")),
                                                                                          WriteInteger(16384u),
                                                                                          WriteInteger(8u),
                                                                                          WriteInteger(1u)})}),
                                                            WriteSequence({Oid("2.16.840.1.101.3.4.1.42"),
                                                                           WriteOctetString(ByteArray(16, 0))})})}),
                              ByteArray(16, 0))}),
       SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM},
      {"shrouded key bag under two-key 3DES",
       PfxOfBags({ShroudedBag(PbeAlgorithm(kTwoKey3DES, 2048), ByteArray(16, 0))}),
       SB_PKCS12_ERROR_UNSUPPORTED_PBE_ALGORITHM},
      {"PBE without parameters", PfxOfBags({ShroudedBag(WriteSequence({Oid(kRC4)}), ByteArray(16, 0))}),
       SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS},
      {"PBE with 0 iterations", PfxOfBags({ShroudedBag(PbeAlgorithm(kRC4, 0), ByteArray(16, 0))}),
       SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS},
      {"shrouded key that decrypts to nothing useful", PfxOfBags({ShroudedBag(PbeAlgorithm(kRC4, 1), ByteArray(64, 0))}),
       SB_PKCS12_ERROR_INVALID_PASSWORD},
      {"encrypted safe contents under PBES2 with PBE parameters",
       Pfx(WriteSequence({EncryptedInfo(PbeAlgorithm(kPBES2, 1), ByteArray(16, 0))})),
       SB_PKCS12_ERROR_INVALID_PBE_PARAMETERS},
      {"encrypted safe contents that are empty", Pfx(WriteSequence({EncryptedInfo(PbeAlgorithm(kRC4, 1), {})})),
       SB_PKCS12_ERROR_INVALID_PASSWORD},
      {"certificate type sdsi",
       PfxOfBags({Bag(kCertBag, WriteSequence({Oid(kSdsi), WriteA0(WriteOctetString(certificate))}))}),
       SB_PKCS12_ERROR_UNSUPPORTED_CERTIFICATE_TYPE},
      {"certificate bag not SEQUENCE", PfxOfBags({Bag(kCertBag, WriteOctetString(certificate))}),
       SB_PKCS12_ERROR_INVALID_CERTIFICATE},
      {"certificate not OCTET STRING",
       PfxOfBags({Bag(kCertBag, WriteSequence({Oid(kX509), WriteA0(WriteInteger(1u))}))}),
       SB_PKCS12_ERROR_INVALID_CERTIFICATE},
      {"certificate that does not parse", PfxOfBags({CertBag({0x30, 0x03, 0x02, 0x01, 0x01})}),
       SB_PKCS12_ERROR_INVALID_CERTIFICATE},
      {"MacData not SEQUENCE", WriteSequence({WriteInteger(3u), goodInfo, WriteInteger(1u)}),
       SB_PKCS12_ERROR_INVALID_MAC_DATA},
      {"MacData without salt", WriteSequence({WriteInteger(3u), goodInfo, WriteSequence({macDigest})}),
       SB_PKCS12_ERROR_INVALID_MAC_DATA},
      {"MacData with 0 iterations",
       WriteSequence({WriteInteger(3u), goodInfo,
                      WriteSequence({macDigest, WriteOctetString(BytesOf("salt")), WriteInteger(0u)})}),
       SB_PKCS12_ERROR_INVALID_MAC_DATA},
      {"MAC of the wrong size",
       WriteSequence({WriteInteger(3u), goodInfo,
                      WriteSequence({WriteSequence({WriteSequence({Oid("1.3.14.3.2.26")}), WriteOctetString({1, 2})}),
                                     WriteOctetString(BytesOf("salt"))})}),
       SB_PKCS12_ERROR_INVALID_MAC},
      {"MAC that does not match",
       WriteSequence({WriteInteger(3u), goodInfo, WriteSequence({macDigest, WriteOctetString(BytesOf("salt"))})}),
       SB_PKCS12_ERROR_INVALID_MAC},
      // Bags the loader has no use for are skipped.
      {"CRL, secret and unknown bags",
       PfxOfBags({Bag(kCrlBag, WriteSequence({WriteInteger(1u)})), Bag(kSecretBag, WriteSequence({})),
                  Bag("1.2.3.4", WriteNull()), CertBag(certificate)}),
       0},
      {"bag with attributes",
       PfxOfBags({WriteSequence({Oid(kCertBag), WriteA0(WriteSequence({Oid(kX509), WriteA0(WriteOctetString(certificate))})),
                                 asn1::WriteSet({})})}),
       0},
      {"no ContentInfo at all", Pfx(WriteSequence({})), 0},
  };
  // EXPECT and not ASSERT, so one wrong code does not hide the results of the cases after it.
  for (const StructureCase& c : cases) EXPECT_EQ(Load(c.pfx), c.code) << c.name;
}

// Codes are written as numbers, not as the constants, so a renumbered constant is noticed too.
// Texts must match to the letter: 7947 and 7949 differ only in the case of their first letter.
// 7936 and 7957 lie just outside the range and get the general text with the number in it.
TEST(PFXStructure, CodesHaveTheirTexts) {
  EXPECT_EQ(PKCS12ErrorText(7937), u"Invalid ASN.1 sequence");
  EXPECT_EQ(PKCS12ErrorText(7946), u"Shrowded key bag");
  EXPECT_EQ(PKCS12ErrorText(7947), u"invalid PBE algorithm");
  EXPECT_EQ(PKCS12ErrorText(7949), u"Invalid PBE algorithm");
  EXPECT_EQ(PKCS12ErrorText(7955), u"Invalid password");
  EXPECT_EQ(PKCS12ErrorText(7956), u"Buffer too small");
  EXPECT_EQ(PKCS12ErrorText(7936), u"PKCS#12 error #7936");
  EXPECT_EQ(PKCS12ErrorText(7957), u"PKCS#12 error #7957");
  // The exception must carry the code and the same text that PKCS12ErrorText would give for it.
  const EElPKCS12Error error = PKCS12Error(7953);
  EXPECT_EQ(error.ErrorCode(), 7953);
  EXPECT_EQ(error.Message(), u"Invalid MAC");
  EXPECT_STREQ(error.ClassName(), "EElPKCS12Error");
}

// Indefinite lengths and an authenticated safe in OCTET STRING pieces, with an unencrypted key and its certificate.
TEST(PFXStructure, BERFormsLoad) {
  const ByteArray certificate = test::ReadFixture("pfx-signer.der");
  const ByteArray key = test::ReadFixture("pfx-signer.p8");
  // Certificate and clear key share one safe, so the file needs no decryption and the empty
  // password is enough.
  const ByteArray safe = WriteSequence({CertBag(certificate), Bag(kKeyBag, key)});
  const ByteArray safeInfo = Indefinite(0x30, Cat({Oid(kData), Indefinite(0xA0, Pieces(safe, 100))}));
  // The authenticated safe holds a single ContentInfo, so its contents are just safeInfo followed
  // by the end marker.
  const ByteArray authSafe = Indefinite(0x30, safeInfo);
  // Pieces of 7 octets cut through the headers and values of the inner structure, so the loader
  // has to join them before it parses. The end markers of authSafe lie inside pieces of definite
  // length and must be taken as data, not as the end of the outer string.
  const ByteArray pfx =
      Indefinite(0x30, Cat({WriteInteger(3u), Indefinite(0x30, Cat({Oid(kData), Indefinite(0xA0, Pieces(authSafe, 7))}))}));

  TElX509Certificate loaded;
  ASSERT_EQ(loaded.LoadFromBufferPFX(pfx.data(), pfx.size(), u""), 0);
  // Comparing the octets shows that joining the pieces lost and added nothing.
  EXPECT_EQ(loaded.CertificateBinary(), certificate);
  EXPECT_TRUE(loaded.PrivateKeyExists());
}

// The two layers answer differently: the message accepts a file without certificates and returns
// 0, while loading it into a certificate raises an exception instead of returning a code.
TEST(PFXStructure, AFileWithoutCertificatesRaisesNoCertificateFound) {
  const ByteArray key = test::ReadFixture("pfx-signer.p8");
  // One file is entirely empty, the other has a key but nothing to attach it to.
  for (const ByteArray& pfx : {Pfx(WriteSequence({})), PfxOfBags({Bag(kKeyBag, key)})}) {
    TElPKCS12Message message;
    EXPECT_EQ(message.LoadFromBuffer(pfx), 0);
    TElX509Certificate certificate;
    try {
      certificate.LoadFromBufferPFX(pfx.data(), pfx.size(), u"");
      // Reached only when nothing was thrown; without it a silent return would let the test pass.
      ADD_FAILURE() << "no error raised";
    } catch (const EElCertificateError& e) {
      EXPECT_EQ(e.ErrorCode(), 20488);
      EXPECT_EQ(e.Message(), u"No certificate found");
    }
  }
}

// A key is attached only to the certificate whose public key it completes.
TEST(PFXStructure, KeyOfAnotherCertificateIsNotAttached) {
  // Both parts are valid by themselves, but the key belongs to the other signer certificate, so
  // only the comparison of public keys can keep them apart.
  const ByteArray pfx = PfxOfBags({CertBag(test::ReadFixture("pfx-signer1024.der")), Bag(kKeyBag, test::ReadFixture("pfx-signer.p8"))});
  TElPKCS12Message message;
  ASSERT_EQ(message.LoadFromBuffer(pfx), 0);
  // The unmatched key is still listed in the message and is no error; it is just not given to the
  // certificate.
  EXPECT_EQ(message.PrivateKeys().size(), 1u);
  EXPECT_FALSE(message.Certificates().Certificates(0)->PrivateKeyExists());
}

// The caller owns the certificate and hands plain pointers to the storages, so it has to keep the
// result in a variable for as long as a storage is in use.
std::unique_ptr<TElX509Certificate> Cert(const std::string& fixture) {
  auto certificate = std::make_unique<TElX509Certificate>();
  certificate->LoadFromBuffer(test::ReadFixture(fixture));
  return certificate;
}

// Together the steps pin the order of preference: the head of a chain, then a certificate that has
// a key, then the first one, and -1 when there is nothing to choose from.
TEST(PFXStructure, SignerChoice) {
  auto signer = Cert("pfx-signer.der");
  auto intermediate = Cert("pfx-intermediate.der");
  auto root = Cert("pfx-root.der");
  TElMemoryCertStorage storage;
  EXPECT_EQ(ChoosePFXCertificate(storage), -1);
  storage.Add(root.get());
  EXPECT_EQ(ChoosePFXCertificate(storage), 0);  // the only one
  // The signer is added last, behind its issuers, so the expected index 2 cannot come from simply
  // taking the first certificate.
  storage.Add(intermediate.get());
  storage.Add(signer.get());
  EXPECT_EQ(ChoosePFXCertificate(storage), 2);  // the chain head

  // A CA that comes with its own key ahead of the end entity: the chain head still wins over the first key.
  const ByteArray caFirst = PfxOfBags({CertBag(intermediate->CertificateBinary()), CertBag(signer->CertificateBinary()),
                                       Bag(kKeyBag, test::ReadFixture("pfx-intermediate.p8")),
                                       Bag(kKeyBag, test::ReadFixture("pfx-signer.p8"))});
  TElX509Certificate fromFile;
  ASSERT_EQ(fromFile.LoadFromBufferPFX(caFirst.data(), caFirst.size(), u""), 0);
  // Both certificates in this file have their own key and the CA comes first in both lists, so a
  // choice by key or by position would give the intermediate.
  EXPECT_TRUE(fromFile.SameCertificate(*signer));
  EXPECT_TRUE(fromFile.PrivateKeyExists());
  EXPECT_TRUE(fromFile.KeyMaterial()->PublicKeyEquals(*signer->KeyMaterial()));

  // Two CAs that certified each other: no chain head, by key identifier or by name.
  auto crossX = Cert("pfx-cross-x.der");
  auto crossY = Cert("pfx-cross-y.der");
  TElMemoryCertStorage pair;
  pair.Add(crossX.get());
  pair.Add(crossY.get());
  // Each of the two has the other as its issuer, so neither search finds a start. With no keys in
  // the storage either, only the position is left to decide.
  EXPECT_EQ(pair.ChainCount(), 0);
  EXPECT_TRUE(pair.ChainHeadsByName().empty());
  EXPECT_EQ(ChoosePFXCertificate(pair), 0);  // the first

  // The same pair in a file with Y's key: the certificate with a key.
  const ByteArray pfx = PfxOfBags({CertBag(crossX->CertificateBinary()), CertBag(crossY->CertificateBinary()),
                                   Bag(kKeyBag, test::ReadFixture("pfx-cross-y.p8"))});
  TElX509Certificate chosen;
  ASSERT_EQ(chosen.LoadFromBufferPFX(pfx.data(), pfx.size(), u""), 0);
  // Y stands second in the file and is the only one with a key, which separates this rule from the
  // fallback to the first certificate that gave X above.
  EXPECT_TRUE(chosen.SameCertificate(*crossY));
  EXPECT_TRUE(chosen.PrivateKeyExists());
}

}  // namespace
}  // namespace zs
