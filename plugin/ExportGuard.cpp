/*
 * Reports an exception caught at an export in the caller's result record, and falls back to the
 * bare code when composing the text itself throws.
 */
#include "plugin/ExportGuard.h"

namespace zs {

void ReportUnexpectedError(TResultInfo* resultInfo, const std::exception* error) noexcept {
  if (resultInfo == nullptr) return;
  try {
    const UString what = error ? ExceptionTypeName(*error) + u" - " + ExceptionMessage(*error)
                               : UString(u"Exception - unknown error");
    SetResultInfo(*resultInfo, ZS_RESULT_GENERAL, {what});
  } catch (...) {
    SetResultInfo(*resultInfo, ZS_RESULT_GENERAL);
  }
}

}  // namespace zs
