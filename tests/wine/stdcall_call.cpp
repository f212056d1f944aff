#include "stdcall_call.h"

// cdecl: fn at 8(%ebp), args at 12, nbytes at 16, espDelta at 20. EBX keeps the stack pointer before the argument
// block, so the difference after the call is exactly what the callee failed to remove.
asm(R"(
  .text
  .globl _zs_call_stdcall
_zs_call_stdcall:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  pushl %ebx
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  movl %esp, %ebx
  subl %ecx, %esp
  movl %esp, %edi
  cld
  rep movsb
  movl 8(%ebp), %eax
  call *%eax
  movl %ebx, %ecx
  subl %esp, %ecx
  movl 20(%ebp), %edx
  movl %ecx, (%edx)
  movl %ebx, %esp
  popl %ebx
  popl %edi
  popl %esi
  popl %ebp
  ret
)");
