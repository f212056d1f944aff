// A smaller address space for the tests of the out-of-memory roads: a document "just too large" for the memory
// left can then be a few megabytes instead of gigabytes, on a 32-bit Windows process as on a 64-bit one.
#pragma once

#include <cstddef>

namespace zs::platform {

// Leaves about `megabytes` MB of address space for the allocations that follow: Windows reserves the rest of the
// free address space (never committed, never released), POSIX lowers the address-space limit to what is mapped
// now plus `megabytes`. False when the system refused. Only the command-line tool calls it, and only when the test
// variable ZS_TEST_ADDRESS_SPACE_MB is set.
bool LimitAddressSpace(size_t megabytes);

}  // namespace zs::platform
