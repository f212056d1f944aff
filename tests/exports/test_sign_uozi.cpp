// ZSigner_SignUOZI end to end: the protocol text, its digests against sha512sum, and its signature.
#include <map>
#include <sstream>
#include <vector>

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
}

// Every file of a folder with its content, to show that a refused or failed run changed nothing.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadAll(e.path());
  return files;
}

TEST_F(SignUOZI, AnOutputThatFallsOnAnInputIsRefused) {
  // zprava.dat's protocol is zprava.txt: listing that file (or the protocol's signature or time stamp, under any
  // spelling) would write an output over a delivered file. Nothing may be written at all.
  const char* entries[] = {"zprava.txt", "zprava.txt;", "sub\\..\\zprava.txt", ".\\zprava.txt.p7s",
                           "zprava.txt.p7s.tsr;"};
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path list = Delivery("zprava.dat", std::string("h\r\n----\r\nplan.dxf\r\n") + entry + "\r\n");
    WriteAll(dir_ / "zprava.txt.p7s", "old signature");
    WriteAll(dir_ / "zprava.txt.p7s.tsr", "old time stamp");
    const auto before = Snapshot(dir_);
    const TResultInfo r = Sign(list);
    EXPECT_EQ(r.ResultID, 11002) << Text(r);
    EXPECT_NE(Text(r).find((dir_ / "zprava.txt").string()), std::string::npos) << Text(r);
    EXPECT_EQ(Snapshot(dir_), before);
  }
  // The stand-ins for old outputs are no signatures for the outputs' check after the Wine run.
  fs::remove(dir_ / "zprava.txt.p7s");
  fs::remove(dir_ / "zprava.txt.p7s.tsr");
  // The list itself as the protocol.
  const fs::path list = Delivery("B.txt", "h\r\n----\r\nplan.dxf\r\n");
  const auto before = Snapshot(dir_);
  const TResultInfo r = Sign(list);
  EXPECT_EQ(r.ResultID, 11002) << Text(r);
  EXPECT_EQ(Snapshot(dir_), before);
}

TEST_F(SignUOZI, AFailedRunLeavesTheOldOutputsAsTheyWere) {
  const fs::path list = Delivery("C.dat", "h\r\n----\r\nplan.dxf\r\nzprava.txt\r\n");
  ASSERT_EQ(Sign(list).ResultID, 10000);
  WriteAll(dir_ / "C.txt.p7s.tsr", "the time stamp of that signature");  // stands for an earlier stamped run
  WriteAll(dir_ / "zprava.txt", "a changed delivery");                   // the next protocol would differ
  const auto before = Snapshot(dir_);
  {
    SCOPED_TRACE("wrong password");
    TSignProcParams p = Params(list);
    Put(p.CertificateSettings.CertFilePassword, "wrong");
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignUOZI(p, &r), 0);
    EXPECT_EQ(r.ResultID, 11002) << Text(r);
    EXPECT_EQ(Snapshot(dir_), before);
  }
  {
    SCOPED_TRACE("time stamp fails");
    TSignProcParams p = Params(list);
    p.DoTimestamp = 1;
    Put(p.TSPSettings.TSP_URL, "https://127.0.0.1:9/tsa");  // nothing listens
    p.TSPSettings.TSP_HashAlgorithm = ZS_SB_ALGORITHM_DGST_SHA256;
    TResultInfo r{};
    EXPECT_EQ(ZSigner_SignUOZI(p, &r), 0);
    EXPECT_EQ(r.ResultID, 11008) << Text(r);
    EXPECT_NE(Text(r).find((dir_ / "C.txt").string() + "|"), std::string::npos) << "names the protocol: " << Text(r);
    EXPECT_EQ(Snapshot(dir_), before);
  }
  {
    SCOPED_TRACE("success without a time stamp");
    ASSERT_EQ(Sign(list).ResultID, 10000);
    EXPECT_NE(ReadAll(dir_ / "C.txt"), before.at("C.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "C.txt.p7s.tsr")) << "a time stamp over the old signature stayed";
#if !defined(_WIN32)
    EXPECT_TRUE(OpensslVerifies(dir_ / "C.txt", dir_ / "C.txt.p7s"));
#endif
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().string().find(".zs-tmp"), std::string::npos);
  }
}

TEST_F(SignUOZI, EntriesOutsideTheDeliveryAreMissingFiles) {
  // The delivery lives in d/; outside.txt lies beside it. Every way out of d/ is a missing file: the line stays as
  // it was written and no digest of a file outside the delivery enters the signed protocol.
  const fs::path delivery = dir_ / "d";
  fs::create_directories(delivery);
  fs::copy(Fixture("uozi"), delivery, fs::copy_options::recursive);
  WriteAll(dir_ / "outside.txt", "not part of the delivery");
  std::vector<std::string> outside = {"..\\outside.txt;", "sub\\..\\..\\outside.txt;", "../outside.txt;"};
  // Enough ".." to climb from any test folder to the root, where etc/passwd is (natively), and the plain one.
  std::string toRoot;
  for (int i = 0; i < 16; ++i) toRoot += "..\\";
  outside.push_back(toRoot + "etc\\passwd;");
  outside.push_back("..\\..\\etc\\passwd;");
#if !defined(_WIN32)
  fs::create_symlink("../outside.txt", delivery / "link.txt");
  fs::create_directory_symlink("..", delivery / "up");
  outside.push_back("link.txt;");
  outside.push_back("up\\outside.txt;");
#endif
  std::string list = "h\r\n----\r\nsub\\..\\plan.dxf\r\n";
  for (const std::string& e : outside) list += e + "\r\n";
  const fs::path listPath = delivery / "L.dat";
  WriteAll(listPath, list);
  const TResultInfo r = Sign(listPath);
  ASSERT_EQ(r.ResultID, 10000) << Text(r);
  std::string expected = "h\r\n----\r\nsub\\..\\plan.dxf;" + Digest("plan.dxf") + "\r\n";  // inside: digested
  for (const std::string& e : outside) expected += e + "\r\n";
  EXPECT_EQ(ReadAll(delivery / "L.txt"), expected);
}

#if !defined(_WIN32)
TEST_F(SignUOZI, AListThatCannotBeReadIsRefused) {
  // /proc/self/mem cannot be read from its start (EIO): a list behind it is not an empty list.
  const fs::path list = dir_ / "L.dat";
  fs::create_symlink("/proc/self/mem", list);
  const TResultInfo r = Sign(list);
  EXPECT_EQ(r.ResultID, 11002) << Text(r);
  EXPECT_FALSE(fs::exists(dir_ / "L.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "L.txt.p7s"));
}
#endif

}  // namespace
}  // namespace zs::test
