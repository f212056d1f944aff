#include "common/ElErrors.h"

#include <new>
#include <stdexcept>

namespace zs {

namespace {

// The first exception a module throws makes the unwinder read and sort the module's frame tables, and the 32-bit
// Windows build's unwinder (libgcc's, linked into the DLL and into the command-line tool) allocates for that. When
// that first exception is an allocation failure in a full address space, the unwinder cannot allocate either and
// aborts the process (the host with it) instead of delivering std::bad_alloc. One exception thrown and caught
// while the module loads does the sorting while there is memory. Test: out_of_memory (sign-pdf under Wine).
const bool kUnwinderReady = [] {
  try {
    throw 0;
  } catch (int) {
  }
  return true;
}();

}  // namespace

EElEngineError::EElEngineError(UString message, int errorCode)
    : message_(std::move(message)), errorCode_(errorCode), what_(ToUtf8(message_)) {}

UString ExceptionTypeName(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EElEngineError*>(&e)) return FromAscii(engine->ClassName());
  if (dynamic_cast<const std::bad_alloc*>(&e)) return u"EOutOfMemory";
  return u"Exception";
}

UString ExceptionMessage(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EElEngineError*>(&e)) return engine->Message();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return u"Out of memory";
  return FromUtf8(e.what());
}

bool IsOutOfMemory(const std::exception& e) noexcept {
  return dynamic_cast<const std::bad_alloc*>(&e) != nullptr || dynamic_cast<const std::length_error*>(&e) != nullptr;
}

}  // namespace zs
