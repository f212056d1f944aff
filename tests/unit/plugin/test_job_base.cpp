// The job base's 11010 road: an error while the parameters are taken over is reported with a line break and the
// nested error's own message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/ElErrors.h"
#include "plugin/ZSigner_types.h"
#include "plugin/ZS_SBSign_base.h"

namespace zs {
namespace {

class FailingCheckJob : public TZS_SBSign_Base {
 public:
  void TakeOver(const TSignProcParams& params) { SetSignProcParams(params); }

 protected:
  void CheckInput() override { throw EElPDFError(u"nested reason"); }
  void SignDocument() override { FAIL() << "never reached"; }
};

TEST(JobBase, ParameterErrorCarriesALineBreakAndTheNestedMessage) {
  FailingCheckJob job;
  TSignProcParams params;
  std::memset(&params, 0, sizeof params);
  job.TakeOver(params);
  EXPECT_EQ(job.ResultInfo().ResultID, ZS_RESULT_BAD_PARAMS);
  const UString text = ReadText(job.ResultInfo().ResultString);
  EXPECT_EQ(text, u"Nebylo možné převést parametry pro podpis.|\r\nnested reason|") << ToUtf8(text);
  // The stages after a failed take-over never run.
  job.PrepareAndSignDocument();
  EXPECT_EQ(job.ResultInfo().ResultID, ZS_RESULT_BAD_PARAMS);
}

}  // namespace
}  // namespace zs
