// The process environment, as the library and the command-line tool in one process share it: the tool passes a
// choice to the library that the host's records have no field for (the parallel XML signature of sign-xml).
#pragma once

#include <optional>

#include "common/UString.h"

namespace zs::platform {

// The value of the environment variable `name` of this process, nothing when it is not set.
std::optional<UString> EnvironmentValue(const UString& name);
// Sets the variable for this process (and the processes it starts); false when the system refuses.
bool SetEnvironmentValue(const UString& name, const UString& value);

}  // namespace zs::platform
