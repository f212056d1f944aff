/*
 * Reads and sets variables of the process environment, converting through UTF-8; an unset variable
 * gives nullopt, one set to nothing an empty string.
 */
#include <cstdlib>

#include "platform/Environment.h"

namespace zs::platform {

std::optional<UString> EnvironmentValue(const UString& name) {
  const char* value = std::getenv(ToUtf8(name).c_str());
  if (value == nullptr) return std::nullopt;
  return FromUtf8(value);
}

bool SetEnvironmentValue(const UString& name, const UString& value) {
  return ::setenv(ToUtf8(name).c_str(), ToUtf8(value).c_str(), 1) == 0;
}

}  // namespace zs::platform
