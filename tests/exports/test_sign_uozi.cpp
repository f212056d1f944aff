// ZSigner_SignUOZI end to end: the protocol text, its digests against sha512sum, and its signature.
#include <sstream>

#include "exports/SigningFixture.h"

namespace zs::test {
namespace {

class SignUOZI : public SigningTest {
 protected:
  // The delivery's files beside a list file with the given content; returns the list's path.
  fs::path Delivery(const std::string& listName, const std::string& list) {
    fs::copy(Fixture("uozi"), dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path path = dir_ / listName;
    WriteAll(path, list);
    return path;
  }
  std::string Digest(const std::string& name) {
    std::istringstream in(ReadAll(Fixture("uozi-digests.txt")));
    std::string n, d;
    while (in >> n >> d)
      if (n == name) return d;
    ADD_FAILURE() << "no digest for " << name;
    return {};
  }
  TResultInfo Sign(const fs::path& list) {
    TResultInfo r;
    std::memset(&r, 0x33, sizeof r);
    const TZS_Boolean ok = ZSigner_SignUOZI(Params(list), &r);
    EXPECT_EQ(ok != 0, r.ResultID == 10000);
    return r;
  }
};

TEST_F(SignUOZI, ProtocolCarriesDigestsAndIsSigned) {
  const std::string header = "Zakazka 2026/01\r\nGeodet: Ing. X\r\n----\r\n";
  const fs::path list = Delivery("A.dat", header + "plan.dxf\r\nzprava.txt;\r\nprazdny.txt\r\nsub\\mereni.csv\r\n"
                                                   "missing.pdf;\r\n");
  const std::string listBefore = ReadAll(list);
  const TResultInfo r = Sign(list);
  ASSERT_EQ(r.ResultID, 10000) << Text(r);
  const fs::path protocol = dir_ / "A.txt";
  const std::string expected = header + "plan.dxf;" + Digest("plan.dxf") + "\r\nzprava.txt;" +
                               Digest("zprava.txt") + "\r\nprazdny.txt;" + Digest("prazdny.txt") +
                               "\r\nsub\\mereni.csv;" + Digest("sub\\mereni.csv") + "\r\nmissing.pdf;\r\n";
  EXPECT_EQ(ReadAll(protocol), expected);
  // The empty file's line carries SHA-512 of nothing.
  EXPECT_NE(ReadAll(protocol).find("\r\nprazdny.txt;CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
                                   "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadAll(list), listBefore);
  ASSERT_TRUE(fs::exists(dir_ / "A.txt.p7s"));
#if !defined(_WIN32)
  EXPECT_TRUE(OpensslVerifies(protocol, dir_ / "A.txt.p7s"));
#endif
}

TEST_F(SignUOZI, HeaderRulesAndTrailingLines) {
  const struct {
    const char* list;
    const char* protocol;
  } cases[] = {
      {"head\r\n----\r\n", "head\r\n----\r\n;\r\n"},                 // ends right after "----"
      {"only a header\r\nno marker\r\n", "only a header\r\nno marker\r\n;\r\n"},  // no "----" at all
      {"h\n----\nplan.dxf", nullptr},                                // lone LF lines, no final line end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const fs::path list = Delivery("L", c.list);  // a name without extension gets ".txt" appended
    const TResultInfo r = Sign(list);
    ASSERT_EQ(r.ResultID, 10000) << Text(r);
    const std::string protocol = ReadAll(dir_ / "L.txt");
    if (c.protocol) EXPECT_EQ(protocol, c.protocol);
    else EXPECT_EQ(protocol, "h\r\n----\r\nplan.dxf;" + Digest("plan.dxf") + "\r\n");
  }
}

TEST_F(SignUOZI, Failures) {
  {
    TResultInfo r = Sign(dir_ / "none.dat");
    EXPECT_EQ(r.ResultID, 11001) << Text(r);
    EXPECT_FALSE(fs::exists(dir_ / "none.txt"));
  }
  {
    // A list named like its own protocol would be overwritten by it: refused, the list untouched.
    const fs::path list = Delivery("B.txt", "h\r\n----\r\nplan.dxf\r\n");
    const TResultInfo r = Sign(list);
    EXPECT_EQ(r.ResultID, 11002) << Text(r);
    EXPECT_EQ(ReadAll(list), "h\r\n----\r\nplan.dxf\r\n");
  }
  {
    // Detached signing fails (wrong password): its code is reported, the protocol stays.
    const fs::path list = Delivery("C.dat", "h\r\n----\r\nplan.dxf\r\n");
    TSignProcParams p = Params(list);
    Put(p.CertificateSettings.CertFilePassword, "wrong");
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignUOZI(p, &r), 0);
    EXPECT_EQ(r.ResultID, 11002) << Text(r);
    EXPECT_TRUE(fs::exists(dir_ / "C.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "C.txt.p7s"));
  }
}

}  // namespace
}  // namespace zs::test
