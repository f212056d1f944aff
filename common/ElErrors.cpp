#include "common/ElErrors.h"

namespace zs {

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

}  // namespace zs
