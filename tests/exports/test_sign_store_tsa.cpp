// ZSigner_SignDetached with a time stamp from the local test TSA and with a certificate of the user's store.
#include <fstream>
#include <vector>

#include "exports/SigningFixture.h"

namespace zs::test {
namespace {

// Signs a copy of a fixture document and checks what stands beside it afterwards: the detached
// signature in ".p7s" and the time stamp token in ".p7s.tsr". The first fixture finds the running
// test TSA's port, and its tests pick the server's behaviour through the URL path. A good reply
// must give 1 and both files, a bad one 0 with 11008 and no token. The second fixture needs no TSA
// and picks the certificate by its text in the user's store. Checks with openssl run natively,
// while elsewhere the result codes and the files on disk are what is tested.
class SignDetachedWithTsa : public SigningTest {
 protected:
  void SetUp() override {
    SigningTest::SetUp();
    // GTEST_SKIP in the base SetUp returns from that function alone, so without this test the
    // set-up would go on after a skip.
    if (IsSkipped()) return;
    port_ = TsaPort();
    if (port_ == 0) GTEST_SKIP() << "the test TSA is not running (ZS_SERVERS)";
  }
  // The hash is the time stamp's own and is independent of the signature digest, which the tests
  // pass separately in TDetachedSignatureParams.
  TSignProcParams WithTsa(const fs::path& doc, const std::string& path, TZS_SBHashAlgorithm hash) const {
    TSignProcParams p = Params(doc);
    p.DoTimestamp = 1;
    Put(p.TSPSettings.TSP_URL, "https://127.0.0.1:" + std::to_string(port_) + path);
    p.TSPSettings.TSP_HashAlgorithm = hash;
    return p;
  }
  int port_ = 0;
};

TEST_F(SignDetachedWithTsa, TokenOverTheSignatureFileVerifiesWithOpenssl) {
  const std::pair<TZS_SBHashAlgorithm, const char*> hashes[] = {
      {ZS_SB_ALGORITHM_DGST_SHA1, "sha1"}, {ZS_SB_ALGORITHM_DGST_SHA256, "sha256"},
      {ZS_SB_ALGORITHM_DGST_SHA512, "sha512"}};
  for (const auto& [hash, name] : hashes) {
    SCOPED_TRACE(name);
    // A fresh copy per hash keeps the rounds apart: a token left by the sha1 round cannot satisfy
    // the existence check of the sha256 round.
    const fs::path doc = Copy("signing-doc.bin", std::string("doc-") + name + ".bin");
    TResultInfo r{};
    ASSERT_EQ(ZSigner_SignDetached(WithTsa(doc, "/ok", hash),
                                   TDetachedSignatureParams{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r),
              1)
        << Text(r);
    const fs::path sig = doc.string() + ".p7s";
    const fs::path tsr = sig.string() + ".tsr";
    ASSERT_TRUE(fs::exists(tsr));
    // This rules out an empty or stub file also on Windows, where openssl does not look at the
    // token.
    EXPECT_GT(fs::file_size(tsr), 100u);
#if !defined(_WIN32)
    EXPECT_TRUE(OpensslVerifies(doc, sig));
    // The data is the .p7s file and not the document, because the stamp covers the signature. With
    // -token_in openssl expects the bare token instead of a whole time-stamp response; the TSA's
    // certificate is passed as untrusted and has to chain to the CA.
    const std::string cmd = "openssl ts -verify -data '" + sig.string() + "' -in '" + tsr.string() +
                            "' -token_in -CAfile '" + Fixture("tsa-ca2.crt") + "' -untrusted '" +
                            Fixture("tsa-tsa.crt") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "openssl ts -verify refused the token";
#endif
  }
}

// Authorities that sign with ECDSA (P-256, P-384, P-521) or RSASSA-PSS: the token is accepted and kept. openssl's
// time-stamp verifier reads the EC tokens (here natively, under Wine through verify_outputs.sh); it cannot read
// PSS, so the PSS token is checked natively by openssl's CMS verifier (and not kept for verify_outputs.sh).
TEST_F(SignDetachedWithTsa, TokensOfEcAndPssAuthoritiesAreAccepted) {
  // The key text is used three times: in the URL path ("/key/ec256/ok"), in the document's name
  // and, for the EC keys, in the certificate fixture's name ("tsa-ec256.crt").
  struct KeyCase {
    const char* key;
    TZS_SBHashAlgorithm hash;
  };
  std::vector<KeyCase> cases = {{"ec256", ZS_SB_ALGORITHM_DGST_SHA256},
                                {"ec384", ZS_SB_ALGORITHM_DGST_SHA384},
                                {"ec521", ZS_SB_ALGORITHM_DGST_SHA512}};
#if !defined(_WIN32)
  cases.push_back({"pss", ZS_SB_ALGORITHM_DGST_SHA256});
#endif
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    const fs::path doc = Copy("signing-doc.bin", std::string("doc-") + c.key + ".bin");
    TResultInfo r{};
    ASSERT_EQ(ZSigner_SignDetached(WithTsa(doc, std::string("/key/") + c.key + "/ok", c.hash),
                                   TDetachedSignatureParams{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r),
              1)
        << Text(r);
    const fs::path sig = doc.string() + ".p7s";
    const fs::path tsr = sig.string() + ".tsr";
    ASSERT_TRUE(fs::exists(tsr));
#if !defined(_WIN32)
    EXPECT_TRUE(OpensslVerifies(doc, sig));
    // The PSS branch checks the token's signature and chain but not its imprint, since the CMS
    // verifier is not given the .p7s file. It needs "-purpose any" because openssl otherwise wants
    // a certificate fit for S/MIME signing, which a time-stamping one is not.
    const std::string cmd =
        std::string(c.key) == "pss"
            ? "openssl cms -verify -inform DER -in '" + tsr.string() + "' -CAfile '" + Fixture("tsa-ca2.crt") +
                  "' -purpose any -out /dev/null >/dev/null 2>&1"
            : "openssl ts -verify -data '" + sig.string() + "' -in '" + tsr.string() + "' -token_in -CAfile '" +
                  Fixture("tsa-ca2.crt") + "' -untrusted '" + Fixture(std::string("tsa-") + c.key + ".crt") +
                  "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "openssl refused the token";
#endif
  }
  // A token whose imprint is not over the signature still fails, whatever signed it.
  const fs::path doc = Copy("signing-doc.bin", "doc-wrong.bin");
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignDetached(WithTsa(doc, "/key/ec256/wrong-imprint", ZS_SB_ALGORITHM_DGST_SHA256),
                                 TDetachedSignatureParams{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r),
            0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_NE(Text(r).find("Error #14806 occured while signing"), std::string::npos) << Text(r);
  // The authority did answer with a token here, yet a refused token must not reach the disk.
  EXPECT_FALSE(fs::exists(doc.string() + ".p7s.tsr"));
}

// The signature is written although the call returns 0, so a caller cannot take 0 to mean that no
// .p7s exists. The text carries the inner error number, while ResultID stays the general 11008.
TEST_F(SignDetachedWithTsa, ServerErrorKeepsTheSignatureAndReports14802) {
  const fs::path doc = Copy("signing-doc.bin", "doc.bin");
  TResultInfo r{};
  EXPECT_EQ(ZSigner_SignDetached(WithTsa(doc, "/500", ZS_SB_ALGORITHM_DGST_SHA256),
                                 TDetachedSignatureParams{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r),
            0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_NE(Text(r).find("Error #14802 occured while signing"), std::string::npos) << Text(r);
  EXPECT_TRUE(fs::exists(doc.string() + ".p7s"));
  EXPECT_FALSE(fs::exists(doc.string() + ".p7s.tsr"));
}

class SignDetachedFromStore : public SigningTest {};

TEST_F(SignDetachedFromStore, StoreCertificateSignsAndUnknownTextIs11005) {
  const std::string signer = FixtureStoreSigner();
  if (signer.empty()) GTEST_SKIP() << "the user's store holds no fixture certificates";

  const fs::path doc = Copy("signing-doc.bin", "doc.bin");
  TSignProcParams p = Params(doc);
  p.CertificateSettings.CertSource = ZS_ssSystem;
  Put(p.CertificateSettings.SystemCertificate, signer);
  TResultInfo r{};
  ASSERT_EQ(ZSigner_SignDetached(p, TDetachedSignatureParams{0, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r), 1) << Text(r);
#if !defined(_WIN32)
  EXPECT_TRUE(OpensslVerifies(doc, doc.string() + ".p7s"));
#endif

  // The parameters are reused with nothing but the certificate text changed, so the different
  // result can come from the lookup alone. The .p7s of the first call is still there, which is why
  // its absence is not tested.
  Put(p.CertificateSettings.SystemCertificate, "Nobody (Nowhere) - platnost do: 1.1.2000");
  EXPECT_EQ(ZSigner_SignDetached(p, TDetachedSignatureParams{0, ZS_SB_ALGORITHM_DGST_SHA256, 0}, &r), 0);
  EXPECT_EQ(r.ResultID, 11005);
  // The message is compared as single-byte text, not UTF-8, and repeats the sought name between
  // bars.
  EXPECT_EQ(Text(r), "Syst\xE9mov\xFD certifik\xE1t neexistuje - |Nobody (Nowhere) - platnost do: 1.1.2000|.");
}

}  // namespace
}  // namespace zs::test
