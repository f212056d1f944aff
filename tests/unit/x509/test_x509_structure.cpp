// Certificate structure rules on hand-built certificates: what loads (and how it is stored), what is refused, and
// copying and comparing. The signature is never checked by the loader, so the certificates here are built from
// the parts of a real one with the DER writers.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "certificates/SBASN1Tree.h"
#include "certificates/SBX509.h"
#include "common/DateTime.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "support/Fixtures.h"

namespace zs {
namespace {

using namespace zs::asn1;

// The parts of tbsCertificate, as complete encodings.
struct Parts {
  // When unset, the field is left out of the encoding altogether, which X.509 defines as version
  // 1. Writing a wrapper with 0 is a separate case.
  std::optional<ByteArray> version;  // the [0] wrapper
  ByteArray serial, sigAlg, issuer, validity, subject, spki;
  // Added after the key in the given order and without checks, so a case can put wrong or surplus
  // elements here.
  std::vector<ByteArray> tail;       // unique identifiers, extensions, anything else
  // Added after the signature, to build a certificate with more than its three outer elements.
  std::vector<ByteArray> outerExtra;

  // Joins the parts in the order X.509 requires and wraps them. The algorithm identifier is
  // written twice, inside the signed part and outside it, so the two always agree. The signature
  // is 32 filler octets, so the result can be loaded but would not verify. Parts are inserted as
  // they are, which is why each must already be a complete element with tag and length.
  ByteArray Build() const {
    std::vector<ByteArray> items;
    if (version) items.push_back(*version);
    for (const ByteArray* p : {&serial, &sigAlg, &issuer, &validity, &subject, &spki}) items.push_back(*p);
    items.insert(items.end(), tail.begin(), tail.end());
    std::vector<ByteArray> outer{WriteSequence(items), sigAlg, WriteBitString(ByteArray(32, 0x5A))};
    outer.insert(outer.end(), outerExtra.begin(), outerExtra.end());
    return WriteSequence(outer);
  }
};

// Cuts an element out of the input with its tag and length, so that it can be put unchanged into a
// new certificate. The tag must have been parsed from this same buffer, because its offset counts
// from the buffer's start.
ByteArray Exact(const ByteArray& input, const TElASN1CustomTag* t) {
  return ByteArray(input.begin() + t->TagOffset(), input.begin() + t->TagOffset() + t->TagSize());
}

// Takes the tags as raw octets, so a case can also write a time under a tag that is not a time.
ByteArray Validity(uint8_t t1, const char* v1, uint8_t t2, const char* v2) {
  return WriteSequence({WritePrimitive(t1, BytesOf(v1)), WritePrimitive(t2, BytesOf(v2))});
}

// Puts each attribute into a SET of its own, so two attributes of the same kind become two RDNs in
// the given order. The value must be a complete element, as its string type is part of what is
// tested.
ByteArray Name(const std::vector<std::pair<const char*, ByteArray>>& attributes) {
  std::vector<ByteArray> sets;
  for (const auto& [oid, value] : attributes)
    sets.push_back(WriteSet({WriteSequence({WriteOIDText(oid), value})}));
  return WriteSequence(sets);
}

// The critical flag is passed as an encoded element, not as a bool: this allows both leaving it
// out, which means false, and writing a BOOLEAN that DER does not permit. The value is wrapped in
// an OCTET STRING here, so callers pass only its content.
ByteArray Extension(const char* oid, std::optional<ByteArray> critical, const ByteArray& value) {
  std::vector<ByteArray> items{WriteOIDText(oid)};
  if (critical) items.push_back(*critical);
  items.push_back(WriteOctetString(value));
  return WriteSequence(items);
}

// 0xA3 is the constructed context tag [3], which holds exactly one SEQUENCE of extensions.
ByteArray Extensions(const std::vector<ByteArray>& list) { return WriteExplicit(0xA3, WriteSequence(list)); }

// A version 3 certificate with the key and names of signer2048 and simple extensions.
Parts Baseline() {
  const ByteArray der = test::ReadFixture("pki-signer2048.der");
  TElASN1ConstrainedTag root;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that has a result.
  EXPECT_GT(root.LoadFromBufferSingle(der.data(), der.size()), 0);
  // The root is a container around what was parsed: its first child is the certificate, and the
  // first child of that is the signed part.
  const TElASN1ConstrainedTag* tbs = root.GetConstrained(0)->GetConstrained(0);
  Parts p;
  // Version numbers are stored one lower than they are called, so 2 stands for version 3.
  p.version = WriteA0(WriteInteger(2u));
  p.serial = WriteInteger(0x1234u);
  // Fields count from 0 with the version wrapper: 2 is the signature algorithm, 3 the issuer, 5
  // the subject and 6 the key. Serial (1) and validity (4) are written anew, so that the checks
  // know their values.
  p.sigAlg = Exact(der, tbs->GetField(2));
  p.issuer = Exact(der, tbs->GetField(3));
  // Uses one UTCTime and one GeneralizedTime, so both forms are loaded in every case that leaves
  // the validity alone.
  p.validity = Validity(0x17, "240101000000Z", 0x18, "20340101000000Z");
  p.subject = Exact(der, tbs->GetField(5));
  p.spki = Exact(der, tbs->GetField(6));
  // Basic constraints are the only extension. Cases that assign a new tail therefore lose them,
  // and cases that push to the tail add after them.
  p.tail = {Extensions({Extension("2.5.29.19", WriteBoolean(true), WriteSequence({WriteBoolean(true)}))})};
  return p;
}

// Joins two encodings end to end. The left side is taken by value, so the caller's array is not
// changed.
ByteArray operator+(ByteArray a, const ByteArray& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One rule as a change to the baseline. The check runs only when the certificate is expected to
// load, so refused cases pass nullptr. A case should break one thing only, as every refusal ends
// in the same error code and would not show which rule was hit.
struct StructureCase {
  const char* name;
  std::function<void(Parts&)> change;
  bool loads;
  std::function<void(const TElX509Certificate&)> check;
};

const StructureCase kCases[] = {
    {"baseline", [](Parts&) {}, true,
     [](const TElX509Certificate& c) {
       EXPECT_EQ(c.Version(), 3);
       EXPECT_EQ(ToHex(c.SerialNumber()), "1234");
       EXPECT_TRUE(c.Extensions().Included(ceBasicConstraints));
       EXPECT_TRUE(c.Extensions().Critical(ceBasicConstraints));
       EXPECT_TRUE(c.Extensions().BasicConstraintsCA());
     }},
    {"serial with the high bit", [](Parts& p) { p.serial = FromHex("020180"); }, true,
     [](const TElX509Certificate& c) {
       // 02 01 80 is -128 as a DER INTEGER. The serial is stored with a 00 in front, so that it
       // reads as 128, and the flag remembers that the encoding was negative.
       EXPECT_EQ(ToHex(c.SerialNumber()), "0080");
       EXPECT_TRUE(c.NegativeSerial());
     }},
    {"serial with a leading zero", [](Parts& p) { p.serial = FromHex("02020080"); }, true,
     [](const TElX509Certificate& c) {
       // This encoding really is 128 and gives the same stored octets as the case before, so only
       // the flag tells the two apart.
       EXPECT_EQ(ToHex(c.SerialNumber()), "0080");
       EXPECT_FALSE(c.NegativeSerial());
     }},
    {"empty serial", [](Parts& p) { p.serial = FromHex("0200"); }, true,
     [](const TElX509Certificate& c) { EXPECT_EQ(ToHex(c.SerialNumber()), "00"); }},
    {"serial missing", [](Parts& p) { p.serial = WriteOctetString(FromHex("01")); }, false, nullptr},
    {"utc 49 and 50", [](Parts& p) { p.validity = Validity(0x17, "500101000000Z", 0x17, "491231235959Z"); }, true,
     [](const TElX509Certificate& c) {
       // The century is chosen by the two-digit year: 50 and above belong to 19xx, 49 and below to
       // 20xx.
       EXPECT_EQ(DecodeDateTime(c.ValidFrom()), (TDateTimeParts{1950, 1, 1}));
       EXPECT_EQ(DecodeDateTime(c.ValidTo()), (TDateTimeParts{2049, 12, 31, 23, 59, 59}));
     }},
    {"generalized with fraction, short forms and zones",
     [](Parts& p) { p.validity = Validity(0x18, "20240315123045.678Z", 0x17, "2403151230+0100"); }, true,
     [](const TElX509Certificate& c) {
       // The fraction .678 becomes 678 milliseconds. The second time has no seconds, which are
       // then taken as 0.
       EXPECT_EQ(DecodeDateTime(c.ValidFrom()), (TDateTimeParts{2024, 3, 15, 12, 30, 45, 678}));
       EXPECT_EQ(DecodeDateTime(c.ValidTo()), (TDateTimeParts{2024, 3, 15, 12, 30}));  // zone not applied
     }},
    {"generalized with hours only", [](Parts& p) { p.validity = Validity(0x18, "2024031512Z", 0x18, "2024Z"); },
     true,
     [](const TElX509Certificate& c) {
       // Parts left out take their lowest value: "2024031512Z" is noon exactly, and "2024Z" is the
       // first of January at midnight.
       EXPECT_EQ(DecodeDateTime(c.ValidFrom()), (TDateTimeParts{2024, 3, 15, 12}));
       EXPECT_EQ(DecodeDateTime(c.ValidTo()), (TDateTimeParts{2024, 1, 1}));
     }},
    {"impossible date", [](Parts& p) { p.validity = Validity(0x18, "20230229000000Z", 0x17, "24x"); }, true,
     [](const TElX509Certificate& c) {
       // 2023 is no leap year and "24x" is no time, yet the certificate loads. A date of 0.0 marks
       // a time that could not be read, so callers must not take it for a real date.
       EXPECT_EQ(c.ValidFrom(), 0.0);
       EXPECT_EQ(c.ValidTo(), 0.0);
     }},
    {"validity of three times",
     [](Parts& p) {
       // Each of the three times is valid by itself, so it is their number that is refused.
       p.validity = WriteSequence({WritePrimitive(0x17, BytesOf("240101000000Z")),
                                   WritePrimitive(0x17, BytesOf("240101000000Z")),
                                   WritePrimitive(0x17, BytesOf("240101000000Z"))});
     },
     false, nullptr},
    {"validity not a time", [](Parts& p) { p.validity = Validity(0x13, "240101000000Z", 0x17, "240101000000Z"); },
     false, nullptr},
    {"two common names, the second wins",
     [](Parts& p) {
       // Both names are well formed and lie in separate RDNs, so the flat record has to choose,
       // and it takes the later one.
       p.subject = Name({{"2.5.4.3", WriteUTF8String(u"Prvni")}, {"2.5.4.3", WriteUTF8String(u"Druhy")}});
     },
     true, [](const TElX509Certificate& c) { EXPECT_EQ(c.SubjectName().CommonName, u"Druhy"); }},
    {"string types",
     [](Parts& p) {
       // The octets FF FE mark little-endian and FE FF big-endian text. The mark itself must not
       // appear in the result.
       p.subject = Name({{"2.5.4.3", WritePrimitive(0x1E, FromHex("FFFE 5901 0000"))},         // BMP, little-endian
                         {"2.5.4.10", WritePrimitive(0x1E, FromHex("FEFF 0158 0065"))},        // BMP with its mark
                         {"2.5.4.7", WritePrimitive(0x1C, FromHex("0001F600 00000041"))},      // Universal
                         {"2.5.4.8", WritePrimitive(0x1C, FromHex("FFFE0000 41000000"))},      // Universal LE
                         {"2.5.4.11", WritePrimitive(0x14, FromHex("E9 41"))},                 // T61: octets
                         {"1.2.840.113549.1.9.1", WriteIA5String(u"a@b.cz")},
                         {"2.5.4.6", WriteSequence({WriteNull()})}});                          // constructed
     },
     true,
     [](const TElX509Certificate& c) {
       const TName& n = c.SubjectName();
       // 59 01 is read as U+0159, and the 00 00 after it stays as a character. The zero is added
       // separately because a literal holding it would be cut off there when turned into a string.
       EXPECT_EQ(n.CommonName, UString(u"\u0159") + u'\0');
       EXPECT_EQ(n.Organization, u"\u0158e");
       // U+1F600 does not fit into one UTF-16 unit and becomes a surrogate pair, followed by the
       // plain A.
       EXPECT_EQ(n.Locality, u"\U0001F600A");
       EXPECT_EQ(n.StateOrProvince, u"A");
       // T61 octets are taken as code points directly, so E9 becomes U+00E9.
       EXPECT_EQ(n.OrganizationUnit, u"\u00E9A");
       EXPECT_EQ(n.EMailAddress, u"a@b.cz");
       // The seventh attribute, the one written with a SEQUENCE as its value.
       const TElRDNAttribute& constructed = c.SubjectRDN()[6];
       // A constructed value has no string type: its tag is stored as 0 and the value keeps the
       // whole element, header included, so nothing of the original is lost.
       EXPECT_EQ(constructed.tag, 0);
       EXPECT_EQ(ToHex(constructed.value), "30020500");
     }},
    {"name element is not a SET", [](Parts& p) { p.issuer = WriteSequence({WriteSequence({})}); }, false, nullptr},
    {"name attribute of three", [](Parts& p) {
       // An attribute is an OID and one value. The second NULL makes three elements, which refuses
       // the whole certificate.
       p.subject = WriteSequence({WriteSet({WriteSequence({WriteOIDText("2.5.4.3"), WriteNull(), WriteNull()})})});
     }, false, nullptr},
    {"version 1 without the wrapper",
     [](Parts& p) {
       p.version.reset();
       // The extensions must go too, because version 1 may not carry them, as the next case shows.
       p.tail.clear();
     },
     true, [](const TElX509Certificate& c) { EXPECT_EQ(c.Version(), 1); }},
    {"version 1 with extensions", [](Parts& p) { p.version.reset(); }, false, nullptr},
    {"explicit version 1 with extensions", [](Parts& p) { p.version = WriteA0(WriteInteger(0u)); }, false,
     nullptr},
    {"version 2 with extensions", [](Parts& p) { p.version = WriteA0(WriteInteger(1u)); }, false, nullptr},
    {"version 1 with unique identifiers",
     [](Parts& p) {
       p.version.reset();
       // 0x81 is the context tag [1] of the issuer's unique identifier, a field that exists only
       // from version 2 on.
       p.tail = {WritePrimitive(0x81, FromHex("00AA"))};
     },
     false, nullptr},
    {"version 2 with unique identifiers",
     [](Parts& p) {
       p.version = WriteA0(WriteInteger(1u));
       // The first octet of each value counts the unused bits of a BIT STRING. It is not part of
       // the identifier, so 00 AA BB is stored as AABB.
       p.tail = {WritePrimitive(0x81, FromHex("00AABB")), WritePrimitive(0x82, FromHex("00CC"))};
     },
     true,
     [](const TElX509Certificate& c) {
       EXPECT_EQ(c.Version(), 2);
       EXPECT_EQ(ToHex(c.IssuerUniqueID()), "AABB");
       EXPECT_EQ(ToHex(c.SubjectUniqueID()), "CC");
     }},
    {"unknown version 4", [](Parts& p) { p.version = WriteA0(WriteInteger(3u)); }, false, nullptr},
    {"something after the extensions", [](Parts& p) { p.tail.push_back(WriteNull()); }, false, nullptr},
    {"extensions wrapper with two lists",
     [](Parts& p) { p.tail = {WriteExplicit(0xA3, WriteSequence({}) + WriteSequence({}))}; }, false, nullptr},
    {"extension without its value", [](Parts& p) {
       // Holds an OID but no OCTET STRING. A missing value is an error of structure and is
       // refused, unlike a value that is present but cannot be parsed.
       p.tail = {Extensions({WriteSequence({WriteOIDText("2.5.29.19")})})};
     }, false, nullptr},
    {"critical flag must be FF, unparsable values are no error",
     [](Parts& p) {
       // The flag 01 01 01 is a BOOLEAN of 1, where DER wants FF for true. The value FF FF is no
       // BIT STRING. Both are tolerated, in contrast to errors in the framing around them.
       p.tail = {Extensions({Extension("2.5.29.15", FromHex("010101"), FromHex("FFFF")),
                             Extension("2.5.29.14", std::nullopt, WriteOctetString(FromHex("0102"))),
                             Extension("2.5.29.35", std::nullopt,
                                       WriteSequence({WritePrimitive(0x80, FromHex("0A0B")),
                                                      WritePrimitive(0x82, FromHex("05"))})),
                             Extension("1.2.3.4", WriteBoolean(true), FromHex("0500"))})};
     },
     true,
     [](const TElX509Certificate& c) {
       const TElCertificateExtensions& e = c.Extensions();
       EXPECT_TRUE(e.Included(ceKeyUsage));
       // Anything but FF counts as not critical, so this extension is listed as present without
       // the flag.
       EXPECT_FALSE(e.Critical(ceKeyUsage));
       // No usage bits come from the unreadable value, while the raw octets stay available below.
       // A caller that sees 0 has to ask Included to tell this from a missing extension.
       EXPECT_EQ(e.KeyUsage(), 0u);
       EXPECT_EQ(ToHex(e.RawValue(ceKeyUsage)), "FFFF");
       EXPECT_EQ(ToHex(e.SubjectKeyIdentifier()), "0102");
       // Tag 0x80 carries the key identifier and 0x82 the serial number of the issuer's
       // certificate. The issuer name that could stand between them is absent here.
       EXPECT_EQ(ToHex(e.AuthorityKeyIdentifier()), "0A0B");
       EXPECT_EQ(ToHex(e.AuthorityCertSerial()), "05");
       ASSERT_EQ(e.OtherExtensions().size(), 1u);
       EXPECT_TRUE(e.OtherExtensions()[0].critical);
       // The new tail replaced the baseline's extension list, so its basic constraints are gone.
       EXPECT_FALSE(e.Included(ceBasicConstraints));
     }},
    {"key usage bits",
     [](Parts& p) {
       // The 07 says that 7 bits of the last octet are unused. 86 is 1000 0110, which sets bits 0,
       // 5 and 6 counted from the left, and the top bit of 80 is bit 8.
       p.tail = {Extensions({Extension("2.5.29.15", std::nullopt, FromHex("03 03 07 86 80"))})};
     },
     true,
     [](const TElX509Certificate& c) {
       EXPECT_EQ(c.Extensions().KeyUsage(),
                 keyusage::DigitalSignature | keyusage::KeyCertSign | keyusage::CRLSign | keyusage::DecipherOnly);
     }},
    {"public key bits with unused bits", [](Parts& p) {
       // The key inside is a proper SEQUENCE of two INTEGERs, but the leading 01 claims one unused
       // bit, and a key has to consist of whole octets.
       p.spki = WriteSequence({WriteSequence({WriteOIDText("1.2.840.113549.1.1.1"), WriteNull()}),
                               WritePrimitive(0x03, FromHex("01 30 06 02 01 05 02 01 03"))});
     }, false, nullptr},
    {"rsa key that is no element", [](Parts& p) {
       // The SEQUENCE announces 16 octets and only one follows. For a known algorithm, a key that
       // cannot be parsed refuses the certificate.
       p.spki = WriteSequence({WriteSequence({WriteOIDText("1.2.840.113549.1.1.1"), WriteNull()}),
                               WriteBitString(FromHex("30 10 02"))});
     }, false, nullptr},
    {"small rsa key",
     [](Parts& p) {
       // Modulus 197 (00 C5, with its sign octet) and exponent 3. The loader sets no smallest key
       // size, so a caller who needs one has to check the bits.
       p.spki = WriteSequence({WriteSequence({WriteOIDText("1.2.840.113549.1.1.10")}),
                               WriteBitString(FromHex("30 07 02 02 00 C5 02 01 03"))});
     },
     true,
     [](const TElX509Certificate& c) {
       EXPECT_EQ(c.PublicKeyAlgorithm(), SB_ALGORITHM_PK_RSA);  // the PSS identifier is an RSA key too
       const auto* rsa = dynamic_cast<const TElRSAKeyMaterial*>(c.KeyMaterial());
       ASSERT_NE(rsa, nullptr);
       EXPECT_EQ(ToHex(rsa->PublicExponent()), "03");
     }},
    {"unknown key algorithm", [](Parts& p) {
       p.spki = WriteSequence({WriteSequence({WriteOIDText("1.2.840.10045.2.1"), WriteOIDText("1.2.840.10045.3.1.7")}),
                               WriteBitString(FromHex("04 AA BB"))});
     }, true, [](const TElX509Certificate& c) {
       // An unsupported algorithm is not an error: the certificate loads without key material, so
       // callers must test the pointer before using it. The raw key is kept with its unused-bits
       // octet in front.
       EXPECT_EQ(c.PublicKeyAlgorithm(), SB_ALGORITHM_UNKNOWN);
       EXPECT_EQ(c.KeyMaterial(), nullptr);
       EXPECT_EQ(ToHex(c.PublicKeyRawData()), "0004AABB");
     }},
    {"key algorithm that cannot be parsed is tolerated", [](Parts& p) {
       // A NULL stands where the algorithm's OID belongs. The identifier then stays empty, and the
       // certificate loads all the same.
       p.spki = WriteSequence({WriteSequence({WriteNull()}), WriteBitString(FromHex("01"))});
     }, true, [](const TElX509Certificate& c) { EXPECT_TRUE(c.PublicKeyAlgorithmIdentifier().IsEmpty()); }},
    {"outer of four", [](Parts& p) { p.outerExtra = {WriteNull()}; }, false, nullptr},
};

class X509Structure : public ::testing::TestWithParam<StructureCase> {};

TEST_P(X509Structure, LoadOrRefuse) {
  const StructureCase& c = GetParam();
  // Built anew for each case, so a change made by one case cannot reach another.
  Parts parts = Baseline();
  c.change(parts);
  const ByteArray der = parts.Build();
  TElX509Certificate cert;
  if (!c.loads) {
    // Caught by hand rather than with EXPECT_THROW, because the code and the message are compared
    // too. Every refusal here must give this same pair.
    try {
      cert.LoadFromBuffer(der);
      FAIL() << "accepted";
    } catch (const EElCertificateError& e) {
      EXPECT_EQ(e.ErrorCode(), 20493);
      EXPECT_EQ(e.Message(), u"Invalid certificate data");
    }
    // A refused certificate must be left empty, without the fields that were read before the
    // error.
    EXPECT_TRUE(cert.IsEmpty());
    return;
  }
  // Stops here when loading fails, since the checks would otherwise read an empty certificate and
  // hide the cause.
  ASSERT_NO_THROW(cert.LoadFromBuffer(der));
  EXPECT_EQ(cert.CertificateBinary(), der);
  if (c.check) c.check(cert);
}

INSTANTIATE_TEST_SUITE_P(Cases, X509Structure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StructureCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "serial with the high bit" becomes
                           // serial_with_the_high_bit. Case names must still differ after this
                           // replacement. The cast is needed because isalnum is undefined for
                           // negative values.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(X509Load, RefusesMalformedInput) {
  const ByteArray der = test::ReadFixture("pki-signer2048.der");
  const ByteArray inputs[] = {
      {},
      FromHex("05 00"),
      ByteArray(der.begin(), der.end() - 1),  // cut short
      BytesOf("MIIB"),                         // Base64 text that is no certificate
      BytesOf("MII"),                          // Base64-looking text that does not decode
  };
  for (const ByteArray& input : inputs) {
    TElX509Certificate cert;
    EXPECT_THROW(cert.LoadFromBuffer(input), EElCertificateError) << ToHex(input);
  }
  // A refused load clears what was loaded before.
  TElX509Certificate cert;
  // Loads a good certificate first, then the NULL element from the list: the refusal has to remove
  // the old content and key, so that nobody goes on working with the earlier certificate.
  cert.LoadFromBuffer(der);
  EXPECT_THROW(cert.LoadFromBuffer(inputs[1]), EElCertificateError);
  EXPECT_TRUE(cert.IsEmpty());
  EXPECT_EQ(cert.KeyMaterial(), nullptr);
}

// Key material with a secret part that the test controls.
class FakeSecretKey : public TElPublicKeyMaterial {
 public:
  explicit FakeSecretKey(bool secret) : secret_(secret) {}
  int Algorithm() const override { return SB_ALGORITHM_PK_RSA; }
  // Equal to any other key of this class, whether or not it is secret. A copy without the secret
  // therefore still has the same public key as its original.
  bool PublicKeyEquals(const TElPublicKeyMaterial& other) const override {
    return dynamic_cast<const FakeSecretKey*>(&other) != nullptr;
  }
  bool IsSecret() const override { return secret_; }
  // The copy is secret only if this key is secret and the caller asks for it, so copying can drop
  // the secret but never create one.
  std::unique_ptr<TElPublicKeyMaterial> Clone(bool copySecret) const override {
    return std::make_unique<FakeSecretKey>(secret_ && copySecret);
  }
  void ClearSecret() override { secret_ = false; }
  size_t Bits() const override { return 2048; }
  // There is no provider key behind this class, and setting one has no effect.
  std::shared_ptr<TElCustomCryptoKey> ProviderKey() const override { return nullptr; }
  void SetProviderKey(std::shared_ptr<TElCustomCryptoKey>) override {}

 private:
  bool secret_;
};

TEST(X509Clone, WithAndWithoutThePrivateKey) {
  TElX509Certificate original;
  original.LoadFromBuffer(test::ReadFixture("pki-signer2048.der"));
  // Replaces the public key that was loaded from the fixture, which has no private part, so that
  // PrivateKeyExists has something to report.
  original.SetKeyMaterial(std::make_unique<FakeSecretKey>(true));
  // Set to a value other than 0, because the copy without the private key is expected to fall back
  // to 0.
  original.SetBelongsTo(1);
  original.SetStorageName(u"My");
  ASSERT_TRUE(original.PrivateKeyExists());

  TElX509Certificate withKey, withoutKey;
  original.Clone(withKey, true);
  original.Clone(withoutKey, false);
  // Both copies must match in the certificate itself and in the storage name. What depends on the
  // private key is checked separately after the loop.
  for (TElX509Certificate* copy : {&withKey, &withoutKey}) {
    EXPECT_TRUE(copy->SameCertificate(original));
    EXPECT_TRUE(copy->Equals(original));
    EXPECT_EQ(copy->StorageName(), u"My");
    ASSERT_NE(copy->KeyMaterial(), nullptr);
    EXPECT_NE(copy->KeyMaterial(), original.KeyMaterial());  // a copy, not shared
  }
  EXPECT_TRUE(withKey.PrivateKeyExists());
  // This value goes along with the private key: the copy that has the key keeps 1, the other gets
  // 0.
  EXPECT_EQ(withKey.BelongsTo(), 1);
  EXPECT_FALSE(withoutKey.PrivateKeyExists());
  EXPECT_EQ(withoutKey.BelongsTo(), 0);
  EXPECT_TRUE(original.PrivateKeyExists());  // the original keeps its key

  // The real public key material is copied as well.
  TElX509Certificate plain, plainCopy;
  plain.LoadFromBuffer(test::ReadFixture("pki-signer1024.der"));
  plain.Clone(plainCopy, true);
  ASSERT_NE(plainCopy.KeyMaterial(), nullptr);
  EXPECT_TRUE(plainCopy.KeyMaterial()->PublicKeyEquals(*plain.KeyMaterial()));

  // An empty certificate copies nothing.
  TElX509Certificate empty;
  // The target still holds its earlier content, so cloning from an empty certificate does not
  // clear it. A caller who wants an empty result has to clear the target first.
  empty.Clone(withKey, true);
  EXPECT_TRUE(withKey.SameCertificate(original));
}

TEST(X509Compare, EqualsAndSameCertificate) {
  TElX509Certificate a, b, other, sameKey;
  a.LoadFromBuffer(test::ReadFixture("pki-signer2048.der"));
  // Loaded separately from the same file, so equality has to come from the content and not from
  // shared objects.
  b.LoadFromBuffer(test::ReadFixture("pki-signer2048.der"));
  other.LoadFromBuffer(test::ReadFixture("pki-signer1024.der"));
  sameKey.LoadFromBuffer(test::ReadFixture("pki-v1.der"));  // signer2048's key, another certificate
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(a.SameCertificate(b));
  EXPECT_FALSE(a.Equals(other));
  EXPECT_FALSE(a.SameCertificate(other));
  // A shared public key is not enough for two certificates to be equal, although the key
  // comparison below says that the keys match.
  EXPECT_FALSE(a.Equals(sameKey));
  EXPECT_TRUE(a.KeyMaterial()->PublicKeyEquals(*sameKey.KeyMaterial()));
}

}  // namespace
}  // namespace zs
