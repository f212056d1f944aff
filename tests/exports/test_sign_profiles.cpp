// The signature profiles with a certificate of the user's store: a CAdES B-B signature signs inside the system's
// provider like the plain one, and RSASSA-PSS, which a CryptoAPI key container cannot make, is refused with a
// text that says why (the roads with file certificates are covered by tests/scripts/cms_profiles.sh).
#include "exports/SigningFixture.h"

namespace zs::test {
namespace {

void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

class SignProfilesWithStore : public SigningTest {
 protected:
  void TearDown() override {
    for (const char* name : {"ZELVAR_CMS_PROFILE", "ZELVAR_RSA_PSS"}) SetVariable(name, "");
    SigningTest::TearDown();
  }
  TSignProcParams StoreParams(const fs::path& doc, const std::string& signer) const {
    TSignProcParams p = Params(doc);
    p.CertificateSettings.CertSource = ZS_ssSystem;
    std::memset(p.CertificateSettings.CertFilePassword, 0, sizeof p.CertificateSettings.CertFilePassword);
    Put(p.CertificateSettings.SystemCertificate, signer);
    return p;
  }
};

TEST_F(SignProfilesWithStore, CadesBaselineAndPss) {
  const std::string signer = FixtureStoreSigner();
  if (signer.empty()) GTEST_SKIP() << "the user's store holds no fixture certificates";
  const TDetachedSignatureParams detached{ZS_mstPublicKey, ZS_SB_ALGORITHM_DGST_SHA256, 0};

  SetVariable("ZELVAR_CMS_PROFILE", "cades-b-b");
  const fs::path doc = Copy("signing-doc.bin", "cades.bin");
  TResultInfo r{};
  ASSERT_EQ(ZSigner_SignDetached(StoreParams(doc, signer), detached, &r), 1) << Text(r);
#if !defined(_WIN32)
  // content-type, message-digest, signing-time, signing-certificate-v2 as openssl reads them.
  const std::string print = "openssl cms -cmsout -print -inform DER -in '" + doc.string() + ".p7s' | grep -c " +
                            "'object: .*(1\\.2\\.840\\.113549\\.1\\.9\\.\\(3\\|4\\|5\\|16\\.2\\.47\\))' | "
                            "grep -qx 4";
  EXPECT_EQ(std::system(print.c_str()), 0) << "the four CAdES B-B signed attributes";
  EXPECT_TRUE(OpensslVerifies(doc, doc.string() + ".p7s"));
#endif

  SetVariable("ZELVAR_RSA_PSS", "yes");
  const fs::path pss = Copy("signing-doc.bin", "pss.bin");
  r = TResultInfo{};
  const TZS_Boolean ok = ZSigner_SignDetached(StoreParams(pss, signer), detached, &r);
#if defined(_WIN32)
  // The fixture store's keys live in CryptoAPI containers (PKCS #1 v1.5 and DSA only).
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(r.ResultID, 11008);
  EXPECT_NE(Text(r).find("CryptoAPI cannot sign RSASSA-PSS"), std::string::npos) << Text(r);
  EXPECT_FALSE(fs::exists(pss.string() + ".p7s"));
#else
  // The NSS provider's answer is its own; whatever it is, no signature that does not verify is handed out.
  if (ok) EXPECT_TRUE(OpensslVerifies(pss, pss.string() + ".p7s")) << Text(r);
  else EXPECT_FALSE(fs::exists(pss.string() + ".p7s")) << Text(r);
#endif
}

}  // namespace
}  // namespace zs::test
