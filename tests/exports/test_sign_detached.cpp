// ZSigner_SignDetached end to end: the outputs, openssl's verdict on them, and the failure table.
#include "exports/SigningFixture.h"

namespace zs::test {
namespace {

class SignDetached : public SigningTest {};

TEST_F(SignDetached, EveryHashGivesASignatureOpensslAccepts) {
  const std::pair<TZS_SBHashAlgorithm, const char*> hashes[] = {
      {ZS_SB_ALGORITHM_DGST_SHA1, "sha1"},     {ZS_SB_ALGORITHM_DGST_SHA256, "sha256"},
      {ZS_SB_ALGORITHM_DGST_SHA384, "sha384"}, {ZS_SB_ALGORITHM_DGST_SHA512, "sha512"},
      {ZS_SB_ALGORITHM_DGST_MD5, "md5"},
  };
  for (const auto& [hash, name] : hashes) {
    SCOPED_TRACE(name);
    // A document name per hash keeps the outputs apart; with a shared name, the .p7s of an earlier
    // round could satisfy the existence check of a later one.
    const fs::path doc = Copy("signing-doc.bin", std::string("doc-") + name + ".bin");
    const std::string before = ReadAll(doc);
    TResultInfo r;
    // Preset to non-zero bytes, so the success code and the empty text below must have been
    // written by the call.
    std::memset(&r, 0x77, sizeof r);
    const TZS_Boolean ok =
        ZSigner_SignDetached(Params(doc), TDetachedSignatureParams{ZS_mstPublicKey, hash, 0}, &r);
    // Checked before the return value so that a failure stops the test with the library's own
    // message.
    ASSERT_EQ(r.ResultID, 10000) << Text(r);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(Text(r), "");
    const fs::path sig = doc.string() + ".p7s";  // beside the document, whatever SaveToName says
    ASSERT_TRUE(fs::exists(sig));
    EXPECT_EQ(ReadAll(doc), before) << "the document was modified";
    EXPECT_FALSE(fs::exists(dir_ / "out.p7s"));
#if !defined(_WIN32)
    EXPECT_TRUE(OpensslVerifies(doc, sig));
#endif
  }
}

// A certificate file as today's exporters write it (PBES2 with AES, SHA-256 or SHA-512 MAC) signs like a legacy one.
TEST_F(SignDetached, Pbes2CertificateFilesSign) {
  for (const char* pfx : {"pfx-pbes2.pfx", "pfx-pbes2-mixed.pfx"}) {
    SCOPED_TRACE(pfx);
    const fs::path doc = Copy("signing-doc.bin", std::string("doc-") + pfx + ".bin");
    TResultInfo r{};
    ASSERT_EQ(ZSigner_SignDetached(Params(doc, pfx), TDetachedSignatureParams{0, ZS_SB_ALGORITHM_DGST_SHA256, 0},
                                   &r),
              1)
        << Text(r);
    ASSERT_TRUE(fs::exists(doc.string() + ".p7s"));
#if !defined(_WIN32)
    EXPECT_TRUE(OpensslVerifies(doc, doc.string() + ".p7s"));
#endif
  }
}

TEST_F(SignDetached, EmptyDocumentIsSigned) {
  const fs::path doc = Copy("signing-empty.bin", "empty.bin");
  TResultInfo r{};
  ASSERT_EQ(ZSigner_SignDetached(Params(doc), TDetachedSignatureParams{0, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r), 1)
      << Text(r);
#if !defined(_WIN32)
  EXPECT_TRUE(OpensslVerifies(doc, doc.string() + ".p7s"));
#endif
}

// One row of the failure table. The adjust function gets parameters that are otherwise good for
// signing and spoils them, so the code and text expected belong to that change alone. It is a
// plain function pointer, so the lambdas in the table cannot capture; what they need, such as the
// test folder, comes in as an argument.
struct FailureCase {
  const char* name;
  int expectedCode;
  const char* expectedText;  // a part of the message
  void (*adjust)(TSignProcParams& p, TDetachedSignatureParams& d, const fs::path& dir);
};

const FailureCase kFailures[] = {
    {"missing document", 11001, "Soubor zadan",
     [](TSignProcParams& p, TDetachedSignatureParams&, const fs::path& dir) {
       Put(p.DocName, (dir / "none.bin").string());
     }},
    {"document is a folder", 11001, "neexistuje",
     [](TSignProcParams& p, TDetachedSignatureParams&, const fs::path& dir) { Put(p.DocName, dir.string()); }},
    {"missing certificate file", 11003, "none.pfx",
     [](TSignProcParams& p, TDetachedSignatureParams&, const fs::path& dir) {
       Put(p.CertificateSettings.CertFileName, (dir / "none.pfx").string());
     }},
    {"missing output folder", 11006, "missing",
     [](TSignProcParams& p, TDetachedSignatureParams&, const fs::path& dir) {
       // The folder of SaveToName must exist even though the signature is written beside the
       // document.
       Put(p.SaveToName, (dir / "missing" / "out.p7s").string());
     }},
    {"wrong PFX password", 11002, ".pfx",
     [](TSignProcParams& p, TDetachedSignatureParams&, const fs::path&) {
       Put(p.CertificateSettings.CertFilePassword, "wrong");
     }},
    {"hash byte 5", 11008, "Converting - Invalid TZS_SBHashAlgorithm",
     [](TSignProcParams&, TDetachedSignatureParams& d, const fs::path&) { d.HashAlgorithm = 5; }},
    {"signature type 7", 11008, "Converting - Invalid TSBMessageSignatureType",
     [](TSignProcParams&, TDetachedSignatureParams& d, const fs::path&) { d.SignatureType = 7; }},
    {"MAC signature type", 11008, "Error #2002 occured while signing",
     [](TSignProcParams&, TDetachedSignatureParams& d, const fs::path&) { d.SignatureType = ZS_mstMAC; }},
    {"time-stamp hash byte 7", 10001, "doc.bin",
     [](TSignProcParams& p, TDetachedSignatureParams&, const fs::path&) {
       // A bad time-stamp hash byte is refused with 10001 before a signature exists, unlike the
       // bad signing hash byte above, which gives 11008.
       p.DoTimestamp = 1;
       p.TSPSettings.TSP_HashAlgorithm = 7;
     }},
    {"time-stamp server down", 11008, "Error #14802 occured while signing",
     [](TSignProcParams& p, TDetachedSignatureParams&, const fs::path&) {
       p.DoTimestamp = 1;
       Put(p.TSPSettings.TSP_URL, "https://127.0.0.1:9/tsa");  // discard port: nothing listens
       // A valid hash byte is needed here, or the call would fail as in the row before and never
       // reach the server.
       p.TSPSettings.TSP_HashAlgorithm = ZS_SB_ALGORITHM_DGST_SHA256;
     }},
};

TEST_F(SignDetached, FailureTable) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    const fs::path doc = Copy("signing-doc.bin", "doc.bin");
    // All rows share doc.bin, so a signature left by an earlier row or run would spoil the
    // existence check at the end. Removing a file that is not there is no error.
    fs::remove(doc.string() + ".p7s");
    // Both parameter sets are built anew for each row, so one row's change does not carry over to
    // the next.
    TSignProcParams p = Params(doc);
    TDetachedSignatureParams d{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA256, 0};
    c.adjust(p, d, dir_);
    TResultInfo r;
    std::memset(&r, 0x55, sizeof r);
    EXPECT_EQ(ZSigner_SignDetached(p, d, &r), 0);
    EXPECT_EQ(r.ResultID, c.expectedCode) << Text(r);
    EXPECT_NE(Text(r).find(c.expectedText), std::string::npos) << Text(r);
    // The signature is written before the time stamp is asked for, so a failed time stamp leaves it in place.
    EXPECT_EQ(fs::exists(doc.string() + ".p7s"), std::string(c.name) == "time-stamp server down");
  }
}

TEST_F(SignDetached, ReadOnlyDocumentIsRefused) {
  const fs::path doc = Copy("signing-doc.bin", "ro.bin");
  fs::permissions(doc, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignDetached(Params(doc), TDetachedSignatureParams{0, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r), 0);
  // A document without write permission is refused although signing leaves its content unchanged;
  // the code is the one a wrong certificate password gives, so 11002 alone does not tell the
  // cause.
  EXPECT_EQ(r.ResultID, 11002) << Text(r);
  // Gives the owner full rights again, so the copy does not stay write-protected after the test.
  fs::permissions(doc, fs::perms::owner_all);
}

}  // namespace
}  // namespace zs::test
