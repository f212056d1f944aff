/*
 * Checks the conversion of a hash enumeration byte into the engine's hash number: the defined
 * values are compared pair by pair, and bytes beyond them must raise an error rather than return
 * some number.
 */
#include <gtest/gtest.h>

#include "common/ElErrors.h"
#include "crypto/SBAlgorithmIdentifier.h"
#include "plugin/ZS_Convert.h"

namespace zs {
namespace {

TEST(Convert, HashEnumerationMapsToEngineIdentifiers) {
  // The mapping is not a plain offset: 0 gives 28930 but 1 gives 28929, so adding a constant to
  // the byte would swap the first two.
  const std::pair<TZS_SBHashAlgorithm, int> cases[] = {
      {0, 28930}, {1, 28929}, {2, 28932}, {3, 28933}, {4, 28934},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ZS_Convert_SBglobType(in), out) << int{in};
  EXPECT_EQ(SB_ALGORITHM_DGST_SHA256, 28932);
}

TEST(Convert, HashByteOutsideRangeRaisesGeneralError) {
  for (int b : {5, 7, 0x80, 0xFF}) {
    try {
      ZS_Convert_SBglobType(static_cast<TZS_SBHashAlgorithm>(b));
      ADD_FAILURE() << "no error for " << b;
    } catch (const EGeneralError& e) {
      EXPECT_EQ(e.Message(), u"Converting - Invalid TZS_SBHashAlgorithm");
      EXPECT_EQ(ExceptionTypeName(e), u"Exception");
    }
  }
}

}  // namespace
}  // namespace zs
