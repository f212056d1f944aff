// Calls a stdcall function with a raw argument block, as a host compiled against the plug-in's declarations does,
// and measures where the stack pointer ends up.
#pragma once

#include <cstdint>

extern "C" {
// Copies `nbytes` of `args` onto the stack (first argument at the lowest address), calls `fn` and returns EAX.
// `*espDelta` receives how many bytes the callee left on the stack (0 when it removed exactly `nbytes`;
// negative when it removed more).
uint32_t zs_call_stdcall(const void* fn, const void* args, uint32_t nbytes, int32_t* espDelta);
}
