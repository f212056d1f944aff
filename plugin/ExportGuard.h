// The one place where an exception meets the library boundary: every export runs its body through
// GuardedExport, so nothing can escape into the host.
#pragma once

#include <exception>

#include "common/ElErrors.h"
#include "plugin/Zelvar_functions.h"

namespace zs {

// Writes code 10001 with "type name - message" of the error into the caller's record (when there is one).
void ReportUnexpectedError(TResultInfo* resultInfo, const std::exception* error) noexcept;

template <typename Result, typename Body>
Result GuardedExport(TResultInfo* resultInfo, Result failValue, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    ReportUnexpectedError(resultInfo, &e);
  } catch (...) {
    ReportUnexpectedError(resultInfo, nullptr);
  }
  return failValue;
}

}  // namespace zs
